/*
 * Implements the Groups dialog, the editor for one group, and the update of the groups that follow
 * Headquarters. GroupsDialog loads the stored groups and shows them by name. Each add, edit,
 * delete or move builds a changed copy of the list, and Commit validates and stores that copy
 * before it replaces groups_ and the list is redrawn. GroupEditor works on a copy of one group,
 * with its two period words unpacked into words_; its controls change words_ and the group's
 * members and users, and Ok packs the words back and validates before ending with kOk so the
 * caller can take Result(). Each dialog keeps its object's pointer in the window's user data from
 * WM_INITDIALOG on, and both run modally, so the object outlives its window.
 */
#include "groups/groups_dialog.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "groups/control_ids.h"
#include "groups/dialog_templates.h"
#include "groups/group_store.h"
#include "resources/string_table.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/help.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace groups {
namespace {

using dbread::ClientGroup;
using dbread::PeriodWord;

namespace gids = groups_ids;
namespace eids = editor_ids;

// Period picks both the slot in words_ and the control id base, so kPeriods lets every loop treat
// work and leisure alike.
enum class Period { kWork, kLeisure };
constexpr std::array<Period, 2> kPeriods = {Period::kWork, Period::kLeisure};

// Each period's controls sit at the same offsets from its base, so one offset names the same
// control in either period.
int Base(Period period) {
    return period == Period::kWork ? eids::kWorkBase : eids::kLeisureBase;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

enum class Icon { kStop, kExclamation, kQuestion };
// Returns the message box's answer, which the delete confirmation compares with IDYES; the icon is
// mapped from Icon and the caption comes from the string table.
int Say(ui::HWND owner, std::string_view text, Icon icon, ui::UINT buttons = ui::MB_OK) {
    const ui::UINT type = icon == Icon::kStop          ? ui::MB_ICONSTOP
                          : icon == Icon::kExclamation ? ui::MB_ICONEXCLAMATION
                                                       : ui::MB_ICONQUESTION;
    return ui::MessageBox(owner, text, resources::LoadStr(resources::kMessageCaptionString),
                          buttons | type);
}

PeriodWord Unpacked(std::uint32_t packed) {
    PeriodWord word;
    dbread::UnpackPolicyWord(packed, word);
    return word;
}

// Whether a list choice names the approved side (its boxes show the approved categories).
bool ApprovedSide(unsigned list) {
    return list == static_cast<unsigned>(dbread::ListChoice::kApproved) ||
           list == static_cast<unsigned>(dbread::ListChoice::kApprovalsOnly);
}
// Relies on the order of ListChoice: every choice numbered kRestrictionsOnly or higher counts as
// additional-only.
bool AdditionalOnly(unsigned list) {
    return list >= static_cast<unsigned>(dbread::ListChoice::kRestrictionsOnly);
}

// ---------------------------------------------------------------------------------------
// The group editor.

class GroupEditor {
  public:
    GroupEditor(ClientGroup group, const std::vector<ClientGroup>& groups, int index,
                ConsoleWords console)
        : group_(std::move(group)), groups_(groups), index_(index), console_(console) {
        // The group's own stored words are unpacked even when it follows Headquarters;
        // GroupsDialog has already set those words to the console's words.
        words_ = {Unpacked(group_.work), Unpacked(group_.leisure)};
    }

    // True when OK ended the editor; the group is then Result().
    bool Run(ui::HWND owner) {
        // Proc receives this pointer at WM_INITDIALOG; the call returns only when the dialog ends,
        // so the editor outlives its window. Cancel ends the dialog with kCancel, so only Ok()
        // gives true.
        return ui::DialogBoxIndirect(EditorTemplate(), owner, &GroupEditor::Proc,
                                     reinterpret_cast<ui::LPARAM>(this)) == eids::kOk;
    }
    const ClientGroup& Result() const { return group_; }

  private:
    enum class Field { kMembers, kUsers };

    static ui::INT_PTR Proc(ui::HWND dialog, ui::UINT message, ui::WPARAM wParam,
                            ui::LPARAM lParam) {
        // Until WM_INITDIALOG has stored the pointer, the user data is null and messages get
        // FALSE; after that, only WM_COMMAND is handled here.
        if (message == ui::WM_INITDIALOG) {
            auto* editor = reinterpret_cast<GroupEditor*>(lParam);
            ui::SetWindowLongPtr(dialog, ui::GWLP_USERDATA,
                                 reinterpret_cast<std::intptr_t>(editor));
            editor->Open(dialog);
            return ui::TRUE;
        }
        auto* editor =
            reinterpret_cast<GroupEditor*>(ui::GetWindowLongPtr(dialog, ui::GWLP_USERDATA));
        if (!editor || message != ui::WM_COMMAND) return ui::FALSE;
        editor->Command(ui::LOWORD(wParam), ui::HIWORD(wParam));
        return ui::TRUE;
    }

    // Index 0 is work and 1 is leisure, the order the constructor fills words_ in.
    PeriodWord& Word(Period period) { return words_[period == Period::kWork ? 0 : 1]; }
    ui::HWND Item(int id) const { return ui::GetDlgItem(dialog_, id); }
    ui::HWND FieldControl(Field field) const {
        return Item(field == Field::kMembers ? eids::kMembers : eids::kUsers);
    }

    void Open(ui::HWND dialog) {
        // dialog_ is set first because Item and FieldControl read it in every step below.
        dialog_ = dialog;
        ui::SetDlgItemText(dialog, eids::kName, group_.name);
        ui::SendDlgItemMessage(dialog, eids::kName, ui::EM_LIMITTEXT, dbread::kMaxGroupNameLength);
        for (const dbread::AddressRange& range : group_.addresses)
            ui::ComboAddString(FieldControl(Field::kMembers), dbread::MemberText(range));
        for (const std::string& user : group_.users)
            ui::ComboAddString(FieldControl(Field::kUsers), user);
        ui::CheckDlgButton(dialog, eids::kFollows,
                           group_.followsConsole ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        for (Period period : kPeriods) {
            const ui::HWND list = Item(Base(period) + eids::kListChoice);
            // The combo items are added in the string table's order, and ShowPeriod selects item
            // word.list, so item n has to stand for list choice n; PeriodCommand stores the
            // selected index back the same way.
            for (int text : resources::kListChoiceItems)
                ui::ComboAddString(list, resources::LoadStr(text));
            ShowPeriod(period);
        }
    }

    // Shows a period's word with Headquarters' rules: the approved side shows its names
    // all ticked and fixed, the additional-only choices leave the categories out, and the
    // restricted list never offers its two reserved categories.
    void ShowPeriod(Period period) {
        const int base = Base(period);
        const PeriodWord& word = Word(period);
        const int access = static_cast<int>(word.access);
        // Any access value other than full or none is shown as filtered.
        ui::CheckRadioButton(
            dialog_, base + eids::kFull, base + eids::kFiltered,
            access == static_cast<int>(dbread::WebAccess::kFull)   ? base + eids::kFull
            : access == static_cast<int>(dbread::WebAccess::kNone) ? base + eids::kNone
                                                                   : base + eids::kFiltered);
        ui::SendDlgItemMessage(dialog_, base + eids::kListChoice, ui::CB_SETCURSEL, word.list);
        const bool approved = ApprovedSide(word.list);
        const bool additionalOnly = AdditionalOnly(word.list);
        const bool work = period == Period::kWork;
        const int title =
            approved
                ? (work ? resources::kApprovedWorkTitle : resources::kApprovedLeisureTitle)
                : (work ? resources::kRestrictedWorkTitle : resources::kRestrictedLeisureTitle);
        ui::SetDlgItemText(dialog_, base + eids::kCategoryGroup, resources::LoadStr(title));
        ui::EnableWindow(Item(base + eids::kCategoryGroup), !additionalOnly);
        for (int i = 0; i < eids::kCategoryCount; ++i) {
            const int box = base + eids::kFirstCategory + i;
            ui::SetDlgItemText(dialog_, box,
                               resources::LoadStr((approved ? resources::kApprovedCategoryNames
                                                            : resources::kRestrictedCategoryNames) +
                                                  i));
            // On the approved side, and for additional-only choices, every box is disabled anyway,
            // so the reserved pair only matters on the restricted side.
            const bool reserved = i == 13 || i == 14;
            ui::CheckDlgButton(
                dialog_, box,
                approved || ((word.mask >> i) & 1u) ? ui::BST_CHECKED : ui::BST_UNCHECKED);
            ui::EnableWindow(Item(box), !approved && !additionalOnly && !reserved);
        }
    }

    // The administrator changed the policy: the group has its own words from now on.
    void OwnPolicy() {
        group_.followsConsole = false;
        ui::CheckDlgButton(dialog_, eids::kFollows, ui::BST_UNCHECKED);
    }

    // An id goes to the first period whose range of offsets, from its base up to the last category
    // box, holds it.
    void Command(int id, int code) {
        for (Period period : kPeriods) {
            const int offset = id - Base(period);
            if (offset < 0 || offset >= eids::kFirstCategory + eids::kCategoryCount) continue;
            PeriodCommand(period, offset, code);
            return;
        }
        switch (id) {
            case eids::kFollows:
                // Ticking Follows reloads both words from the console and redraws them; unticking
                // keeps the words as shown, and the group's own policy starts from them.
                if (code != ui::BN_CLICKED) return;
                group_.followsConsole =
                    ui::IsDlgButtonChecked(dialog_, eids::kFollows) == ui::BST_CHECKED;
                if (group_.followsConsole) {
                    words_ = {Unpacked(console_.work), Unpacked(console_.leisure)};
                    for (Period period : kPeriods) ShowPeriod(period);
                }
                return;
            case eids::kAddMember:
                Add(Field::kMembers);
                return;
            case eids::kAddUser:
                Add(Field::kUsers);
                return;
            case eids::kDeleteMember:
                Delete(Field::kMembers);
                return;
            case eids::kDeleteUser:
                Delete(Field::kUsers);
                return;
            // Any notification from a combo field records it as the one used last, for Enter.
            case eids::kMembers:
                typedIn_ = Field::kMembers;
                return;
            case eids::kUsers:
                typedIn_ = Field::kUsers;
                return;
            // The focused field wins over the one used last, and the record is cleared on each
            // Enter. With no field, or a field holding only blanks, Enter means OK.
            case eids::kEnter: {
                // Enter adds to the field that has the focus, or else was typed in last.
                const ui::HWND focus = ui::GetFocus();
                std::optional<Field> field = typedIn_;
                if (focus == FieldControl(Field::kMembers)) field = Field::kMembers;
                if (focus == FieldControl(Field::kUsers)) field = Field::kUsers;
                typedIn_.reset();
                if (field && !Trimmed(ui::GetWindowText(FieldControl(*field))).empty())
                    Add(*field);
                else
                    Ok();
                return;
            }
            case eids::kOk:
                Ok();
                return;
            case eids::kCancel:
                ui::EndDialog(dialog_, eids::kCancel);
                return;
            case eids::kHelp:
                ui::WinHelp(dialog_, kHelpFile, kGroupsHelpContext);
                return;
            default:
                return;
        }
    }

    void PeriodCommand(Period period, int offset, int code) {
        PeriodWord& word = Word(period);
        const int base = Base(period);
        if (offset == eids::kListChoice) {
            if (code != ui::CBN_SELCHANGE) return;
            const int chosen = ui::ComboSelection(Item(base + eids::kListChoice));
            // No selection (-1), or the choice already held, changes nothing, so reselecting the
            // same choice keeps the group following.
            if (chosen < 0 || static_cast<unsigned>(chosen) == word.list) return;
            word.list = static_cast<unsigned>(chosen);
            OwnPolicy();
            ShowPeriod(period);
            return;
        }
        if (code != ui::BN_CLICKED) return;
        if (offset >= eids::kFull && offset <= eids::kFiltered) {
            const dbread::WebAccess access = offset == eids::kFull   ? dbread::WebAccess::kFull
                                             : offset == eids::kNone ? dbread::WebAccess::kNone
                                                                     : dbread::WebAccess::kFiltered;
            // Only the button that became checked counts; clicking the access already held does
            // not drop following.
            if (ui::IsDlgButtonChecked(dialog_, base + offset) != ui::BST_CHECKED ||
                word.access == static_cast<unsigned>(access))
                return;
            word.access = static_cast<unsigned>(access);
            OwnPolicy();
            return;
        }
        if (offset >= eids::kFirstCategory) {
            // The box at kFirstCategory + 3, for example, sets or clears 0x0008 in the mask
            // according to its new check state.
            const int bit = offset - eids::kFirstCategory;
            const bool on = ui::IsDlgButtonChecked(dialog_, base + offset) == ui::BST_CHECKED;
            const auto flag = static_cast<std::uint16_t>(1u << bit);
            word.mask = static_cast<std::uint16_t>(on ? word.mask | flag : word.mask & ~flag);
            OwnPolicy();
        }
    }

    // The group's members and users as the dialog holds them, the name left for OK.
    ClientGroup Holding() const {
        // A new group's name stays empty until Ok reads the name box, so "-" stands in for it
        // while Add validates.
        ClientGroup group = group_;
        if (group.name.empty()) group.name = "-";  // checked on OK, not here
        return group;
    }

    // Adds the text of a field to its list; false, after saying why, when it is refused.
    // An empty field adds nothing and is no refusal.
    bool Add(Field field) {
        const ui::HWND control = FieldControl(field);
        const std::string typed = ui::GetWindowText(control);
        const std::string text(Trimmed(typed));
        if (text.empty()) return true;
        ClientGroup trial = Holding();
        std::string error;
        std::string shown = text;
        if (field == Field::kMembers) {
            dbread::AddressRange range;
            // The list shows the member as MemberText prints the parsed range, which may differ
            // from what was typed.
            if (!dbread::ParseAddressMember(text, range, error)) {
                Say(dialog_, "\"" + text + "\" is not a member address: " + error, Icon::kStop);
                return false;
            }
            trial.addresses.push_back(range);
            shown = dbread::MemberText(range);
        } else {
            trial.users.push_back(text);
        }
        // The trial holds the new entry; when it is refused, group_ is left as it was.
        if (!dbread::ValidateGroup(trial, error)) {
            Say(dialog_, "\"" + text + "\" cannot be added: " + error, Icon::kStop);
            return false;
        }
        // Only the members and users are taken from the trial; the name and words in group_ stay
        // untouched.
        group_.addresses = std::move(trial.addresses);
        group_.users = std::move(trial.users);
        // Both the vector and the combo list append at the end, so a list index matches a vector
        // index, which Delete relies on.
        ui::ComboAddString(control, shown);
        ui::SetWindowText(control, "");
        return true;
    }

    void Delete(Field field) {
        const ui::HWND control = FieldControl(field);
        const int selected = ui::ComboSelection(control);
        if (selected < 0) {
            Say(dialog_, "Select an entry in the list first.", Icon::kExclamation);
            return;
        }
        const auto at = static_cast<std::size_t>(selected);
        // The selected list index is used as the vector index; the list entry is deleted even when
        // the index lies past the vector's end.
        if (field == Field::kMembers && at < group_.addresses.size())
            group_.addresses.erase(group_.addresses.begin() + selected);
        else if (field == Field::kUsers && at < group_.users.size())
            group_.users.erase(group_.users.begin() + selected);
        ui::SendMessage(control, ui::CB_DELETESTRING, at);
        ui::SetWindowText(control, "");
    }

    void Ok() {
        // What is typed and not yet in its list is added first; a refusal keeps the editor.
        for (Field field : {Field::kMembers, Field::kUsers}) {
            const ui::HWND control = FieldControl(field);
            const std::string typed(Trimmed(ui::GetWindowText(control)));
            // Typed text that is already in the list is not added again; a refused Add returns and
            // keeps the editor open.
            if (!typed.empty() && ui::ComboFindStringExact(control, typed) < 0 && !Add(field))
                return;
        }
        // The name is read from its box only here, trimmed of spaces and tabs.
        group_.name = std::string(Trimmed(ui::GetDlgItemText(dialog_, eids::kName)));
        if (group_.followsConsole) {
            // A following group stores the console's words as they stand, not words_.
            group_.work = console_.work;
            group_.leisure = console_.leisure;
        } else {
            // What the boxes show is stored: the approved side has them all.
            for (Period period : kPeriods) {
                PeriodWord word = Word(period);
                // The approved side shows every box ticked, so every bit is stored to match.
                if (ApprovedSide(word.list)) word.mask = 0xFFFF;
                (period == Period::kWork ? group_.work : group_.leisure) =
                    dbread::PackPolicyWord(word);
            }
        }
        std::string error;
        // The whole set is checked with this group in its place, or appended when it is new
        // (index_ -1), as Commit will store it.
        std::vector<ClientGroup> all = groups_;
        if (index_ < 0)
            all.push_back(group_);
        else
            all[static_cast<std::size_t>(index_)] = group_;
        if (!dbread::ValidateGroup(group_, error) || !dbread::ValidateGroups(all, error)) {
            Say(dialog_, "The group cannot be stored: " + error, Icon::kStop);
            return;
        }
        ui::EndDialog(dialog_, eids::kOk);
    }

    ClientGroup group_;
    // Refers to the caller's groups, which must outlive the editor.
    const std::vector<ClientGroup>& groups_;
    int index_;  // in groups_; -1 for a new group
    ConsoleWords console_;
    std::array<PeriodWord, 2> words_{};  // work, leisure
    std::optional<Field> typedIn_;       // the entry field that spoke last
    ui::HWND dialog_ = 0;
};

// ---------------------------------------------------------------------------------------
// The Groups dialog.

class GroupsDialog {
  public:
    // Following groups get the console's words in memory only; the store sees them at the next
    // Commit.
    explicit GroupsDialog(ConsoleWords console) : console_(console), groups_(LoadGroups()) {
        // Groups that follow Headquarters take its policy as it stands now.
        for (ClientGroup& group : groups_)
            if (group.followsConsole) {
                group.work = console.work;
                group.leisure = console.leisure;
            }
    }

    void Run(ui::HWND owner) {
        ui::DialogBoxIndirect(GroupsTemplate(), owner, &GroupsDialog::Proc,
                              reinterpret_cast<ui::LPARAM>(this));
    }

  private:
    static ui::INT_PTR Proc(ui::HWND dialog, ui::UINT message, ui::WPARAM wParam,
                            ui::LPARAM lParam) {
        if (message == ui::WM_INITDIALOG) {
            auto* self = reinterpret_cast<GroupsDialog*>(lParam);
            ui::SetWindowLongPtr(dialog, ui::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(self));
            self->dialog_ = dialog;
            // The first group is selected, or nothing when there are none.
            self->Show(self->groups_.empty() ? -1 : 0);
            return ui::TRUE;
        }
        auto* self =
            reinterpret_cast<GroupsDialog*>(ui::GetWindowLongPtr(dialog, ui::GWLP_USERDATA));
        if (!self || message != ui::WM_COMMAND) return ui::FALSE;
        self->Command(ui::LOWORD(wParam), ui::HIWORD(wParam));
        return ui::TRUE;
    }

    ui::HWND List() const { return ui::GetDlgItem(dialog_, gids::kList); }

    // The list is rebuilt from groups_, so a list index is always the group's index in groups_.
    void Show(int selected) {
        const ui::HWND list = List();
        ui::SendMessage(list, ui::CB_RESETCONTENT);
        for (const ClientGroup& group : groups_) ui::ComboAddString(list, group.name);
        ui::SendMessage(list, ui::CB_SETCURSEL, static_cast<ui::WPARAM>(selected));
    }

    // The selected group's index, or -1 after asking for a selection.
    int Selected() const {
        const int selected = ui::ComboSelection(List());
        if (selected >= 0 && static_cast<std::size_t>(selected) < groups_.size()) return selected;
        Say(dialog_, "Select a group in the list first.", Icon::kExclamation);
        return -1;
    }

    // Stores `next` and shows it with `selected` chosen; the groups stay as they were when
    // it cannot be stored.
    void Commit(std::vector<ClientGroup> next, int selected) {
        std::string error;
        // groups_ is replaced only after both the check and the store succeed, so the list never
        // shows a set the store refused.
        if (!dbread::ValidateGroups(next, error)) {
            Say(dialog_, "The groups cannot be stored: " + error, Icon::kStop);
            return;
        }
        if (!StoreGroups(next, error)) {
            Say(dialog_, "The groups could not be stored: " + error, Icon::kStop);
            return;
        }
        groups_ = std::move(next);
        Show(selected);
    }

    void Command(int id, int code) {
        switch (id) {
            case gids::kList:
                if (code == ui::CBN_DBLCLK) Edit();
                return;
            case gids::kAdd: {
                if (groups_.size() >= dbread::kMaxGroups) {
                    Say(dialog_,
                        "There are " + std::to_string(dbread::kMaxGroups) + " groups already.",
                        Icon::kExclamation);
                    return;
                }
                ClientGroup group;
                // A new group starts out following Headquarters, with the console's words.
                group.followsConsole = true;
                group.work = console_.work;
                group.leisure = console_.leisure;
                GroupEditor editor(std::move(group), groups_, -1, console_);
                if (!editor.Run(dialog_)) return;
                std::vector<ClientGroup> next = groups_;
                next.push_back(editor.Result());
                // The old size is the appended group's index: with 3 groups, the new one is at
                // index 3.
                Commit(std::move(next), static_cast<int>(groups_.size()));
                return;
            }
            case gids::kEdit:
                Edit();
                return;
            case gids::kDelete: {
                const int at = Selected();
                if (at < 0) return;
                const std::string& name = groups_[static_cast<std::size_t>(at)].name;
                if (Say(dialog_, "Delete the group \"" + name + "\"?", Icon::kQuestion,
                        ui::MB_YESNO) != ui::IDYES)
                    return;
                std::vector<ClientGroup> next = groups_;
                next.erase(next.begin() + at);
                // Deleting index 2 of 3 selects index 1 of the 2 left; deleting the only group
                // gives -1.
                const int selected = std::min(at, static_cast<int>(next.size()) - 1);
                Commit(std::move(next), selected);
                return;
            }
            case gids::kMoveUp:
            case gids::kMoveDown: {
                const int at = Selected();
                if (at < 0) return;
                // Moving the first group up, or the last one down, gives an index out of range and
                // nothing happens.
                const int to = id == gids::kMoveUp ? at - 1 : at + 1;
                if (to < 0 || static_cast<std::size_t>(to) >= groups_.size()) return;
                std::vector<ClientGroup> next = groups_;
                std::swap(next[static_cast<std::size_t>(at)], next[static_cast<std::size_t>(to)]);
                // The selection follows the moved group to its new place.
                Commit(std::move(next), to);
                return;
            }
            case gids::kHelp:
                ui::WinHelp(dialog_, kHelpFile, kGroupsHelpContext);
                return;
            case gids::kClose:
                ui::EndDialog(dialog_, 0);
                return;
            default:
                return;
        }
    }

    void Edit() {
        const int at = Selected();
        if (at < 0) return;
        // The editor gets a copy of the group, and its result replaces the group at the same
        // index.
        GroupEditor editor(groups_[static_cast<std::size_t>(at)], groups_, at, console_);
        if (!editor.Run(dialog_)) return;
        std::vector<ClientGroup> next = groups_;
        next[static_cast<std::size_t>(at)] = editor.Result();
        Commit(std::move(next), at);
    }

    ConsoleWords console_;
    std::vector<ClientGroup> groups_;
    ui::HWND dialog_ = 0;
};

}  // namespace

void RunGroupsDialog(ui::HWND owner, ConsoleWords console) {
    GroupsDialog dialog(console);
    dialog.Run(owner);
}

bool UpdateFollowingGroups(ConsoleWords console) {
    PeriodWord word;
    // Both words must unpack before anything is loaded; the unpacked word itself is not used.
    if (!dbread::UnpackPolicyWord(console.work, word) ||
        !dbread::UnpackPolicyWord(console.leisure, word))
        return false;
    std::vector<ClientGroup> groups = LoadGroups();
    for (ClientGroup& group : groups)
        if (group.followsConsole) {
            group.work = console.work;
            group.leisure = console.leisure;
        }
    std::string error;
    // Every group is stored again, including those that do not follow Headquarters, which keep
    // their values.
    return StoreGroups(groups, error);
}

}  // namespace groups
