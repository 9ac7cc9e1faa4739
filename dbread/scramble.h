// The keyless byte-chaining transform that the console's files are stored under on disk
// (USER.LST and the category list files), seeded by the length of the range. Pure code.
#pragma once

#include <cstdint>
#include <span>

namespace dbread {

// In-place transforms of a whole file's bytes; each undoes the other for the same length.
// A range shorter than 2 bytes is left to the caller (the files are never that short).
void Scramble(std::span<std::uint8_t> bytes);
void Unscramble(std::span<std::uint8_t> bytes);

}  // namespace dbread
