// The Headquarters dialog "SURF", where the administrator edits the policy of one period at
// a time (web access, category list, categories) and reaches every other dialog.
//
// The dialog publishes itself as Console().headquartersWindow while it is open; the main
// window's timer hands that window to RefreshPeriod every minute.
#pragma once

// The pieces Headquarters uses, each in a header of its own, come with it: the dates it
// shows, the privacy-profile library and the proxy server dialog.
#include "dialogs/date_format.h"
#include "dialogs/privacy_profile.h"
#include "dialogs/proxy_server.h"
#include "ui/types.h"

namespace dialogs {

// Runs the dialog modally with the main window as owner; 0 when it ends.
ui::INT_PTR RunHeadquartersDialog(ui::HWND owner);
// Shows the period in force now and, when it is not the one viewed, switches to it. Called
// by the main window's timer while the dialog is open. While edits are pending the switch
// waits (only the frames follow the clock), so that no unsaved edit is silently replaced.
void RefreshPeriod(ui::HWND headquarters);

enum class Period { kWork, kLeisure };
// The list selection box, the list date and the labels of the list in use in `period`.
void ShowListInfo(ui::HWND headquarters, Period period);
// The web access buttons, the category group (labels, checks, enabled state) and the
// dialog's height (the group hides for the additional-only selections) of `period`.
void ShowPeriodSettings(ui::HWND headquarters, Period period);

}  // namespace dialogs
