#include "resources/control_ids.h"
#include "resources/dialog_templates.h"
#include "ui/controls.h"

namespace resources {

using namespace ui;

// The Headquarters dialog: the bitmap and the period in force on the left, the status, the
// list choice and the web access in the middle, the command buttons on the right, and the
// category group across the bottom, so that hiding the group (the additional-only lists)
// cuts nothing else off. The dialog ends 9 pixels below the group, which is where growing it
// back after a hide puts its bottom.
DialogTemplate HeadquartersTemplate() {
    namespace hq = headquarters_ids;
    DialogTemplate t;
    t.name = "SURF";
    t.caption = "Veldana - Proxy Headquarters";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.fontName = "MS Sans Serif";
    t.pointSize = 8;
    t.x = 20;
    t.y = 20;
    t.cx = 316;
    t.cy = 254;
    constexpr std::uint32_t kShown = WS_VISIBLE;
    constexpr std::uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP | kShown;
    constexpr std::uint32_t kCheck = BS_AUTOCHECKBOX | WS_TABSTOP | kShown;
    t.controls = {
        // Left: the bitmap (a click opens the About box) and the two periods, each in a
        // frame that shows while its period is in force.
        {"BUTTON", hq::kBitmap, "", BS_OWNERDRAW | WS_TABSTOP | kShown, 6, 6, 57, 37},
        {"STATIC", hq::kWorkFrame, "", SS_GRAYFRAME | kShown, 6, 52, 60, 16},
        {"STATIC", hq::kLeisureFrame, "", SS_GRAYFRAME | kShown, 6, 72, 60, 16},
        {"BUTTON", hq::kWorkTime, "&Work Time", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | kShown,
         11, 55, 52, 10},
        {"BUTTON", hq::kLeisureTime, "&Leisure Time", BS_AUTORADIOBUTTON | kShown, 11, 75, 52, 10},

        // Middle: status line, list choice with its date, web access.
        {"STATIC", hq::kStatusLine, "", SS_CENTER | SS_SUNKEN | WS_GROUP | kShown, 72, 6, 162, 10},
        {"COMBOBOX", hq::kListChoice, "",
         CBS_DROPDOWNLIST | WS_VSCROLL | WS_GROUP | WS_TABSTOP | kShown, 72, 20, 162, 12},
        {"STATIC", hq::kLastUpdatedLabel, "Last Updated:", SS_LEFT | kShown, 72, 38, 50, 8},
        {"STATIC", hq::kListDate, "", SS_LEFT | kShown, 124, 38, 110, 8},
        {"BUTTON", hq::kWebFull, "&Full", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | kShown, 76,
         54, 60, 10},
        {"BUTTON", hq::kWebNone, "&None", BS_AUTORADIOBUTTON | kShown, 76, 66, 60, 10},
        {"BUTTON", hq::kWebFiltered, "F&iltered", BS_AUTORADIOBUTTON | kShown, 76, 78, 60, 10},

        // Right: the commands.
        {"BUTTON", hq::kSave, "Sa&ve", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | kShown, 242, 6,
         68, 14},
        {"BUTTON", hq::kUpdateLists, "&Update Lists", kButton, 242, 22, 68, 14},
        {"BUTTON", hq::kWebSites, "We&b Sites", kButton, 242, 38, 68, 14},
        {"BUTTON", hq::kDomains, "Filter &Domains", kButton, 242, 54, 68, 14},
        {"BUTTON", hq::kGroups, "&Groups", kButton, 242, 70, 68, 14},
        {"BUTTON", hq::kChangeHours, "&Change Hours", kButton, 242, 86, 68, 14},
        {"BUTTON", hq::kProxySetup, "&Proxy Server Setup", kButton, 242, 102, 68, 14},
        {"BUTTON", hq::kHelp, "&Help", kButton, 242, 118, 68, 14},

        // Bottom: the categories, two columns of eight.
        {"BUTTON", hq::kCategoryGroup, "", BS_GROUPBOX | WS_GROUP | kShown, 6, 138, 304, 111},
    };
    for (int i = 0; i < hq::kCategoryCount; ++i) {
        const int column = i / 8, row = i % 8;
        t.controls.push_back({"BUTTON", hq::kFirstCategory + i, "",
                              kCheck | (i == 0 ? WS_GROUP : 0u), 14 + column * 150, 151 + row * 12,
                              142, 10});
    }
    return t;
}

// The proxy server through which the list update reaches the update servers.
DialogTemplate ProxyTemplate() {
    DialogTemplate t;
    t.name = "PROXY";
    t.caption = "Proxy Server Setup";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.fontName = "MS Sans Serif";
    t.pointSize = 8;
    t.x = 40;
    t.y = 40;
    t.cx = 232;
    t.cy = 68;
    constexpr std::uint32_t kEdit = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE;
    constexpr std::uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
    t.controls = {
        {"STATIC", IDC_STATIC, "Proxy Server Address:", SS_LEFT | WS_VISIBLE, 8, 10, 78, 8},
        {"EDIT", proxy_ids::kAddress, "", kEdit, 88, 8, 136, 12},
        {"STATIC", IDC_STATIC, "Proxy Server Port:", SS_LEFT | WS_VISIBLE, 8, 28, 78, 8},
        {"EDIT", proxy_ids::kPort, "", kEdit, 88, 26, 40, 12},
        {"BUTTON", proxy_ids::kSave, "&Save Changes",
         BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 8, 48, 68, 14},
        {"BUTTON", proxy_ids::kCancel, "&Cancel", kButton, 82, 48, 68, 14},
        {"BUTTON", proxy_ids::kHelp, "&Help", kButton, 156, 48, 68, 14},
    };
    return t;
}

}  // namespace resources
