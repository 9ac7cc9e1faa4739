/*
 * Reads IPv4 address text in two forms, the strict dotted one and the looser inet_aton ones, and
 * writes the dotted one. Both readers produce a word with the first octet in the lowest byte, and
 * DottedAddress reads the bytes back in that order.
 */
#include "base/inet.h"

#include <array>
#include <charconv>

#include "base/hex.h"

namespace base {
namespace {

// One number of an inet_aton address: decimal, octal after a leading 0, hex after 0x.
bool ParseAtonPart(std::string_view part, std::uint64_t& value) {
    if (part.empty()) return false;
    // A lone "0" stays decimal, since octal needs two characters. "0x" alone leaves no digits and
    // so gives 0. "08" fails, because 8 is not below radix 8.
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    value = 0;
    for (char ch : part) {
        const int d = HexDigitValue(ch);
        if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
        value = value * radix + static_cast<unsigned>(d);
        // Checking after every digit keeps the value near 32 bits, so the 64-bit accumulator
        // cannot overflow.
        if (value > 0xFFFFFFFFull) return false;
    }
    return true;
}

}  // namespace

bool ParseDottedAddress(std::string_view text, std::uint32_t& address) {
    std::uint32_t result = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // The digits < 4 bound stops a long run at four digits, which the next check refuses:
        // "0001" fails, while "001" reads as 1.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        result |= value << (8 * part);
    }
    if (i != text.size()) return false;
    address = result;
    return true;
}

std::string DottedAddress(std::uint32_t address) {
    char text[16];
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *out++ = '.';
        out = std::to_chars(out, text + sizeof text, (address >> (8 * i)) & 0xFF).ptr;
    }
    return std::string(text, out);
}

bool ParseInetAton(std::string_view text, std::uint32_t& address) {
    std::array<std::uint64_t, 4> parts{};
    std::size_t n = 0;
    std::size_t start = 0;
    for (;;) {
        if (n == 4) return false;
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part, from a leading, doubled or trailing dot, fails in ParseAtonPart.
        if (!ParseAtonPart(part, parts[n])) return false;
        ++n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (parts[i] > 255) return false;
    // With n parts, the last may fill 5-n bytes, or all four when it is alone. Example: "10.1" has
    // limit 0xFFFFFF and builds 0x0A000001; the byte swap gives 0x0100000A, with 10 in the lowest
    // byte.
    const std::uint64_t lastLimit = n == 1 ? 0xFFFFFFFFull : (1ull << (8 * (5 - n))) - 1;
    if (parts[n - 1] > lastLimit) return false;
    std::uint32_t value = static_cast<std::uint32_t>(parts[n - 1]);  // host order
    for (std::size_t i = 0; i + 1 < n; ++i)
        value |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    // To the address word: the first octet in the lowest byte.
    address = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
    return true;
}

}  // namespace base
