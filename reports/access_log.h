// Squid's access log as the filter's squid-config sets it up: Squid's native "squid" format,
// then the external ACL's log string (%ea), which holds the filter's annotation
// (reports/annotation.h). Tools that read the native format still read these lines; a line of
// the native format alone (ten fields) is a request the filter did not decide.
#pragma once

#include <ctime>
#include <string_view>

namespace reports {

inline constexpr std::string_view kLogFormatName = "veldana";
inline constexpr std::string_view kLogFormatCodes =
    "%ts.%03tu %6tr %>a %Ss/%03>Hs %<st %rm %ru %[un %Sh/%<a %mt %ea";
inline constexpr std::string_view kDefaultAccessLog = "/var/log/squid/access.log";

// One line's fields, viewing into the line.
struct LogRecord {
    std::time_t time = 0;         // whole seconds since the epoch
    std::string_view client;      // %>a
    std::string_view method;      // %rm
    std::string_view url;         // %ru
    std::string_view annotation;  // %ea; empty when the line has none ("-" is kept as is)
};

// Reads one line (without its newline). False for a damaged line: fewer than ten fields, or
// a time that is no "SECONDS.MILLISECONDS".
bool ParseLogLine(std::string_view line, LogRecord& record);

// The host a logged URL names: for "scheme://[user@]host[:port]/..." and for a CONNECT's
// "host:port"; an IPv6 literal keeps its brackets. Empty when there is none. Not lower-cased.
std::string_view SiteOfUrl(std::string_view url);

}  // namespace reports
