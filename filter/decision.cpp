/*
 * Decides whether a request is allowed or blocked under the published policy, using an opened
 * DatabaseSet. ParseRequestTarget canonicalizes the URL. FindHostValues turns the host into
 * address values: an IPv4 literal is used as it stands, and a name is looked up in DNSHASH.DAT
 * together with all its parents. Decide picks the period's access through PeriodDecision and lets
 * the block page and full or no access settle at once. Otherwise DecidePath runs for each reading
 * of the path: the administrator's entries and domains come first, then the list the period
 * chooses, filtered by its category mask. BlockPageUrl builds the redirect that carries the URL
 * and the deciding rule.
 */
#include "filter/decision.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/inet.h"
#include "dbread/canonical.h"
#include "dbread/record_format.h"
#include "dbread/text.h"

namespace filter {
namespace {

// A zero-category path item in an approving database stands for every category (see MatchValue).
constexpr std::uint16_t kAllCategories = 0xFFFF;

// The path key of the URL in one of the two forms, made when first asked for.
class UrlKeys {
  public:
    // Holds a reference, so the path string must outlive this object; DecidePath keeps it alive
    // for the whole call.
    explicit UrlKeys(const std::string& path) : path_(path) {}
    // Each form is built at most once, so databases that share a key form reuse one key for this
    // path.
    const std::vector<std::uint8_t>& For(KeyForm form) {
        auto& slot = form == KeyForm::kText ? text_ : segments_;
        if (!slot.made) {
            slot.key = form == KeyForm::kText ? dbread::PathKeyText(path_)
                                              : dbread::PathKeySegments(path_);
            slot.made = true;
        }
        return slot.key;
    }

  private:
    struct Slot {
        bool made = false;
        std::vector<std::uint8_t> key;
    };
    const std::string& path_;
    Slot text_, segments_;
};

// Function-local statics: both keys are built on the first call and shared afterwards.
const std::vector<std::uint8_t>& SiteBlockKey(KeyForm form) {
    static const std::vector<std::uint8_t> text = dbread::PathKeyText(dbread::kSiteBlockPath);
    static const std::vector<std::uint8_t> segments =
        dbread::PathKeySegments(dbread::kSiteBlockPath);
    return form == KeyForm::kText ? text : segments;
}

// A path item matches when its key is a leading part of the URL key. An empty item never matches.
// In segment form only whole 4-byte CRC values count, so an 8-byte item can match a 12-byte URL
// key, but a 6-byte item never matches.
bool KeyMatches(std::span<const std::uint8_t> item, const std::vector<std::uint8_t>& url,
                KeyForm form) {
    if (item.empty() || item.size() > url.size()) return false;
    if (form == KeyForm::kSegments && item.size() % 4 != 0) return false;
    return std::equal(item.begin(), item.end(), url.begin());
}

// Lengths must be equal too, unlike KeyMatches.
bool SameKey(std::span<const std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Segment keys are CRC values and cannot be read back, so only their count is shown: 12 bytes
// gives "3 segment(s)".
std::string ItemText(std::span<const std::uint8_t> key, KeyForm form) {
    if (form == KeyForm::kSegments) return dbread::Printf("%zu segment(s)", key.size() / 4);
    return "\"" + std::string(key.begin(), key.end()) + "\"";
}

// "/db/VeldaNOT.BIN" gives "VeldaNOT.BIN"; a path with no slash is returned whole.
std::string FileName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How one database's entries of the host's values apply to the URL, all together. What
// matched is kept as it lies and put in words only for the match that decides.
struct EntryMatch {
    bool found = false;
    std::uint16_t categories = 0;  // in force for this URL
    // Stays -1 when only whole-site categories matched.
    int pathLength = -1;           // key length of the longest matching path item
    bool wholeSite = false;

    struct Part {
        std::uint32_t value = 0;
        int pathLength = -1;
        std::span<const std::uint8_t> longest;  // the longest matching path item's key
        bool siteBlock = false;
    };
    const OpenDatabase* db = nullptr;
    // Only the first four matching values are kept for the text; later ones still add to
    // categories, wholeSite and pathLength.
    std::array<Part, 4> parts{};  // the first entries that matched
    std::size_t partCount = 0;

    // "VeldaNOT.BIN entry 192.0.2.10, path item ...; ...", the longest path first.
    std::string What() const {
        if (!found || db == nullptr) return {};
        // The parts are sorted through pointers, and stable_sort keeps host-value order among
        // parts of equal path length.
        std::array<const Part*, 4> order{};
        for (std::size_t i = 0; i < partCount; ++i) order[i] = &parts[i];
        std::stable_sort(
            order.begin(), order.begin() + static_cast<std::ptrdiff_t>(partCount),
            [](const Part* a, const Part* b) { return a->pathLength > b->pathLength; });
        std::string out;
        for (std::size_t i = 0; i < partCount; ++i) {
            const Part& p = *order[i];
            if (!out.empty()) out += "; ";
            out += FileName(db->path) + " entry " + base::DottedAddress(p.value);
            // A whole-site-only part (pathLength -1) names no path item.
            if (p.pathLength >= 0) out += ", path item " + ItemText(p.longest, db->keyForm);
            if (p.siteBlock) out += ", site block";
        }
        return out;
    }
};

// The match at the entry of one value; false when it has none.
bool MatchValue(const OpenDatabase& db, std::uint32_t value, UrlKeys& keys,
                std::uint16_t& categories, bool& wholeSite, EntryMatch::Part& part) {
    // Value 0 and the sentinel address are never looked up, so the database's own test entry
    // cannot match a request.
    if (value == 0 || value == dbread::kSentinelAddress) return false;
    const bool approving = db.sense == Sense::kApproving;
    const auto& siteBlockKey = SiteBlockKey(db.keyForm);
    dbread::AddressEntryView entry;
    std::string error;
    // Any result but kFound, including a lookup error, counts as no match; the error text is
    // dropped.
    if (dbread::FindAddressView(db.image, value, entry, error) != dbread::Lookup::kFound)
        return false;

    // First pass: carried collects every category some item names; siteBlock collects those of
    // site-block items.
    std::uint16_t carried = 0, siteBlock = 0;
    bool hasSiteBlock = false, approvesPaths = false;
    dbread::PathItemView item;
    for (auto rest = entry.items; dbread::NextIndexPathItem(rest, item);) {
        if (SameKey(item.key, siteBlockKey)) {
            hasSiteBlock = true;
            siteBlock |= item.categories;
        }
        // In an approving database, a zero-category item means the entry approves paths only, so
        // it gives no whole-site categories.
        if (item.categories == 0 && approving) approvesPaths = true;
        carried |= item.categories;
    }
    // The whole site's categories: those no item carries, and a site-block item's.
    std::uint16_t whole =
        approvesPaths ? 0 : static_cast<std::uint16_t>(entry.categories & ~carried);
    whole |= siteBlock;
    std::uint16_t path = 0;
    int pathLength = -1;
    std::span<const std::uint8_t> longest;
    // The URL key is built only when the entry has items to compare it with.
    if (!entry.items.empty()) {
        const auto& urlKey = keys.For(db.keyForm);
        for (auto rest = entry.items; dbread::NextIndexPathItem(rest, item);) {
            if (SameKey(item.key, siteBlockKey)) continue;
            if (item.categories == 0 && !approving) continue;  // an exception the approvals hold
            if (!KeyMatches(item.key, urlKey, db.keyForm)) continue;
            // Categories from every matching item are unioned, not only the longest item's.
            path |= item.categories == 0 ? kAllCategories : item.categories;
            // Strict comparison: among items of equal length, the first one seen stays the
            // longest.
            if (static_cast<int>(item.key.size()) > pathLength) {
                pathLength = static_cast<int>(item.key.size());
                longest = item.key;
            }
        }
    }
    // A match needs some category from the whole site or from a path; its categories are the union
    // of both.
    if ((whole | path) == 0) return false;
    categories = static_cast<std::uint16_t>(whole | path);
    wholeSite = whole != 0;
    // siteBlock reports that the entry has a site-block item, even when no path item matched.
    part = {value, pathLength, longest, hasSiteBlock};
    return true;
}

// Every value of the host counts; a value found under a cut name only where it restricts.
EntryMatch MatchEntry(const OpenDatabase& db, const HostValues& host, UrlKeys& keys) {
    EntryMatch total;
    total.db = &db;
    // Folds one value's match into the total; values that do not match leave it untouched.
    auto add = [&](std::uint32_t value) {
        std::uint16_t categories = 0;
        bool wholeSite = false;
        EntryMatch::Part part;
        if (!MatchValue(db, value, keys, categories, wholeSite, part)) return;
        total.categories |= categories;
        total.wholeSite = total.wholeSite || wholeSite;
        // The deepest path match of any value, used for SiteScore.
        total.pathLength = std::max(total.pathLength, part.pathLength);
        if (total.partCount < total.parts.size()) total.parts[total.partCount++] = part;
        total.found = true;
    };
    for (std::uint32_t value : host.values) add(value);
    // Cut values may belong to other names sharing the first 63 bytes, so they may add
    // restrictions but never approvals.
    if (db.sense == Sense::kRestricting)
        for (std::uint32_t value : host.cutValues) add(value);
    return total;
}

// "0x%04X", without printf.
std::string Hex16(std::uint16_t v) {
    // 6 gives "0x0006".
    return "0x" + base::HexNumber(v, 4, base::HexCase::kUpper);
}

// How specific a match of the administrator's is; higher wins, -1 is none.
int SiteScore(const EntryMatch& m) {
    // A path match scores 1000 plus its key length (a 5-byte item gives 1005); a whole-site match
    // scores 500. Domain matches score 100 plus the key length, so with keys under 400 bytes a
    // site match outranks them.
    if (!m.found) return -1;
    return m.pathLength >= 0 ? 1000 + m.pathLength : 500;
}

struct DomainMatch {
    int score = -1;
    std::string part;
};

// The longest domain part of the host in the administrator's approved (NoneYES.BIN) and
// restricted (NoneNOT.BIN) domains. A stored domain key holds at most 63 bytes (a restricted
// one 62 after its lead byte): a longer key of the host can only be an approved domain by
// accident, so it is not asked for one; it is asked, cut, for a restricted one.
void MatchDomains(const DatabaseSet& set, const RequestTarget& target, DomainMatch& approved,
                  DomainMatch& restricted) {
    // Every database holds the sentinel name; with nothing else there is nothing to find.
    auto names = [](const OpenDatabase& db) {
        // An unbuilt name index counts as empty.
        return db.image.nameIndexBuilt ? db.image.nameIndex.count : 0u;
    };
    // When neither database holds more than the sentinel, both scores stay -1.
    if (names(set.noneYes) <= 1 && names(set.noneNot) <= 1) return;
    // IPv6 hosts have no domain parts to look up.
    if (target.ipv6) return;
    // Lookup buffer for restricted domains: the lead byte, then the key bytes.
    std::array<std::uint8_t, dbread::kMaxNameKeyLength> opposite{};
    opposite[0] = 0xFF;  // a restricted domain's key: the lead byte, then at most 62 bytes
    for (const std::string& key : dbread::DomainKeys(target.host)) {
        // The first key in DomainKeys' order that matches either database ends the search; that
        // one key may set both results.
        if (approved.score >= 0 || restricted.score >= 0) break;
        if (key == dbread::kSentinelNameKey) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
        dbread::NameEntry entry;
        std::string error;
        // An approval needs the key to fit whole and the entry to carry the approved-domain flag;
        // finding the name alone is not enough.
        if (key.size() <= dbread::kMaxNameKeyLength &&
            dbread::FindName(set.noneYes.image, std::span(bytes, key.size()), entry, error) ==
                dbread::Lookup::kFound &&
            (entry.flags & dbread::kFlagApprovedDomain) != 0)
            approved = {100 + static_cast<int>(key.size()), key};
        // A key longer than the buffer's room after the lead byte is cut to fit, so the lookup
        // covers only its first bytes.
        const std::size_t n = std::min(key.size(), opposite.size() - 1);
        std::copy(bytes, bytes + n, opposite.begin() + 1);
        if (dbread::FindName(set.noneNot.image, std::span(opposite.data(), n + 1), entry, error) ==
            dbread::Lookup::kFound)
            restricted = {100 + static_cast<int>(key.size()), key};
    }
}

// A domain key back in the order it was entered (com.example -> example.com).
std::string DomainText(const std::string& key) {
    bool numeric =
        std::all_of(key.begin(), key.end(), [](char c) { return base::IsDigit(c) || c == '.'; });
    if (numeric) return key;
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = key.find('.', start);
        // On the last label, substr with npos takes the rest of the key.
        labels.push_back(key.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string out;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

const char* PeriodName(bool leisure) {
    return leisure ? "leisure time" : "work time";
}

}  // namespace

bool ParseRequestTarget(std::string_view url, RequestTarget& target, std::string& error) {
    // Reset first, so a failed parse leaves a default target, not a half-filled one.
    target = RequestTarget{};
    dbread::CanonicalUrl canonical;
    if (!dbread::CanonicalizeUrl(url, canonical, error)) return false;
    target.url = std::string(url);
    target.canonical = std::move(canonical.text);
    target.host = std::move(canonical.host.text);
    target.ipv4 = canonical.host.kind == dbread::HostKind::kIPv4;
    target.ipv6 = canonical.host.kind == dbread::HostKind::kIPv6;
    target.address = canonical.host.address;
    // Stored paths drop the leading character, which Decide's text puts back as "read as /".
    target.path = canonical.path.substr(1);
    for (std::string& p : canonical.alternatePaths) target.alternatePaths.push_back(p.substr(1));
    return true;
}

HostValues FindHostValues(const DatabaseSet& set, const RequestTarget& target) {
    HostValues out;
    if (target.ipv4) {
        // An IPv4 literal is its own value; no DNS lookup is made and nothing is cut.
        out.values.push_back(target.address);
        out.source = "address";
        return out;
    }
    // IPv6 gives no values, and NeedsResolver then returns false, so the empty result stands.
    if (target.ipv6) return out;
    // The host and every parent (a list may hold a name with its "www."; the console's own
    // names never do, and its parent is the name without it), asked together.
    std::array<dbread::DnsNameQuery, 128> queries;
    std::array<std::string_view, 128> names;  // whole: a query's name is cut to 63 bytes
    std::size_t n = 0;
    // "a.b.example.com" asks for itself, "b.example.com", "example.com" and "com", up to 128
    // names.
    for (std::string_view name = target.host; n < queries.size();) {
        names[n] = name;
        queries[n++].name = name;
        const std::size_t dot = name.find('.');
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    std::string error;
    // One batched lookup; its error is ignored and each query's own result is checked instead.
    dbread::FindDnsNames(set.dns, std::span(queries.data(), n), error);
    for (std::size_t i = 0; i < n; ++i) {
        const dbread::DnsNameQuery& q = queries[i];
        if (q.result != dbread::Lookup::kFound) continue;
        // A name over 63 bytes was found under its first 63, which it shares with others.
        const bool cut = names[i].size() > dbread::kDnsMaxName;
        auto& into = cut ? out.cutValues : out.values;
        // A value found under several names is kept once, but every name is listed in source.
        if (std::find(into.begin(), into.end(), q.value) == into.end()) into.push_back(q.value);
        out.source += (out.source.empty() ? "DNSHASH.DAT: " : ", ") + std::string(names[i]);
        if (cut) out.source += " (cut to 63 bytes)";
    }
    return out;
}

bool NeedsResolver(const HostValues& values, const RequestTarget& target) {
    // Cut values alone still call for the resolver, since they may belong to another name.
    return values.values.empty() && !target.ipv4 && !target.ipv6;
}

Decision PeriodDecision(const PublishedPolicy& policy, HostValues values, const std::tm& localTime,
                        const GroupPolicy* group) {
    Decision d;
    d.values = std::move(values);
    // The group's period is chosen when a group is given; PeriodFor decides which one.
    d.leisure = IsLeisureTime(policy.hours, localTime);
    const PeriodPolicy& period = PeriodFor(policy, group, d.leisure);
    d.access = period.access;
    d.list = period.list;
    d.mask = period.categories;
    if (group != nullptr) {
        d.group = group->name;
        d.groupNumber = group->number;
    }
    return d;
}

bool IsBlockPage(const PublishedPolicy& policy, const RequestTarget& target) {
    // A CONNECT target ("host:port") never equals blockPage, which is always an absolute URL.
    return !policy.blockPage.empty() && target.alternatePaths.empty() &&
           target.canonical == policy.blockPage;
}

Decision BlockPageDecision(const PublishedPolicy& policy, HostValues values,
                           const std::tm& localTime, const GroupPolicy* group) {
    Decision d = PeriodDecision(policy, std::move(values), localTime, group);
    // The block page is always allowed, so the redirect to it is not itself filtered.
    d.verdict = Verdict::kAllow;
    d.rule = "block-page";
    d.reason = "the block page";
    return d;
}

namespace {

// The decision for one reading of the URL's path; `d` holds the period. The texts of the
// decision (its reason and entry) are made only for Wording::kFull.
void DecidePath(const DatabaseSet& set, const RequestTarget& target, const std::string& path,
                Decision& d, Wording wording) {
    const HostValues& values = d.values;
    const bool full = wording == Wording::kFull;
    const std::string when = full ? PeriodName(d.leisure) : std::string();
    // `reason` and `matched` make the texts when they are wanted.
    auto decide = [&](Verdict v, const char* rule, auto reason, auto matched) {
        d.verdict = v;
        d.rule = rule;
        d.reason = full ? std::string(reason()) : std::string();
        d.matched = full ? std::string(matched()) : std::string();
    };
    auto none = [] { return std::string(); };

    // The administrator's entries.
    UrlKeys keys(path);
    const EntryMatch approvedSite = MatchEntry(set.noneYes, values, keys);
    const EntryMatch restrictedSite = MatchEntry(set.noneNot, values, keys);
    DomainMatch approvedDomain, restrictedDomain;
    MatchDomains(set, target, approvedDomain, restrictedDomain);
    // The best score from sites and domains on each side. With example numbers, an approved whole
    // site (500) loses to a restricted 4-byte path item (1004).
    const int approval = std::max(SiteScore(approvedSite), approvedDomain.score);
    const int restriction = std::max(SiteScore(restrictedSite), restrictedDomain.score);
    // A tie goes to the approval.
    if (approval >= 0 && approval >= restriction) {
        // Equal to the site score means the site match decided; otherwise the domain did.
        if (SiteScore(approvedSite) == approval)
            return decide(
                Verdict::kAllow, "approved-site", [] { return "approved by the administrator"; },
                [&] { return approvedSite.What(); });
        return decide(
            Verdict::kAllow, "approved-domain",
            [] { return "an approved domain of the administrator"; },
            [&] { return "domain part " + DomainText(approvedDomain.part); });
    }
    if (restriction >= 0) {
        if (SiteScore(restrictedSite) == restriction)
            return decide(
                Verdict::kBlock, "restricted-site",
                [] { return "restricted by the administrator"; },
                [&] { return restrictedSite.What(); });
        return decide(
            Verdict::kBlock, "restricted-domain",
            [] { return "a restricted domain of the administrator"; },
            [&] { return "domain part " + DomainText(restrictedDomain.part); });
    }

    // Reached only when the administrator neither approved nor restricted; the period's list
    // decides from here.
    switch (d.list) {
        case ListChoice::kRestricted: {
            const EntryMatch m = MatchEntry(set.restricted, values, keys);
            // Example: entry categories 0x0005 with mask 0x0004 give hit 0x0004 and a block; with
            // mask 0x0002 the hit is 0 and the request is allowed as "not chosen".
            const auto hit = static_cast<std::uint16_t>(m.categories & d.mask);
            if (m.found && hit != 0) {
                d.categories = hit;
                return decide(
                    Verdict::kBlock, "restricted-list",
                    [&] {
                        return "on the restricted list in categories " + Hex16(hit) +
                               " chosen for " + when;
                    },
                    [&] { return m.What(); });
            }
            if (m.found) {
                // When nothing is blocked, categories reports the entry's own categories, not the
                // masked ones.
                d.categories = m.categories;
                return decide(
                    Verdict::kAllow, "not-restricted",
                    [&] {
                        return "on the restricted list only in categories " + Hex16(m.categories) +
                               ", not chosen for " + when;
                    },
                    [&] { return m.What(); });
            }
            return decide(
                Verdict::kAllow, "not-restricted", [] { return "not on the restricted list"; },
                none);
        }
        case ListChoice::kApproved: {
            const EntryMatch m = MatchEntry(set.approved, values, keys);
            const auto hit = static_cast<std::uint16_t>(m.categories & d.mask);
            if (m.found && hit != 0) {
                d.categories = hit;
                return decide(
                    Verdict::kAllow, "approved-list",
                    [&] { return "on the approved list in categories " + Hex16(hit); },
                    [&] { return m.What(); });
            }
            // Blocked whenever there is no hit, including when the entry is found only in
            // categories outside the mask; matched then still names that entry.
            return decide(
                Verdict::kBlock, "not-approved",
                [&] { return "not on the approved list in the categories chosen for " + when; },
                [&] { return m.What(); });
        }
        case ListChoice::kRestrictionsOnly:
            // The administrator's restrictions were already checked above, so whatever reaches
            // here is allowed.
            return decide(
                Verdict::kAllow, "restrictions-only",
                [&] { return "only the administrator's restrictions apply in " + when; }, none);
        case ListChoice::kApprovalsOnly:
            // Falls out of the switch to the block below.
            break;
    }
    decide(
        Verdict::kBlock, "approvals-only",
        [&] { return "only the administrator's approvals are allowed in " + when; }, none);
}

}  // namespace

Decision Decide(const PublishedPolicy& policy, const DatabaseSet& set, const RequestTarget& target,
                HostValues hostValues, const std::tm& localTime, const GroupPolicy* group,
                Wording wording) {
    // Checked before access, so the block page is allowed even in a no-access period.
    if (IsBlockPage(policy, target))
        return BlockPageDecision(policy, std::move(hostValues), localTime, group);
    Decision d = PeriodDecision(policy, std::move(hostValues), localTime, group);
    const std::string when = PeriodName(d.leisure);
    // Full and no access settle without the databases; their texts are written whatever the
    // wording.
    if (d.access == WebAccess::kFull) {
        d.verdict = Verdict::kAllow;
        d.rule = "full-access";
        d.reason = "full access in " + when;
        return d;
    }
    if (d.access == WebAccess::kNone) {
        d.verdict = Verdict::kBlock;
        d.rule = "no-access";
        d.reason = "no access in " + when;
        return d;
    }
    // Each call overwrites d's verdict and texts, so the result is that of the last reading
    // decided.
    DecidePath(set, target, target.path, d, wording);
    // A path an origin server may read another way: blocked when any reading is.
    for (const std::string& path : target.alternatePaths) {
        // The first blocking reading stops the loop; otherwise the last reading's allow stands.
        if (d.verdict == Verdict::kBlock) break;
        DecidePath(set, target, path, d, wording);
        if (d.verdict == Verdict::kBlock && wording == Wording::kFull)
            d.matched += (d.matched.empty() ? "" : ", ") + std::string("read as /") + path;
    }
    return d;
}

std::string PercentEncode(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Unreserved characters pass through; every other byte becomes %XX in upper case, so "a
        // b/" gives "a%20b%2F".
        if (base::IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            // The cast to uint8_t gives non-ASCII bytes such as 0xE9 as "%E9".
            base::AppendHexByte(out, static_cast<std::uint8_t>(c), base::HexCase::kUpper);
        }
    }
    return out;
}

std::string BlockPageUrl(const std::string& redirect, const RequestTarget& target,
                         const Decision& decision) {
    // Without a redirect, no block-page URL is made.
    if (redirect.empty()) return {};
    std::string url = redirect;
    url += redirect.find('?') == std::string::npos ? '?' : '&';
    url += "url=" + PercentEncode(target.url) + "&reason=" + PercentEncode(decision.rule);
    return url;
}

}  // namespace filter
