/*
 * Runs the modal Headquarters dialog, which shows one period's policy at a time (work or leisure,
 * chosen by the model's leisureNow): its web access, category checks and list selection. Button
 * clicks only mark the edit pending and enable Save. Save writes the buttons into the model and
 * publishes it. A list pick is applied at once and undone if the edit is abandoned. g_hq holds the
 * pending flag and the selection an abandon restores, and every action that leaves the edit passes
 * AbandonCheck first. The main window's timer calls RefreshPeriod, which switches periods only
 * while nothing is pending.
 */
#include "dialogs/headquarters.h"

#include <cstdint>
#include <string>

#include "dialogs/about_box.h"
#include "dialogs/console.h"
#include "dialogs/date_format.h"
#include "dialogs/domain_filter.h"
#include "dialogs/privacy_profile.h"
#include "dialogs/proxy_server.h"
#include "dialogs/web_sites.h"
#include "dialogs/work_hours.h"
#include "platform/process_state.h"
#include "policy/database_rebuild.h"
#include "policy/policy.h"
#include "resources/control_ids.h"
#include "resources/string_table.h"
#include "settings/file_catalogue.h"
#include "settings/settings_store.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/help.h"
#include "ui/message_box.h"
#include "ui/window.h"
#include "update/list_update.h"

namespace dialogs {
namespace {

using namespace ui;

namespace ids = resources::headquarters_ids;

// Texts of the string table.
enum : int {
    // Chosen in pairs by ShowListInfo: the approved texts when the period's stored list selection
    // equals policy::kListApproved, the restricted ones otherwise.
    kRestrictedLastUpdated = 1653,
    kApprovedLastUpdated = 1654,
    kRestrictedUpdateLists = 1655,
    kApprovedUpdateLists = 1656,
    kStatusText = 3058,
    kAbandonQuestion = 3155,
};

constexpr UINT kHeadquartersHelpContext = 999;

// What the Headquarters dialog keeps while it is open.
struct HeadquartersState {
    // The list selection of the viewed period when it was last taken (opening, period
    // switch, Save): what an abandoned edit puts back.
    int savedSelection = 0;
    // Set by any click on a web access or category button, and by a list pick that differs from
    // savedSelection. Cleared only by a Save whose publish succeeds, by an abandon, or when the
    // dialog opens. While it is set, RefreshPeriod does not switch periods.
    bool changesPending = false;
};
HeadquartersState g_hq;
void ResetHeadquarters() {
    g_hq = HeadquartersState{};
}
const platform::StateReset kResetHeadquarters{platform::StateLayer::kDialogs, &ResetHeadquarters};

policy::FilterPolicy& Model() {
    return policy::Policy().policy;
}
// The viewed period comes from the model's leisureNow, which this dialog sets when it switches;
// the period in force by the clock is asked of policy::IsLeisureTimeNow in RefreshPeriod.
Period ViewedPeriod() {
    return Model().leisureNow ? Period::kLeisure : Period::kWork;
}

// The stored list selection of a period (NormalVeldaYES / LeisureVeldaYES), as text.
std::string ListSelectionText(Period period) {
    return settings::ReadTableSetting(period == Period::kWork ? settings::kKeyNormalVeldaYes
                                                              : settings::kKeyLeisureVeldaYes);
}
// ListSelection reads the period's selection from the stored setting, ModelListSelection from the
// policy model. ShowListInfo and ShowPeriodSettings go by the setting, while savedSelection is
// taken from the model or from the combo box.
int ListSelection(Period period) {
    return static_cast<int>(settings::DecimalValue(ListSelectionText(period)));
}
int ModelListSelection(Period period) {
    return static_cast<int>(period == Period::kWork ? Model().workList : Model().leisureList);
}

int ShownSelection(HWND dialog) {
    return static_cast<int>(SendDlgItemMessage(dialog, ids::kListChoice, CB_GETCURSEL));
}

// The dialog's height so that the category group hides (additional-only) or shows again.
void FitCategoryGroup(HWND dialog, bool additionalOnly) {
    RECT d, g;
    GetWindowRect(dialog, d);
    GetWindowRect(GetDlgItem(dialog, ids::kCategoryGroup), g);
    // over is how far the dialog's bottom lies below the group's top, less 5. Example: bottom 400
    // and group top 300 give 95, so hiding shrinks the height by 95 and the bottom ends 5 pixels
    // under the group's top, which leaves over at 0. Showing grows only when over is below 1, by
    // the group's height plus 4. In either state a repeated call changes nothing.
    const int over = d.bottom - g.top - 5;
    int height = d.height();
    if (additionalOnly && over >= 0)
        height -= over;
    else if (!additionalOnly && over < 1)
        height += g.height() + 4;
    // SWP_NOMOVE keeps the dialog where it is; only its size changes.
    SetWindowPos(dialog, HWND_TOP, 0, 0, d.width(), height, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
}

void ViewPeriod(HWND dialog, Period period) {
    ShowListInfo(dialog, period);
    ShowPeriodSettings(dialog, period);
}

// Asked before every action that leaves the edit: true when the action may go on. An
// abandoned edit puts the saved list selection back in the settings and on the screen.
bool AbandonCheck(HWND dialog) {
    if (!g_hq.changesPending) return true;
    if (MessageBox(dialog, resources::LoadStr(kAbandonQuestion),
                   resources::LoadStr(resources::kMessageCaptionString),
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // The list is the only part of the edit already written to the policy, because
    // ListChoiceChanged applies it at once. It is put back only when the combo box differs from
    // savedSelection. The buttons are simply redrawn from the model by ShowPeriodSettings, which
    // drops every unsaved check.
    const bool listChanged = ShownSelection(dialog) != g_hq.savedSelection;
    if (listChanged) policy::SelectListForPeriod(dialog, g_hq.savedSelection);
    g_hq.changesPending = false;
    EnableWindow(GetDlgItem(dialog, ids::kSave), FALSE);
    if (listChanged) ShowListInfo(dialog, ViewedPeriod());
    ShowPeriodSettings(dialog, ViewedPeriod());
    return true;
}

void SwitchPeriod(HWND dialog, Period to) {
    // The click has already checked the new radio button. A refused abandon checks the other one
    // again, so the buttons keep naming the period still being edited.
    const int previousButton = to == Period::kWork ? ids::kLeisureTime : ids::kWorkTime;
    if (!AbandonCheck(dialog)) {
        CheckRadioButton(dialog, ids::kWorkTime, ids::kLeisureTime, previousButton);
        return;
    }
    // leisureNow changes before the view is redrawn, so that ViewedPeriod names the new period for
    // later saves and commands. savedSelection is then taken from the model for that period.
    Model().leisureNow = to == Period::kLeisure ? 1 : 0;
    SetWaitCursor(true);
    ViewPeriod(dialog, to);
    g_hq.savedSelection = ModelListSelection(to);
    SetWaitCursor(false);
}

void Save(HWND dialog) {
    // Only the none and full buttons and the category checks are read; the choices go to the
    // viewed period's half of the model.
    policy::PeriodChoices choices;
    choices.noneButton = IsDlgButtonChecked(dialog, ids::kWebNone) == BST_CHECKED;
    choices.fullButton = IsDlgButtonChecked(dialog, ids::kWebFull) == BST_CHECKED;
    for (int i = 0; i < ids::kCategoryCount; ++i)
        choices.categories[i] = IsDlgButtonChecked(dialog, ids::kFirstCategory + i) == BST_CHECKED;
    if (ViewedPeriod() == Period::kLeisure)
        policy::StoreLeisureChoices(choices);
    else
        policy::StoreWorkChoices(choices);
    // Save is disabled and savedSelection taken before the publish. Even after a failed publish,
    // the shown list is therefore the one an abandon restores, and the pending flag alone keeps
    // the edit open.
    EnableWindow(GetDlgItem(dialog, ids::kSave), FALSE);
    g_hq.savedSelection = ShownSelection(dialog);
    // Publishing and the privacy-profile mask update happen only for a pending edit; the mask
    // entry then gets the policy words of the model just published.
    if (g_hq.changesPending) {
        if (!policy::PublishPolicy({.values = true})) {
            // Nothing reached the filter: the edit stays pending, Save stays offered.
            ReportSettingsNotSaved(dialog);
            EnableWindow(GetDlgItem(dialog, ids::kSave), TRUE);
            return;
        }
        g_hq.changesPending = false;
        CallPrivacyProfile(dialog, kPrivacyProfileMaskEntry);
    }
}

// The pick takes effect in the policy at once and the view is redrawn from it. Here Save is only
// ever enabled and the pending flag only ever set. Example: with savedSelection 0, picking 2
// enables Save and marks the edit pending, and picking 0 again leaves both as they are.
void ListChoiceChanged(HWND dialog) {
    const int s = ShownSelection(dialog);
    HWND save = GetDlgItem(dialog, ids::kSave);
    if (!IsWindowEnabled(save)) EnableWindow(save, s != g_hq.savedSelection);
    if (!g_hq.changesPending) g_hq.changesPending = s != g_hq.savedSelection;
    policy::SelectListForPeriod(dialog, s);
    ViewPeriod(dialog, ViewedPeriod());
}

// Handed to UpdateAllLists as its rebuild callback; its result is that of RebuildDatabases.
int RebuildAfterUpdate(dbbuild::NoneDatabases none) {
    return policy::RebuildDatabases(none);
}

// The bitmap button: the bitmap copied onto a gray ground at the item's top-left corner.
void DrawBitmapButton(const DRAWITEMSTRUCT& item) {
    // When the bitmap resource cannot be loaded, the button shows only the gray fill.
    const HBITMAP bitmap = LoadBitmapResource("VELDABMP");
    FillRect(item.hdc, item.rcItem, GetStockObject(GRAY_BRUSH));
    if (bitmap) DrawBitmap(item.hdc, item.rcItem.left, item.rcItem.top, bitmap);
}

void InitHeadquarters(HWND dialog) {
    RestoreDialogPosition(dialog);
    ConsoleState& console = Console();
    // timerBusy stays set for the whole set-up, so the main window's timer does not run meanwhile.
    // headquartersWindow is published at once, and g_hq starts afresh on each opening.
    console.timerBusy = true;
    console.headquartersWindow = dialog;
    g_hq = HeadquartersState{};

    const Period viewed = ViewedPeriod();
    CheckRadioButton(dialog, ids::kWorkTime, ids::kLeisureTime,
                     viewed == Period::kLeisure ? ids::kLeisureTime : ids::kWorkTime);
    ShowPeriodSettings(dialog, viewed);
    SetDlgItemText(dialog, ids::kStatusLine, resources::LoadStr(kStatusText));

    HWND list = GetDlgItem(dialog, ids::kListChoice);
    EnableWindow(list, TRUE);
    ShowWindow(list, SW_SHOW);
    SendMessage(list, CB_RESETCONTENT);
    // The combo box is filled before ShowListInfo sets its selection, which indexes these items.
    for (int text : resources::kListChoiceItems) ComboAddString(list, resources::LoadStr(text));

    g_hq.savedSelection = ModelListSelection(viewed);
    ShowListInfo(dialog, viewed);
    EnableWindow(GetDlgItem(dialog, ids::kSave), FALSE);
    g_hq.changesPending = false;
    // Shows the frame of the period in force and, if that differs from leisureNow, switches the
    // view to it.
    RefreshPeriod(dialog);
    console.timerBusy = false;
}

void HeadquartersCommand(HWND dialog, int id, int code) {
    // Web access and category buttons change nothing in the model yet: a click only enables Save
    // and marks the edit pending, and Save reads the buttons later.
    const bool categoryBox =
        id >= ids::kFirstCategory && id < ids::kFirstCategory + ids::kCategoryCount;
    if (id == ids::kWebFiltered || id == ids::kWebFull || id == ids::kWebNone || categoryBox) {
        if (code != BN_CLICKED) return;
        EnableWindow(GetDlgItem(dialog, ids::kSave), TRUE);
        g_hq.changesPending = true;
        return;
    }
    switch (id) {
        case ids::kListChoice:
            if (code == CBN_SELCHANGE) ListChoiceChanged(dialog);
            return;
        case ids::kSave:
            Save(dialog);
            return;
        case ids::kWorkTime:
            // Acts only on a click that checked the button of the period not being viewed;
            // clicking the already-checked button does nothing.
            if (ViewedPeriod() == Period::kLeisure &&
                IsDlgButtonChecked(dialog, ids::kWorkTime) == BST_CHECKED)
                SwitchPeriod(dialog, Period::kWork);
            return;
        case ids::kLeisureTime:
            if (ViewedPeriod() == Period::kWork &&
                IsDlgButtonChecked(dialog, ids::kLeisureTime) == BST_CHECKED)
                SwitchPeriod(dialog, Period::kLeisure);
            return;
        case ids::kUpdateLists:
            if (!AbandonCheck(dialog)) return;
            update::UpdateAllLists(dialog, update::UpdateStart::kByAdministrator,
                                   RebuildAfterUpdate);
            // After the update the list box, labels and date are drawn again from the stored
            // selection and catalogue.
            ShowListInfo(dialog, ViewedPeriod());
            return;
        case ids::kWebSites:
        case ids::kDomains: {
            if (!AbandonCheck(dialog)) return;
            const INT_PTR done =
                id == ids::kWebSites ? RunWebSitesDialog(dialog) : RunDomainDialog(dialog);
            if (done != 0) {
                ViewPeriod(dialog, ViewedPeriod());
                CheckRadioButton(
                    dialog, ids::kWorkTime, ids::kLeisureTime,
                    ViewedPeriod() == Period::kLeisure ? ids::kLeisureTime : ids::kWorkTime);
            }
            return;
        }
        case ids::kChangeHours:
            if (!AbandonCheck(dialog)) return;
            // Changed work hours are published, and RefreshPeriod reads the clock again, which may
            // switch the viewed period.
            if (RunWorkHoursDialog(dialog) != 0) {
                policy::PublishPolicy({.values = true});
                RefreshPeriod(dialog);
            }
            return;
        case ids::kGroups:
            if (AbandonCheck(dialog)) CallPrivacyProfile(dialog, kPrivacyProfileDialogEntry);
            return;
        case ids::kProxySetup:
            // The proxy dialog touches only its own settings, so it opens without AbandonCheck and
            // a pending edit survives it.
            RunProxyDialog(dialog);
            return;
        case ids::kBitmap:
            // The About box is owned by the main window, not by this dialog.
            RunAboutBox(Console().mainWindow);
            return;
        case ids::kHelp:
            WinHelp(dialog, kHelpFile, kHeadquartersHelpContext);
            return;
        case IDCANCEL:
            // A refused abandon keeps the dialog open. Otherwise headquartersWindow is cleared, so
            // the timer stops handing this window to RefreshPeriod.
            if (!AbandonCheck(dialog)) return;
            EndDialog(dialog, 0);
            Console().headquartersWindow = 0;
            return;
        default:
            return;
    }
}

INT_PTR HeadquartersProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitHeadquarters(dialog);
            // Returning TRUE lets the dialog manager set the default focus.
            return TRUE;
        case WM_COMMAND:
            HeadquartersCommand(dialog, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_CLOSE:
            // The close button stores the position; the dialog manager then sends Cancel,
            // which may still keep the dialog open.
            SaveDialogPosition(dialog);
            return FALSE;
        case WM_SYSCOLORCHANGE:
            InvalidateRect(dialog, nullptr, TRUE);
            return TRUE;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // Only the bitmap button is drawn here; any other owner-drawn item gets FALSE.
            if (!item || item->ctlId != static_cast<UINT>(ids::kBitmap)) return FALSE;
            DrawBitmapButton(*item);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

ui::INT_PTR RunHeadquartersDialog(ui::HWND owner) {
    // headquartersWindow is cleared again however the dialog ended. A -1 from a dialog that could
    // not be made is returned as 0, the same as a cancel.
    const INT_PTR result = RunDialogResource("SURF", owner, HeadquartersProc);
    Console().headquartersWindow = 0;
    return result < 0 ? 0 : result;
}

void RefreshPeriod(ui::HWND headquarters) {
    // Does nothing for a null handle or for one that is no longer a window.
    if (!headquarters || !IsWindow(headquarters)) return;
    const Period now = policy::IsLeisureTimeNow() ? Period::kLeisure : Period::kWork;
    // The frames follow the clock on every call, even while pending edits hold the switch back.
    ShowWindow(GetDlgItem(headquarters, ids::kLeisureFrame),
               now == Period::kLeisure ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(headquarters, ids::kWorkFrame), now == Period::kWork ? SW_SHOW : SW_HIDE);
    // Unsaved edits belong to the viewed period: the switch waits for their Save or abandon.
    if (now == ViewedPeriod() || g_hq.changesPending) return;
    Model().leisureNow = now == Period::kLeisure ? 1 : 0;
    ViewPeriod(headquarters, now);
    // The new period's selection is what an abandoned edit of it puts back, and its button
    // shows which period the dialog now edits.
    g_hq.savedSelection = ModelListSelection(now);
    CheckRadioButton(headquarters, ids::kWorkTime, ids::kLeisureTime,
                     now == Period::kLeisure ? ids::kLeisureTime : ids::kWorkTime);
}

void ShowListInfo(ui::HWND dialog, Period period) {
    // The selection comes from the stored setting, not the model, and also becomes the combo box's
    // current item.
    const int selection = ListSelection(period);
    const bool approved = selection == static_cast<int>(policy::kListApproved);
    SetDlgItemText(dialog, ids::kLastUpdatedLabel,
                   resources::LoadStr(approved ? kApprovedLastUpdated : kRestrictedLastUpdated));
    SetDlgItemText(dialog, ids::kUpdateLists,
                   resources::LoadStr(approved ? kApprovedUpdateLists : kRestrictedUpdateLists));
    // The catalogue date of the approved or restricted list file, shown as a 16-bit DOS date in
    // the short date format; 0 or less shows Unknown.
    const int date = settings::OpenCatalogueFile(
        approved ? settings::kFileVeldaYes : settings::kFileVeldaNot, settings::kModeDate);
    EnableWindow(GetDlgItem(dialog, ids::kUpdateLists), TRUE);
    EnableWindow(GetDlgItem(dialog, ids::kLastUpdatedLabel), TRUE);
    SendDlgItemMessage(dialog, ids::kListChoice, CB_SETCURSEL, static_cast<WPARAM>(selection));
    SetDlgItemText(dialog, ids::kListDate,
                   date > 0
                       ? FormatDosDate(static_cast<std::uint16_t>(date), DosDateStyle::kShortDate)
                       : std::string("Unknown"));
}

void ShowPeriodSettings(ui::HWND dialog, Period period) {
    const bool work = period == Period::kWork;
    const std::uint16_t web = work ? Model().workWeb : Model().leisureWeb;
    // Any web value other than none or full shows as filtered.
    CheckRadioButton(dialog, ids::kWebFiltered, ids::kWebNone,
                     web == policy::kWebNone   ? ids::kWebNone
                     : web == policy::kWebFull ? ids::kWebFull
                                               : ids::kWebFiltered);

    const std::string selection = ListSelectionText(period);
    // Selections above 1 are additional-only, and for them the category group is disabled and cut
    // off. A selection whose text starts with 1 or 3 counts as approved. So "3" is both; "1" shows
    // the approved group with every box checked and greyed; "0" shows the restricted group from
    // the mask.
    const bool additionalOnly = settings::DecimalValue(selection) > 1;
    EnableWindow(GetDlgItem(dialog, ids::kCategoryGroup), !additionalOnly);
    FitCategoryGroup(dialog, additionalOnly);

    const bool approved = !selection.empty() && (selection[0] == '1' || selection[0] == '3');
    const int title =
        approved ? (work ? resources::kApprovedWorkTitle : resources::kApprovedLeisureTitle)
                 : (work ? resources::kRestrictedWorkTitle : resources::kRestrictedLeisureTitle);
    SetDlgItemText(dialog, ids::kCategoryGroup, resources::LoadStr(title));
    const std::uint16_t mask = work ? Model().workMask : Model().leisureMask;
    for (int i = 0; i < ids::kCategoryCount; ++i) {
        const int box = ids::kFirstCategory + i;
        SetDlgItemText(dialog, box,
                       resources::LoadStr((approved ? resources::kApprovedCategoryNames
                                                    : resources::kRestrictedCategoryNames) +
                                          i));
        if (approved) {
            CheckDlgButton(dialog, box, BST_CHECKED);
            EnableWindow(GetDlgItem(dialog, box), FALSE);
            continue;
        }
        // Box i shows bit i of the period's mask: mask 0x0005 checks boxes 0 and 2.
        CheckDlgButton(dialog, box, (mask >> i) & 1u ? BST_CHECKED : BST_UNCHECKED);
        // Bits 13 and 14 are reserved on the restricted list.
        const bool reserved = i == 13 || i == 14;
        // On the restricted list a box is editable only when the group is shown and its bit is not
        // reserved.
        EnableWindow(GetDlgItem(dialog, box), !additionalOnly && !reserved);
    }
}

}  // namespace dialogs
