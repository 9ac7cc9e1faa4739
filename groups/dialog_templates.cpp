#include "groups/dialog_templates.h"

#include "groups/control_ids.h"
#include "ui/controls.h"

namespace groups {

using namespace ui;

namespace {

constexpr std::uint32_t kShown = WS_VISIBLE;
constexpr std::uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP | kShown;
// An entry field over its list, in the order the items were put in.
constexpr std::uint32_t kEntryList =
    CBS_SIMPLE | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP | kShown;

DialogTemplate Frame(const char* name, const char* caption, int cx, int cy) {
    DialogTemplate t;
    t.name = name;
    t.caption = caption;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.fontName = "MS Sans Serif";
    t.pointSize = 8;
    t.x = 30;
    t.y = 24;
    t.cx = cx;
    t.cy = cy;
    return t;
}

// One period's policy: web access, list choice and the categories, in a frame at `x`.
void AddPeriod(DialogTemplate& t, int base, const char* title, int x) {
    namespace e = editor_ids;
    t.controls.push_back(
        {"BUTTON", IDC_STATIC, title, BS_GROUPBOX | WS_GROUP | kShown, x, 4, 146, 248});
    t.controls.push_back({"BUTTON", base + e::kFull, "Full",
                          BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | kShown, x + 8, 16, 60, 10});
    t.controls.push_back(
        {"BUTTON", base + e::kNone, "None", BS_AUTORADIOBUTTON | kShown, x + 8, 28, 60, 10});
    t.controls.push_back({"BUTTON", base + e::kFiltered, "Filtered", BS_AUTORADIOBUTTON | kShown,
                          x + 8, 40, 60, 10});
    t.controls.push_back({"COMBOBOX", base + e::kListChoice, "",
                          CBS_DROPDOWNLIST | WS_VSCROLL | WS_GROUP | WS_TABSTOP | kShown, x + 8, 54,
                          130, 60});
    t.controls.push_back({"BUTTON", base + e::kCategoryGroup, "", BS_GROUPBOX | WS_GROUP | kShown,
                          x + 4, 72, 138, 174});
    for (int i = 0; i < e::kCategoryCount; ++i)
        t.controls.push_back({"BUTTON", base + e::kFirstCategory + i, "",
                              BS_AUTOCHECKBOX | WS_TABSTOP | kShown | (i == 0 ? WS_GROUP : 0u),
                              x + 10, 84 + i * 10, 128, 10});
}

}  // namespace

// The groups in the administrator's order (the first that holds a client decides) beside
// the buttons that change them.
DialogTemplate GroupsTemplate() {
    namespace g = groups_ids;
    DialogTemplate t = Frame("GROUPS", kGroupsCaption, 240, 152);
    t.controls = {
        {"STATIC", IDC_STATIC, "Client groups; the first that holds a client decides:",
         SS_LEFT | SS_NOPREFIX | kShown, 8, 6, 150, 8},
        {"COMBOBOX", g::kList, "", kEntryList | WS_GROUP, 8, 16, 150, 128},
        {"BUTTON", g::kAdd, "&Add...", kButton | WS_GROUP, 166, 16, 66, 14},
        {"BUTTON", g::kEdit, "&Edit...", kButton, 166, 32, 66, 14},
        {"BUTTON", g::kDelete, "&Delete", kButton, 166, 48, 66, 14},
        {"BUTTON", g::kMoveUp, "Move &Up", kButton, 166, 70, 66, 14},
        {"BUTTON", g::kMoveDown, "Move Do&wn", kButton, 166, 86, 66, 14},
        {"BUTTON", g::kClose, "&Close", kButton, 166, 112, 66, 14},
        {"BUTTON", g::kHelp, "&Help", kButton, 166, 128, 66, 14},
    };
    return t;
}

// One group: on the left its name, address members, user names and whether it follows
// Headquarters; on the right the policy of work time and of leisure time. The hidden
// default button makes Enter in an entry field add its text.
DialogTemplate EditorTemplate() {
    namespace e = editor_ids;
    DialogTemplate t = Frame("GROUP", kEditorCaption, 468, 278);
    constexpr std::uint32_t kEdit = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | kShown;
    t.controls = {
        {"STATIC", IDC_STATIC, "&Name:", SS_LEFT | kShown, 8, 8, 28, 8},
        {"EDIT", e::kName, "", kEdit | WS_GROUP, 38, 6, 118, 12},
        {"STATIC", IDC_STATIC, "&Members: addresses, CIDR blocks, ranges", SS_LEFT | kShown, 8, 24,
         150, 8},
        {"COMBOBOX", e::kMembers, "", kEntryList | WS_GROUP, 8, 34, 150, 88},
        {"BUTTON", e::kAddMember, "Add", kButton, 8, 124, 72, 14},
        {"BUTTON", e::kDeleteMember, "Delete", kButton, 86, 124, 72, 14},
        {"STATIC", IDC_STATIC, "&Users: proxy user names", SS_LEFT | kShown, 8, 146, 150, 8},
        {"COMBOBOX", e::kUsers, "", kEntryList | WS_GROUP, 8, 156, 150, 60},
        {"BUTTON", e::kAddUser, "Add", kButton, 8, 218, 72, 14},
        {"BUTTON", e::kDeleteUser, "Delete", kButton, 86, 218, 72, 14},
        {"BUTTON", e::kFollows, "Follows &Headquarters",
         BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | kShown, 8, 238, 150, 10},
        {"BUTTON", e::kOk, "OK", kButton | WS_GROUP, 8, 258, 46, 14},
        {"BUTTON", e::kCancel, "Cancel", kButton, 60, 258, 46, 14},
        {"BUTTON", e::kHelp, "&Help", kButton, 112, 258, 46, 14},
    };
    AddPeriod(t, e::kWorkBase, "Work Time", 166);
    AddPeriod(t, e::kLeisureBase, "Leisure Time", 316);
    t.controls.push_back({"BUTTON", e::kEnter, "", BS_DEFPUSHBUTTON, 0, 0, 1, 1});
    return t;
}

}  // namespace groups
