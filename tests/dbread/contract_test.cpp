// The policy contract: how a reader takes a value, which texts are outside a value's schema,
// and the two things made from the table outside the code: the README's table (the output of
// `veldana-reg schema`) and veldana-reg's check of a store.
#include "dbread/contract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/temp_install.h"

namespace {

using namespace dbread;
using testsupport::BuiltProgram;
using testsupport::RunCommand;

// The reader takes the stored text cut to kept characters, with kept 0 keeping all; an absent or
// empty value, or one longer than kMaxValueLength, yields the default instead.
TEST(ContractTest, AReaderTakesTheStoredTextOrTheDefaultCutToItsLength) {
    struct Case {
        std::optional<std::string> stored;  // nullopt: absent
        const char* fallback;
        std::size_t kept;
        std::string read;
    };
    // The longest text a reader still takes.
    const std::string longest(kMaxValueLength, '7');
    const Case cases[] = {
        {std::nullopt, "16383", 6, "16383"},
        {"", "16383", 6, "16383"},  // an empty value is no value
        {"5", "16383", 6, "5"},
        {"65535999", "16383", 6, "655359"},
        {longest, "1", 0, longest},
        {longest + "7", "1", 0, "1"},  // longer than any reader takes: absent
        {longest + "7", "1", 2, "1"},
        {std::nullopt, "", 0, ""},
    };
    for (const auto& c : cases) {
        // Only the first 12 characters go into the trace, so the long cases stay readable.
        SCOPED_TRACE(c.stored ? c.stored->substr(0, 12) : "(absent)");
        std::optional<std::string_view> stored;
        if (c.stored) stored = *c.stored;
        EXPECT_EQ(ReaderText(stored, c.fallback, c.kept), c.read);
    }
    // By the table: no default reads as empty text.
    EXPECT_EQ(ReaderText(PolicyValueOf(kPolicyDataChanged), std::nullopt), "");
    EXPECT_EQ(ReaderText(PolicyValueOf(kPolicyDaysOfOperation), "1111111extra"), "1111111e");
}

// For each table entry: a non-empty default must pass its own schema check, an entry published
// with a default must have one, and lookups by name and by id must both return that entry.
TEST(ContractTest, EveryDefaultHoldsToItsOwnSchema) {
    for (const PolicyValue& v : kPolicyValues) {
        SCOPED_TRACE(std::string(v.name));
        // A null or empty default is skipped, since an empty value counts as no value.
        if (v.defaultText && *v.defaultText) {
            EXPECT_EQ(PolicyValueProblem(v, v.defaultText), "");
        }
        if (v.publication == Publication::kWithDefault) {
            EXPECT_TRUE(v.defaultText && *v.defaultText);
        }
        EXPECT_EQ(FindPolicyValue(v.name), &v);
        EXPECT_EQ(FindPolicyValueById(v.keyId), &v);
    }
    // Names match ignoring letter case, but a differently spelled name is not found.
    EXPECT_EQ(FindPolicyValue("normalcontent"), &PolicyValueOf(kPolicyNormalContent))
        << "the store ignores letter case in names";
    EXPECT_EQ(FindPolicyValue("NormalContents"), nullptr);
}

TEST(ContractTest, TextsOutsideTheirSchemaAreNamed) {
    struct Case {
        PolicyKeyId id;
        std::string text;
        const char* problem;  // a part of the reason; "" when the text holds
    };
    // The LeisureContent case shows a problem naming the cut text readers take, six characters of
    // the seven given; the RedirectedSite case is 65 characters, one over its limit.
    const Case cases[] = {
        {kPolicyNormalContent, "65535", ""},
        {kPolicyNormalContent, "65536", "not a number 0 to 65535"},
        {kPolicyNormalContent, "16383x", "not a number"},
        {kPolicyNormalContent, " 5", "not a number"},
        {kPolicyNormalContent, "", "empty: readers take the default \"16383\""},
        {kPolicyLeisureContent, "1638300", "they take \"163830\""},
        {kPolicyNormalWeb, "3", ""},
        {kPolicyNormalWeb, "0", "not 1, 2 or 3"},
        {kPolicyNormalVeldaYes, "4", "not 0, 1, 2 or 3"},
        {kPolicyAmStart, "96", ""},
        {kPolicyAmStart, "97", "not a quarter hour"},
        {kPolicyDaysOfOperation, "011111", "not 7 digits"},
        {kPolicyDaysOfOperation, "0111112", "not 7 digits"},
        {kPolicyRedirectedSite, "http://x", ""},
        {kPolicyRedirectedSite, "http://", "not a URL"},
        {kPolicyRedirectedSite, "http://" + std::string(58, 'x'), "longer than the 64 characters"},
        {kPolicyDataChanged, "0", "not 1"},
        {kPolicyBinChanged, "0", ""},
        {kPolicyNormalDataFile, "/srv/veldana/VeldaNOT.BIN", ""},
        {kPolicyNormalDataFile, "VeldaNOT.BIN", "not a full path"},
        {kPolicyNormalDataFile, "", "empty: readers take it as absent"},
        {kPolicyProxyPort, "8080", ""},
        {kPolicyProxyPort, "0", "not a port"},
        {kPolicyProxyServer, "proxy.example", ""},
        {kPolicyProxyServer, "proxy example", "not a host name"},
        {kPolicyLogSites, std::string(kMaxValueLength + 1, '1'), "readers take it as absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(PolicyValueOf(c.id).name) + " = " + c.text.substr(0, 20));
        const std::string problem = PolicyValueProblem(PolicyValueOf(c.id), c.text);
        // An empty expected problem means the text must be accepted, not merely yield some reason.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// The schema printed by veldana-reg must equal PolicySchemaMarkdown, and the README must hold
// exactly that text between its two markers.
TEST(ContractTest, TheReadmeHoldsTheSchemaThatVeldanaRegPrints) {
    std::string printed, err;
    ASSERT_EQ(RunCommand(BuiltProgram("veldana-reg") + " schema", &printed, &err), 0) << err;
    EXPECT_EQ(printed, PolicySchemaMarkdown());

    // Read in binary so line endings are compared byte for byte with what the program printed.
    std::ifstream in(VELDANA_SOURCE_DIR "/README.md", std::ios::binary);
    ASSERT_TRUE(in) << "README.md";
    const std::string readme((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const std::string begin = "<!-- veldana-reg schema -->\n";
    const std::string end = "<!-- end of veldana-reg schema -->";
    const auto from = readme.find(begin), to = readme.find(end);
    ASSERT_NE(from, std::string::npos) << "README.md has no " << begin;
    ASSERT_NE(to, std::string::npos) << "README.md has no " << end;
    // The part compared starts just past the begin marker, newline included, and ends at the start
    // of the end marker.
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), printed)
        << "put the output of `veldana-reg schema` between the markers of README.md";
}

// veldana-reg on a store: `add` of a policy value warns about a value outside its schema,
// `check` names every such value and nothing else.
TEST(ContractTest, VeldanaRegWarnsOfAndChecksValuesOutsideTheSchema) {
    testsupport::TempInstall install;
    const std::string reg = BuiltProgram("veldana-reg");
    // The key is wrapped in single quotes so the shell passes its backslash through to the
    // program.
    const std::string key = "'HKLM\\" + std::string(kPolicyKeyPath) + "'";
    struct Case {
        const char* args;     // after "add KEY"
        const char* warning;  // a part of the warning; "" for none
    };
    // Each case adds one value; the warning text names the value and its problem, and the last
    // case passes because names ignore letter case.
    const Case cases[] = {
        {"/v NormalContent /d 16383", ""},
        {"/v amstart /d 34", "amstart: not a policy value"},
        {"/v AM_End /d 48x", "AM_End: not a quarter hour"},
        {"/v LeisureContent /d ''", "LeisureContent: empty: readers take the default"},
        {"/v LogSites /t REG_DWORD /d 1", "LogSites: stored as REG_DWORD"},
        {"/v leisureweb /d 2", ""},  // names ignore letter case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out, err;
        // add succeeds even when it warns; warnings go to standard error with the prefix "WARNING:
        // ".
        ASSERT_EQ(RunCommand(reg + " add " + key + " " + c.args, &out, &err), 0) << err;
        if (*c.warning == '\0') {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(std::string("WARNING: ") + c.warning), std::string::npos) << err;
        }
    }
    // Outside the policy key nothing is checked.
    std::string out, err;
    // A bad value under another key gets no warning, and check below does not report it either.
    ASSERT_EQ(RunCommand(reg + " add 'HKLM\\SOFTWARE\\Other' /v AM_End /d x", &out, &err), 0);
    EXPECT_EQ(err, "");

    // check exits 1 while values outside the schema remain and names each of them, and none of the
    // values that passed.
    ASSERT_EQ(RunCommand(reg + " check", &out, &err), 1);
    for (const char* bad : {"amstart:", "AM_End:", "LeisureContent:", "LogSites:"})
        EXPECT_NE(out.find(bad), std::string::npos) << bad << " in\n" << out;
    for (const char* good : {"NormalContent", "leisureweb"})
        EXPECT_EQ(out.find(good), std::string::npos) << good << " in\n" << out;

    // Once the four bad values are deleted, check exits 0, which shows those four were all it
    // found.
    for (const char* name : {"amstart", "AM_End", "LeisureContent", "LogSites"})
        ASSERT_EQ(RunCommand(reg + " delete " + key + " /v " + name + " /f"), 0) << name;
    EXPECT_EQ(RunCommand(reg + " check", &out, &err), 0) << out << err;
}

}  // namespace
