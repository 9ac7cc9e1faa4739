/*
 * Turns bytes and numbers into hex digits and reads digit pairs back into a byte vector or a
 * string through one template.
 */
#include "base/hex.h"

#include <utility>

namespace base {
namespace {

template <typename Bytes>
bool ParseHexPairs(std::string_view text, Bytes& bytes) {
    // An odd length fails before any digit is read. `bytes` is assigned only after every pair
    // parses, so it keeps its old contents on failure.
    if (text.size() % 2 != 0) return false;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // Example: "4f" gives 4*16 + 15 = 79.
        out.push_back(static_cast<typename Bytes::value_type>(hi * 16 + lo));
    }
    bytes = std::move(out);
    return true;
}

}  // namespace

std::string HexBytes(std::span<const std::uint8_t> bytes, HexCase letters) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (std::uint8_t b : bytes) AppendHexByte(out, b, letters);
    return out;
}

std::string HexBytes(std::string_view bytes, HexCase letters) {
    return HexBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, letters);
}

std::string HexNumber(std::uint64_t value, std::size_t width, HexCase letters) {
    std::string out;
    // The do-while always writes at least one digit, so 0 gives "0". `width` only pads and never
    // cuts: 0xABC with width 4 gives "0abc".
    do {
        out.insert(out.begin(), HexDigit(static_cast<unsigned>(value & 15), letters));
        value >>= 4;
    } while (value != 0);
    if (out.size() < width) out.insert(0, width - out.size(), '0');
    return out;
}

bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    return ParseHexPairs(text, bytes);
}

bool ParseHexBytes(std::string_view text, std::string& bytes) {
    return ParseHexPairs(text, bytes);
}

}  // namespace base
