// The Statistics window: what the filter decided, read from Squid's access log in the
// filter's format (reports/access_log.h). A modeless window owned by the main window, one at a
// time. It shows the totals, blocked and allowed requests per hour over the last 24 hours and
// blocked requests by category as charts it paints itself, and the top blocked sites, clients
// and allowed sites.
//
// The log and the privacy choice are console settings of its own (caller-named values in the
// console section, absent by default). While open the window follows the log: a timer reads
// what was added since the last look, at most `bytesPerStep` a turn (a log read for the first
// time is taken in steps, with "reading" shown meanwhile), and starts over when the file was
// replaced or shrank (rotated). Only the report engine's bounded counters are kept; with
// shortened clients the engine never keeps an address.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string_view>

#include "ui/types.h"

namespace dialogs {

// Identifier of the window's caller-named settings (settings/settings_store.h), by name.
inline constexpr int kStatisticsSettingKey = 5901;
inline constexpr std::string_view kStatisticsLogValue = "StatisticsLog";
inline constexpr std::string_view kStatisticsShortClientsValue = "StatisticsShortClients";  // "1"

inline constexpr ui::UINT kStatisticsTimerId = 1;
inline constexpr ui::UINT kStatisticsRefreshMs = 5000;  // caught up: look for new lines
inline constexpr ui::UINT kStatisticsCatchUpMs = 20;    // behind: the next step soon
inline constexpr int kStatisticsTopEntries = 5;

// The charts' colours. In the hour chart, hour i of the 24 (the oldest first) takes the i-th
// 24th of the inside of its frame (whole pixels, from the left): its blocked bar, then its
// allowed bar.
inline constexpr ui::COLORREF kBlockedColour = ui::RGB(200, 40, 40);
inline constexpr ui::COLORREF kAllowedColour = ui::RGB(60, 150, 60);

struct StatisticsState {
    ui::HWND window = 0;  // the open window, 0 when none is
    // The time the hour chart ends at (the current hour); null: the system clock.
    std::function<std::time_t()> now;
    std::size_t bytesPerStep = std::size_t{4} << 20;
};
StatisticsState& Statistics();
void ResetStatistics();

// Opens the window owned by `owner`, or brings the open one forward; the window, 0 when it
// could not be made.
ui::HWND OpenStatistics(ui::HWND owner);

// What the window's timer does: one step of reading the log, then the texts and charts
// redrawn. True while more of the log is left to read.
bool RefreshStatistics(ui::HWND window);

}  // namespace dialogs
