#include "dialogs/domain_filter.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "base/ascii.h"
#include "dialogs/two_list_editor.h"
#include "sitelists/site_list.h"
#include "ui/message_box.h"

namespace dialogs {
namespace {

constexpr std::size_t kDomainTableSize = sitelists::kDomainRecords * sitelists::kSlotSize;

const TwoListOptions kDomainOptions{
    .templateName = "DOMAIN",
    .helpContext = 128,
    .entryFieldLimit = sitelists::kMaxDomainPart,
    .capacity = ListCapacity::kSharedByBoth,
    .maxEntries = sitelists::kDomainRecords,
    .fullMessages = {3151, 3151},
    .repeatedEntry = RepeatedEntry::kIgnored,
    .addedEntryField = AddedEntryField::kKeepsText,
    .refusalInSave = RefusalInSave::kSaveGoesOn,
    .cancelResult = CancelResult::kSameAsSave,
    .writeFailure = WriteFailureMessage::kFileReadOnly,
    .imagePart = {.offset = sitelists::kDomainTable, .size = kDomainTableSize},
};

// Writes the parts of a list into the domain table from record `next` on, at most `room`.
void WriteParts(const TwoListEditor& editor, TwoList list, std::uint8_t kind, int room, int& next) {
    const int items = std::min(editor.Shown(list), room);
    for (int i = 0; i < items; ++i) {
        const std::string part = editor.ItemText(list, i);
        if (!part.empty() && sitelists::SetDomainRecord(next, kind, part)) ++next;
    }
}

// The domain table: records of kind 0 are the restricted parts, any other kind approved.
class DomainParts : public TwoListContent {
  public:
    void Open(TwoListEditor& editor) override {
        for (int i = 0; i < sitelists::kDomainRecords; ++i) {
            const std::string part = sitelists::DomainPart(i);
            if (part.empty()) break;
            editor.Load(sitelists::DomainKindAt(i) == sitelists::kDomainRestricted
                            ? TwoList::kRestricted
                            : TwoList::kApproved,
                        part, 0);
        }
    }

    bool MakeEntry(TwoListEditor&, TwoList, std::string& text, std::uint32_t&) override {
        text = base::ToLower(text);
        // The entry field holds no more than a record does; a longer text (put there other
        // than by typing) would not fit the record and is refused.
        if (text.size() > sitelists::kMaxDomainPart) {
            ui::MessageBeep(ui::MB_ICONEXCLAMATION);
            return false;
        }
        return true;
    }

    // The records from record 0 on, restricted parts first, the rest of the table zero.
    void Store(const TwoListEditor& editor) override {
        const std::span<std::uint8_t> table =
            sitelists::SiteListImage().subspan(sitelists::kDomainTable, kDomainTableSize);
        std::fill(table.begin(), table.end(), std::uint8_t{0});
        int next = 0;
        WriteParts(editor, TwoList::kRestricted, sitelists::kDomainRestricted,
                   sitelists::kDomainRecords, next);
        WriteParts(editor, TwoList::kApproved, sitelists::kDomainApproved,
                   sitelists::kDomainRecords - editor.Shown(TwoList::kRestricted), next);
    }
};

}  // namespace

ui::INT_PTR RunDomainDialog(ui::HWND owner) {
    DomainParts parts;
    TwoListEditor editor(kDomainOptions, parts);
    return editor.Run(owner);
}

}  // namespace dialogs
