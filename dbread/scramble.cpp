/*
 * Reversible in-place byte chaining seeded by the length's low byte: Scramble XORs each byte with
 * its rotated predecessor in two descending passes, and Unscramble reverses them in two ascending
 * passes.
 */
#include "dbread/scramble.h"

namespace dbread {
namespace {

std::uint8_t Ror(std::uint8_t x) {
    return static_cast<std::uint8_t>((x >> 1) | (x << 7));
}

}  // namespace

void Scramble(std::span<std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n == 0) return;
    const auto s = static_cast<std::uint8_t>(n & 0xff);
    for (std::size_t i = n - 1; i >= 1; --i) b[i] ^= Ror(b[i - 1]);
    b[0] ^= Ror(b[n - 1]);
    for (std::size_t i = n - 1; i >= 1; --i) b[i] ^= Ror(b[i - 1]);
    b[0] ^= Ror(s);
}

void Unscramble(std::span<std::uint8_t> b) {
    auto p = static_cast<std::uint8_t>(b.size() & 0xff);
    // p carries over from the end of the first pass into the second, where it undoes Scramble's
    // wrap-around step b[0] ^= Ror(b[n-1]).
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& byte : b) {
            byte ^= Ror(p);
            p = byte;
        }
    }
}

}  // namespace dbread
