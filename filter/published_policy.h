// The policy as the console publishes it for the filter: the text values under the policy
// key, read by the policy contract (dbread/contract.h: names, defaults and kept lengths, the
// same the console reads them with), and the rule that tells work time from leisure time.
// Pure code: the values come in as a map (platform::ReadRegistryKeyValues reads them from
// the store).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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

// True when `local` falls into leisure time, by the console's rule: a day marked '0' is
// leisure all day; otherwise the quarter hour decides.
bool IsLeisureTime(const WorkHours& hours, const std::tm& local);

}  // namespace filter
