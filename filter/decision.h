// The filter's decision for one request: which period is in force, its access mode, and
// for filtered access the administrator's entries and then the chosen list, looked up in the
// mapped databases. Pure code over a policy and a database set; nothing here blocks (names
// that need the system resolver are resolved by the caller, see NeedsResolver).
//
// The rules, in order:
//  0. A request for the block page itself (IsBlockPage) is allowed, before any other rule and
//     in the fail modes too: a browser sent to the block page through the proxy must get it.
//  1. The period in force by the console's rule (IsLeisureTime) gives the access mode, the
//     list choice and the category mask: the client group's (when one holds the request's
//     client and has its own policy), else the console's. Full access allows, no access
//     blocks. Everything below is the same for every client.
//  2. The host's values: an IPv4 host (in any spelling) stands for itself; otherwise the
//     host and every parent of the whole name are looked up in DNSHASH.DAT, and every value
//     found counts (a listed name covers its subdomains, and the categories of a host are
//     its own and those of its listed parents); failing all, the addresses the resolver
//     found. DNSHASH.DAT keeps 63 bytes of a name, so a name over 63 bytes is found under
//     its cut form, which other names share: such a hit may restrict, never approve.
//  3. The administrator's entries come first: sites in NoneYES.BIN (approvals) and
//     NoneNOT.BIN (restrictions), and the approved and restricted domain parts. The most
//     specific match wins: a path item over a whole site, a longer path over a shorter one,
//     a site over a domain part, a longer domain part over a shorter one; an approval wins
//     a tie.
//  4. Otherwise the list choice: 0 blocks when the categories in force for the URL meet the
//     mask; 1 allows only what the approved list holds with categories in the mask; 2 allows
//     (only the administrator's restrictions apply); 3 blocks (only the approvals allow).
// Categories in force for a URL at a value's entry: the categories of its path items that
// match the URL's path, the categories of a site-block item ("!SLBLOCK!", which applies to
// every path), and the entry's own categories that no item carries (those are the whole
// site's); over all the host's values together. In an approving database an item of
// categories 0 approves its path (the administrator's approval of a path) and leaves the
// rest of the site out.
// The URL is compared in its canonical form (dbread/canonical.h). A path an origin server may
// read another way (an encoded '#' or '?', ";parameters") is decided in every reading, and
// blocked when any reading is.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/database_set.h"
#include "filter/published_policy.h"

namespace filter {

// A request's URL, canonical (dbread::CanonicalizeUrl): an absolute URL, or for a CONNECT
// "host:port". `path` is the canonical path without its leading '/' (the console's form of
// a site's path).
struct RequestTarget {
    std::string url;        // as given, for the log and the block page
    std::string canonical;  // the URL it stands for
    std::string host;       // canonical: a name, a dotted IPv4 address or "[IPv6]"
    std::string path;
    std::vector<std::string> alternatePaths;  // other readings of the path, the same form
    bool ipv4 = false;
    bool ipv6 = false;
    std::uint32_t address = 0;  // when ipv4
};
bool ParseRequestTarget(std::string_view url, RequestTarget& target, std::string& error);

// The values a host stands for, and where they came from.
struct HostValues {
    std::vector<std::uint32_t> values;     // the host's and its parents', most specific first
    std::vector<std::uint32_t> cutValues;  // found only under a name cut to 63 bytes
    std::string source;                    // "address", "DNSHASH.DAT: NAME, ...", "resolver"
};
// From the host itself or DNSHASH.DAT; empty when the name is in neither.
HostValues FindHostValues(const DatabaseSet& set, const RequestTarget& target);
// True when a name was found nowhere and the resolver should be asked.
bool NeedsResolver(const HostValues& values, const RequestTarget& target);

enum class Verdict { kAllow, kBlock };

struct Decision {
    Verdict verdict = Verdict::kBlock;
    bool leisure = false;
    WebAccess access = WebAccess::kFiltered;
    ListChoice list = ListChoice::kRestricted;
    std::uint16_t mask = 0;
    std::string rule;              // a short name of the rule that decided ("restricted-list", ...)
    std::string reason;            // the same in words, for the log (Wording::kFull)
    std::string matched;           // the entry that decided, when one did (Wording::kFull)
    std::uint16_t categories = 0;  // the categories that decided (lists)
    HostValues values;
    // The client group whose period policy applied (a follower's too); empty for none.
    std::string group;
    int groupNumber = 0;  // its place in the administrator's order, from 1; 0 for none
};

// True when `target` is the block page itself: its canonical URL is the policy's block page
// (the query aside) and its path has no other reading an origin server might take.
bool IsBlockPage(const PublishedPolicy& policy, const RequestTarget& target);
// `group` below: the client group that holds the request's client, or nullptr for none.
// The decision for the block page itself: allowed, with the period filled in.
Decision BlockPageDecision(const PublishedPolicy& policy, HostValues values,
                           const std::tm& localTime, const GroupPolicy* group = nullptr);

// A decision with only its period filled in (the period, access mode, list, mask, group):
// what Decide and the fail modes start from.
Decision PeriodDecision(const PublishedPolicy& policy, HostValues values, const std::tm& localTime,
                        const GroupPolicy* group = nullptr);
// Whether a decision comes with its texts (reason, matched entry) for a person to read, or
// with its rule, categories and group only, as the Squid helper answers most requests.
enum class Wording { kFull, kRuleOnly };
Decision Decide(const PublishedPolicy& policy, const DatabaseSet& set, const RequestTarget& target,
                HostValues values, const std::tm& localTime, const GroupPolicy* group = nullptr,
                Wording wording = Wording::kFull);

// The block page address for a blocked request: RedirectedSite with url= and reason= added
// as query parameters (percent-encoded).
std::string BlockPageUrl(const std::string& redirect, const RequestTarget& target,
                         const Decision& decision);
std::string PercentEncode(std::string_view text);

}  // namespace filter
