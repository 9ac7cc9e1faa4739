// A report as the administrator reads it (text tables) and as programs read it (JSON).
// Times are local: hours "YYYY-MM-DD HH:00", days "YYYY-MM-DD", the first and last request
// "YYYY-MM-DD HH:MM:SS".
//
// JSON members: lines, damaged, excluded, requests, blocked, allowed, undecided,
// clientsShortened, first and last (when there are requests), files [{path, error?}],
// hours and days [{hour|day, requests, blocked}], daysDropped, categories [{set, bit, name,
// requests, blocked}], rules [{rule, requests, blocked}], groups [{group ("" for none),
// requests, blocked}], and topBlockedSites, topAllowedSites, topClients: {exact, distinct,
// entries [{site|client, requests, error, blocked (clients)}]}.
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "reports/report.h"

namespace reports {

// A log file given to the report, and why it was not read (empty when it was).
struct FileResult {
    std::string path;
    std::string error;
};

// `t` in local time by strftime's `format` (at most 63 characters of text).
std::string LocalTime(std::time_t t, const char* format);

std::string ReportJson(const Report& report, std::span<const FileResult> files, ClientForm clients);
std::string ReportText(const Report& report, std::span<const FileResult> files, ClientForm clients);

}  // namespace reports
