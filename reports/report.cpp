/*
 * Builds the report in one pass over log lines. AddFile reads a file in chunks and splits it into
 * lines. AddLine parses each line, applies the options' filters and lower-cases the site and
 * shortens the client as needed. Count adds the request to the scalar counts, the day map, the
 * hour ring, the category, rule and group tables and the three heavy-hitter tables. Build copies
 * these into a Report, putting the hours in order and filling the top tables.
 */
#include "reports/report.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/ascii.h"
#include "reports/access_log.h"

namespace reports {
namespace {

// The longest line buffered across chunks; a longer line counts as damaged and is skipped up to
// its newline.
constexpr std::size_t kMaxLine = 65536;

// True when address's range lies within range. memcmp orders the bytes numerically because the
// first byte is the most significant. An IPv4 range never contains an IPv6 address, and the
// reverse holds too.
bool Contains(const dbread::AddressRange& range, const dbread::AddressRange& address) {
    if (range.v6 != address.v6) return false;
    const std::size_t n = range.v6 ? 16 : 4;
    return std::memcmp(range.first.data(), address.first.data(), n) <= 0 &&
           std::memcmp(address.last.data(), range.last.data(), n) <= 0;
}

// Only ASCII capitals count; a site without them is used in place, with no copy.
bool HasUpper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

struct GzCloser {
    void operator()(gzFile_s* f) const { gzclose(f); }
};

}  // namespace

std::string ShortenedClient(std::string_view address) {
    dbread::AddressRange range;
    if (!dbread::ParseClientAddress(address, range)) return std::string(address);
    const auto& b = range.first;
    char text[64];
    if (!range.v6) {
        std::snprintf(text, sizeof text, "%u.%u.%u.0/24", b[0], b[1], b[2]);
    } else {
        std::snprintf(text, sizeof text, "%x:%x:%x::/48", (b[0] << 8) | b[1], (b[2] << 8) | b[3],
                      (b[4] << 8) | b[5]);
    }
    return text;
}

// A known name is looked up first, so names met before the table filled keep their own entries.
// Past kMaxNamed names, new ones go to kOtherName, which is added as one extra item if absent; a
// real name equal to kOtherName shares that entry.
Counts& ReportBuilder::NamedTable::Of(std::string_view name) {
    if (auto it = index.find(name); it != index.end()) return items[it->second].counts;
    if (items.size() >= kMaxNamed) name = kOtherName;
    if (auto it = index.find(name); it != index.end()) return items[it->second].counts;
    items.push_back({std::string(name), {}});
    index.emplace(items.back().name, items.size() - 1);
    return items.back().counts;
}

std::vector<NamedCounts> ReportBuilder::NamedTable::Sorted() const {
    std::vector<NamedCounts> out(items.begin(), items.end());
    // Largest request count first, ties by name, so the order does not depend on the order of
    // arrival.
    std::sort(out.begin(), out.end(), [](const NamedCounts& a, const NamedCounts& b) {
        return a.counts.requests != b.counts.requests ? a.counts.requests > b.counts.requests
                                                      : a.name < b.name;
    });
    return out;
}

// An hourDays below 1 still gives a ring of 24 hourly slots.
ReportBuilder::ReportBuilder(ReportOptions options)
    : options_(std::move(options)),
      hours_(static_cast<std::size_t>(std::max(options_.hourDays, 1)) * 24),
      blockedSites_(options_.topCapacity),
      allowedSites_(options_.topCapacity),
      clients_(options_.topCapacity) {}

void ReportBuilder::LocalStarts(std::time_t time, std::time_t& hour, std::time_t& day) {
    // The cached starts hold while the time lies in the hour last computed, which saves a
    // localtime_r and a mktime call per line.
    if (cachedHour_ < 0 || time < cachedHour_ || time >= cachedHour_ + 3600) {
        std::tm tm{};
        localtime_r(&time, &tm);
        // Example: 14:25:10 gives the hour start 14:00:00. tm_isdst -1 lets mktime decide daylight
        // saving for midnight itself.
        cachedHour_ = time - tm.tm_min * 60 - tm.tm_sec;
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        tm.tm_isdst = -1;
        cachedDay_ = std::mktime(&tm);
    }
    hour = cachedHour_;
    day = cachedDay_;
}

void ReportBuilder::AddLine(std::string_view line) {
    // Each line lands in exactly one of damaged, noRequest, excluded or total.requests.
    ++counts_.lines;
    LogRecord record;
    if (!ParseLogLine(line, record)) {
        ++counts_.damaged;
        return;
    }
    if (record.method == "-") {
        ++counts_.noRequest;
        return;
    }
    if (options_.since && record.time < *options_.since) {
        ++counts_.excluded;
        return;
    }
    if (options_.client) {
        dbread::AddressRange address;
        if (!dbread::ParseClientAddress(record.client, address) ||
            !Contains(*options_.client, address)) {
            ++counts_.excluded;
            return;
        }
    }
    // "-" and a token of another form both leave the request undecided.
    const bool decided = !record.annotation.empty() && record.annotation != "-" &&
                         ParseAnnotation(record.annotation, annotation_);
    // A group filter drops every undecided request, since only the annotation carries a group.
    if (!options_.group.empty() &&
        (!decided || !base::EqualsIgnoreCase(annotation_.group, options_.group))) {
        ++counts_.excluded;
        return;
    }
    std::string_view site = SiteOfUrl(record.url);
    // Sites are counted lower-cased, so "Example.COM" and "example.com" share one entry; lowered_
    // holds the copy until Count returns.
    if (HasUpper(site)) {
        lowered_.assign(site);
        for (char& c : lowered_) c = base::ToLower(c);
        site = lowered_;
    }
    std::string_view client = record.client;
    std::string shortened;
    if (options_.clients == ClientForm::kShortened) {
        shortened = ShortenedClient(client);
        client = shortened;
    }
    Count(record.time, decided ? &annotation_ : nullptr, client, site);
}

void ReportBuilder::Count(std::time_t time, const Annotation* decided, std::string_view client,
                          std::string_view site) {
    const bool blocked = decided && decided->verdict == Verdict::kBlocked;
    const std::uint64_t b = blocked ? 1 : 0;
    counts_.total.requests += 1;
    counts_.total.blocked += b;
    ++(decided ? counts_.decided : counts_.undecided);
    if (counts_.first == 0 || time < counts_.first) counts_.first = time;
    if (time > counts_.last) counts_.last = time;

    std::time_t hour, day;
    LocalStarts(time, hour, day);
    Counts& d = days_[day];
    d.requests += 1;
    d.blocked += b;
    // Past kMaxDays days, the oldest day leaves the map and its requests go to daysDropped; a day
    // older than all held is dropped at once.
    if (days_.size() > kMaxDays) {
        counts_.daysDropped += days_.begin()->second.requests;
        days_.erase(days_.begin());
    }
    const auto window = static_cast<std::time_t>(hours_.size()) * 3600;
    if (hour > latestHour_) latestHour_ = hour;
    // With 744 slots (31 days), an hour is kept only if it is within 744 hours of the latest;
    // older requests still count per day.
    if (hour > latestHour_ - window) {
        HourSlot& slot = hours_[static_cast<std::size_t>(hour / 3600) % hours_.size()];
        // A slot's index repeats every window, so a slot holding an older hour belongs to a past
        // window and restarts.
        if (slot.start < hour) slot = {hour, {}};
        if (slot.start == hour) {
            slot.counts.requests += 1;
            slot.counts.blocked += b;
        }
    }

    if (decided) {
        const int set = CategorySetOfList(decided->list) == CategorySet::kApproved ? 1 : 0;
        // Each set bit counts once, and bits &= bits - 1 clears the lowest; e.g. 0x0401 counts
        // bits 0 and 10.
        for (unsigned bits = decided->categories; bits != 0; bits &= bits - 1) {
            Counts& c = categories_[set][static_cast<std::size_t>(__builtin_ctz(bits))];
            c.requests += 1;
            c.blocked += b;
        }
        Counts& r = rules_.Of(decided->rule);
        r.requests += 1;
        r.blocked += b;
        Counts& g = groups_.Of(decided->group);
        g.requests += 1;
        g.blocked += b;
        if (!site.empty()) (blocked ? blockedSites_ : allowedSites_).Add(site);
    }
    // Every counted request adds its client, marked when blocked.
    clients_.Add(client, blocked ? Mark::kMarked : Mark::kNone);
}

bool ReportBuilder::AddFile(const std::string& path, std::string& error) {
    // gzopen reads a file that is not gzip-compressed as it is, so one path serves both forms.
    std::unique_ptr<gzFile_s, GzCloser> file(gzopen(path.c_str(), "rb"));
    if (!file) {
        error = errno ? std::strerror(errno) : "cannot open";
        return false;
    }
    gzbuffer(file.get(), 1 << 17);
    std::vector<char> buffer(1 << 20);
    line_.clear();
    bool overlong = false;  // the rest of a line over kMaxLine, skipped
    for (;;) {
        const int n = gzread(file.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
        // A read error ends the loop; the gzerror call below turns it into the reason.
        if (n < 0) break;
        if (n == 0) break;
        std::string_view data(buffer.data(), static_cast<std::size_t>(n));
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            const std::string_view part = data.substr(0, nl);
            if (overlong) {
                if (nl != std::string_view::npos) overlong = false;
            } else if (line_.size() + part.size() > kMaxLine) {
                ++counts_.lines;
                ++counts_.damaged;
                line_.clear();
                // If the newline is in this chunk, the line ends here; otherwise the skip goes on
                // in later chunks.
                overlong = nl == std::string_view::npos;
            } else if (nl == std::string_view::npos) {
                line_.append(part);
            } else {
                // A line whole within one chunk is used in place; only a line split across chunks
                // is joined in line_.
                std::string_view whole = part;
                if (!line_.empty()) {
                    line_.append(part);
                    whole = line_;
                }
                // The '\r' of CRLF lines is dropped; empty lines are neither parsed nor counted.
                if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
                if (!whole.empty()) AddLine(whole);
                line_.clear();
            }
            if (nl == std::string_view::npos) break;
            data.remove_prefix(nl + 1);
        }
    }
    // A last line without a newline still counts.
    if (!line_.empty() && !overlong) AddLine(line_);
    line_.clear();
    int code = Z_OK;
    const char* message = gzerror(file.get(), &code);
    // Z_STREAM_END is the normal end of a compressed stream.
    if (code != Z_OK && code != Z_STREAM_END) {
        error = code == Z_ERRNO ? std::strerror(errno) : message;
        return false;
    }
    return true;
}

Report ReportBuilder::Build(std::size_t top) const {
    Report r = counts_;
    const auto window = static_cast<std::time_t>(hours_.size()) * 3600;
    // Only slots in use and within the window count. The ring is ordered by hour modulo its size,
    // hence the sort.
    for (const HourSlot& slot : hours_)
        if (slot.start >= 0 && slot.start > latestHour_ - window)
            r.hours.push_back({slot.start, slot.counts});
    std::sort(r.hours.begin(), r.hours.end(),
              [](const TimeCounts& a, const TimeCounts& b) { return a.start < b.start; });
    for (const auto& [start, counts] : days_) r.days.push_back({start, counts});
    // Restricted set first, then approved, each by bit; categories never met are left out.
    for (int set = 0; set < 2; ++set)
        for (int bit = 0; bit < 16; ++bit) {
            const Counts& c = categories_[set][bit];
            if (c.requests)
                r.categories.push_back(
                    {set ? CategorySet::kApproved : CategorySet::kRestricted, bit, c});
        }
    r.rules = rules_.Sorted();
    r.groups = groups_.Sorted();
    auto table = [top](const HeavyHitters& h) { return TopTable{h.Top(top), h.exact(), h.size()}; };
    r.blockedSites = table(blockedSites_);
    r.allowedSites = table(allowedSites_);
    r.clients = table(clients_);
    return r;
}

}  // namespace reports
