#include "settings/settings_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "platform/process_state.h"
#include "platform/registry.h"
#include "resources/string_table.h"

namespace settings {
namespace {

constexpr std::string_view kServicesPath = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kFilterService = "W3Velda";
constexpr std::string_view kWebService = "W3SVC";
constexpr int kPolicySectionString = 2335;      // "Services", the last part of the policy key
constexpr int kConsoleSectionString = 1616;     // "Veldana"
constexpr int kWebServiceSectionString = 2437;  // "Parameters"
constexpr int kFilterDllsString = 5137;         // "Filter DLLs"

// The console's and the web service's values; the policy section's come from the contract.
using L = SettingKeyInfo;
constexpr std::array kKeyTable = {
    // console section
    L{5002, L::kConsole, "", 14},
    L{5003, L::kConsole, "", 14},
    L{5004, L::kConsole, nullptr, 0},
    L{5018, L::kConsole, nullptr, 0},
    L{5023, L::kConsole, "", 2},
    L{5032, L::kConsole, "", 25},
    L{5083, L::kConsole, "", 64},
    L{5094, L::kConsole, nullptr, 0},
    L{5095, L::kConsole, nullptr, 0},
    L{5115, L::kConsole, "", 128},
    L{5140, L::kConsole, "", 128},
    L{5139, L::kConsole, "1", 1},
    // web service
    L{5137, L::kWebService, "", 511},
};

struct SettingsStoreState {
    bool overridesChecked = false;  // the deployment texts were compared with the contract
};
SettingsStoreState g_store;

void ResetSettingsStore() {
    g_store = SettingsStoreState{};
}
const platform::StateReset kResetSettingsStore{platform::StateLayer::kSettings,
                                               &ResetSettingsStore};

std::string_view PolicySectionName() {
    return dbread::kPolicyKeyPath.substr(dbread::kPolicyKeyPath.rfind('\\') + 1);
}

// The filter reads the policy values by the contract's names, as the proxy's user, without
// the console's deployment texts: an override of one of those names (or of the policy key's
// section) would split the two programs, so it is ignored, and said once.
void RefuseRenamedPolicyValues() {
    if (g_store.overridesChecked) return;
    g_store.overridesChecked = true;
    std::string ids;
    auto note = [&](int id, std::string_view fixed) {
        if (resources::LoadStr(id) != fixed) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    };
    note(kPolicySectionString, PolicySectionName());
    for (const dbread::PolicyValue& v : dbread::kPolicyValues) note(v.keyId, v.name);
    if (!ids.empty())
        std::fprintf(stderr,
                     "veldana: STRINGS.INI renames the policy key or values (strings %s), which "
                     "the filter reads by their fixed names: the override is ignored\n",
                     ids.c_str());
}

// Where a value lives: its key path and its name. False when a caller-named
// identifier has no name.
bool Locate(int keyId, std::string_view name, std::string& path, std::string& valueName,
            bool& webService) {
    if (const dbread::PolicyValue* v = dbread::FindPolicyValueById(keyId)) {
        RefuseRenamedPolicyValues();
        valueName = std::string(v->name);
        path = std::string(dbread::kPolicyKeyPath);
        webService = false;
        return true;
    }
    SettingKeyInfo info = SettingKey(keyId);
    int section = kConsoleSectionString;
    if (info.location == L::kCallerNamed) {
        if (name.empty()) return false;
        valueName = std::string(name);
    } else {
        valueName = resources::LoadStr(keyId);
        if (info.location == L::kWebService) section = kWebServiceSectionString;
    }
    webService = valueName == resources::LoadStr(kFilterDllsString);
    path = std::string(kServicesPath) + "\\" +
           std::string(webService ? kWebService : kFilterService) + "\\" +
           resources::LoadStr(section);
    return true;
}

// The stored text of a value (cut at a stored terminator), or nothing when it is not there
// or cannot be read.
std::optional<std::string> StoredText(const std::string& path, const std::string& valueName) {
    platform::RegKey key;
    if (platform::RegOpenKey(platform::HkeyLocalMachine(), path, key) != platform::kErrSuccess)
        return std::nullopt;
    unsigned type = 0;
    std::string data;
    if (platform::RegQueryValue(key, valueName, type, data, kMaxSettingLength) !=
        platform::kErrSuccess)
        return std::nullopt;
    data.resize(std::min(data.size(), data.find('\0')));
    return data;
}

// Makes sure Services\W3Velda\<section> exists, level by level.
bool EnsureFilterKeys(const std::string& path) {
    using namespace platform;
    RegKey services;
    if (RegOpenKey(HkeyLocalMachine(), kServicesPath, services) != kErrSuccess) return false;
    std::string rest = path.substr(kServicesPath.size() + 1);  // W3Velda\<section>
    std::size_t bs = rest.find('\\');
    RegKey service, section;
    std::string serviceName = rest.substr(0, bs);
    if (RegOpenKey(services, serviceName, service) != kErrSuccess &&
        RegCreateKey(services, serviceName, service) != kErrSuccess)
        return false;
    std::string sectionName = rest.substr(bs + 1);
    if (RegOpenKey(service, sectionName, section) != kErrSuccess &&
        RegCreateKey(service, sectionName, section) != kErrSuccess)
        return false;
    return true;
}

}  // namespace

SettingKeyInfo SettingKey(int keyId) {
    if (const dbread::PolicyValue* v = dbread::FindPolicyValueById(keyId))
        return SettingKeyInfo{keyId, L::kPolicy, v->defaultText, v->kept};
    for (const auto& k : kKeyTable)
        if (k.id == keyId) return k;
    return SettingKeyInfo{keyId, L::kCallerNamed, "", 64};
}

std::string SettingKeyPath(int keyId, std::string_view name) {
    std::string path, valueName;
    bool web = false;
    return Locate(keyId, name, path, valueName, web) ? path : std::string();
}

std::string ReadSetting(int keyId, std::string_view name, std::string_view defaultText) {
    std::string path, valueName;
    bool web = false;
    if (!Locate(keyId, name, path, valueName, web)) return {};
    return dbread::ReaderText(StoredText(path, valueName), defaultText, 0);
}

int WriteSetting(int keyId, std::string_view name, std::string_view valueText) {
    std::string path, valueName;
    bool web = false;
    if (!Locate(keyId, name, path, valueName, web)) return 0;
    // A value the readers could not read back is not stored.
    if (valueText.size() > kMaxSettingLength) return 0;
    if (!web && !EnsureFilterKeys(path)) return 0;

    using namespace platform;
    RegKey key;
    if (RegOpenKey(HkeyLocalMachine(), path, key) != kErrSuccess) return 0;
    if (!valueText.empty()) return RegSetValue(key, valueName, kRegSz, valueText) == kErrSuccess;
    return RegDeleteValue(key, valueName) == kErrSuccess;
}

std::string ReadTableSetting(int keyId, std::string_view name) {
    SettingKeyInfo info = SettingKey(keyId);
    std::string path, valueName;
    bool web = false;
    if (!Locate(keyId, name, path, valueName, web)) return {};
    return dbread::ReaderText(StoredText(path, valueName), info.defaultText ? info.defaultText : "",
                              info.chars);
}

}  // namespace settings
