// ASCII digits and letters whatever the locale: the classes hold no byte above 0x7F;
// ToLower and ToUpper change 'A'..'Z' or 'a'..'z' and leave every other byte as it is; the
// comparisons fold case the same way and compare bytes as unsigned. Pure, no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAlnum(char c) {
    return IsDigit(c) || IsAlpha(c);
}

constexpr char ToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLower(a[i]) != ToLower(b[i])) return false;
    return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Orders texts by their case-folded bytes, for maps whose keys ignore case.
struct LessIgnoreCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Not ASCII case but the looser match older stored texts were compared with: two bytes
// match when they differ only in bits 0x20 and 0x80 (so '@' matches '`' and 0xC1 'A'). The
// first position of `pattern` in `text`; none in an empty text.
std::optional<std::size_t> FindIgnoringBits0x20And0x80(std::string_view text,
                                                       std::string_view pattern);

}  // namespace base
