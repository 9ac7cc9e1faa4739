/*
 * Follows a growing log file and shows what the report engine counted in it, in a modeless window.
 * A timer drives RefreshStatistics: it makes one LogFollower step, which reads new bytes with
 * pread and feeds the whole lines to a ReportBuilder. ShowTexts then builds a Report, keeps it in
 * g_data and writes the summary and top lists, while RedrawCharts invalidates the chart frames so
 * WM_PAINT draws both charts from that kept Report. The timer is re-armed at the fast catch-up
 * interval while bytes remain and at the slow interval once caught up. g_statistics (window,
 * clock, step size) and g_data (follower, report, chart end) are shared by every function here;
 * Follow and Forget replace g_data, and ResetAll destroys the window and clears both.
 */
#include "dialogs/statistics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/descriptor.h"
#include "dialogs/console.h"
#include "platform/process_state.h"
#include "reports/annotation.h"
#include "reports/report.h"
#include "reports/report_output.h"
#include "resources/control_ids.h"
#include "resources/dialogs.h"
#include "settings/settings_store.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/messages.h"
#include "ui/window.h"

namespace dialogs {
namespace {

using namespace ui;
namespace ids = resources::statistics_ids;

// Number of hour slots in the chart; HoursOf and PaintHourChart both index 0..23 with slot 0 the
// oldest.
constexpr int kHours = 24;
// A line still unfinished is held until its end arrives; one longer than this is passed on
// as it is (the engine counts it damaged), so a log without newlines cannot grow memory.
constexpr std::size_t kMaxHeldLine = std::size_t{1} << 20;

// kCaughtUp: everything up to the size seen has been read; kMore: bytes remain, from the step
// limit or from growth; kUnreadable: open, fstat or pread failed or the path is not a regular
// file, with the reason in error_.
enum class StepResult { kCaughtUp, kMore, kUnreadable };

// Follows a log that grows at its end: each step reads what was added since the last one
// into the report engine. A file replaced (another inode) or shorter than what was read is a
// rotated log, read again from its start with the counts cleared.
class LogFollower {
  public:
    // StartOver here gives the follower a builder before the first Step, so builder() is never
    // null; that first Step normally calls StartOver again when it records the file's identity.
    LogFollower(std::string path, reports::ClientForm clients)
        : path_(std::move(path)), clients_(clients) {
        StartOver();
    }

    // Opens the path anew on each step, so a renamed or replaced file shows up as a new inode.
    // Reads at most maxBytes past offset_: with a 10 MB file and 4 MB steps, it reads 4 MB
    // (kMore), then 4 MB (kMore), then 2 MB (kCaughtUp).
    StepResult Step(std::size_t maxBytes) {
        base::Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
            error_ = std::strerror(errno);
            return StepResult::kUnreadable;
        }
        if (!S_ISREG(st.st_mode)) {
            error_ = "not a file";
            return StepResult::kUnreadable;
        }
        error_.clear();
        // A different device or inode, or a size below what was already read, means a rotated or
        // truncated log: the counts restart from byte 0. StartOver runs before `want` is computed,
        // so offset_ is never above size_ below.
        if (st.st_dev != device_ || st.st_ino != inode_ || st.st_size < offset_) {
            StartOver();
            device_ = st.st_dev;
            inode_ = st.st_ino;
        }
        size_ = st.st_size;
        // Never negative, because offset_ <= size_ holds after the check above.
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size_ - offset_, std::int64_t(maxBytes)));
        buffer_.resize(want);
        std::size_t got = 0;
        // pread may return fewer bytes than asked, so it is repeated at the advancing offset;
        // EINTR is retried rather than reported.
        while (got < want) {
            const ssize_t n = ::pread(fd.get(), buffer_.data() + got, want - got,
                                      static_cast<off_t>(offset_ + std::int64_t(got)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = std::strerror(errno);
                return StepResult::kUnreadable;
            }
            if (n == 0) break;  // cut short since the size was taken
            got += static_cast<std::size_t>(n);
        }
        // offset_ advances only by bytes actually read, so a short read is taken up again by the
        // next step.
        offset_ += static_cast<std::int64_t>(got);
        Take(std::string_view(buffer_.data(), got));
        // If the file shrank after fstat, size_ is pulled down to what was read, so this step
        // reports kCaughtUp instead of claiming bytes that are gone; the next step's fstat decides
        // whether it was a rotation.
        if (got < want) size_ = offset_;
        return offset_ < size_ ? StepResult::kMore : StepResult::kCaughtUp;
    }

    const reports::ReportBuilder& builder() const { return *builder_; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t size() const { return size_; }

  private:
    // Drops every count, the offset and any held partial line, so nothing from an old file mixes
    // with the new one. clients_ is passed on, so the engine keeps addresses or shortened client
    // forms from the first line.
    void StartOver() {
        reports::ReportOptions options;
        options.clients = clients_;
        options.hourDays = 2;
        builder_ = std::make_unique<reports::ReportBuilder>(options);
        offset_ = size_ = 0;
        held_.clear();
    }

    // Complete lines go to the engine; the unfinished end waits for the next step.
    void Take(std::string_view data) {
        // Example: "a\nbc" with nothing held sends "a" and holds "bc"; a following "d\r\n" sends
        // "bcd", with the CR cut and the held part joined before it.
        while (!data.empty()) {
            const std::size_t nl = data.find('\n');
            if (nl == std::string_view::npos) {
                held_.append(data);
                if (held_.size() > kMaxHeldLine) {
                    builder_->AddLine(held_);
                    held_.clear();
                }
                return;
            }
            std::string_view line = data.substr(0, nl);
            // `line` becomes a view of held_, so AddLine must run before held_.clear() empties it.
            if (!held_.empty()) {
                held_.append(line);
                line = held_;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Blank lines, including a lone CR, are not passed on.
            if (!line.empty()) builder_->AddLine(line);
            held_.clear();
            data.remove_prefix(nl + 1);
        }
    }

    std::string path_;
    reports::ClientForm clients_;
    std::unique_ptr<reports::ReportBuilder> builder_;
    // Identity of the file last read; with device_/inode_ at 0, the first successful step always
    // restarts unless the file really has device and inode 0.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // offset_: bytes consumed so far; size_: file size at the last fstat, used for the "Reading
    // the log" progress.
    std::int64_t offset_ = 0, size_ = 0;
    std::string held_;
    std::string error_;
    // Reused between steps so a 4 MB step does not allocate each time.
    std::vector<char> buffer_;
};

// What the window shows, kept between paints.
struct WindowData {
    std::unique_ptr<LogFollower> follower;
    std::optional<reports::Report> report;  // once the log has been read to its end
    std::time_t chartEnd = 0;               // start of the hour chart's last hour
};

// g_statistics is the state that Statistics() hands out; g_data lives only while the window is
// open.
StatisticsState g_statistics;
WindowData g_data;

// DestroyWindow sends WM_DESTROY, whose Forget kills the timer, before both globals are cleared.
void ResetAll() {
    if (IsWindow(g_statistics.window)) DestroyWindow(g_statistics.window);
    g_statistics = StatisticsState{};
    g_data = WindowData{};
}
// Registers ResetAll with the platform's state reset at the dialogs layer.
const platform::StateReset kResetStatistics{platform::StateLayer::kDialogs, &ResetAll};

// Owns a GDI brush for one Fill call and deletes it when the call ends.
class SolidBrush {
  public:
    explicit SolidBrush(COLORREF colour) : brush_(CreateSolidBrush(colour)) {}
    ~SolidBrush() { DeleteObject(brush_); }
    SolidBrush(const SolidBrush&) = delete;
    SolidBrush& operator=(const SolidBrush&) = delete;
    HBRUSH get() const { return brush_; }

  private:
    HBRUSH brush_;
};

// Skips empty or inverted rectangles, such as the zero-height bar of an hour with no requests.
void Fill(HDC dc, const RECT& r, COLORREF colour) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    const SolidBrush brush(colour);
    FillRect(dc, r, brush.get());
}

// Uses the clock in g_statistics.now when one is set, so the hour chart's end can be fixed.
std::time_t Now() {
    return g_statistics.now ? g_statistics.now() : std::time(nullptr);
}

// Cuts minutes and seconds in local time: 14:37:12 local gives 14:00:00 of the same day.
std::time_t LocalHourStart(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return t - local.tm_min * 60 - local.tm_sec;
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// Under 10,000,000 bytes it rounds up to whole KB (1 byte is "1 KB", 0 is "0 KB"); from there on
// it truncates to MB, so 12,345,678 is "12 MB".
std::string Bytes(std::int64_t n) {
    char text[32];
    if (n >= 10'000'000)
        std::snprintf(text, sizeof text, "%" PRId64 " MB", n / 1'000'000);
    else
        std::snprintf(text, sizeof text, "%" PRId64 " KB", (n + 999) / 1000);
    return text;
}

// The inside of a frame control, in the dialog's client coordinates.
RECT InsideOf(HWND dialog, int id) {
    RECT r;
    if (!GetWindowRect(GetDlgItem(dialog, id), r)) return RECT{};
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dialog, a);
    ScreenToClient(dialog, b);
    return RECT{a.x + 1, a.y + 1, b.x - 1, b.y - 1};
}

// Blocked and allowed (every request not blocked) per hour, the last hour ending the chart.
struct HourBars {
    std::array<reports::Counts, kHours> hours{};
    // The largest single bar over the 24 hours, blocked or allowed; every bar is scaled against
    // it.
    std::uint64_t highest = 0;
};
// Slot = hours since the first hour, rounded to the nearest by the +1800: with lastHour 14:00,
// first is 15:00 the day before, and a count starting 13:00 today falls in slot (22 h + 30 min) /
// 1 h = 22. Hours outside the window are left at zero counts.
HourBars HoursOf(const reports::Report& report, std::time_t lastHour) {
    HourBars bars;
    const std::time_t first = lastHour - (kHours - 1) * 3600;
    for (const reports::TimeCounts& h : report.hours) {
        if (h.start < first || h.start > lastHour) continue;
        const auto slot = static_cast<std::size_t>((h.start - first + 1800) / 3600);
        if (slot >= bars.hours.size()) continue;
        bars.hours[slot] = h.counts;
    }
    for (const reports::Counts& c : bars.hours)
        bars.highest = std::max({bars.highest, c.blocked, c.requests - c.blocked});
    return bars;
}

struct CategoryRow {
    std::string name;
    std::uint64_t blocked = 0;
};
// bothSets is true when a blocked category belongs to a different set than the first category;
// only then do names carry their set, so equal names from two sets can be told apart. stable_sort
// keeps the engine's order among equal counts.
std::vector<CategoryRow> BlockedCategories(const reports::Report& report) {
    bool bothSets = false;
    for (const auto& c : report.categories)
        bothSets |= c.set != report.categories.front().set && c.counts.blocked > 0;
    std::vector<CategoryRow> rows;
    for (const auto& c : report.categories) {
        if (c.counts.blocked == 0) continue;
        std::string name(reports::CategoryName(c.set, c.bit));
        if (bothSets) name += " (" + std::string(reports::CategorySetName(c.set)) + ")";
        rows.push_back({std::move(name), c.counts.blocked});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const CategoryRow& a, const CategoryRow& b) {
        return a.blocked > b.blocked;
    });
    return rows;
}

// Selects the dialog's font into the paint DC for text measuring and drawing and puts the previous
// font back when it goes out of scope.
class DialogFont {
  public:
    DialogFont(HWND dialog, HDC dc)
        : dc_(dc), old_(SelectObject(dc, static_cast<HFONT>(SendMessage(dialog, WM_GETFONT)))) {}
    ~DialogFont() {
        if (old_) SelectObject(dc_, old_);
    }
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

  private:
    HDC dc_;
    HGDIOBJ old_;
};

// Two bars an hour, blocked then allowed, scaled to the busiest; the hours labelled below.
// Hour i of the 24 (the oldest first) takes the i-th 24th of the area's width, whole pixels
// from its left edge.
void PaintHourChart(HDC dc, RECT area, const reports::Report* report, std::time_t lastHour) {
    Fill(dc, area, RGB(255, 255, 255));
    if (!report) return;
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    const int slot = area.width() / kHours;
    const int left = area.left;
    const int top = area.top + tm.tmHeight + 2;
    const int base = area.bottom - tm.tmHeight - 3;
    if (slot < 3 || base - top < 4) return;
    const HourBars bars = HoursOf(*report, lastHour);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    RECT scale{left, area.top + 1, area.right - 4, top};
    DrawText(dc, "highest: " + Number(bars.highest) + " an hour", scale,
             DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    Fill(dc, RECT{left, base, left + slot * kHours, base + 1}, GetSysColor(COLOR_BTNSHADOW));
    // Rounds to the nearest pixel and gives any nonzero count at least 1 px: with highest 200 and
    // 100 px of height, 3 requests give (300 + 100) / 200 = 2 px.
    auto height = [&](std::uint64_t n) {
        if (n == 0 || bars.highest == 0) return 0;
        const auto h =
            static_cast<int>((n * std::uint64_t(base - top) + bars.highest / 2) / bars.highest);
        return std::max(h, 1);
    };
    const int half = (slot - 2) / 2;
    const std::time_t first = lastHour - (kHours - 1) * 3600;
    for (int i = 0; i < kHours; ++i) {
        const int x = left + i * slot + 1;
        const reports::Counts& c = bars.hours[static_cast<std::size_t>(i)];
        Fill(dc, RECT{x, base - height(c.blocked), x + half, base}, kBlockedColour);
        Fill(dc, RECT{x + half, base - height(c.requests - c.blocked), x + 2 * half, base},
             kAllowedColour);
        // Labels every third hour starting with the second, each centred over a box three slots
        // wide; DT_NOCLIP lets a label reach past the box.
        if (i % 3 == 1) {
            RECT label{x - slot, base + 2, x + 2 * slot, area.bottom};
            DrawText(dc, reports::LocalTime(first + i * 3600, "%H:00"), label,
                     DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        }
    }
}

// One row per category that blocked, most first: its name, a bar, the count.
void PaintCategoryChart(HDC dc, RECT area, const reports::Report* report) {
    Fill(dc, area, RGB(255, 255, 255));
    if (!report) return;
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    const std::vector<CategoryRow> rows = BlockedCategories(*report);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    if (rows.empty()) {
        RECT r{area.left + 4, area.top + 2, area.right - 4, area.bottom};
        DrawText(dc, "No request was blocked.", r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        return;
    }
    const int rowHeight = tm.tmHeight + 1;
    const int nameRight = area.left + area.width() * 2 / 5;
    const int countWidth = 48;
    const int barSpace = area.right - 4 - countWidth - (nameRight + 4);
    const std::uint64_t highest = rows.front().blocked;
    int y = area.top + 2;
    for (const CategoryRow& row : rows) {
        if (y + rowHeight > area.bottom) break;
        RECT name{area.left + 4, y, nameRight, y + rowHeight};
        DrawText(dc, row.name, name, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
        const int length = std::max(
            1, static_cast<int>((row.blocked * std::uint64_t(barSpace) + highest / 2) / highest));
        const int barLeft = nameRight + 4;
        Fill(dc, RECT{barLeft, y + 2, barLeft + length, y + rowHeight - 2}, kBlockedColour);
        RECT count{barLeft + length + 4, y, area.right - 2, y + rowHeight};
        DrawText(dc, Number(row.blocked), count, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        y += rowHeight;
    }
}

// A "~" goes before an entry whose error field is nonzero; withBlocked adds the marked count after
// the key when it is nonzero.
std::string TopList(std::string_view heading, const reports::TopTable& table, bool withBlocked) {
    std::string text(heading);
    if (table.entries.empty()) return text + "\n(none)";
    for (const reports::HeavyHitter& e : table.entries) {
        text += '\n';
        text += (e.error ? "~" : "") + Number(e.count) + "  " + e.key;
        if (withBlocked && e.marked) text += " (" + Number(e.marked) + " blocked)";
    }
    return text;
}

// The summary is left alone; each caller sets its own text there.
void ClearCounts(HWND dialog) {
    for (int id : {ids::kTopBlocked, ids::kTopClients, ids::kTopAllowed, ids::kHourCaption,
                   ids::kCategoryCaption})
        SetDlgItemText(dialog, id, "");
}

// Four outcomes: no log named; log unreadable (the report is dropped, so the charts go blank);
// first reading still in progress with no report yet (only the progress is shown and the charts
// stay blank); otherwise a report is built from the current counts.
void ShowTexts(HWND dialog, StepResult result) {
    const LogFollower* follower = g_data.follower.get();
    if (!follower) {
        g_data.report.reset();
        ClearCounts(dialog);
        SetDlgItemText(dialog, ids::kSummary,
                       "No log is named. Have Squid write its access log in the filter's "
                       "format (veldana-filter squid-config --access-log FILE prints the lines "
                       "for squid.conf), then name that FILE above and choose Use.");
        return;
    }
    if (result == StepResult::kUnreadable) {
        g_data.report.reset();
        ClearCounts(dialog);
        SetDlgItemText(dialog, ids::kSummary,
                       "The log " + follower->path() + " cannot be read: " + follower->error() +
                           ".\nThe window tries again every " +
                           std::to_string(kStatisticsRefreshMs / 1000) + " seconds.");
        return;
    }
    if (result == StepResult::kMore && !g_data.report) {
        SetDlgItemText(
            dialog, ids::kSummary,
            "Reading the log... " + Bytes(follower->offset()) + " of " + Bytes(follower->size()));
        return;
    }
    // Built on each refresh that gets here, so while a log is read in steps after a report exists,
    // the texts and charts grow with each step.
    g_data.report = follower->builder().Build(kStatisticsTopEntries);
    const reports::Report& r = *g_data.report;
    // The chart ends at the later of now and the last request, so a log stamped ahead of the clock
    // still shows its newest hour.
    g_data.chartEnd = LocalHourStart(std::max(Now(), r.last));
    std::string summary = "Requests: " + Number(r.total.requests) +
                          "    Blocked: " + Number(r.total.blocked) +
                          "    Allowed: " + Number(r.decided - r.total.blocked);
    if (r.undecided) summary += "    Not decided: " + Number(r.undecided);
    summary += '\n';
    if (result == StepResult::kMore)
        summary +=
            "Reading the log... " + Bytes(follower->offset()) + " of " + Bytes(follower->size());
    else if (r.last)
        summary += "From " + reports::LocalTime(r.first, "%Y-%m-%d %H:%M") + " to " +
                   reports::LocalTime(r.last, "%Y-%m-%d %H:%M:%S");
    else
        summary += "The log holds no request yet.";
    if (r.damaged) summary += "; " + Number(r.damaged) + " damaged lines";
    SetDlgItemText(dialog, ids::kSummary, summary);
    SetDlgItemText(dialog, ids::kHourCaption,
                   "Requests per hour, last 24 hours: blocked (red), allowed (green)");
    SetDlgItemText(dialog, ids::kCategoryCaption, "Blocked requests by category");
    // Only the heading depends on the checkbox; the counts are shaped by the client form the
    // follower was made with.
    const bool shortened = IsDlgButtonChecked(dialog, ids::kShortenClients) == BST_CHECKED;
    SetDlgItemText(dialog, ids::kTopBlocked, TopList("Top blocked sites", r.blockedSites, false));
    SetDlgItemText(dialog, ids::kTopClients,
                   TopList(shortened ? "Top client networks" : "Top clients", r.clients, true));
    SetDlgItemText(dialog, ids::kTopAllowed, TopList("Top allowed sites", r.allowedSites, false));
}

// Invalidates only the frames' insides, without erasing, so WM_PAINT repaints the charts from
// g_data.
void RedrawCharts(HWND dialog) {
    for (int id : {ids::kHourChart, ids::kCategoryChart}) {
        const RECT r = InsideOf(dialog, id);
        InvalidateRect(dialog, &r, FALSE);
    }
}

// Starts following the log the settings name (nothing when none is named).
void Follow(HWND dialog) {
    const std::string path = settings::ReadSetting(kStatisticsSettingKey, kStatisticsLogValue);
    const bool shortened =
        settings::ReadSetting(kStatisticsSettingKey, kStatisticsShortClientsValue) == "1";
    SetDlgItemText(dialog, ids::kLogPath, path);
    CheckDlgButton(dialog, ids::kShortenClients, shortened ? BST_CHECKED : BST_UNCHECKED);
    g_data = WindowData{};
    if (!path.empty())
        g_data.follower = std::make_unique<LogFollower>(
            path, shortened ? reports::ClientForm::kShortened : reports::ClientForm::kAddress);
    RefreshStatistics(dialog);
}

// Stores what the window shows as the settings and follows it from the start.
void Apply(HWND dialog) {
    std::string path = GetDlgItemText(dialog, ids::kLogPath);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!path.empty() && blank(path.back())) path.pop_back();
    path.erase(0, std::min(path.size(), path.find_first_not_of(" \t")));
    const bool shortened = IsDlgButtonChecked(dialog, ids::kShortenClients) == BST_CHECKED;
    bool stored = settings::WriteSetting(kStatisticsSettingKey, kStatisticsLogValue, path) ||
                  settings::ReadSetting(kStatisticsSettingKey, kStatisticsLogValue) == path;
    stored &= settings::WriteSetting(kStatisticsSettingKey, kStatisticsShortClientsValue,
                                     shortened ? "1" : "") ||
              !shortened;
    if (!stored) ReportSettingsNotSaved(dialog);
    Follow(dialog);
}

// The window is closing: no more refreshes, and the counts go.
void Forget(HWND dialog) {
    KillTimer(dialog, kStatisticsTimerId);
    if (g_statistics.window != dialog) return;
    g_statistics.window = 0;
    g_data = WindowData{};
}

INT_PTR StatisticsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // Set before Follow, because RefreshStatistics refuses any window other than
            // g_statistics.window.
            g_statistics.window = dialog;
            Follow(dialog);
            return TRUE;
        case WM_TIMER:
            if (wParam == kStatisticsTimerId) RefreshStatistics(dialog);
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(dialog, ps);
            {
                const DialogFont font(dialog, dc);
                // A null report makes each chart paint its white background only.
                const reports::Report* report = g_data.report ? &*g_data.report : nullptr;
                PaintHourChart(dc, InsideOf(dialog, ids::kHourChart), report, g_data.chartEnd);
                PaintCategoryChart(dc, InsideOf(dialog, ids::kCategoryChart), report);
            }
            EndPaint(dialog, ps);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case ids::kUse:
                    Apply(dialog);
                    return TRUE;
                case ids::kShortenClients:
                    // A click restarts the log with the other client form, because the engine's
                    // counts were kept in the old one.
                    if (HIWORD(wParam) == BN_CLICKED) Apply(dialog);
                    return TRUE;
                case IDCANCEL:
                    Forget(dialog);
                    EndDialog(dialog, 0);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_DESTROY:
            // Returns FALSE so the default handling of the destroy goes on.
            Forget(dialog);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

StatisticsState& Statistics() {
    return g_statistics;
}

void ResetStatistics() {
    ResetAll();
}

// At most one window: an open one is shown, raised and focused instead of a second being made.
// Returns 0 when the template is missing or the window cannot be made.
HWND OpenStatistics(HWND owner) {
    if (IsWindow(g_statistics.window)) {
        ShowWindow(g_statistics.window, SW_SHOW);
        SetWindowPos(g_statistics.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetFocus(g_statistics.window);
        return g_statistics.window;
    }
    const DialogTemplate* tmpl = resources::FindDialogResource("STATS");
    if (!tmpl) return 0;
    const HWND dialog = CreateDialogIndirect(*tmpl, owner, StatisticsProc);
    if (!dialog) return 0;
    ShowWindow(dialog, SW_SHOW);
    return dialog;
}

// Any window but the registered one is refused. SetTimer with the same id replaces the running
// timer, so each call sets the next delay: kStatisticsCatchUpMs while behind, kStatisticsRefreshMs
// once caught up or unreadable.
bool RefreshStatistics(HWND window) {
    if (!IsWindow(window) || window != g_statistics.window) return false;
    StepResult result = StepResult::kCaughtUp;
    if (g_data.follower) result = g_data.follower->Step(g_statistics.bytesPerStep);
    ShowTexts(window, result);
    RedrawCharts(window);
    SetTimer(window, kStatisticsTimerId,
             result == StepResult::kMore ? kStatisticsCatchUpMs : kStatisticsRefreshMs);
    return result == StepResult::kMore;
}

}  // namespace dialogs
