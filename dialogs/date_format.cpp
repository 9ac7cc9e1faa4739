#include "dialogs/date_format.h"

#include <cstdio>

#include "platform/profile.h"

namespace dialogs {
namespace {

constexpr std::size_t kShortDatePatternLength = 201;

// One run of pattern letters of FormatShortDate written out.
void WriteDateRun(std::string& out, char kind, int count, int day, int month, int year) {
    char text[16] = "";
    const int value = kind == 'd' ? day : month;
    if (kind == 'y') {
        if (count == 2)
            std::snprintf(text, sizeof text, "%02d", year % 100);
        else
            std::snprintf(text, sizeof text, "%04d", year);
    } else if (count == 1) {
        std::snprintf(text, sizeof text, "%d", value);
    } else if (count == 2) {
        std::snprintf(text, sizeof text, "%02d", value);
    }  // longer day and month runs (names) write nothing
    out += text;
}

// The run a pattern character belongs to: 'd', 'M' or 'y' (either case), 0 for the others.
char RunKind(char c) {
    switch (c) {
        case 'd':
        case 'D':
            return 'd';
        case 'm':
        case 'M':
            return 'm';
        case 'y':
        case 'Y':
            return 'y';
        default:
            return 0;
    }
}

}  // namespace

std::string FormatShortDate(int day, int month, int year) {
    const std::string pattern =
        platform::GetProfileString("intl", "sShortDate", "").substr(0, kShortDatePatternLength - 1);
    char text[48];
    if (pattern.empty()) {
        std::snprintf(text, sizeof text, year < 10 ? "%d/%d/0%d" : "%d/%d/%d", month, day, year);
        return text;
    }
    if (year < 1900) year += 1900;
    // A run of one letter ends at the first character that is not that letter, so that
    // patterns without separators ("yyyyMMdd") come out whole and in their own order.
    std::string out;
    char run = 0;
    int count = 0;
    for (const char c : pattern) {
        const char kind = RunKind(c);
        if (kind != 0 && kind == run) {
            ++count;
            continue;
        }
        if (run != 0) WriteDateRun(out, run, count, day, month, year);
        run = kind;
        count = kind != 0 ? 1 : 0;
        if (kind == 0) out += c;
    }
    if (run != 0) WriteDateRun(out, run, count, day, month, year);
    return out;
}

std::string FormatDosDate(std::uint16_t value, DosDateStyle style) {
    const int high = value >> 9, middle = (value >> 5) & 0x0F, low = value & 0x1F;
    char text[32];
    switch (style) {
        case DosDateStyle::kShortDate:
            return FormatShortDate(low, middle, 1980 + high);
        case DosDateStyle::kDigits:
            std::snprintf(text, sizeof text, "%04d%02d%02d", 1980 + high, middle, low);
            return text;
        case DosDateStyle::kTimeDigits:
            std::snprintf(text, sizeof text, "%02d%02d%02d", value >> 11, (value >> 5) & 0x3F,
                          2 * low);
            return text;
    }
    return {};
}

}  // namespace dialogs
