/*
 * Case folding over strings, a case-folded ordering, and a looser byte search; the string forms of
 * ToLower and ToUpper map each char through the one-char versions.
 */
#include "base/ascii.h"

#include <algorithm>

namespace base {

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLower(c);
    return out;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToUpper(c);
    return out;
}

bool LessIgnoreCase::operator()(std::string_view a, std::string_view b) const {
    // Bytes are compared as unsigned after folding, so bytes above 0x7F sort after every ASCII
    // letter.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(ToLower(x)) < static_cast<unsigned char>(ToLower(y));
    });
}

std::optional<std::size_t> FindIgnoringBits0x20And0x80(std::string_view text,
                                                       std::string_view pattern) {
    if (text.empty()) return std::nullopt;
    for (std::size_t start = 0; start + pattern.size() <= text.size(); ++start) {
        bool match = true;
        // The mask 0x5F keeps every bit but 0x20 and 0x80: 'A' (0x41) XOR 'a' (0x61) is 0x20,
        // which masks to 0. An empty pattern matches at 0 in any non-empty text.
        for (std::size_t i = 0; i < pattern.size() && match; ++i)
            match = ((static_cast<unsigned char>(text[start + i]) ^
                      static_cast<unsigned char>(pattern[i])) &
                     0x5F) == 0;
        if (match) return start;
    }
    return std::nullopt;
}

}  // namespace base
