// The two-list editor behind the web sites dialog "WWW3" and the domain filter dialog
// "DOMAIN": a restricted and an approved list, each an entry field over its sorted list
// (resources::two_list_ids). Enter in a field adds its text to that list, Delete takes the
// highlighted item, Help opens the dialog's page, Save adds what is still typed and stores
// both lists in the site-list image, USER.LST and the databases.
//
// What the lists hold (sites, domain parts) and what else a dialog edits come from its
// TwoListContent; where the two dialogs' common steps differ, TwoListOptions says how.
//
// The site-list image is shared with the main window's timer, whose list update rebuilds the
// databases from it. It only ever holds saved lists: the editor changes it inside Save
// alone, keeps the timer off while it holds lists not yet in USER.LST, and puts its own part
// of the image back when USER.LST cannot be written. A failed rebuild after USER.LST was
// written leaves the image as written, which is what USER.LST holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/types.h"

namespace dialogs {

enum class TwoList { kRestricted, kApproved };

// How many entries the lists may hold: `maxEntries` each, or `maxEntries` together.
enum class ListCapacity { kEachList, kSharedByBoth };
// An entry that its own list holds already: refused with that list's message, or passed
// over without a word.
enum class RepeatedEntry { kRefusedWithMessage, kIgnored };
// The entry field once its text was added.
enum class AddedEntryField { kCleared, kKeepsText };
// Save first adds what is typed in both fields: whether a refused text stops the Save.
enum class RefusalInSave { kStopsSave, kSaveGoesOn };
// What Cancel ends the dialog with: 0 (nothing saved), or 1 as a successful Save does, so
// that the owner shows the settings again either way.
enum class CancelResult { kNothingSaved, kSameAsSave };
// What is said when USER.LST cannot be written.
enum class WriteFailureMessage { kRebuildFailed, kFileReadOnly };
// The icon of a message box (all have the title "Veldana Message").
enum class MessageIcon { kExclamation, kNone };

// The part of the site-list image that a dialog's lists are stored in.
struct ImagePart {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct TwoListOptions {
    std::string_view templateName;
    ui::UINT helpContext = 0;
    std::size_t entryFieldLimit = 0;  // characters an entry field takes
    ListCapacity capacity = ListCapacity::kEachList;
    int maxEntries = 0;
    std::array<int, 2> fullMessages{};  // string ids, restricted list first
    RepeatedEntry repeatedEntry = RepeatedEntry::kRefusedWithMessage;
    AddedEntryField addedEntryField = AddedEntryField::kCleared;
    RefusalInSave refusalInSave = RefusalInSave::kStopsSave;
    CancelResult cancelResult = CancelResult::kNothingSaved;
    WriteFailureMessage writeFailure = WriteFailureMessage::kRebuildFailed;
    ImagePart imagePart;
};

class TwoListEditor;

// What a dialog's lists hold and what else the dialog edits. The editor calls these in the
// order they are declared; a Save that stops on the way leaves the later ones out.
class TwoListContent {
  public:
    virtual ~TwoListContent() = default;
    // Opening, USER.LST just read into the image: fills the lists (TwoListEditor::Load)
    // and the dialog's other controls. The image is not to be changed here.
    virtual void Open(TwoListEditor& editor) = 0;
    // Turns a typed text that neither list holds into the entry `list` keeps, with the
    // entry's item data; false, after saying why, when it cannot be added. Another spelling
    // of a present entry is refused with TwoListEditor::Present.
    virtual bool MakeEntry(TwoListEditor& editor, TwoList list, std::string& text,
                           std::uint32_t& data) = 0;
    // Save, with both lists complete: false, after saying why, stops it with nothing stored.
    virtual bool BeforeStore(TwoListEditor&) { return true; }
    // Writes both lists into the dialog's part of the image.
    virtual void Store(const TwoListEditor& editor) = 0;
    // The image holds the lists; USER.LST is written next.
    virtual void BeforeWrite(TwoListEditor&) {}
    // USER.LST is written; the databases are rebuilt next.
    virtual void AfterWrite(TwoListEditor&) {}
    // The databases are rebuilt; the dialog ends next, with 1.
    virtual void AfterRebuild(TwoListEditor&) {}
    // Cancel or the close command; the dialog ends next.
    virtual void Cancelled(TwoListEditor&) {}
};

class TwoListEditor {
  public:
    TwoListEditor(const TwoListOptions& options, TwoListContent& content)
        : options_(options), content_(content) {}
    TwoListEditor(const TwoListEditor&) = delete;
    TwoListEditor& operator=(const TwoListEditor&) = delete;

    // Runs the dialog modally with `owner`: 1 after a successful Save, Cancel's result
    // after Cancel.
    ui::INT_PTR Run(ui::HWND owner);

    ui::HWND Dialog() const { return dialog_; }
    // Adds a stored entry to a list while the dialog opens.
    void Load(TwoList list, std::string_view text, std::uint32_t data);
    // The entries of a list as counted (the loaded ones, then one for each Add and Delete)
    // and as shown, and the shown ones in list order.
    int Counted(TwoList list) const;
    int Shown(TwoList list) const;
    std::string ItemText(TwoList list, int index) const;
    std::uint32_t ItemData(TwoList list, int index) const;
    // True, after that list's message, when a list holds `text` (letter case ignored);
    // the other list is looked at first.
    bool Present(TwoList adding, std::string_view text) const;
    void Message(int textId, MessageIcon icon = MessageIcon::kExclamation) const;

  private:
    enum class AddResult { kAdded, kNothing, kRefused };
    enum class Current { kNone, kRestricted, kApproved };

    static ui::INT_PTR Proc(ui::HWND dialog, ui::UINT message, ui::WPARAM wParam,
                            ui::LPARAM lParam);
    void Opening(ui::HWND dialog);
    void Command(int id);
    AddResult Add();
    void Delete();
    void Save();
    // Stores the lists in the image and writes USER.LST: false, with the image as it was,
    // when USER.LST cannot be written.
    bool StoreAndWrite();
    void Cancel();
    void WriteFailed() const;
    bool Full(TwoList list) const;
    ui::HWND ListControl(TwoList list) const;
    int& Count(TwoList list) { return counts_[static_cast<std::size_t>(list)]; }

    const TwoListOptions& options_;
    TwoListContent& content_;
    ui::HWND dialog_ = 0;
    Current current_ = Current::kNone;  // the list whose control spoke last
    std::array<int, 2> counts_{};       // restricted, approved
    bool saving_ = false;               // Save runs (it dispatches messages on the way)
};

}  // namespace dialogs
