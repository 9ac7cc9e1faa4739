/*
 * Checks the settings store, which keeps each numbered setting as a named value under one of three
 * registry keys: the filter's policy key, the console's own key, or the web service's parameters.
 * SettingKeyPath picks the key from the identifier. WriteSetting stores or deletes text, and
 * ReadSetting returns it or the caller's default. ReadTableSetting applies the key table's own
 * defaults and length cuts. Value names come from the string table, and STRINGS.INI may rename
 * only the console's values.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "resources/string_table.h"
#include "tests/support/temp_install.h"

namespace {

using namespace settings;
using platform::HkeyLocalMachine;
using platform::RegKey;

constexpr const char* kPolicyKey = "SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Services";
constexpr const char* kConsoleKey = "SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Veldana";
constexpr const char* kWebKey = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters";

// Opens the key rather than creating it, so checking a key never brings it into being.
bool KeyExists(const std::string& path) {
    RegKey k;
    return platform::RegOpenKey(HkeyLocalMachine(), path, k) == platform::kErrSuccess;
}

// Reports a missing key and a missing value with different marker texts, so a test can tell which
// one is absent.
std::string RawValue(const std::string& path, const std::string& name) {
    RegKey k;
    if (platform::RegOpenKey(HkeyLocalMachine(), path, k) != platform::kErrSuccess)
        return "<no key>";
    unsigned type = 0;
    std::string data;
    if (platform::RegQueryValue(k, name, type, data, 100000) != platform::kErrSuccess)
        return "<no value>";
    return data;
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
};

TEST_F(SettingsStoreTest, EveryIdentifierClassMapsToItsKeyAndName) {
    struct Case {
        int id;
        const char* name;
        const char* path;
        const char* valueName;
    };
    // DNS servers and unlisted identifiers take their value name from the caller and are stored
    // under the console key.
    const Case cases[] = {
        {kKeyNormalContent, nullptr, kPolicyKey, "NormalContent"},
        {kKeyProxyPort, nullptr, kPolicyKey, "QTXPXYPRT"},
        {kKeyNoneYesFile, nullptr, kPolicyKey, "NoneYESFile"},
        {kKeySource, nullptr, kConsoleKey, "Source"},
        {kKeyAutoDownload, nullptr, kConsoleKey, "AutoDownload"},
        {kKeyDnsServers, "QTXDNS3", kConsoleKey, "QTXDNS3"},
        {5123, "Anything", kConsoleKey, "Anything"},  // unlisted: caller-named
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A null name in the table becomes an empty view, which is how callers pass no name.
        std::string_view name = c.name ? c.name : "";
        EXPECT_EQ(SettingKeyPath(c.id, name), c.path);
        ASSERT_EQ(WriteSetting(c.id, name, "v1"), 1);
        EXPECT_EQ(RawValue(c.path, c.valueName), "v1");
        // The default "d" is not used once the value exists.
        EXPECT_EQ(ReadSetting(c.id, name, "d"), "v1");
    }
}

TEST_F(SettingsStoreTest, DefaultsAndDeletion) {
    EXPECT_EQ(ReadSetting(kKeyNormalContent, {}, "16383"), "16383");
    ASSERT_EQ(WriteSetting(kKeyNormalContent, {}, "5"), 1);
    EXPECT_EQ(ReadSetting(kKeyNormalContent, {}, "16383"), "5");

    // Writing empty text deletes the value, however long it was.
    ASSERT_EQ(WriteSetting(kKeyRedirectedSite, {}, "http://blocked.example.org/page.htm"), 1);
    // Deleting returns 1, and the table reader then finds nothing.
    EXPECT_EQ(WriteSetting(kKeyRedirectedSite, {}, ""), 1);
    EXPECT_EQ(RawValue(kPolicyKey, "RedirectedSite"), "<no value>");
    EXPECT_EQ(ReadTableSetting(kKeyRedirectedSite), "");
    // Deleting what is not there fails and changes nothing.
    EXPECT_EQ(WriteSetting(kKeyRedirectedSite, {}, ""), 0);
    // Default-constructed text also deletes, and it fails here because the value was never
    // written.
    EXPECT_EQ(WriteSetting(kKeyLogSites, {}, {}), 0);
}

TEST_F(SettingsStoreTest, CallerNamedValuesNeedAName) {
    // A caller-named identifier read without a name gives empty text and ignores the default.
    EXPECT_EQ(ReadSetting(kKeyDnsServers, {}, "198.41.0.4"), "");
    EXPECT_EQ(WriteSetting(kKeyDnsServers, {}, "1.2.3.4"), 0);
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\W3Velda"))
        << "a nameless write touches nothing";
}

TEST_F(SettingsStoreTest, FirstWriteCreatesTheFilterKeysButNeverTheWebServiceKey) {
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\W3Velda"));
    // A console value creates the console key but not its sibling, the policy key.
    ASSERT_EQ(WriteSetting(kKeyWindowPosition, {}, "10, 20"), 1);
    EXPECT_TRUE(KeyExists(kConsoleKey));
    EXPECT_FALSE(KeyExists(kPolicyKey));

    // The web service key is not created on demand, so the filter list cannot be written until
    // that key exists.
    EXPECT_EQ(WriteSetting(kKeyFilterDlls, {}, "/opt/filter.so"), 0);
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\W3SVC"));

    RegKey web;
    ASSERT_EQ(platform::RegCreateKey(HkeyLocalMachine(), kWebKey, web), platform::kErrSuccess);
    EXPECT_EQ(WriteSetting(kKeyFilterDlls, {}, "/opt/filter.so"), 1);
    EXPECT_EQ(RawValue(kWebKey, "Filter DLLs"), "/opt/filter.so");
    // The write goes into the existing parameters key, and no key of the filter's own is made
    // under the web service.
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Veldana"));
}

TEST_F(SettingsStoreTest, LengthLimits) {
    const std::string full(kMaxSettingLength, 'a');
    ASSERT_EQ(WriteSetting(kKeySource, {}, full), 1);
    EXPECT_EQ(ReadSetting(kKeySource, {}, "d"), full);
    // The stored bytes are exactly the text, with no terminating zero.
    EXPECT_EQ(RawValue(kConsoleKey, "Source").size(), kMaxSettingLength) << "no terminator stored";
    // The table reader cuts Source to 25 characters even though the store holds more.
    EXPECT_EQ(ReadTableSetting(kKeySource), std::string(25, 'a')) << "readers keep 25";

    // A longer value is refused rather than stored where no reader can read it.
    EXPECT_EQ(WriteSetting(kKeySource, {}, full + "b"), 0);
    // The refused write leaves the earlier value in place.
    EXPECT_EQ(ReadSetting(kKeySource, {}, "d"), full);

    // One that got there by other means reads as the default.
    RegKey k;
    ASSERT_EQ(platform::RegOpenKey(HkeyLocalMachine(), kConsoleKey, k), platform::kErrSuccess);
    ASSERT_EQ(platform::RegSetValue(k, "Source", platform::kRegSz, full + "b"),
              platform::kErrSuccess);
    // A value one character too long, written straight to the registry, reads as the caller's
    // default.
    EXPECT_EQ(ReadSetting(kKeySource, {}, "d"), "d");
}

TEST_F(SettingsStoreTest, KeyTableDefaultsAndCuts) {
    struct Case {
        int id;
        const char* stored;  // null: nothing stored
        const char* read;
    };
    // With nothing stored, the table's default is returned. Stored text longer than the table
    // allows is cut from the end: "0xyz" becomes its first character "0", and "12345678" is cut to
    // six characters.
    const Case cases[] = {
        {kKeyAmStart, nullptr, "33"},
        {kKeyAmEnd, nullptr, "48"},
        {kKeyPmStart, nullptr, "52"},
        {kKeyPmEnd, nullptr, "69"},
        {kKeyDaysOfOperation, nullptr, "0111110"},
        {kKeyNormalWeb, nullptr, "1"},
        {kKeyLeisureContent, nullptr, "16383"},
        {kKeyLogSites, nullptr, "0"},
        {kKeyAutoDownload, nullptr, "1"},
        {kKeyAutoDownload, "0xyz", "0"},
        {kKeyNormalContent, "12345678", "123456"},
        {kKeyAmStart, "123456", "1234"},
        {kKeyCompiledListDate, nullptr, ""},
        {kKeyProxyPort, "80808080808", "8080808080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Empty text deletes the value, so the null cases start with nothing stored.
        WriteSetting(c.id, {}, c.stored ? c.stored : "");
        EXPECT_EQ(ReadTableSetting(c.id), c.read);
    }
}

TEST_F(SettingsStoreTest, AStoredTerminatorIsNotPartOfTheText) {
    ASSERT_EQ(WriteSetting(kKeyProxyServer, {}, "x"), 1);
    RegKey k;
    ASSERT_EQ(platform::RegOpenKey(HkeyLocalMachine(), kPolicyKey, k), platform::kErrSuccess);
    // The explicit length keeps the zero byte in the stored data.
    ASSERT_EQ(platform::RegSetValue(k, "QTXPXYSVR", platform::kRegSz, std::string("proxy\0", 6)),
              platform::kErrSuccess);
    // A trailing zero byte stored with the text is dropped when the value is read.
    EXPECT_EQ(ReadSetting(kKeyProxyServer), "proxy");
}

TEST_F(SettingsStoreTest, BrokenStoresReadDefaultsAndFailWrites) {
    // The store file is replaced with arbitrary bytes, and ResetRegistry makes the next access
    // load it again.
    install.writeFile(install.registryPath(), std::string(2048, '\x5a'));
    platform::ResetRegistry();
    EXPECT_EQ(ReadSetting(kKeyNormalContent, {}, "16383"), "16383");
    EXPECT_EQ(WriteSetting(kKeyNormalContent, {}, "5"), 0);
    // The failed write leaves the file byte for byte as it was.
    EXPECT_EQ(install.readFile(install.registryPath()), std::string(2048, '\x5a'));

    // A store path under a file cannot be created at all.
    setenv("VELDANA_REGISTRY", (install.registryPath() + "/sub/registry.db").c_str(), 1);
    EXPECT_EQ(ReadTableSetting(kKeyAmStart), "33");
    EXPECT_EQ(WriteSetting(kKeyAmStart, {}, "30"), 0);
}

// The policy values are named by the contract, which the filter reads too: the built-in
// texts agree with it, so a normal run says nothing.
TEST_F(SettingsStoreTest, TheBuiltInNamesOfThePolicyValuesAreTheContracts) {
    // Each policy value's built-in name equals the name the filter reads.
    for (const dbread::PolicyValue& v : dbread::kPolicyValues)
        EXPECT_EQ(resources::LoadStr(v.keyId), v.name) << v.keyId;
    testing::internal::CaptureStderr();
    ASSERT_EQ(WriteSetting(kKeyNormalContent, {}, "5"), 1);
    // When the names agree, nothing is written to standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// STRINGS.INI may rename the console's own values, never a policy value or the policy key:
// those overrides are ignored, and said once.
TEST_F(SettingsStoreTest, OverridesOfPolicyNamesAreIgnoredAndSaidOnce) {
    // 5131 renames a policy value and 2335 the policy key, and both are refused; 5032 renames
    // Source, which the console may do.
    install.writeFile(install.file("STRINGS.INI"),
                      "[strings]\n5131=WorkCategories\n2335=Policy\n5032=Origin\n");
    testing::internal::CaptureStderr();
    // Several writes and a read take place, yet the warning below appears only once.
    ASSERT_EQ(WriteSetting(kKeyNormalContent, {}, "5"), 1);
    ASSERT_EQ(WriteSetting(kKeyAmStart, {}, "30"), 1);
    EXPECT_EQ(ReadTableSetting(kKeyNormalContent), "5");
    ASSERT_EQ(WriteSetting(kKeySource, {}, "PXM"), 1);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(RawValue(kPolicyKey, "NormalContent"), "5");
    EXPECT_EQ(RawValue(kPolicyKey, "AM_Start"), "30");
    EXPECT_EQ(RawValue(kPolicyKey, "WorkCategories"), "<no value>");
    // The policy key keeps its built-in name.
    EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Policy"));
    EXPECT_EQ(RawValue(kConsoleKey, "Origin"), "PXM") << "the console's own names stay deployable";

    // A single message names both refused overrides and leaves out the accepted one.
    EXPECT_EQ(testsupport::CountOccurrences(err, "veldana: STRINGS.INI"), 1u) << err;
    EXPECT_NE(err.find("5131"), std::string::npos) << err;
    EXPECT_NE(err.find("2335"), std::string::npos) << err;
    EXPECT_EQ(err.find("5032"), std::string::npos) << err;
}

}  // namespace
