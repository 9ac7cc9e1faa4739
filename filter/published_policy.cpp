/*
 * Turns the registry values the console publishes into the filter's policy and client groups, and
 * answers which period policy applies at a given time. `ReadPublishedPolicy` reads each value
 * through `Text`, which passes the contract's entry and the stored string, if any, to
 * `dbread::ReaderText`; `Number` parses that text as a decimal. `ReadPublishedGroups` unpacks each
 * group's two policy words and finds the group's place among the Group<i>Name values. At decision
 * time `IsLeisureTime` chooses leisure or work, and `PeriodFor` then picks the group's policy or
 * the console's.
 */
#include "filter/published_policy.h"

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "dbread/canonical.h"
#include "dbread/text.h"

namespace filter {
namespace {

using dbread::PolicyKeyId;

// A value as the console reads it: by the contract's name, default and kept length.
std::string Text(const platform::RegistryValues& values, PolicyKeyId id) {
    const dbread::PolicyValue& value = dbread::PolicyValueOf(id);
    // Left empty when the name is absent, so `ReaderText` can tell a missing value from a stored
    // empty string.
    std::optional<std::string_view> stored;
    if (auto it = values.find(value.name); it != values.end()) stored = it->second;
    return dbread::ReaderText(value, stored);
}

long Number(const platform::RegistryValues& values, PolicyKeyId id) {
    return dbread::DecimalValue(Text(values, id));
}

// PublishedPolicy::blockPage from RedirectedSite.
std::string CanonicalBlockPage(const std::string& redirect) {
    dbread::CanonicalUrl url;
    std::string error;
    // An empty redirect skips canonicalizing altogether, and relative or other non-absolute forms
    // also yield an empty block page.
    if (redirect.empty() || !dbread::CanonicalizeUrl(redirect, url, error) ||
        url.form != dbread::UrlForm::kAbsolute)
        return {};
    return std::move(url.text);
}

PeriodPolicy Period(const platform::RegistryValues& values, PolicyKeyId content, PolicyKeyId web,
                    PolicyKeyId list) {
    PeriodPolicy p;
    p.categories = static_cast<std::uint16_t>(Number(values, content));
    const long access = Number(values, web);
    // Only 1, 2 and 3 are cast as they are; 0, 4 or a negative value becomes kFiltered.
    p.access = access >= 1 && access <= 3 ? static_cast<WebAccess>(access) : WebAccess::kFiltered;
    const long choice = Number(values, list);
    // Unlike access, 0 is a valid list choice here; 4 or -1 becomes kRestricted.
    p.list = choice >= 0 && choice <= 3 ? static_cast<ListChoice>(choice) : ListChoice::kRestricted;
    return p;
}

}  // namespace

PublishedPolicy ReadPublishedPolicy(const platform::RegistryValues& values) {
    using namespace dbread;
    PublishedPolicy p;
    p.work = Period(values, kPolicyNormalContent, kPolicyNormalWeb, kPolicyNormalVeldaYes);
    p.leisure = Period(values, kPolicyLeisureContent, kPolicyLeisureWeb, kPolicyLeisureVeldaYes);
    p.hours.days = Text(values, kPolicyDaysOfOperation);
    p.hours.amStart = Number(values, kPolicyAmStart);
    p.hours.amEnd = Number(values, kPolicyAmEnd);
    p.hours.pmStart = Number(values, kPolicyPmStart);
    p.hours.pmEnd = Number(values, kPolicyPmEnd);
    p.logSites = Number(values, kPolicyLogSites) == 1;
    p.redirect = Text(values, kPolicyRedirectedSite);
    // Must follow the read of `redirect`, since the block page is derived from it.
    p.blockPage = CanonicalBlockPage(p.redirect);
    p.restrictedFile = Text(values, kPolicyNormalDataFile);
    p.approvedFile = Text(values, kPolicyLeisureDataFile);
    p.noneNotFile = Text(values, kPolicyNoneNotFile);
    p.noneYesFile = Text(values, kPolicyNoneYesFile);
    p.dnsFile = Text(values, kPolicyDnsDataFile);
    p.dataChanged = Text(values, kPolicyDataChanged);
    p.binChanged = Text(values, kPolicyBinChanged);
    return p;
}

bool GroupsPublished(const platform::RegistryValues& values) {
    // An empty map counts as published, so a groups key with no values reads as no groups rather
    // than as unfinished.
    if (values.empty()) return true;
    const auto flag = values.find(std::string(dbread::kGroupsChangedFlag));
    // The flag must be present and equal `kFlagSet` exactly; any other value means a publication
    // is still under way.
    return flag != values.end() && flag->second == dbread::kFlagSet;
}

PublishedGroups ReadPublishedGroups(const platform::RegistryValues& values,
                                    std::vector<std::string>& problems) {
    PublishedGroups out;
    std::vector<dbread::ClientGroup> groups = dbread::ReadGroupValues(values, &problems);
    // Each group's place in the stored order: names are unique, and the groups read keep the
    // order, so one walk over Group<i>Name finds them all.
    std::size_t stored = 1;
    for (const dbread::ClientGroup& group : groups) {
        GroupPolicy g;
        g.name = group.name;
        // `stored` is not reset between groups: with Group1Name=A, Group2Name=B and groups read A
        // then B, A stops the walk at 1 and B resumes at 2. The name comparison ignores case. A
        // group not found before a missing Group<i>Name, or before `kMaxGroups`, keeps number 0.
        for (; stored <= dbread::kMaxGroups; ++stored) {
            const auto name = values.find(dbread::Printf("Group%zuName", stored));
            if (name == values.end()) break;
            if (base::EqualsIgnoreCase(name->second, group.name)) {
                g.number = static_cast<int>(stored++);
                break;
            }
        }
        g.followsConsole = group.followsConsole;
        auto period = [](std::uint32_t packed, PeriodPolicy& p) {
            dbread::PeriodWord word;
            // The reader has refused a group whose words do not unpack.
            if (!dbread::UnpackPolicyWord(packed, word)) return;
            p.categories = word.mask;
            p.access = static_cast<WebAccess>(word.access);
            p.list = static_cast<ListChoice>(word.list);
        };
        period(group.work, g.work);
        period(group.leisure, g.leisure);
        out.groups.push_back(std::move(g));
    }
    // The matcher is built over the same groups, in the same order, as `out.groups`.
    out.matcher = dbread::GroupMatcher(groups);
    return out;
}

const PeriodPolicy& PeriodFor(const PublishedPolicy& policy, const GroupPolicy* group,
                              bool leisure) {
    // A null group, or one that follows the console, falls through to the console's own period
    // policies.
    if (group != nullptr && !group->followsConsole) return leisure ? group->leisure : group->work;
    return leisure ? policy.leisure : policy.work;
}

bool IsLeisureTime(const WorkHours& hours, const std::tm& local) {
    const auto today = static_cast<std::size_t>(local.tm_wday);
    // `tm_wday` counts from Sunday as 0, matching the days string; a string too short for today
    // skips the day check and lets the hours decide.
    if (today < hours.days.size() && hours.days[today] == '0') return true;
    // For example, 9:40 gives (540 + 40) / 15 = 38; with amStart 32, amEnd 48, pmStart 52 and
    // pmEnd 68, 38 falls inside the morning, so this is work time.
    const long q = (local.tm_hour * 60 + local.tm_min) / 15;
    return q < hours.amStart || q >= hours.pmEnd || (q >= hours.amEnd && q < hours.pmStart);
}

}  // namespace filter
