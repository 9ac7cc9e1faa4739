#include "dialogs/web_sites.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "dialogs/two_list_editor.h"
#include "platform/files.h"
#include "policy/policy.h"
#include "resolve/resolvers.h"
#include "resolve/socket_library.h"
#include "resources/control_ids.h"
#include "resources/string_table.h"
#include "settings/file_catalogue.h"
#include "settings/settings_store.h"
#include "sitelists/site_entries.h"
#include "sitelists/site_list.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/message_box.h"

namespace dialogs {
namespace {

using sitelists::SiteList;
namespace ids = resources::web_sites_ids;

constexpr std::size_t kMaxEntryText = 63;  // a name slot's text
constexpr std::size_t kMaxRedirectText = 63;
constexpr std::string_view kDefaultScheme = "http://";

constexpr int kCannotResolveString = 3044;
constexpr int kNoBlockPageString = 3159;

const TwoListOptions kWebSitesOptions{
    .templateName = "WWW3",
    .helpContext = 105,
    .entryFieldLimit = kMaxEntryText,
    .capacity = ListCapacity::kEachList,
    .maxEntries = 512,
    .fullMessages = {3042, 3043},
    .repeatedEntry = RepeatedEntry::kRefusedWithMessage,
    .addedEntryField = AddedEntryField::kCleared,
    .refusalInSave = RefusalInSave::kStopsSave,
    .cancelResult = CancelResult::kNothingSaved,
    .writeFailure = WriteFailureMessage::kRebuildFailed,
    // Both site lists, names and address words of both blocks: all before the domain table.
    .imagePart = {.offset = 0, .size = sitelists::kDomainTable},
};

SiteList StoreOf(TwoList list) {
    return list == TwoList::kRestricted ? SiteList::kRestricted : SiteList::kApproved;
}

// The full path of an existing file named by `text`, when it fits a name slot.
bool FileEntry(std::string& text) {
    std::string path = text;
    if (!settings::ResolveFilePath(path)) return false;
    if (path.size() <= kMaxEntryText) text = base::ToLower(path);
    // A longer path cannot be stored: the name as given still finds the file.
    return true;
}

// Writes a list into its four regions of the image, in the list's (sorted) order.
void StoreList(const TwoListEditor& editor, TwoList list) {
    const SiteList store = StoreOf(list);
    std::span<std::uint8_t> image = sitelists::SiteListImage();
    for (int block = 0; block < 2; ++block) {
        const int first = block * sitelists::kSlotsPerBlock;
        std::fill_n(
            image.begin() + static_cast<std::ptrdiff_t>(sitelists::SiteNameOffset(store, first)),
            sitelists::kSlotsPerBlock * sitelists::kSlotSize, 0);
        std::fill_n(
            image.begin() + static_cast<std::ptrdiff_t>(sitelists::SiteAddressOffset(store, first)),
            sitelists::kSlotsPerBlock * 4, 0);
    }
    const int count =
        std::min({editor.Counted(list), editor.Shown(list), sitelists::kEntriesPerList});
    for (int i = 0; i < count; ++i) {
        std::string text = editor.ItemText(list, i);
        if (std::string path = text; !settings::ResolveFilePath(path)) sitelists::StripScheme(text);
        sitelists::SetSiteName(store, i, text);
        sitelists::SetSiteAddress(store, i, editor.ItemData(list, i));
    }
}

// The block page as typed, with "http://" in front when it names no scheme; empty when
// it is too short to be one or too long for the page.
std::string BlockPage(ui::HWND dialog) {
    std::string page = ui::GetDlgItemText(dialog, ids::kBlockPage).substr(0, kMaxRedirectText);
    if (page.find("://") == std::string::npos) page = std::string(kDefaultScheme) + page;
    if (page.size() <= kDefaultScheme.size() || page.size() > kMaxRedirectText) return {};
    return page;
}

bool Checked(ui::HWND dialog, int id) {
    return ui::IsDlgButtonChecked(dialog, id) == ui::BST_CHECKED;
}

// The site lists, each entry with the address it resolved to (0 for a file), the block
// page, the logging flag, and the resolving of every site on Save.
class WebSites : public TwoListContent {
  public:
    void Open(TwoListEditor& editor) override {
        const ui::HWND dialog = editor.Dialog();
        const policy::FilterPolicy& model = policy::Policy().policy;
        ui::CheckDlgButton(dialog, ids::kLogSites,
                           model.logSites ? ui::BST_CHECKED : ui::BST_UNCHECKED);
        ui::SendDlgItemMessage(dialog, ids::kBlockPage, ui::EM_LIMITTEXT, kMaxRedirectText);
        ui::SetDlgItemText(dialog, ids::kBlockPage, model.redirectPage);
        // Each list from block 1 and then block 2. A file entry shows as its full path;
        // the image keeps the name it has until a Save stores the lists.
        platform::FileSearchSnapshot directories;
        for (TwoList list : {TwoList::kRestricted, TwoList::kApproved}) {
            for (int block = 0; block < 2; ++block) {
                for (int slot = 0; slot < sitelists::kSlotsPerBlock; ++slot) {
                    const int entry = block * sitelists::kSlotsPerBlock + slot;
                    std::string text = sitelists::SiteName(StoreOf(list), entry);
                    if (text.empty()) break;
                    if (!FileEntry(text)) sitelists::StripScheme(text);
                    editor.Load(list, text, sitelists::SiteAddress(StoreOf(list), entry));
                }
            }
        }
    }

    bool MakeEntry(TwoListEditor& editor, TwoList list, std::string& text,
                   std::uint32_t& address) override {
        if (FileEntry(text)) return !editor.Present(list, text);
        sitelists::StripScheme(text);
        text = base::ToLower(std::string_view(text).substr(0, kMaxEntryText));
        // Another spelling of an entry that is there already.
        if (editor.Present(list, text)) return false;
        if (!resolve::ResolveEntry(text, address)) {
            editor.Message(kCannotResolveString, MessageIcon::kNone);
            return false;
        }
        return true;
    }

    bool BeforeStore(TwoListEditor& editor) override {
        const ui::HWND dialog = editor.Dialog();
        const std::string page = BlockPage(dialog);
        if (page.empty()) {
            editor.Message(kNoBlockPageString, MessageIcon::kNone);
            return false;
        }
        policy::Policy().policy.redirectPage = page;
        settings::WriteSetting(settings::kKeyRedirectedSite, {}, page);

        const bool anySite =
            editor.Counted(TwoList::kRestricted) > 0 || editor.Counted(TwoList::kApproved) > 0;
        resolving_ = Checked(dialog, ids::kResolveAll) ||
                     (anySite && settings::OpenCatalogueFile(settings::kFileIpAddrList,
                                                             settings::kModeExists) <= 0);
        if (resolving_ && !resolve::SocketLibrary().SocketLibraryHandle &&
            !resolve::LoadSocketLibrary()) {
            ui::MessageBox(0, resources::LoadStr(resources::kNotRespondingString),
                           resources::LoadStr(resources::kWinsockErrorString), ui::MB_OK);
            return false;
        }
        settings::WriteSetting(settings::kKeyWebSitesOption, {}, "0");
        return true;
    }

    void Store(const TwoListEditor& editor) override {
        platform::FileSearchSnapshot directories;
        StoreList(editor, TwoList::kRestricted);
        StoreList(editor, TwoList::kApproved);
    }

    void BeforeWrite(TwoListEditor&) override {
        if (resolving_) resolve::ResolveAllSites();
    }

    void AfterWrite(TwoListEditor& editor) override {
        const bool logSites = Checked(editor.Dialog(), ids::kLogSites);
        policy::Policy().policy.logSites = logSites ? 1 : 0;
        settings::WriteSetting(settings::kKeyLogSites, {}, logSites ? "1" : "0");
    }

    void AfterRebuild(TwoListEditor&) override {
        settings::WriteSetting(settings::kKeyApprovedEntries, {}, "0");
        settings::WriteSetting(settings::kKeyRestrictedEntries, {}, "0");
        resolve::UnloadSocketLibrary();
    }

    void Cancelled(TwoListEditor&) override {
        if (resolve::SocketLibrary().SocketLibraryHandle) resolve::UnloadSocketLibrary();
    }

  private:
    bool resolving_ = false;  // Save resolves every site anew
};

}  // namespace

ui::INT_PTR RunWebSitesDialog(ui::HWND owner) {
    WebSites sites;
    TwoListEditor editor(kWebSitesOptions, sites);
    return editor.Run(owner);
}

}  // namespace dialogs
