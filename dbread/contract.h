// What the console and the filter agree on about the policy: the key the console publishes
// under, the one table of the policy values (name, key id, default, kept length, form,
// meaning), how a reader takes a value, and the two change flags. The console's settings
// store and publication, the filter's reader, veldana-reg's checks and the README's table are
// all made from this table, so that no name, default or length can differ between the
// programs. Pure code.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dbread {

// The key, below HKEY_LOCAL_MACHINE. The filter reads it as another user; the console
// never takes its name from the deployment texts.
inline constexpr std::string_view kPolicyKeyPath =
    "SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Services";

// The longest text a reader takes; a longer value reads as absent.
inline constexpr std::size_t kMaxValueLength = 1536;

// The change flags. The console sets kDataChangedFlag to kFlagSet after the values it
// announces; kBinChangedFlag is kFlagRebuilding while a rebuild runs and kFlagSet once the
// rebuilt databases are in place. The console never clears either otherwise.
inline constexpr std::string_view kDataChangedFlag = "VELDADATA_Changed";
inline constexpr std::string_view kBinChangedFlag = "VELDABIN_Changed";
inline constexpr std::string_view kFlagSet = "1";
inline constexpr std::string_view kFlagRebuilding = "0";

// The codings of the access and list-choice values.
enum class WebAccess { kFiltered = 1, kFull = 2, kNone = 3 };
enum class ListChoice { kRestricted = 0, kApproved = 1, kRestrictionsOnly = 2, kApprovalsOnly = 3 };

// Key ids of the policy values: the numbers the console addresses its settings by (the
// string-table entries that hold the same names, settings/settings_store.h).
enum PolicyKeyId : int {
    kPolicyNormalDataFile = 5116,
    kPolicyLeisureDataFile = 5117,
    kPolicyDnsDataFile = 5118,
    kPolicyAmStart = 5119,
    kPolicyAmEnd = 5120,
    kPolicyPmStart = 5121,
    kPolicyPmEnd = 5122,
    kPolicyDaysOfOperation = 5125,
    kPolicyBinChanged = 5126,
    kPolicyLeisureWeb = 5127,
    kPolicyNormalWeb = 5128,
    kPolicyLeisureNews = 5129,
    kPolicyNormalNews = 5130,
    kPolicyNormalContent = 5131,
    kPolicyLeisureContent = 5132,
    kPolicyLogSites = 5133,
    kPolicyRedirectedSite = 5134,
    kPolicyNormalVeldaYes = 5135,
    kPolicyLeisureVeldaYes = 5136,
    kPolicyDataChanged = 5141,
    kPolicyProxyServer = 5142,
    kPolicyProxyPort = 5143,
    kPolicyNoneNotFile = 5144,
    kPolicyNoneYesFile = 5145,
};

// What a value holds, for the checks of veldana-reg and the table's form column.
enum class PolicyForm {
    kFullPath,      // an absolute path
    kCategoryMask,  // decimal 0..65535
    kWebAccess,     // WebAccess
    kListChoice,    // ListChoice
    kQuarterHour,   // decimal 0..96, quarter hours since midnight
    kWorkDays,      // 7 characters '0'/'1', Sunday first
    kOnOff,         // "0" or "1"
    kBlockPage,     // a URL of at least 8 characters
    kSetFlag,       // kFlagSet
    kHost,          // a host name or a dotted address
    kPort,          // decimal 1..65535
};

// What the console's publication of the values does with one.
enum class Publication {
    kNotPublished,  // written elsewhere (rebuild, dialogs) or not read by the filter
    kDatabasePath,  // the path of a database of the file catalogue
    kWithDefault,   // read as a reader takes it and written back: a missing one gets its default
    kBlockPage,     // as kWithDefault, a short text replaced by the default block page
    kAnnouncement,  // kFlagSet, last
};

struct PolicyValue {
    std::string_view name;
    PolicyKeyId keyId;
    const char* defaultText;  // null: readers pass none (an absent value reads as empty text)
    std::size_t kept;         // characters readers keep; 0: the whole value
    PolicyForm form;
    Publication publication;
    bool filterReads;  // false: the console's own, beside the filter's values
    std::string_view meaning;
};

// In the order of the console's publication, then the values it does not publish.
inline constexpr std::array kPolicyValues = {
    PolicyValue{"IPNormalDataFile", kPolicyNormalDataFile, nullptr, 0, PolicyForm::kFullPath,
                Publication::kDatabasePath, true,
                "where the restricted list's database is (`VeldaNOT.BIN`)"},
    PolicyValue{"IPLeisureDataFile", kPolicyLeisureDataFile, nullptr, 0, PolicyForm::kFullPath,
                Publication::kDatabasePath, true,
                "where the approved list's database is (`VeldaYES.BIN`)"},
    PolicyValue{"NoneNOTFile", kPolicyNoneNotFile, nullptr, 0, PolicyForm::kFullPath,
                Publication::kDatabasePath, true,
                "where the database of the administrator's restrictions is (`NoneNOT.BIN`)"},
    PolicyValue{"NoneYESFile", kPolicyNoneYesFile, nullptr, 0, PolicyForm::kFullPath,
                Publication::kDatabasePath, true,
                "where the database of the administrator's approvals is (`NoneYES.BIN`)"},
    PolicyValue{"NormalContent", kPolicyNormalContent, "16383", 6, PolicyForm::kCategoryMask,
                Publication::kWithDefault, true,
                "the categories that count in work time (bit i: category i)"},
    PolicyValue{"LeisureContent", kPolicyLeisureContent, "16383", 6, PolicyForm::kCategoryMask,
                Publication::kWithDefault, true, "the categories that count in leisure time"},
    PolicyValue{"NormalWEB", kPolicyNormalWeb, "1", 2, PolicyForm::kWebAccess,
                Publication::kWithDefault, true,
                "work time: 1 filters, 2 allows everything, 3 blocks everything"},
    PolicyValue{"LeisureWEB", kPolicyLeisureWeb, "1", 2, PolicyForm::kWebAccess,
                Publication::kWithDefault, true, "the same in leisure time"},
    PolicyValue{"NormalVeldaYES", kPolicyNormalVeldaYes, "0", 2, PolicyForm::kListChoice,
                Publication::kWithDefault, true,
                "work time: 0 the restricted list, 1 the approved list, 2 only the "
                "administrator's restrictions, 3 only the administrator's approvals"},
    PolicyValue{"LeisureVeldaYES", kPolicyLeisureVeldaYes, "0", 2, PolicyForm::kListChoice,
                Publication::kWithDefault, true, "the same in leisure time"},
    PolicyValue{"AM_Start", kPolicyAmStart, "33", 4, PolicyForm::kQuarterHour,
                Publication::kWithDefault, true, "morning work time begins (08:15)"},
    PolicyValue{"AM_End", kPolicyAmEnd, "48", 4, PolicyForm::kQuarterHour,
                Publication::kWithDefault, true, "morning work time is over (12:00)"},
    PolicyValue{"PM_Start", kPolicyPmStart, "52", 4, PolicyForm::kQuarterHour,
                Publication::kWithDefault, true, "afternoon work time begins (13:00)"},
    PolicyValue{"PM_End", kPolicyPmEnd, "69", 4, PolicyForm::kQuarterHour,
                Publication::kWithDefault, true, "afternoon work time is over (17:15)"},
    PolicyValue{"DaysOfOperation", kPolicyDaysOfOperation, "0111110", 8, PolicyForm::kWorkDays,
                Publication::kWithDefault, true,
                "one digit a day from Sunday on: 0 makes the whole day leisure time"},
    PolicyValue{"LogSites", kPolicyLogSites, "0", 2, PolicyForm::kOnOff, Publication::kWithDefault,
                true, "1: the filter logs what it blocks"},
    PolicyValue{"RedirectedSite", kPolicyRedirectedSite, "", 64, PolicyForm::kBlockPage,
                Publication::kBlockPage, true,
                "where a blocked browser is sent; the console publishes its default page "
                "in place of a text under 8 characters"},
    PolicyValue{kDataChangedFlag, kPolicyDataChanged, nullptr, 0, PolicyForm::kSetFlag,
                Publication::kAnnouncement, true,
                "set by the console after every publication of the values above"},
    PolicyValue{"NormalNEWS", kPolicyNormalNews, nullptr, 0, PolicyForm::kWebAccess,
                Publication::kNotPublished, false, "kept equal to `NormalWEB`"},
    PolicyValue{"LeisureNEWS", kPolicyLeisureNews, nullptr, 0, PolicyForm::kWebAccess,
                Publication::kNotPublished, false, "kept equal to `LeisureWEB`"},
    PolicyValue{"DNSDataFile", kPolicyDnsDataFile, nullptr, 0, PolicyForm::kFullPath,
                Publication::kNotPublished, true,
                "where the name database is (`DNSHASH.DAT`), written by a rebuild"},
    PolicyValue{kBinChangedFlag, kPolicyBinChanged, nullptr, 0, PolicyForm::kOnOff,
                Publication::kNotPublished, true,
                "0 while the console rebuilds the databases, 1 once the new ones are in place"},
    PolicyValue{"QTXPXYSVR", kPolicyProxyServer, "", 128, PolicyForm::kHost,
                Publication::kNotPublished, false,
                "the proxy the console downloads the lists through"},
    PolicyValue{"QTXPXYPRT", kPolicyProxyPort, "", 10, PolicyForm::kPort,
                Publication::kNotPublished, false, "that proxy's port"},
};

// The entry of a key id that the table holds.
constexpr const PolicyValue& PolicyValueOf(PolicyKeyId id) {
    for (const PolicyValue& v : kPolicyValues)
        if (v.keyId == id) return v;
    return kPolicyValues.front();  // not reached: every key id has its entry (contract.cpp)
}

// The default of a numeric value as a number, for initialisers.
constexpr long DefaultNumber(PolicyKeyId id) {
    long n = 0;
    for (const char* p = PolicyValueOf(id).defaultText; p && *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

// The entry of a value name (ignoring letter case, as the store does), or of a key id;
// null when the table has none.
const PolicyValue* FindPolicyValue(std::string_view name);
const PolicyValue* FindPolicyValueById(int keyId);

// The text a reader takes: `stored` when it is there, not empty and at most kMaxValueLength
// characters long, else `fallback`; then its first `kept` characters (0: all of them).
std::string ReaderText(std::optional<std::string_view> stored, std::string_view fallback,
                       std::size_t kept);
// The same with the value's default and kept length.
std::string ReaderText(const PolicyValue& value, std::optional<std::string_view> stored);

// Why `text`, stored as the value, is outside its schema (its form, its kept length, an
// empty text that readers take as the default); empty when it is not.
std::string PolicyValueProblem(const PolicyValue& value, std::string_view text);

// The words of a form, as the table shows them.
std::string_view PolicyFormText(PolicyForm form);

// The table as Markdown, one row per value in table order: `veldana-reg schema` prints it
// and the README holds it.
std::string PolicySchemaMarkdown();

}  // namespace dbread
