/*
 * Runs a modal dialog that edits two combo-box lists, restricted and approved, with the behaviour
 * picked by options_ and the list content supplied through content_'s hooks. Run passes the editor
 * through the init message; Proc keeps it in the window's user data and sends every command to
 * Command. Opening loads the site list and has content_ fill both combos through Load, which keeps
 * counts_ in step; Add and Delete change a combo and its count, and current_ records which list
 * the user last touched. Save adds typed text, lets content_ store into the site-list image,
 * writes it (putting the image back if that fails), rebuilds the databases and ends with 1.
 */
#include "dialogs/two_list_editor.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dialogs/console.h"
#include "policy/database_rebuild.h"
#include "resources/control_ids.h"
#include "resources/string_table.h"
#include "settings/file_catalogue.h"
#include "sitelists/site_list.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/help.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace dialogs {
namespace {

namespace ids = resources::two_list_ids;

constexpr std::size_t kTypedText = 64;  // what Add takes from an entry field

constexpr int kHighlightFirstString = 3041;
constexpr int kRebuildFailedString = 3161;
constexpr int kFileReadOnlyString = 5619;
// "This entry was already added to the ... list", naming the list that holds it.
constexpr std::array<int, 2> kAlreadyInString = {3124, 3123};  // restricted, approved

std::size_t Index(TwoList list) {
    return static_cast<std::size_t>(list);
}
TwoList Other(TwoList list) {
    return list == TwoList::kRestricted ? TwoList::kApproved : TwoList::kRestricted;
}

// Keeps the main window's timer, and the database rebuild of its list update, from
// running while it lives.
class TimerHold {
  public:
    // Remembers the flag it found and restores it, so the nested holds in Opening and
    // StoreAndWrite do not release an outer hold early.
    TimerHold() : before_(Console().timerBusy) { Console().timerBusy = true; }
    ~TimerHold() { Console().timerBusy = before_; }
    TimerHold(const TimerHold&) = delete;
    TimerHold& operator=(const TimerHold&) = delete;

  private:
    bool before_;
};

}  // namespace

// Any result but 1, including a failure to make the dialog, is reported as 0; dialog_ is cleared
// because the window is gone.
ui::INT_PTR TwoListEditor::Run(ui::HWND owner) {
    const ui::INT_PTR result = RunDialogResource(options_.templateName, owner, &TwoListEditor::Proc,
                                                 reinterpret_cast<ui::LPARAM>(this));
    dialog_ = 0;
    return result == 1 ? 1 : 0;
}

ui::INT_PTR TwoListEditor::Proc(ui::HWND dialog, ui::UINT message, ui::WPARAM wParam,
                                ui::LPARAM lParam) {
    // The pointer is stored before Opening runs, so messages during and after it reach the editor;
    // messages before init find none and return 0.
    if (message == ui::WM_INITDIALOG) {
        auto* editor = reinterpret_cast<TwoListEditor*>(lParam);
        ui::SetWindowLongPtr(dialog, ui::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(editor));
        editor->Opening(dialog);
        return 1;
    }
    auto* editor =
        reinterpret_cast<TwoListEditor*>(ui::GetWindowLongPtr(dialog, ui::GWLP_USERDATA));
    if (!editor || message != ui::WM_COMMAND) return 0;
    editor->Command(ui::LOWORD(wParam));
    return 1;
}

// State is reset on each run, so one editor object can run the dialog again.
void TwoListEditor::Opening(ui::HWND dialog) {
    dialog_ = dialog;
    current_ = Current::kNone;
    counts_ = {};
    saving_ = false;
    TimerHold hold;
    sitelists::LoadSiteList();
    content_.Open(*this);
    for (TwoList list : {TwoList::kRestricted, TwoList::kApproved})
        ui::SendMessage(ListControl(list), ui::CB_LIMITTEXT, options_.entryFieldLimit);
}

// Touching a list records it as current even during Save, because these cases return before the
// saving_ check.
void TwoListEditor::Command(int id) {
    switch (id) {
        case ids::kRestrictedList:
            current_ = Current::kRestricted;
            return;
        case ids::kApprovedList:
            current_ = Current::kApproved;
            return;
    }
    // Save dispatches messages while it resolves and builds: nothing else runs meanwhile.
    if (saving_) return;
    switch (id) {
        case ids::kAdd:
            Add();
            return;
        case ids::kDelete:
            Delete();
            return;
        case ids::kHelp:
            current_ = Current::kNone;
            ui::WinHelp(dialog_, kHelpFile, options_.helpContext);
            return;
        case ids::kSave:
            // Save can dispatch messages, and saving_ makes clicks arriving meanwhile do nothing.
            saving_ = true;
            Save();
            saving_ = false;
            return;
        case ids::kCancel:
        case ui::IDCANCEL:  // Escape and the close command
            Cancel();
            return;
    }
}

// The count rises even when the combo refuses the string, so counts_ can exceed Shown().
void TwoListEditor::Load(TwoList list, std::string_view text, std::uint32_t data) {
    const ui::HWND control = ListControl(list);
    const int at = ui::ComboAddString(control, text);
    if (at >= 0) ui::SendMessage(control, ui::CB_SETITEMDATA, static_cast<ui::WPARAM>(at), data);
    ++Count(list);
}

int TwoListEditor::Counted(TwoList list) const {
    return counts_[Index(list)];
}
int TwoListEditor::Shown(TwoList list) const {
    return ui::ComboCount(ListControl(list));
}
std::string TwoListEditor::ItemText(TwoList list, int index) const {
    return ui::ComboItemText(ListControl(list), index);
}
std::uint32_t TwoListEditor::ItemData(TwoList list, int index) const {
    return static_cast<std::uint32_t>(
        ui::SendMessage(ListControl(list), ui::CB_GETITEMDATA, static_cast<ui::WPARAM>(index)));
}

// The other list is checked first: a match there always shows the message naming that list and
// refuses. A match in the same list refuses too, with the message only for kRefusedWithMessage.
bool TwoListEditor::Present(TwoList adding, std::string_view text) const {
    for (TwoList list : {Other(adding), adding}) {
        if (ui::ComboFindStringExact(ListControl(list), text) < 0) continue;
        if (list != adding || options_.repeatedEntry == RepeatedEntry::kRefusedWithMessage)
            Message(kAlreadyInString[Index(list)]);
        return true;
    }
    return false;
}

void TwoListEditor::Message(int textId, MessageIcon icon) const {
    ui::MessageBox(dialog_, resources::LoadStr(textId),
                   resources::LoadStr(resources::kMessageCaptionString),
                   ui::MB_OK | (icon == MessageIcon::kExclamation ? ui::MB_ICONEXCLAMATION : 0u));
}

ui::HWND TwoListEditor::ListControl(TwoList list) const {
    return ui::GetDlgItem(dialog_,
                          list == TwoList::kRestricted ? ids::kRestrictedList : ids::kApprovedList);
}

// kEachList gives each list maxEntries; otherwise both share it. Example: maxEntries 100 with 60
// in the other list leaves room 40, so a list holding 40 is full (41 > 40).
bool TwoListEditor::Full(TwoList list) const {
    const int room = options_.capacity == ListCapacity::kEachList
                         ? options_.maxEntries
                         : options_.maxEntries - Counted(Other(list));
    return Counted(list) + 1 > room;
}

// Adds the text of the current list's entry field to that list. The current list is none
// afterwards, whatever the outcome.
TwoListEditor::AddResult TwoListEditor::Add() {
    const Current current = current_;
    struct Reset {
        Current& current;
        ~Reset() { current = Current::kNone; }
    } reset{current_};
    if (current == Current::kNone) return AddResult::kNothing;
    const TwoList list =
        current == Current::kRestricted ? TwoList::kRestricted : TwoList::kApproved;
    const ui::HWND control = ListControl(list);

    std::string text = ui::GetWindowText(control).substr(0, kTypedText);
    if (text.empty()) return AddResult::kNothing;
    if (options_.repeatedEntry == RepeatedEntry::kIgnored &&
        ui::ComboFindStringExact(control, text) >= 0)
        return AddResult::kNothing;
    if (Full(list)) {
        Message(options_.fullMessages[Index(list)]);
        return AddResult::kRefused;
    }
    if (Present(list, text)) return AddResult::kRefused;
    std::uint32_t data = 0;
    if (!content_.MakeEntry(*this, list, text, data)) return AddResult::kRefused;

    Load(list, text, data);
    if (options_.addedEntryField == AddedEntryField::kCleared) ui::SetWindowText(control, "");
    return AddResult::kAdded;
}

// With no current list it beeps and asks for a selection first; with a list but no selected item
// it does nothing. current_ is cleared either way.
void TwoListEditor::Delete() {
    const Current current = current_;
    current_ = Current::kNone;
    if (current == Current::kNone) {
        ui::MessageBeep(ui::MB_OK);
        Message(kHighlightFirstString);
        return;
    }
    const TwoList list =
        current == Current::kRestricted ? TwoList::kRestricted : TwoList::kApproved;
    const ui::HWND control = ListControl(list);
    const int selected = ui::ComboSelection(control);
    if (selected < 0) return;
    ui::SendMessage(control, ui::CB_DELETESTRING, static_cast<ui::WPARAM>(selected));
    --Count(list);
    ui::SetWindowText(control, "");
}

// A field that is empty yields kNothing and does not stop Save; a refusal stops it only under
// kStopsSave. If the rebuild fails, the list file is already written and the dialog stays open.
void TwoListEditor::Save() {
    // Text typed but not entered is added first.
    for (Current list : {Current::kRestricted, Current::kApproved}) {
        current_ = list;
        if (Add() == AddResult::kRefused && options_.refusalInSave == RefusalInSave::kStopsSave)
            return;
    }
    if (!content_.BeforeStore(*this)) return;

    if (!StoreAndWrite()) {
        WriteFailed();
        return;
    }
    content_.AfterWrite(*this);
    if (!policy::RebuildDatabases(dbbuild::NoneDatabases::kBuilt)) {
        Message(kRebuildFailedString);
        return;
    }
    content_.AfterRebuild(*this);
    ui::EndDialog(dialog_, 1);
}

// The bytes of this editor's part of the image are copied before content_ stores into it and
// copied back if the write fails, so the image again matches the file.
bool TwoListEditor::StoreAndWrite() {
    // Until USER.LST holds them, the image holds lists that are not saved: no rebuild may
    // read them, and a failed write takes them out again.
    TimerHold hold;
    const auto part = [this] {
        return sitelists::SiteListImage().subspan(options_.imagePart.offset,
                                                  options_.imagePart.size);
    };
    const std::vector<std::uint8_t> saved(part().begin(), part().end());
    content_.Store(*this);
    content_.BeforeWrite(*this);
    if (sitelists::SaveSiteList()) return true;
    std::ranges::copy(saved, part().begin());
    return false;
}

// Either the rebuild-failed message or the read-only message naming the user-list file, as the
// options choose.
void TwoListEditor::WriteFailed() const {
    if (options_.writeFailure == WriteFailureMessage::kRebuildFailed) {
        Message(kRebuildFailedString);
        return;
    }
    ui::MessageBox(dialog_,
                   resources::FormatText(resources::LoadStr(kFileReadOnlyString),
                                         settings::CatalogueFilePath(settings::kFileUserList)),
                   resources::LoadStr(resources::kMessageCaptionString),
                   ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

// content_ hears of the cancel before the dialog closes; kSameAsSave makes Run return 1 as after a
// save.
void TwoListEditor::Cancel() {
    content_.Cancelled(*this);
    ui::EndDialog(dialog_, options_.cancelResult == CancelResult::kSameAsSave ? 1 : 0);
}

}  // namespace dialogs
