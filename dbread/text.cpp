/*
 * Small text helpers: a printf whose result is sized by a first vsnprintf call, an overflow-safe
 * decimal reader, and a splitter into blank-separated words.
 */
#include "dbread/text.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace dbread {

std::string Printf(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The sizing call consumes args, so the writing call needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // Passing size + 1 lets vsnprintf write its terminator into the string's own closing null; a
    // negative n gives an empty string.
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, format, again);
    va_end(again);
    return s;
}

long DecimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Saturates: once another digit would pass LONG_MAX the value stays there, so a negative
        // overflow gives -LONG_MAX.
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::vector<std::string_view> SplitWords(std::string_view line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !blank(line[j])) ++j;
        // Runs of blanks yield no empty words; the views point into line's text, so they last only
        // as long as it does.
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

}  // namespace dbread
