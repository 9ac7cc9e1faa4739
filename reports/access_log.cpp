/*
 * Splits one access log line into a LogRecord and reduces a URL to its host part.
 */
#include "reports/access_log.h"

#include "base/ascii.h"

namespace reports {

bool ParseLogLine(std::string_view line, LogRecord& record) {
    std::string_view fields[11];
    std::size_t count = 0, i = 0;
    const std::size_t n = line.size();
    // Up to 11 fields are split at spaces or tabs, and a run of blanks counts as one separator.
    while (count < 11) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        const std::size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
        fields[count++] = line.substr(start, i - start);
    }
    // A line needs at least 10 fields; the eleventh, when present, is the annotation.
    if (count < 10) return false;

    const std::string_view t = fields[0];
    std::time_t seconds = 0;
    std::size_t k = 0;
    for (; k < t.size() && base::IsDigit(t[k]); ++k) {
        // The whole seconds may have at most 12 digits; "12345.678" gives 12345, and the
        // fractional digits are only checked.
        if (k >= 12) return false;
        seconds = seconds * 10 + (t[k] - '0');
    }
    if (k == 0) return false;
    if (k < t.size()) {
        if (t[k] != '.') return false;
        for (++k; k < t.size(); ++k)
            if (!base::IsDigit(t[k])) return false;
    }
    record.time = seconds;
    record.client = fields[2];
    record.method = fields[5];
    record.url = fields[6];
    record.annotation = count > 10 ? fields[10] : std::string_view{};
    return true;
}

std::string_view SiteOfUrl(std::string_view url) {
    std::string_view rest = url;
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos)
        rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        // An unclosed '[' gives an empty site.
        return close == std::string_view::npos ? std::string_view{} : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}

}  // namespace reports
