// The Statistics window over a small access log the test writes: the exact counts in its
// texts, the hour bars' pixels (relative heights at the right hours) and the category bars,
// lines added and a log rotated while it is open, a log read in steps, no log named, a log
// that cannot be read, and shortened clients.
#include "dialogs/statistics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "resources/control_ids.h"
#include "settings/settings_store.h"
#include "tests/support/temp_install.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/headless.h"
#include "ui/window.h"

namespace {

using namespace ui;
namespace ids = resources::statistics_ids;
using dialogs::Statistics;

constexpr std::string_view kCaption = "Veldana - Statistics";
// 2026-03-10 15:00:00 UTC, the chart's last hour; the window's clock stands at 15:30.
constexpr std::time_t kLastHour = 1773154800;

// A line as Squid writes it with the filter's logformat.
std::string LogLine(std::time_t t, std::string_view client, std::string_view url,
                    std::string_view annotation) {
    const bool blocked = annotation.starts_with("blocked");
    char line[512];
    std::snprintf(line, sizeof line, "%lld.250     42 %.*s %s 512 GET %.*s - %s text/html %.*s\n",
                  static_cast<long long>(t), int(client.size()), client.data(),
                  blocked ? "TCP_DENIED/403" : "TCP_MISS/200", int(url.size()), url.data(),
                  blocked ? "HIER_NONE/-" : "HIER_DIRECT/192.0.2.1", int(annotation.size()),
                  annotation.data());
    return line;
}

struct Requests {
    int hoursAgo;  // before the chart's last hour
    std::string_view client;
    std::string_view url;
    std::string_view annotation;  // "" for a request the filter did not decide
    int times;
};
constexpr std::string_view kAds = "blocked,rule:restricted-list,cat:0x0400,list:0";
constexpr std::string_view kGames = "blocked,rule:restricted-list,cat:0x0008,list:0,group:pupils";
constexpr std::string_view kAllowed = "allowed,rule:not-listed,cat:0x0000,list:0";
constexpr std::string_view kAllowedPupils =
    "allowed,rule:not-listed,cat:0x0000,list:0,group:pupils";

// 38 requests: 15 blocked (9 of category bit 10, 6 of bit 3), 21 allowed, 2 undecided; one
// blocked request is older than the chart's 24 hours.
const std::vector<Requests> kKnownLog = {
    {30, "10.0.0.5", "http://ads.example/banner", kAds, 1},
    {5, "10.0.0.5", "http://ads.example/banner", kAds, 3},
    {5, "10.0.0.9", "http://news.example/", kAllowed, 1},
    {2, "10.0.1.7", "http://news.example/today", kAllowed, 6},
    {2, "10.0.1.7", "http://games.example/play", kGames, 2},
    {0, "10.0.0.9", "https://ads.example/x", kAds, 5},
    {0, "10.0.0.5", "http://games.example/", kGames, 4},
    {0, "2001:db8:1:2::5", "http://school.example/", kAllowedPupils, 8},
    {0, "10.0.0.9", "http://wiki.example/", kAllowed, 6},
    {0, "10.0.0.9", "http://old.example/", "", 2},
};

// Blocked and allowed (not blocked) per hour the chart shows, by hours before its last.
const std::map<int, std::pair<int, int>> kKnownHours = {{5, {3, 1}}, {2, {2, 6}}, {0, {9, 16}}};

std::string Render(const std::vector<Requests>& requests) {
    std::string text;
    int minute = 0;
    for (const Requests& r : requests)
        for (int i = 0; i < r.times; ++i)
            text += LogLine(kLastHour - r.hoursAgo * 3600 + 60 * (minute++ % 25), r.client, r.url,
                            r.annotation);
    return text;
}

// Runs of columns holding a colour inside a chart: where each bar is and how high.
struct Bar {
    int slot;    // of the 24 hours, from the left
    int height;  // pixels of the colour in the bar's middle column
    int length;  // columns
};
std::vector<Bar> BarsOf(const Surface& s, RECT area, COLORREF colour) {
    std::vector<Bar> bars;
    int start = -1;
    auto pixelsIn = [&](int x) {
        int n = 0;
        for (int y = area.top; y < area.bottom; ++y) n += s.Pixel(x, y) == colour;
        return n;
    };
    for (int x = area.left; x <= area.right; ++x) {
        const bool in = x < area.right && pixelsIn(x) > 0;
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            const int middle = (start + x - 1) / 2;
            bars.push_back(
                {(middle - area.left) / (area.width() / 24), pixelsIn(middle), x - start});
            start = -1;
        }
    }
    return bars;
}

RECT InsideOf(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), r);
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ScreenToClient(dialog, a);
    ScreenToClient(dialog, b);
    return RECT{a.x + 1, a.y + 1, b.x - 1, b.y - 1};
}

class StatisticsTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
    HeadlessDisplay display;
    std::string log;
    HWND window = 0;

    void SetUp() override {
        display.onStuck = [](const std::string& s) { FAIL() << "stuck\n" << s; };
        setenv("TZ", "UTC", 1);
        tzset();
        Statistics().now = [] { return kLastHour + 1800; };
        log = install.root() + "/access.log";
    }
    void TearDown() override {
        dialogs::ResetStatistics();
        ResetWindowLayer();
    }

    void NameLog(const std::string& path, bool shortened = false) {
        settings::WriteSetting(dialogs::kStatisticsSettingKey, dialogs::kStatisticsLogValue, path);
        settings::WriteSetting(dialogs::kStatisticsSettingKey,
                               dialogs::kStatisticsShortClientsValue, shortened ? "1" : "");
    }
    void Append(const std::string& text) {
        std::ofstream(log, std::ios::app | std::ios::binary) << text;
    }
    // Opens the window and reads the whole log.
    void Open() {
        window = dialogs::OpenStatistics(0);
        ASSERT_NE(window, 0u);
        CatchUp();
    }
    void CatchUp() {
        for (int i = 0; i < 100000 && dialogs::RefreshStatistics(window); ++i) {
        }
        display.RunUntilIdle();
        UpdateWindow(window);
    }
    std::string Text(int id) const { return GetDlgItemText(window, id); }
    std::string Totals() const {
        const std::string s = Text(ids::kSummary);
        return s.substr(0, s.find('\n'));
    }
};

TEST_F(StatisticsTest, NoLogNamedSaysHowToEnableIt) {
    Open();
    EXPECT_EQ(display.FindTopLevel(kCaption), window);
    EXPECT_NE(Text(ids::kSummary).find("veldana-filter squid-config --access-log FILE"),
              std::string::npos)
        << Text(ids::kSummary);
    EXPECT_EQ(Text(ids::kLogPath), "");
    EXPECT_EQ(Text(ids::kTopClients), "");
    const Surface& s = *WindowSurface(window);
    EXPECT_TRUE(BarsOf(s, InsideOf(window, ids::kHourChart), dialogs::kBlockedColour).empty());
}

TEST_F(StatisticsTest, AKnownLogShowsItsCountsAndBars) {
    install.writeFile(log, Render(kKnownLog));
    NameLog(log);
    Open();
    EXPECT_EQ(Text(ids::kLogPath), log);
    EXPECT_EQ(Totals(), "Requests: 38    Blocked: 15    Allowed: 21    Not decided: 2");
    EXPECT_EQ(Text(ids::kTopBlocked), "Top blocked sites\n9  ads.example\n6  games.example");
    EXPECT_EQ(Text(ids::kTopClients),
              "Top clients\n14  10.0.0.9 (5 blocked)\n8  10.0.0.5 (8 blocked)\n"
              "8  10.0.1.7 (2 blocked)\n8  2001:db8:1:2::5");
    EXPECT_EQ(Text(ids::kTopAllowed),
              "Top allowed sites\n8  school.example\n7  news.example\n6  wiki.example");

    // Two bars an hour: each at its hour, its height in proportion to the busiest (16).
    const Surface& s = *WindowSurface(window);
    if (const char* png = std::getenv("STATISTICS_PNG")) WritePng(s, png);
    const RECT chart = InsideOf(window, ids::kHourChart);
    const std::vector<Bar> blocked = BarsOf(s, chart, dialogs::kBlockedColour);
    const std::vector<Bar> allowed = BarsOf(s, chart, dialogs::kAllowedColour);
    ASSERT_EQ(blocked.size(), kKnownHours.size());
    ASSERT_EQ(allowed.size(), kKnownHours.size());
    const int full = allowed.back().height;  // 16 requests
    ASSERT_GT(full, 40);
    std::size_t i = 0;
    for (auto hour = kKnownHours.rbegin(); hour != kKnownHours.rend(); ++hour) {  // oldest first
        const auto& [hoursAgo, counts] = *hour;
        SCOPED_TRACE(hoursAgo);
        EXPECT_EQ(blocked[i].slot, 23 - hoursAgo);
        EXPECT_EQ(allowed[i].slot, 23 - hoursAgo);
        EXPECT_NEAR(blocked[i].height, full * counts.first / 16.0, 1.0);
        EXPECT_NEAR(allowed[i].height, full * counts.second / 16.0, 1.0);
        EXPECT_LT(blocked[i].length, chart.width() / 24);
        ++i;
    }

    // Category bars, the most blocking first: 9 (bit 10) then 6 (bit 3), in proportion.
    const RECT categories = InsideOf(window, ids::kCategoryChart);
    std::vector<int> lengths;  // of each bar, from the top
    int previous = 0;
    for (int y = categories.top; y < categories.bottom; ++y) {
        int n = 0;
        for (int x = categories.left; x < categories.right; ++x)
            n += s.Pixel(x, y) == dialogs::kBlockedColour;
        if (n && !previous) lengths.push_back(n);
        previous = n;
    }
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_NEAR(lengths[1], lengths[0] * 6 / 9.0, 1.0);
}

TEST_F(StatisticsTest, ShortenedClientsKeepNoAddress) {
    install.writeFile(log, Render(kKnownLog));
    NameLog(log, true);
    Open();
    EXPECT_EQ(IsDlgButtonChecked(window, ids::kShortenClients), BST_CHECKED);
    EXPECT_EQ(Text(ids::kTopClients),
              "Top client networks\n22  10.0.0.0/24 (13 blocked)\n8  10.0.1.0/24 (2 blocked)\n"
              "8  2001:db8:1::/48");
}

TEST_F(StatisticsTest, UseAndTheBoxAreStoredAndTakeEffect) {
    install.writeFile(log, Render(kKnownLog));
    Open();
    display.ReplaceText(GetDlgItem(window, ids::kLogPath), "  " + log + " ");
    display.Click(window, ids::kUse);
    CatchUp();
    EXPECT_EQ(settings::ReadSetting(dialogs::kStatisticsSettingKey, dialogs::kStatisticsLogValue),
              log);
    EXPECT_EQ(Totals(), "Requests: 38    Blocked: 15    Allowed: 21    Not decided: 2");
    EXPECT_EQ(Text(ids::kTopClients).find("10.0.0.0/24"), std::string::npos);

    display.Click(window, ids::kShortenClients);
    CatchUp();
    EXPECT_EQ(settings::ReadSetting(dialogs::kStatisticsSettingKey,
                                    dialogs::kStatisticsShortClientsValue),
              "1");
    EXPECT_NE(Text(ids::kTopClients).find("22  10.0.0.0/24"), std::string::npos);
    EXPECT_EQ(Text(ids::kTopClients).find("10.0.0.5"), std::string::npos);

    // Emptied: back to how to enable it, and the value is gone.
    display.ReplaceText(GetDlgItem(window, ids::kLogPath), "");
    display.Click(window, ids::kUse);
    CatchUp();
    EXPECT_EQ(settings::ReadSetting(dialogs::kStatisticsSettingKey, dialogs::kStatisticsLogValue),
              "");
    EXPECT_NE(Text(ids::kSummary).find("--access-log FILE"), std::string::npos);
}

TEST_F(StatisticsTest, RefreshTakesAddedLinesAndStartsOverOnRotation) {
    install.writeFile(log, Render(kKnownLog));
    NameLog(log);
    Open();
    // A line being written counts once its end is there.
    const std::string line = LogLine(kLastHour + 120, "10.0.0.7", "http://ads.example/", kAds);
    Append(line.substr(0, 40));
    CatchUp();
    EXPECT_EQ(Totals(), "Requests: 38    Blocked: 15    Allowed: 21    Not decided: 2");
    Append(line.substr(40));
    CatchUp();
    EXPECT_EQ(Totals(), "Requests: 39    Blocked: 16    Allowed: 21    Not decided: 2");

    // Replaced by a new file (rotation by renaming): only the new file's lines count.
    const std::string fresh = log + ".new";
    install.writeFile(fresh, Render({{1, "10.0.0.5", "http://news.example/", kAllowed, 3}}));
    std::filesystem::rename(fresh, log);
    CatchUp();
    EXPECT_EQ(Totals(), "Requests: 3    Blocked: 0    Allowed: 3");
    EXPECT_EQ(Text(ids::kTopBlocked), "Top blocked sites\n(none)");

    // Emptied in place (rotation by truncation), then written again.
    std::filesystem::resize_file(log, 0);
    Append(LogLine(kLastHour, "10.0.0.5", "http://ads.example/", kAds));
    CatchUp();
    EXPECT_EQ(Totals(), "Requests: 1    Blocked: 1    Allowed: 0");
}

TEST_F(StatisticsTest, ALongLogIsReadInStepsWithReadingShown) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += Render(kKnownLog);
    install.writeFile(log, text);
    NameLog(log);
    Statistics().bytesPerStep = (text.size() + 7) / 8;
    window = dialogs::OpenStatistics(0);  // the first step
    ASSERT_NE(window, 0u);
    EXPECT_NE(Text(ids::kSummary).find("Reading the log"), std::string::npos)
        << Text(ids::kSummary);
    int steps = 1;
    do ++steps;
    while (dialogs::RefreshStatistics(window));
    EXPECT_EQ(steps, 8);
    EXPECT_EQ(Totals(), "Requests: 760    Blocked: 300    Allowed: 420    Not decided: 40");
    EXPECT_EQ(Text(ids::kSummary).find("Reading"), std::string::npos);
}

TEST_F(StatisticsTest, AnUnreadableLogIsSaidAndReadOnceItAppears) {
    NameLog(log);
    Open();
    EXPECT_NE(Text(ids::kSummary).find("cannot be read: No such file or directory"),
              std::string::npos)
        << Text(ids::kSummary);
    install.writeFile(log, Render(kKnownLog));
    CatchUp();
    EXPECT_EQ(Totals(), "Requests: 38    Blocked: 15    Allowed: 21    Not decided: 2");
}

TEST_F(StatisticsTest, OneWindowAtATimeAndCloseForgetsIt) {
    const HWND first = dialogs::OpenStatistics(0);
    EXPECT_EQ(dialogs::OpenStatistics(0), first);
    display.Click(first, ids::kClose);
    display.RunUntilIdle();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(Statistics().window, 0u);
    EXPECT_NE(dialogs::OpenStatistics(0), 0u);
}

}  // namespace
