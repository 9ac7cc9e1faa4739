// Dates as the console shows them: the system's short date format, and the 16-bit DOS dates
// and times of the file catalogue.
#pragma once

#include <cstdint>
#include <string>

namespace dialogs {

// A date in the system's short date format (sShortDate of section "intl" of WIN.INI).
std::string FormatShortDate(int day, int month, int year);
enum class DosDateStyle { kShortDate = 1, kDigits = 3, kTimeDigits = 4 };
// A 16-bit DOS date (or, with kTimeDigits, DOS time) as text: kShortDate as
// FormatShortDate, kDigits "YYYYMMDD", kTimeDigits "HHMMSS".
std::string FormatDosDate(std::uint16_t value, DosDateStyle style);

}  // namespace dialogs
