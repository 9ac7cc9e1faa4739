#include "resources/control_ids.h"
#include "resources/dialog_templates.h"
#include "ui/controls.h"

namespace resources {

using namespace ui;

// The Statistics window, modeless: the log to read and the privacy box at the top, the totals
// (or how to name a log) below them, the two charts the window paints inside their frames, the
// three top lists side by side, and Close.
DialogTemplate StatisticsTemplate() {
    namespace st = statistics_ids;
    DialogTemplate t;
    t.name = "STATS";
    t.caption = "Veldana - Statistics";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.fontName = "MS Sans Serif";
    t.pointSize = 8;
    t.x = 30;
    t.y = 10;
    t.cx = 330;
    t.cy = 286;
    constexpr std::uint32_t kShown = WS_VISIBLE;
    constexpr std::uint32_t kText = SS_LEFT | SS_NOPREFIX | kShown;
    t.controls = {
        {"STATIC", IDC_STATIC, "Squid &access log:", SS_LEFT | kShown, 6, 8, 62, 10},
        {"EDIT", st::kLogPath, "",
         ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP | kShown, 70, 6, 206, 12},
        {"BUTTON", st::kUse, "&Use", BS_PUSHBUTTON | WS_TABSTOP | kShown, 282, 5, 42, 14},
        {"BUTTON", st::kShortenClients, "&Shorten client addresses",
         BS_AUTOCHECKBOX | WS_TABSTOP | kShown, 70, 22, 150, 10},
        {"STATIC", st::kSummary, "", kText, 6, 36, 318, 26},
        {"STATIC", st::kHourCaption, "", kText, 6, 64, 318, 10},
        {"STATIC", st::kHourChart, "", SS_GRAYFRAME | kShown, 6, 75, 318, 72},
        {"STATIC", st::kCategoryCaption, "", kText, 6, 151, 318, 10},
        {"STATIC", st::kCategoryChart, "", SS_GRAYFRAME | kShown, 6, 162, 318, 48},
        {"STATIC", st::kTopBlocked, "", kText, 6, 214, 104, 50},
        {"STATIC", st::kTopClients, "", kText, 113, 214, 104, 50},
        {"STATIC", st::kTopAllowed, "", kText, 220, 214, 104, 50},
        {"BUTTON", st::kClose, "&Close", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | kShown, 140,
         268, 50, 14},
    };
    return t;
}

}  // namespace resources
