// Hexadecimal digits: of bytes and numbers, in the letter case the caller's format wants,
// and read back (either case). Pure, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class HexCase { kLower, kUpper };

// The digit of a value 0..15.
constexpr char HexDigit(unsigned value, HexCase letters) {
    return (letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 15];
}

// The value of a hex digit of either case, -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits for a byte, appended to `out`.
inline void AppendHexByte(std::string& out, std::uint8_t byte, HexCase letters) {
    out += HexDigit(byte >> 4, letters);
    out += HexDigit(byte & 15, letters);
}

// Two digits for each byte, nothing between them.
std::string HexBytes(std::span<const std::uint8_t> bytes, HexCase letters);
std::string HexBytes(std::string_view bytes, HexCase letters);

// The digits of a number, zero-padded to at least `width`, without a prefix.
std::string HexNumber(std::uint64_t value, std::size_t width, HexCase letters);

// Pairs of hex digits and nothing else (an empty text is no bytes). False for an odd count
// or a byte that is no digit; `bytes` holds the bytes only when true.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes);
bool ParseHexBytes(std::string_view text, std::string& bytes);

}  // namespace base
