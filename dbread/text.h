// Text forms shared by the readers, their reports and the console: printf into a string,
// the words of a line and the decimal numbers of published settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/inet.h"

namespace dbread {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The dotted address texts live in base/inet.h; these names stay for callers not yet
// moved there.
using base::DottedAddress;
using base::ParseDottedAddress;

// The words of a line, split at blanks, tabs and carriage returns.
std::vector<std::string_view> SplitWords(std::string_view line);

// Leading decimal digits of a text as a number (0 when there are none), after blanks and
// tabs and an optional sign, as C's atoi reads them but without overflow.
long DecimalValue(std::string_view text);

}  // namespace dbread
