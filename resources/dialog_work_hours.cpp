/*
 * Builds the "WORKHOUR" dialog template, which FindDialogResource looks up by that name: two group
 * boxes for the morning and afternoon periods, a group box of weekday check boxes, and Save,
 * Cancel and Help. Each row pairs a start time and an end time, and each time is a sunken static
 * field with empty text between its two arrow buttons. WS_GROUP on the first arrow of each row, on
 * Sunday and on Save starts a new group, so the arrow keys move focus within a row.
 */
#include "resources/control_ids.h"
#include "resources/dialog_templates.h"
#include "ui/controls.h"

namespace resources {

// The work-hours dialog: a row per work period, each with its start and end time between
// a "«" (one quarter hour earlier) and a "»" (later) button; the weekdays without work
// time; Save, Cancel and Help.
ui::DialogTemplate WorkHoursTemplate() {
    using namespace ui;
    namespace ids = work_hours_ids;
    // The arrow buttons are tab stops but the time fields (kTime) are not, so Tab moves from
    // button to button and skips the shown times.
    constexpr std::uint32_t kArrow = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
    // SS_NOPREFIX makes the field show an '&' as it stands instead of underlining the next letter.
    constexpr std::uint32_t kTime = SS_CENTER | SS_SUNKEN | SS_NOPREFIX | WS_VISIBLE;
    // A static label's mnemonic moves focus to the next tab-stop control, so "&From:" reaches the
    // "«" that follows it.
    constexpr std::uint32_t kLabel = SS_RIGHT | WS_VISIBLE;
    // BS_AUTOCHECKBOX makes each day box switch its own check mark when clicked, without any
    // handler code.
    constexpr std::uint32_t kDay = BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE;
    DialogTemplate t;
    t.name = "WORKHOUR";
    t.caption = "Work / Leisure Time";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.fontName = "System";
    t.pointSize = 8;
    t.x = 40;
    t.y = 30;
    t.cx = 222;
    t.cy = 138;
    // Coordinates are dialog units, x, y, width, height. Each group box starts at x 7 and is 208
    // wide, so it ends at 215 and leaves the same 7-unit margin inside the 222-unit window. The
    // period boxes are 32 high and sit at y 6 and y 42.
    t.controls = {
        {"BUTTON", IDC_STATIC, "Morning Work Period (in 15 min. increments)",
         BS_GROUPBOX | WS_VISIBLE, 7, 6, 208, 32},
        {"STATIC", IDC_STATIC, "&From:", kLabel, 12, 21, 24, 8},
        {"BUTTON", ids::kAmStartEarlier, "«", kArrow | WS_GROUP, 38, 19, 14, 12},
        {"STATIC", ids::kAmStartTime, "", kTime, 54, 20, 40, 10},
        {"BUTTON", ids::kAmStartLater, "»", kArrow, 96, 19, 14, 12},
        {"STATIC", IDC_STATIC, "&To:", kLabel, 114, 21, 20, 8},
        {"BUTTON", ids::kAmEndEarlier, "«", kArrow, 136, 19, 14, 12},
        {"STATIC", ids::kAmEndTime, "", kTime, 152, 20, 40, 10},
        {"BUTTON", ids::kAmEndLater, "»", kArrow, 194, 19, 14, 12},

        {"BUTTON", IDC_STATIC, "Afternoon Work Period (in 15 min. increments)",
         BS_GROUPBOX | WS_VISIBLE, 7, 42, 208, 32},
        {"STATIC", IDC_STATIC, "&From:", kLabel, 12, 57, 24, 8},
        {"BUTTON", ids::kPmStartEarlier, "«", kArrow | WS_GROUP, 38, 55, 14, 12},
        {"STATIC", ids::kPmStartTime, "", kTime, 54, 56, 40, 10},
        {"BUTTON", ids::kPmStartLater, "»", kArrow, 96, 55, 14, 12},
        {"STATIC", IDC_STATIC, "&To:", kLabel, 114, 57, 20, 8},
        {"BUTTON", ids::kPmEndEarlier, "«", kArrow, 136, 55, 14, 12},
        {"STATIC", ids::kPmEndTime, "", kTime, 152, 56, 40, 10},
        {"BUTTON", ids::kPmEndLater, "»", kArrow, 194, 55, 14, 12},

        {"BUTTON", IDC_STATIC, "Work Periods EXCLUDED on:", BS_GROUPBOX | WS_VISIBLE, 7, 78, 208,
         30},
        {"BUTTON", ids::kSunday, "Sun.", kDay | WS_GROUP, 13, 92, 28, 10},
        {"BUTTON", ids::kMonday, "Mon.", kDay, 42, 92, 28, 10},
        {"BUTTON", ids::kTuesday, "Tue.", kDay, 71, 92, 28, 10},
        {"BUTTON", ids::kWednesday, "Wed.", kDay, 100, 92, 28, 10},
        {"BUTTON", ids::kThursday, "Thu.", kDay, 129, 92, 28, 10},
        {"BUTTON", ids::kFriday, "Fri.", kDay, 158, 92, 28, 10},
        {"BUTTON", ids::kSaturday, "Sat.", kDay, 187, 92, 26, 10},

        {"BUTTON", ids::kSave, "&Save Changes",
         BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 7, 116, 64, 14},
        {"BUTTON", ids::kCancel, "&Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 79, 116, 64,
         14},
        {"BUTTON", ids::kHelp, "&Help", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 151, 116, 64, 14},
    };
    return t;
}

}  // namespace resources
