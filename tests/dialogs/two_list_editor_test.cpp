// The two dialogs of the two-list editor (web sites, domain filter) and the site-list image
// they share with the main window's timer, whose list update rebuilds the databases from it:
// whatever a Save leaves behind, the image holds the last saved lists, never unsaved ones,
// and neither dialog's failed Save reaches the other's lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dialogs/console.h"
#include "dialogs/domain_filter.h"
#include "dialogs/web_sites.h"
#include "platform/files.h"
#include "policy/policy.h"
#include "progress/transfer_status.h"
#include "resolve/socket_library.h"
#include "sitelists/site_list.h"
#include "tests/dialogs/dialog_test_lists.h"
#include "tests/resolve/dns_peers.h"
#include "tests/support/temp_install.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/headless.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace {

using namespace ui;
using Image = std::vector<std::uint8_t>;

constexpr int kRestricted = 1241, kApproved = 1242, kSave = 1023, kDelete = 1256, kCancel = 1021,
              kResolveAll = 1405;

// One of the two dialogs: how it runs, what is typed into its lists, and its part of the
// image (the site lists, or the domain table after them).
struct TwoListDialog {
    const char* caption;
    INT_PTR (*run)(HWND owner);
    const char* typedRestricted;
    const char* typedApproved;
    const char* storedRestricted;  // in USER.LST (StoreBothKinds)
    std::size_t partBegin, partEnd;
};
const TwoListDialog kWebSites{
    "Web Sites Control",    dialogs::RunWebSitesDialog, "10.4.4.4", "10.5.5.5", "10.0.0.1", 0,
    sitelists::kDomainTable};
const TwoListDialog kDomains{"Domain Name Filter Setup",
                             dialogs::RunDomainDialog,
                             "casino.example",
                             "museum.example",
                             "gov",
                             sitelists::kDomainTable,
                             sitelists::kSiteListImageSize};

Image LiveImage() {
    const auto image = sitelists::SiteListImage();
    return Image(image.begin(), image.end());
}

// The image as the next start reads it from USER.LST (all zero without one): what the last
// Save left. The live image is put back as it was, in place.
Image SavedImage() {
    const Image live = LiveImage();
    std::fill(sitelists::SiteListImage().begin(), sitelists::SiteListImage().end(), 0);
    sitelists::LoadSiteList();
    Image saved = LiveImage();
    std::copy(live.begin(), live.end(), sitelists::SiteListImage().begin());
    return saved;
}

Image Part(const Image& image, const TwoListDialog& dialog) {
    return Image(image.begin() + static_cast<std::ptrdiff_t>(dialog.partBegin),
                 image.begin() + static_cast<std::ptrdiff_t>(dialog.partEnd));
}

// Whether an image holds `text` as an entry or a domain part (a zero-terminated name).
bool Holds(const Image& image, const std::string& text) {
    const std::string name = text + '\0';
    return std::search(image.begin(), image.end(), name.begin(), name.end()) != image.end();
}

class TwoListEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display.onStuck = [](const std::string& s) { FAIL() << "stuck:\n" << s; };
        install.writeFile(install.file("IPADDR.LST"), "");  // no resolving on Save
        policy::Policy().policy.redirectPage = "http://block.example/";
    }
    void TearDown() override {
        platform::ClearFileFaults();
        resolve::UnloadSocketLibrary();
        ResetWindowLayer();
    }

    void InstallLists() { dialogtest::InstallLists(install); }
    // USER.LST with sites in both lists and both kinds of domain part, read in as the
    // console reads it when it starts. Each site carries its own address, so that a rebuild,
    // which puts the address it finds for a site into the image, leaves the image as it is.
    static void StoreBothKinds() {
        const struct {
            sitelists::SiteList list;
            int index;
            const char* site;
        } sites[] = {{sitelists::SiteList::kRestricted, 0, "10.0.0.1"},
                     {sitelists::SiteList::kRestricted, 1, "10.0.0.2"},
                     {sitelists::SiteList::kApproved, 0, "10.0.0.3"}};
        for (const auto& s : sites) {
            ASSERT_EQ(sitelists::SetSiteName(s.list, s.index, s.site), 1);
            sitelists::SetSiteAddress(s.list, s.index, dnspeers::Address(s.site));
        }
        ASSERT_EQ(sitelists::SetDomainRecord(0, sitelists::kDomainRestricted, "gov"), 1);
        ASSERT_EQ(sitelists::SetDomainRecord(1, sitelists::kDomainApproved, "edu"), 1);
        ASSERT_EQ(sitelists::SaveSiteList(), 1);
        sitelists::ResetSiteLists();
        sitelists::LoadSiteList();
    }

    // A step of the administrator on the open dialog.
    void Then(const TwoListDialog& dialog, std::function<void(HWND)> step) {
        display.Then([this, &dialog, step] {
            HWND d = display.FindTopLevel(dialog.caption);
            ASSERT_NE(d, 0u) << dialog.caption << " is not open";
            step(d);
        });
    }
    void Enter(HWND d, int list, const std::string& text) {
        display.ReplaceText(GetDlgItem(d, list), text);
        display.PressKey(GetDlgItem(d, list), VK_RETURN);
    }
    // Adds one entry to each list and, with `deleteStored`, deletes a stored one.
    void Edit(const TwoListDialog& dialog, bool deleteStored) {
        Then(dialog, [this, &dialog](HWND d) {
            Enter(d, kRestricted, dialog.typedRestricted);
            Enter(d, kApproved, dialog.typedApproved);
        });
        if (!deleteStored) return;
        // A step of its own: the item is found where the list has it once the adds are done.
        Then(dialog, [this, &dialog](HWND d) {
            display.PickItem(GetDlgItem(d, kRestricted), std::string(dialog.storedRestricted));
            display.Click(d, kDelete);
        });
    }

    testsupport::TempInstall install;
    HeadlessDisplay display;
};

enum class Failure { kUserListNotWritten, kRebuildFails };
struct FailedSave {
    const char* name;
    const TwoListDialog& dialog;
    const TwoListDialog& other;
    bool userListBefore;  // USER.LST holds sites and domain parts before the dialog opens
    Failure failure;
};

// A Save that fails leaves the dialog open, and the image (what the next rebuild reads)
// exactly what USER.LST holds: the lists as before the edit when USER.LST could not be
// written, the written ones when only the rebuild failed. The other dialog, saving next,
// writes its own part and nothing of the failed edit.
TEST_F(TwoListEditorTest, AFailedSaveLeavesTheImageAsUserListHoldsIt) {
    const FailedSave cases[] = {
        {"web sites, USER.LST not written", kWebSites, kDomains, true,
         Failure::kUserListNotWritten},
        {"web sites, no USER.LST yet", kWebSites, kDomains, false, Failure::kUserListNotWritten},
        {"web sites, rebuild fails", kWebSites, kDomains, true, Failure::kRebuildFails},
        {"domains, USER.LST not written", kDomains, kWebSites, true, Failure::kUserListNotWritten},
        {"domains, no USER.LST yet", kDomains, kWebSites, false, Failure::kUserListNotWritten},
        {"domains, rebuild fails", kDomains, kWebSites, true, Failure::kRebuildFails},
    };
    for (const FailedSave& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(install.file("USER.LST"));
        for (const char* list : {"VELDA.NOT", "VELDA.YES"})
            std::filesystem::remove(install.file(list));
        sitelists::ResetSiteLists();
        if (c.userListBefore) StoreBothKinds();
        if (c.failure == Failure::kUserListNotWritten) InstallLists();  // no lists: no rebuild
        const Image before = LiveImage();
        ASSERT_TRUE(before == SavedImage());

        Edit(c.dialog, c.userListBefore);
        Then(c.dialog, [&](HWND d) {
            display.AnswerMessageBox(IDOK);
            if (c.failure == Failure::kUserListNotWritten) platform::InjectFileFault(1);
            display.Click(d, kSave);
        });
        Then(c.dialog, [&](HWND d) {
            platform::ClearFileFaults();
            EXPECT_FALSE(IsDialogEnded(d)) << "the dialog stays open";
            EXPECT_FALSE(dialogs::Console().timerBusy) << "the timer runs again";
            // What a rebuild of the main window's timer would read now.
            const Image now = LiveImage();
            EXPECT_TRUE(now == SavedImage()) << "the image is what USER.LST holds";
            const bool written = c.failure == Failure::kRebuildFails;
            EXPECT_EQ(Holds(now, c.dialog.typedRestricted), written);
            EXPECT_EQ(Holds(now, c.dialog.typedApproved), written);
            EXPECT_TRUE(Part(now, c.other) == Part(before, c.other)) << "the other lists";
            if (c.userListBefore) {
                EXPECT_EQ(Holds(now, c.dialog.storedRestricted), !written);
            }
            if (!written) {
                EXPECT_TRUE(now == before);
            }
            display.Click(d, kCancel);
        });
        c.dialog.run(0);
        EXPECT_TRUE(LiveImage() == SavedImage()) << "after Cancel";
        if (c.failure == Failure::kRebuildFails) continue;

        // The other dialog saves: USER.LST gets its edit and nothing of the failed one.
        Then(c.other, [&](HWND d) {
            Enter(d, kRestricted, c.other.typedRestricted);
            display.Click(d, kSave);
        });
        EXPECT_EQ(c.other.run(0), 1);
        const Image saved = SavedImage();
        EXPECT_TRUE(Holds(saved, c.other.typedRestricted));
        EXPECT_FALSE(Holds(saved, c.dialog.typedRestricted));
        EXPECT_FALSE(Holds(saved, c.dialog.typedApproved));
        EXPECT_TRUE(Part(saved, c.dialog) == Part(before, c.dialog));
        EXPECT_TRUE(LiveImage() == saved);
    }
}

// Notes, whenever a window changes, whether the image then held lists that USER.LST does
// not, and whether the main window's timer was held off at that moment.
class WatchingDisplay : public HeadlessDisplay {
  public:
    void WindowChanged(HWND) override {
        if (LiveImage() == SavedImage()) return;
        ++unsavedMoments;
        if (!dialogs::Console().timerBusy) ++unsavedWithTimerFree;
    }
    int unsavedMoments = 0;
    int unsavedWithTimerFree = 0;
};

// Resolving every site on Save dispatches messages (its progress window shows each site)
// while the image holds the lists that are about to be written: the timer, whose rebuild
// would read them, is held off all that time and runs again once USER.LST holds them.
TEST_F(TwoListEditorTest, NoTimerRunsWhileTheImageHoldsUnsavedLists) {
    WatchingDisplay watching;  // the display in use from here on
    watching.onStuck = [](const std::string& s) { FAIL() << "stuck:\n" << s; };
    InstallLists();
    std::filesystem::create_directories(install.windowsDir() + "/SYSTEM");
    std::filesystem::copy_file(std::string(VELDANA_BUILD_DIR) + "/wsock/WSOCK32.DLL",
                               install.windowsDir() + "/SYSTEM/WSOCK32.DLL");
    progress::InstallProgressWindow();
    StoreBothKinds();

    watching.Then([&] {
        HWND d = watching.FindTopLevel(kWebSites.caption);
        ASSERT_NE(d, 0u);
        watching.ReplaceText(GetDlgItem(d, kRestricted), "10.6.6.6");
        watching.PressKey(GetDlgItem(d, kRestricted), VK_RETURN);
        watching.Click(d, kResolveAll);
        watching.Click(d, kSave);
    });
    EXPECT_EQ(dialogs::RunWebSitesDialog(0), 1);
    EXPECT_TRUE(watching.MessageBoxes().empty());
    EXPECT_GT(watching.unsavedMoments, 0) << "the resolving was watched";
    EXPECT_EQ(watching.unsavedWithTimerFree, 0);
    EXPECT_FALSE(dialogs::Console().timerBusy);
    EXPECT_TRUE(Holds(SavedImage(), "10.6.6.6"));
}

}  // namespace
