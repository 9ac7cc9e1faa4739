// IPv4 address texts and the address word they stand for: the first octet in the lowest
// byte. Pure, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The strict dotted form: a.b.c.d, each part 1 to 3 digits and at most 255, nothing around
// it.
bool ParseDottedAddress(std::string_view text, std::uint32_t& address);
// The dotted form of an address word, without leading zeros.
std::string DottedAddress(std::uint32_t address);

// Any form inet_aton reads, as clients (browsers, resolvers) read an address: 1 to 4 parts,
// each decimal, octal after a leading 0 or hex after 0x ("0x" alone is 0), the last part
// filling the bytes the others leave; the whole text, no blanks, no trailing dot. The one
// reader of the addresses that clients accept.
bool ParseInetAton(std::string_view text, std::uint32_t& address);

}  // namespace base
