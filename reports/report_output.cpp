/*
 * Turns a Report into JSON or plain text. Both writers take the same Report, the per-file results
 * and the client form. ReportJson nests objects and arrays through base::JsonWriter, where a
 * matching End closes each Object or Array. ReportText lays out fixed-width columns through
 * Append. Times are shown in local time through LocalTime with the three formats below.
 */
#include "reports/report_output.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "base/json_writer.h"

namespace reports {
namespace {

constexpr const char* kHourFormat = "%Y-%m-%d %H:00";
constexpr const char* kDayFormat = "%Y-%m-%d";
constexpr const char* kMomentFormat = "%Y-%m-%d %H:%M:%S";

void CountsJson(base::JsonWriter& j, const Counts& c) {
    j.Number("requests", c.requests).Number("blocked", c.blocked);
}

// One object per top table, holding exact, distinct and an entries array. withBlocked adds each
// entry's marked count as "blocked"; only the client table uses it, and there marked means
// blocked.
void TopJson(base::JsonWriter& j, std::string_view name, std::string_view keyName,
             const TopTable& table, bool withBlocked) {
    j.Object(name).Bool("exact", table.exact).Number("distinct", table.distinct);
    j.Array("entries");
    for (const HeavyHitter& e : table.entries) {
        j.Object().String(keyName, e.key).Number("requests", e.count).Number("error", e.error);
        if (withBlocked) j.Number("blocked", e.marked);
        j.End();
    }
    // The first End closes the entries array and the second closes the table's object.
    j.End().End();
}

// Formats into a 512-byte buffer; snprintf writes at most 511 characters of any longer result.
void Append(std::string& out, const char* format, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, format, values...);
    out += line;
}

// Example: width 10 and "abcdefghijklmn" give "abcdefg..."; text that fits comes back unchanged.
std::string Shown(std::string_view text, std::size_t width) {
    std::string s(text.substr(0, width));
    if (text.size() > width && width > 3) s.replace(width - 3, 3, "...");
    return s;
}

void TopText(std::string& out, const char* title, const char* keyTitle, const TopTable& table,
             bool withBlocked) {
    // An inexact table says so in its title and adds an error column, since each count may then
    // exceed the true count by up to its error.
    Append(out, "\n%s (%zu distinct%s)\n", title, table.distinct,
           table.exact ? "" : "; more than the table holds: a count may be high by its error");
    if (table.entries.empty()) {
        out += "  none\n";
        return;
    }
    Append(out, "  %-50s %12s%s%s\n", keyTitle, "requests", withBlocked ? "      blocked" : "",
           table.exact ? "" : "        error");
    for (const HeavyHitter& e : table.entries) {
        // Keys over 50 bytes are cut with "..." so the columns stay aligned.
        Append(out, "  %-50s %12" PRIu64, Shown(e.key, 50).c_str(), e.count);
        if (withBlocked) Append(out, " %12" PRIu64, e.marked);
        if (!table.exact) Append(out, " %12" PRIu64, e.error);
        out += '\n';
    }
}

}  // namespace

std::string LocalTime(std::time_t t, const char* format) {
    std::tm tm{};
    // Converts in the process's time zone, the same zone the builder used for its hour and day
    // starts.
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::string ReportJson(const Report& r, std::span<const FileResult> files, ClientForm clients) {
    std::string out;
    base::JsonWriter j(out);
    j.Object();
    j.Number("lines", r.lines).Number("damaged", r.damaged).Number("noRequest", r.noRequest);
    j.Number("excluded", r.excluded);
    j.Number("requests", r.total.requests).Number("blocked", r.total.blocked);
    // Blocked requests are all decided, so decided minus blocked is the allowed count.
    j.Number("allowed", r.decided - r.total.blocked).Number("undecided", r.undecided);
    j.Bool("clientsShortened", clients == ClientForm::kShortened);
    // first and last stay 0 when there is no request, so they are written only when requests
    // exist.
    if (r.total.requests) {
        j.String("first", LocalTime(r.first, kMomentFormat));
        j.String("last", LocalTime(r.last, kMomentFormat));
    }
    j.Array("files");
    for (const FileResult& f : files) {
        j.Object().String("path", f.path);
        // A file read in full has no error member.
        if (!f.error.empty()) j.String("error", f.error);
        j.End();
    }
    j.End();
    j.Array("hours");
    for (const TimeCounts& h : r.hours) {
        j.Object().String("hour", LocalTime(h.start, kHourFormat));
        CountsJson(j, h.counts);
        j.End();
    }
    // Each End closes one array before the next opens; here "hours" closes before "days".
    j.End().Array("days");
    for (const TimeCounts& d : r.days) {
        j.Object().String("day", LocalTime(d.start, kDayFormat));
        CountsJson(j, d.counts);
        j.End();
    }
    j.End().Number("daysDropped", r.daysDropped);
    j.Array("categories");
    for (const CategoryCounts& c : r.categories) {
        j.Object()
            .String("set", CategorySetName(c.set))
            .Number("bit", static_cast<unsigned>(c.bit));
        // The name comes from the set and the bit, so a reader of the JSON needs no table of
        // names.
        j.String("name", CategoryName(c.set, c.bit));
        CountsJson(j, c.counts);
        j.End();
    }
    j.End().Array("rules");
    for (const NamedCounts& n : r.rules) {
        j.Object().String("rule", n.name);
        CountsJson(j, n.counts);
        j.End();
    }
    j.End().Array("groups");
    for (const NamedCounts& n : r.groups) {
        j.Object().String("group", n.name);
        CountsJson(j, n.counts);
        j.End();
    }
    // Closes "groups". The three top tables follow as objects, and the last End closes the outer
    // object.
    j.End();
    TopJson(j, "topBlockedSites", "site", r.blockedSites, false);
    TopJson(j, "topAllowedSites", "site", r.allowedSites, false);
    TopJson(j, "topClients", "client", r.clients, true);
    j.End();
    return out;
}

std::string ReportText(const Report& r, std::span<const FileResult> files, ClientForm clients) {
    std::string out;
    // Files that failed are listed first; a file read in full is not mentioned.
    for (const FileResult& f : files)
        if (!f.error.empty()) Append(out, "not read: %s: %s\n", f.path.c_str(), f.error.c_str());
    Append(out,
           "Requests: %" PRIu64 " (blocked %" PRIu64 ", allowed %" PRIu64
           ", not decided by the filter %" PRIu64 ")\n",
           r.total.requests, r.total.blocked, r.decided - r.total.blocked, r.undecided);
    if (r.total.requests)
        Append(out, "From %s to %s\n", LocalTime(r.first, kMomentFormat).c_str(),
               LocalTime(r.last, kMomentFormat).c_str());
    Append(out,
           "Lines: %" PRIu64 " read, %" PRIu64 " damaged, %" PRIu64 " without a request, %" PRIu64
           " left out by the options\n",
           r.lines, r.damaged, r.noRequest, r.excluded);
    // The client table then shows networks, not addresses, so the text says so.
    if (clients == ClientForm::kShortened)
        out += "Clients are shown by network (IPv4 /24, IPv6 /48), not by address.\n";

    out += "\nPer day\n";
    Append(out, "  %-18s %12s %12s\n", "day", "requests", "blocked");
    for (const TimeCounts& d : r.days)
        Append(out, "  %-18s %12" PRIu64 " %12" PRIu64 "\n", LocalTime(d.start, kDayFormat).c_str(),
               d.counts.requests, d.counts.blocked);
    // Printed only when days were dropped past kMaxDays.
    if (r.daysDropped)
        Append(out, "  (%" PRIu64 " requests of older days not shown)\n", r.daysDropped);

    out += "\nPer hour (the last days)\n";
    Append(out, "  %-18s %12s %12s\n", "hour", "requests", "blocked");
    for (const TimeCounts& h : r.hours)
        Append(out, "  %-18s %12" PRIu64 " %12" PRIu64 "\n",
               LocalTime(h.start, kHourFormat).c_str(), h.counts.requests, h.counts.blocked);

    out += "\nBy category (the categories that decided)\n";
    if (r.categories.empty()) out += "  none\n";
    for (const CategoryCounts& c : r.categories)
        Append(out, "  %-10s %2d %-36s %12" PRIu64 " %12" PRIu64 "\n",
               std::string(CategorySetName(c.set)).c_str(), c.bit,
               std::string(CategoryName(c.set, c.bit)).c_str(), c.counts.requests,
               c.counts.blocked);

    out += "\nBy rule\n";
    Append(out, "  %-36s %12s %12s\n", "rule", "requests", "blocked");
    for (const NamedCounts& n : r.rules)
        Append(out, "  %-36s %12" PRIu64 " %12" PRIu64 "\n", Shown(n.name, 36).c_str(),
               n.counts.requests, n.counts.blocked);

    out += "\nBy client group\n";
    Append(out, "  %-36s %12s %12s\n", "group", "requests", "blocked");
    for (const NamedCounts& n : r.groups)
        Append(out, "  %-36s %12" PRIu64 " %12" PRIu64 "\n",
               n.name.empty() ? "(none)" : Shown(n.name, 36).c_str(), n.counts.requests,
               n.counts.blocked);

    TopText(out, "Top blocked sites", "site", r.blockedSites, false);
    TopText(out, "Top allowed sites", "site", r.allowedSites, false);
    // The key column is titled "network" when clients were shortened.
    TopText(out, "Top clients", clients == ClientForm::kShortened ? "network" : "client", r.clients,
            true);
    return out;
}

}  // namespace reports
