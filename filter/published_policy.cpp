#include "filter/published_policy.h"

#include <optional>
#include <utility>

#include "dbread/canonical.h"
#include "dbread/text.h"

namespace filter {
namespace {

using dbread::PolicyKeyId;

// A value as the console reads it: by the contract's name, default and kept length.
std::string Text(const platform::RegistryValues& values, PolicyKeyId id) {
    const dbread::PolicyValue& value = dbread::PolicyValueOf(id);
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
    p.access = access >= 1 && access <= 3 ? static_cast<WebAccess>(access) : WebAccess::kFiltered;
    const long choice = Number(values, list);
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

bool IsLeisureTime(const WorkHours& hours, const std::tm& local) {
    const auto today = static_cast<std::size_t>(local.tm_wday);
    if (today < hours.days.size() && hours.days[today] == '0') return true;
    const long q = (local.tm_hour * 60 + local.tm_min) / 15;
    return q < hours.amStart || q >= hours.pmEnd || (q >= hours.amEnd && q < hours.pmStart);
}

}  // namespace filter
