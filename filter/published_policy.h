// The policy as the console publishes it for the filter: the text values under the policy
// key, read by the policy contract (dbread/contract.h: names, defaults and kept lengths, the
// same the console reads them with), and the rule that tells work time from leisure time;
// and the client groups the groups library publishes (dbread/client_groups.h), whose period
// policies stand in for the console's for their clients.
// Pure code: the values come in as maps (platform::ReadRegistryKeyValues reads them from
// the store).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "platform/registry.h"

namespace filter {

// The key the console publishes under, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kPolicyKey = dbread::kPolicyKeyPath;

// NormalWEB / LeisureWEB, NormalVeldaYES / LeisureVeldaYES.
using WebAccess = dbread::WebAccess;
using ListChoice = dbread::ListChoice;

struct PeriodPolicy {
    // NormalContent / LeisureContent
    std::uint16_t categories =
        static_cast<std::uint16_t>(dbread::DefaultNumber(dbread::kPolicyNormalContent));
    WebAccess access = static_cast<WebAccess>(dbread::DefaultNumber(dbread::kPolicyNormalWeb));
    ListChoice list = static_cast<ListChoice>(dbread::DefaultNumber(dbread::kPolicyNormalVeldaYes));
};

// Work time is [amStart, amEnd) and [pmStart, pmEnd) in quarter hours since midnight, on
// the days marked '1' (Sunday first).
struct WorkHours {
    std::string days = dbread::PolicyValueOf(dbread::kPolicyDaysOfOperation).defaultText;
    long amStart = dbread::DefaultNumber(dbread::kPolicyAmStart);
    long amEnd = dbread::DefaultNumber(dbread::kPolicyAmEnd);
    long pmStart = dbread::DefaultNumber(dbread::kPolicyPmStart);
    long pmEnd = dbread::DefaultNumber(dbread::kPolicyPmEnd);
};

struct PublishedPolicy {
    PeriodPolicy work, leisure;
    WorkHours hours;
    bool logSites = false;
    std::string redirect;  // RedirectedSite; empty when none is published
    // RedirectedSite's canonical URL without its query (dbread::CanonicalizeUrl), which a
    // request for the block page itself has: made once as the policy is read, since every
    // decision compares against it. Empty when RedirectedSite is empty, unusable or not an
    // absolute URL.
    std::string blockPage;
    // The databases: IPNormalDataFile (restricted list), IPLeisureDataFile (approved list),
    // NoneNOTFile, NoneYESFile, DNSDataFile.
    std::string restrictedFile, approvedFile, noneNotFile, noneYesFile, dnsFile;
    std::string dataChanged;  // VELDADATA_Changed
    std::string binChanged;   // VELDABIN_Changed: dbread::kFlagRebuilding while a rebuild runs
};

// Each value read as the console reads it back (dbread::ReaderText): at most its kept number
// of characters, a missing, empty or overlong one taking the default. An access value other
// than 1..3 counts as filtered, a list choice other than 0..3 as the restricted list.
PublishedPolicy ReadPublishedPolicy(const platform::RegistryValues& values);

// A client group as the filter applies it, its policy words unpacked. A group that follows
// Headquarters keeps copies of the console's words: the console's own values decide for it.
struct GroupPolicy {
    std::string name;
    int number = 0;  // its place in the administrator's order (Group<number>), from 1
    bool followsConsole = false;
    PeriodPolicy work, leisure;
};

// The groups in the administrator's order, with the matcher over their members.
struct PublishedGroups {
    std::vector<GroupPolicy> groups;
    dbread::GroupMatcher matcher;
};

// The groups key's values as they stand after a publication (GROUPS_Changed is "1"). A key
// without values is no groups, and stands too.
bool GroupsPublished(const platform::RegistryValues& values);
// The groups the values hold; each group that does not read is left out and named in
// `problems`, the others apply.
PublishedGroups ReadPublishedGroups(const platform::RegistryValues& values,
                                    std::vector<std::string>& problems);

// The period policy in force: the group's own, else the console's.
const PeriodPolicy& PeriodFor(const PublishedPolicy& policy, const GroupPolicy* group,
                              bool leisure);

// True when `local` falls into leisure time, by the console's rule: a day marked '0' is
// leisure all day; otherwise the quarter hour decides.
bool IsLeisureTime(const WorkHours& hours, const std::tm& local);

}  // namespace filter
