// The Headquarters dialog driven by a scripted administrator: the period view and the timer,
// the list choice with its category boxes and the dialog's height, the abandon question,
// Save with its publication, the privacy-profile library, the list date and the date
// formats, the proxy server dialog, help, and the shared dialog position.
#include "dialogs/headquarters.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/console.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "policy/policy.h"
#include "settings/settings_store.h"
#include "tests/support/temp_install.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/headless.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace {

using namespace ui;
using settings::ReadSetting;
using settings::WriteSetting;

// Hq() reads the console's window handle rather than searching for this caption; the caption is
// used only to check that the two agree.
constexpr const char* kCaption = "Veldana - Proxy Headquarters";
constexpr const char* kAbandon = "Do you wish to abandon these changes?";

// Controls of the dialog.
constexpr int kFiltered = 530, kFull = 531, kNone = 532;
// The proxy dialog reuses 1201 for Save and 1215 for Help, and the Work / Leisure Time dialog uses
// 1201 for Save.
constexpr int kSave = 1201, kHelp = 1215, kProxy = 1216, kBitmap = 1237;
constexpr int kStatus = 1231, kDate = 1240, kLastUpdated = 7007, kUpdateLists = 1024;
constexpr int kWorkTime = 1261, kLeisureTime = 1262;
constexpr int kGroup = 7153, kListChoice = 7163, kWorkFrame = 7177, kLeisureFrame = 7178;
constexpr int kGroups = 8000, kFirstBox = 10001;
// List choice items.
constexpr int kVeldaNot = 0, kVeldaYes = 1, kAddlRestrictions = 2, kAddlApprovals = 3;

// tm_year counts from 1900 and tm_mon from 0; a weekday w gives day 12 + w, so tm_mday and tm_wday
// agree only for the weekdays counted from that Sunday.
std::tm At(int weekday, int hour) {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 6;
    t.tm_mday = 12 + weekday;  // July 2026: Sunday the 12th
    t.tm_wday = weekday;
    t.tm_hour = hour;
    return t;
}
const std::tm kMondayWork = At(1, 10);
const std::tm kSundayLeisure = At(0, 10);

class HeadquartersTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
    HeadlessDisplay display;

    void SetUp() override {
        // A failing step leaves its dialogs open: end them all so that the test goes on.
        display.onStuck = [](const std::string& s) {
            ADD_FAILURE() << "stuck:\n" << s;
            for (HWND w : AllWindows())
                if (GetWindow(w) == w) EndDialog(w, -1);
        };
        // Every test starts in work time with both category lists present and a leisure period
        // unlike the work period: web 3, which shows as None, and mask 255, which checks the first
        // 8 boxes.
        SetClock(kMondayWork);
        MakeList("VELDA.NOT", "restricted");
        MakeList("VELDA.YES", "approved");
        // The leisure period differs from the work period's defaults.
        WriteSetting(settings::kKeyLeisureWeb, {}, "3");
        WriteSetting(settings::kKeyLeisureContent, {}, "255");
        Publish();
    }
    void TearDown() override {
        // An empty function clears the fixed clock, so later tests use the real time again.
        platform::SetLocalClock({});
        ResetWindowLayer();
    }

    static void SetClock(std::tm at) {
        platform::SetLocalClock([at] { return at; });
    }
    void MakeList(const std::string& name, const std::string& kind) {
        ASSERT_EQ(testsupport::MakeListFile("kind " + kind + "\naddress 192.0.2.1 0x0001\n",
                                            install.file(name)),
                  0);
    }
    // Fills the model from the settings, as the console's start-up publication does.
    static void Publish() { policy::PublishPolicy({.values = true}); }
    static void View(dialogs::Period period) {
        // Only the model's viewed period is set here; the dialog reads it when it opens, so this
        // must be called before Run.
        policy::Policy().policy.leisureNow = period == dialogs::Period::kLeisure ? 1 : 0;
    }

    // Runs the dialog; the steps run one after the other inside its modal loop.
    ui::INT_PTR Run(std::vector<std::function<void()>> steps) {
        // Steps are moved into the display's queue, which leaves the vector holding empty
        // functions; RunHeadquartersDialog returns the dialog's result once a step ends it.
        for (auto& step : steps) display.Then(std::move(step));
        return dialogs::RunHeadquartersDialog(0);
    }
    // This handle is zero whenever the dialog is not open, which the first test checks after
    // Escape.
    static HWND Hq() { return dialogs::Console().headquartersWindow; }
    static HWND Item(int id) { return GetDlgItem(Hq(), id); }
    static bool Checked(int id) { return IsDlgButtonChecked(Hq(), id) == BST_CHECKED; }
    static bool Enabled(int id) { return IsWindowEnabled(Item(id)); }
    static std::string Text(int id) { return GetDlgItemText(Hq(), id); }
    static int Height() {
        RECT r;
        GetWindowRect(Hq(), r);
        return r.height();
    }
    static int GroupTop() {
        RECT r;
        GetWindowRect(Item(kGroup), r);
        return r.top;
    }
    static int Bottom() {
        RECT r;
        GetWindowRect(Hq(), r);
        return r.bottom;
    }
    void Escape() { display.PressKey(Hq(), VK_ESCAPE); }
    std::string PrivacyLog() const {
        // The log is written by the stub privacy-profile library; a missing log reads as empty, so
        // "no call" and "no log" compare the same.
        const std::string path = install.file("privacy-profile.log");
        return std::filesystem::exists(path) ? install.readFile(path) : std::string();
    }
    std::string Line(const char* entry, std::uint32_t owner, std::uint32_t work,
                     std::uint32_t leisure) const {
        // One log line holds the entry name followed by the owner handle and the two policy words
        // in decimal.
        return std::string(entry) + " " + std::to_string(owner) + " " + std::to_string(work) + " " +
               std::to_string(leisure) + "\n";
    }
};

// The policy word the privacy-profile library receives.
constexpr std::uint32_t Word(std::uint32_t list, std::uint32_t web, std::uint32_t mask) {
    // For example, Word(0, 2, 16382) is 2 × 65536 + 16382 = 147454, and Word(3, 3, 255) is (3 ×
    // 256 + 3) × 65536 + 255 = 50528511.
    return (list * 256 + web) * 65536 + mask;
}

TEST_F(HeadquartersTest, OpensOnTheViewedPeriodAndEndsWithEscape) {
    HWND seen = 0;
    const auto result = Run({
        [&] {
            seen = Hq();
            EXPECT_EQ(display.FindTopLevel(kCaption), Hq());
            EXPECT_FALSE(dialogs::Console().timerBusy);
            EXPECT_TRUE(Checked(kWorkTime));
            EXPECT_FALSE(Checked(kLeisureTime));
            EXPECT_TRUE(IsWindowVisible(Item(kWorkFrame)));
            EXPECT_FALSE(IsWindowVisible(Item(kLeisureFrame)));
            EXPECT_EQ(Text(kStatus), "Internet is Enabled and Protected.");
            HWND list = Item(kListChoice);
            ASSERT_EQ(ComboCount(list), 4);
            EXPECT_EQ(ComboItemText(list, 0), "VeldaNOT List");
            EXPECT_EQ(ComboItemText(list, 1), "VeldaYES List");
            EXPECT_EQ(ComboItemText(list, 2), "Add'l Restrictions Only");
            EXPECT_EQ(ComboItemText(list, 3), "Add'l Approvals Only");
            EXPECT_EQ(ComboSelection(list), kVeldaNot);
            EXPECT_FALSE(Enabled(kSave));
            EXPECT_TRUE(Checked(kFiltered));
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Work Time");
            EXPECT_EQ(Text(kFirstBox), "Violence / Profanity");
            EXPECT_EQ(Text(kFirstBox + 15), "Search Engines");
            EXPECT_EQ(Text(kLastUpdated), "Last Updated:");
            EXPECT_EQ(Text(kUpdateLists), "&Update Lists");
            // Boxes 0 to 13 are checked in work time; this matches the stored work mask of 16383,
            // whose low 14 bits are set.
            for (int i = 0; i < 16; ++i) EXPECT_EQ(Checked(kFirstBox + i), i < 14) << i;
            // The administrator looks at leisure time: its choices, the frame stays on work.
            display.Click(Item(kLeisureTime));
        },
        [&] {
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Leisure Time");
            EXPECT_TRUE(Checked(kNone));
            for (int i = 0; i < 16; ++i) EXPECT_EQ(Checked(kFirstBox + i), i < 8) << i;
            EXPECT_TRUE(IsWindowVisible(Item(kWorkFrame)));
            EXPECT_EQ(policy::Policy().policy.leisureNow, 1);
            EXPECT_FALSE(Enabled(kSave));
            Escape();
        },
    });
    // Escape with nothing pending ends the dialog with result 0, shows no box and destroys the
    // window.
    EXPECT_EQ(result, 0);
    EXPECT_NE(seen, 0u);
    EXPECT_EQ(Hq(), 0u);
    EXPECT_FALSE(IsWindow(seen));
    EXPECT_TRUE(display.MessageBoxes().empty());
}

TEST_F(HeadquartersTest, TheListChoiceSetsTheBoxesAndTheHeight) {
    int fullHeight = 0;
    // Each pick returns a step that selects the given item when it runs, not when the vector is
    // built.
    auto pick = [&](int item) { return [&, item] { display.PickItem(Item(kListChoice), item); }; };
    Run({
        [&] { fullHeight = Height(); },
        pick(kVeldaYes),
        [&] {
            // A list choice is written to the setting as soon as it is picked, before any Save.
            EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "1");
            EXPECT_EQ(Text(kGroup), " Allowed Categories per Work Time");
            EXPECT_EQ(Text(kFirstBox), "Games && Toys");
            EXPECT_EQ(Text(kFirstBox + 15), "Parents && Teachers");
            // With the approved list, all 16 boxes are checked and disabled, and the dialog keeps
            // its full height.
            for (int i = 0; i < 16; ++i) {
                EXPECT_TRUE(Checked(kFirstBox + i)) << i;
                EXPECT_FALSE(Enabled(kFirstBox + i)) << i;
            }
            EXPECT_TRUE(Enabled(kGroup));
            EXPECT_EQ(Height(), fullHeight);
            EXPECT_TRUE(Enabled(kSave));
        },
        pick(kAddlRestrictions),
        [&] {
            EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "2");
            // An additional-only list shrinks the dialog so that its bottom lies 5 units below the
            // top of the category group; every other control must still fit inside.
            EXPECT_EQ(Bottom(), GroupTop() + 5);  // the group is cut off
            EXPECT_LT(Height(), fullHeight);
            EXPECT_FALSE(Enabled(kGroup));
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Work Time");
            for (int i = 0; i < 16; ++i) EXPECT_FALSE(Enabled(kFirstBox + i)) << i;
            // Everything but the group is still inside the dialog.
            for (int id : {kSave, kHelp, kGroups, kDate, kLeisureFrame}) {
                RECT r;
                GetWindowRect(Item(id), r);
                EXPECT_LE(r.bottom, Bottom()) << id;
            }
        },
        pick(kVeldaNot),
        [&] {
            EXPECT_EQ(Height(), fullHeight);
            EXPECT_TRUE(Enabled(kGroup));
            for (int i = 0; i < 16; ++i) {
                // Back on the restricted list, boxes 13 and 14 stay disabled while their checks
                // follow the mask.
                EXPECT_EQ(Enabled(kFirstBox + i), i != 13 && i != 14) << i;
                EXPECT_EQ(Checked(kFirstBox + i), i < 14) << i;
            }
        },
        pick(kAddlApprovals),
        [&] {
            EXPECT_EQ(Bottom(), GroupTop() + 5);
            EXPECT_EQ(Text(kGroup), " Allowed Categories per Work Time");
            for (int i = 0; i < 16; ++i) EXPECT_FALSE(Enabled(kFirstBox + i)) << i;
        },
        pick(kVeldaNot),
        [&] {
            // The list change is still pending, so Escape asks to abandon and Yes ends the dialog;
            // that is the only box shown.
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
    EXPECT_EQ(display.MessageBoxes().size(), 1u);  // abandon: the list changed
}

TEST_F(HeadquartersTest, TheRestrictedListNeverOffersTheReservedBoxes) {
    // Even with both reserved bits chosen, on either period, and after the other lists.
    WriteSetting(settings::kKeyLeisureContent, {}, "65535");
    Publish();
    View(dialogs::Period::kLeisure);
    SetClock(kSundayLeisure);
    Run({
        [&] {
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Leisure Time");
            for (int i = 0; i < 16; ++i) {
                EXPECT_TRUE(Checked(kFirstBox + i)) << i;
                EXPECT_EQ(Enabled(kFirstBox + i), i != 13 && i != 14) << i;
            }
            display.PickItem(Item(kListChoice), kVeldaYes);
        },
        [&] { display.PickItem(Item(kListChoice), kVeldaNot); },
        [&] {
            EXPECT_FALSE(Enabled(kFirstBox + 13));
            EXPECT_FALSE(Enabled(kFirstBox + 14));
            EXPECT_TRUE(Enabled(kFirstBox + 12));
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
}

TEST_F(HeadquartersTest, TheAbandonQuestionKeepsOrDropsTheEdit) {
    // No keeps the dialog and the edit; Yes ends it, and the list choice made meanwhile is
    // written back to what it was.
    Run({
        [&] { display.Click(Item(kFirstBox)); },
        [&] { display.PickItem(Item(kListChoice), kAddlRestrictions); },
        [&] {
            // The pick has already been stored as "2", and a No answer to Escape keeps that value
            // and the pending edit.
            EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "2");
            display.AnswerMessageBox(IDNO);
            Escape();
        },
        [&] {
            ASSERT_NE(Hq(), 0u);
            EXPECT_FALSE(IsDialogEnded(Hq()));
            EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "2");
            EXPECT_TRUE(Enabled(kSave));
            // A period switch answered No stays on the work period.
            display.AnswerMessageBox(IDNO);
            display.Click(Item(kLeisureTime));
        },
        [&] {
            EXPECT_TRUE(Checked(kWorkTime));
            EXPECT_FALSE(Checked(kLeisureTime));
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Work Time");
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
    ASSERT_EQ(display.MessageBoxes().size(), 3u);
    for (const auto& box : display.MessageBoxes()) {
        EXPECT_EQ(box.text, kAbandon);
        EXPECT_EQ(box.caption, "Veldana Message");
        EXPECT_EQ(box.type, MB_YESNO | MB_ICONQUESTION);
    }
    EXPECT_EQ(Hq(), 0u);
    // Yes writes the list choice back to "0", while the clicked box was never stored, so the
    // content keeps its mask of 16383.
    EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "0");
    EXPECT_EQ(ReadSetting(settings::kKeyNormalContent), "16383");
}

TEST_F(HeadquartersTest, AbandoningInsideTheDialogPutsTheSavedListBackOnScreen) {
    // Yes before Groups: the edit is dropped and the dialog shows the stored choices again.
    Run({
        [&] { display.PickItem(Item(kListChoice), kAddlApprovals); },
        [&] { display.Click(Item(kFull)); },
        [&] {
            // Groups first asks to abandon the pending edit, then reports that the library is
            // missing, so two answers are queued in that order.
            display.AnswerMessageBox(IDYES);  // abandon
            display.AnswerMessageBox(IDOK);   // the library is missing
            display.Click(Item(kGroups));
        },
        [&] {
            EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "0");
            EXPECT_EQ(ComboSelection(Item(kListChoice)), kVeldaNot);
            EXPECT_TRUE(Enabled(kGroup));
            EXPECT_TRUE(Checked(kFiltered));
            EXPECT_FALSE(Enabled(kSave));
            // After abandoning, nothing is pending, so this Escape asks no question and the count
            // stays at two boxes.
            Escape();  // nothing pending: no question
        },
    });
    EXPECT_EQ(display.MessageBoxes().size(), 2u);
}

TEST_F(HeadquartersTest, TheTimerSwitchesToThePeriodInForce) {
    SetClock(kSundayLeisure);
    View(dialogs::Period::kLeisure);
    Run({
        [&] {
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Leisure Time");
            EXPECT_TRUE(Checked(kLeisureTime));
            EXPECT_TRUE(Checked(kNone));
            EXPECT_TRUE(IsWindowVisible(Item(kLeisureFrame)));
            EXPECT_FALSE(IsWindowVisible(Item(kWorkFrame)));
            for (int i = 0; i < 16; ++i) EXPECT_EQ(Checked(kFirstBox + i), i < 8) << i;
            // Monday morning: the main window's next tick.
            SetClock(kMondayWork);
            // RefreshPeriod, with no edit pending, moves the view, the radio buttons, the frames
            // and leisureNow to the period now in force.
            dialogs::RefreshPeriod(dialogs::Console().headquartersWindow);
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Work Time");
            EXPECT_TRUE(Checked(kFiltered));
            EXPECT_TRUE(Checked(kWorkTime));
            EXPECT_TRUE(IsWindowVisible(Item(kWorkFrame)));
            EXPECT_FALSE(IsWindowVisible(Item(kLeisureFrame)));
            for (int i = 0; i < 16; ++i) EXPECT_EQ(Checked(kFirstBox + i), i < 14) << i;
            EXPECT_EQ(policy::Policy().policy.leisureNow, 0);
        },
        // With an edit pending the frames follow the clock, the view waits.
        [&] { display.Click(Item(kFull)); },
        [&] {
            // With the kFull edit pending, only the frames follow the clock; the shown period and
            // the pending choice stay as they were.
            SetClock(kSundayLeisure);
            dialogs::RefreshPeriod(Hq());
            EXPECT_TRUE(IsWindowVisible(Item(kLeisureFrame)));
            EXPECT_EQ(Text(kGroup), " Restricted Categories per Work Time");
            EXPECT_TRUE(Checked(kFull));
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
}

TEST_F(HeadquartersTest, TheSwitchedPeriodsSelectionIsTheOneAnAbandonPutsBack) {
    // Leisure uses the approved list, work the restricted one; after the timer's switch an
    // abandoned list change of work time must restore the work selection, not leisure's.
    WriteSetting(settings::kKeyLeisureVeldaYes, {}, "1");
    Publish();
    SetClock(kSundayLeisure);
    View(dialogs::Period::kLeisure);
    Run({
        [&] {
            SetClock(kMondayWork);
            dialogs::RefreshPeriod(Hq());
            display.PickItem(Item(kListChoice), kAddlRestrictions);
        },
        [&] {
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
    EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "0");
    EXPECT_EQ(ReadSetting(settings::kKeyLeisureVeldaYes), "1");
}

struct SaveCase {
    dialogs::Period period;
    int webKey, newsKey, contentKey;
    // The mask is the period's stored mask with bit 0 cleared, for example 16383 − 1 = 16382 and
    // 255 − 1 = 254.
    const char* mask;             // stored after Full and the first box cleared
    // In the leisure case the work word already carries web 2 and mask 16382, because the cases
    // run in order and the work case's Save stored them.
    std::uint32_t work, leisure;  // the words UpdGrpMask receives
};

TEST_F(HeadquartersTest, SaveStoresTheViewedPeriodAndPublishes) {
    std::filesystem::copy_file(PRIVACY_STUB, install.file("VDpIpUI.dll"));
    const SaveCase cases[] = {
        {dialogs::Period::kWork, settings::kKeyNormalWeb, settings::kKeyNormalNews,
         settings::kKeyNormalContent, "16382", Word(0, 2, 16382), Word(0, 3, 255)},
        {dialogs::Period::kLeisure, settings::kKeyLeisureWeb, settings::kKeyLeisureNews,
         settings::kKeyLeisureContent, "254", Word(0, 2, 16382), Word(0, 2, 254)},
    };
    for (const auto& c : cases) {
        const bool leisure = c.period == dialogs::Period::kLeisure;
        SCOPED_TRACE(leisure ? "leisure" : "work");
        SetClock(leisure ? kSundayLeisure : kMondayWork);
        View(c.period);
        // The data-changed flag is reset to "0" so that the "1" read afterwards can only come from
        // this Save's publication.
        WriteSetting(settings::kKeyDataChanged, {}, "0");
        std::filesystem::remove(install.file("privacy-profile.log"));
        HWND hq = 0;
        Run({
            [&] {
                hq = Hq();
                display.Click(Item(kFull));
            },
            [&] { display.Click(Item(kFirstBox)); },  // chosen in both: now cleared
            [&] { display.Click(Item(kSave)); },
            [&] {
                EXPECT_FALSE(Enabled(kSave));
                Escape();  // saved: no question
            },
        });
        EXPECT_TRUE(display.MessageBoxes().empty());
        // Full stores web 2 for the viewed period's web and news settings alike.
        EXPECT_EQ(ReadSetting(c.webKey), "2");
        EXPECT_EQ(ReadSetting(c.newsKey), "2");
        EXPECT_EQ(ReadSetting(c.contentKey), c.mask);
        EXPECT_EQ(ReadSetting(settings::kKeyDataChanged), "1");
        // A Save with the library present calls UpdGrpMask with the dialog as owner and both
        // periods' words.
        EXPECT_EQ(PrivacyLog(), Line("UpdGrpMask", hq, c.work, c.leisure));
    }
}

TEST_F(HeadquartersTest, GroupsCallsThePrivacyProfileLibraryWhenThereIsOne) {
    WriteSetting(settings::kKeyNormalWeb, {}, "2");
    WriteSetting(settings::kKeyLeisureVeldaYes, {}, "3");
    Publish();
    // The helper opens Groups and returns the dialog handle, which the library logs as its owner.
    auto groups = [&] {
        HWND hq = 0;
        Run({
            [&] {
                hq = Hq();
                display.Click(Item(kGroups));
            },
            [&] { Escape(); },
        });
        return hq;
    };
    // No library: said once, nothing else happens.
    display.AnswerMessageBox(IDOK);
    groups();
    ASSERT_EQ(display.MessageBoxes().size(), 1u);
    EXPECT_EQ(display.MessageBoxes()[0].text, "VDPIPUI.DLL Loading error\nFeature is disabled.");
    EXPECT_EQ(display.MessageBoxes()[0].caption, "Veldana Message");
    EXPECT_EQ(display.MessageBoxes()[0].type, MB_OK | MB_ICONSTOP);

    // The library: both policy words.
    std::filesystem::copy_file(PRIVACY_STUB, install.file("VDpIpUI.dll"));
    const HWND hq = groups();
    EXPECT_EQ(display.MessageBoxes().size(), 1u);
    // The work word has web 2 from the setting and mask 16383; the leisure word has list 3, web 3
    // and mask 255.
    EXPECT_EQ(PrivacyLog(), Line("IpUIDialog", hq, Word(0, 2, 16383), Word(3, 3, 255)));

    // A library without UpdGrpMask: a Save with changes says so; Groups still works.
    std::filesystem::remove(install.file("privacy-profile.log"));
    std::filesystem::copy_file(PRIVACY_STUB_NOMASK, install.file("VDpIpUI.dll"),
                               std::filesystem::copy_options::overwrite_existing);
    // This answer is for the GetProcedure error shown by Save; Groups afterwards shows nothing
    // more.
    display.AnswerMessageBox(IDOK);
    HWND last = 0;
    Run({
        [&] {
            last = Hq();
            display.Click(Item(kFiltered));
        },
        [&] { display.Click(Item(kSave)); },
        [&] { display.Click(Item(kGroups)); },
        [&] { Escape(); },
    });
    ASSERT_EQ(display.MessageBoxes().size(), 2u);
    EXPECT_EQ(display.MessageBoxes()[1].text,
              "VDPIPUI.DLL GetProcedure error\nFeature is disabled.");
    EXPECT_EQ(display.MessageBoxes()[1].type, MB_OK | MB_ICONSTOP);
    // The log was removed before this run, so it holds only the Groups call, whose work word now
    // carries web 1 from the Filtered choice saved just before.
    EXPECT_EQ(PrivacyLog(), Line("IpUIDialog", last, Word(0, 1, 16383), Word(3, 3, 255)));
}

struct ShortDateCase {
    const char* pattern;  // null: no sShortDate
    int day, month, year;
    const char* expected;
};

TEST_F(HeadquartersTest, ShortDatesFollowTheSystemPattern) {
    const ShortDateCase cases[] = {
        {nullptr, 16, 7, 1995, "7/16/1995"},       {nullptr, 16, 7, 5, "7/16/05"},
        {"dd.MM.yyyy", 16, 7, 1995, "16.07.1995"}, {"M/d/yy", 16, 7, 1995, "7/16/95"},
        {"M/d/yy", 3, 2, 2005, "2/3/05"},          {"d/M/y", 3, 2, 2005, "3/2/2005"},
        {"DD-mm-YY", 3, 2, 2005, "03-02-05"},      {"yyyy-MM-dd", 16, 7, 1995, "1995-07-16"},
        {"yyyy-MM-dd", 16, 7, 95, "1995-07-16"},   // a year below 1900 is of the 1900s
        {"dd MMM yyyy", 16, 7, 1995, "16  1995"},  // month names are not written
        {"yyyyMMdd", 16, 7, 1995, "19950716"},     {"d", 16, 7, 1995, "16"},
    };
    for (const auto& c : cases) {
        // WIN.INI is rewritten for each case, so each case sees only its own pattern or the
        // fallback.
        install.writeFile(install.windowsDir() + "/WIN.INI",
                          c.pattern ? std::string("[intl]\nsShortDate=") + c.pattern + "\n"
                                    : std::string("[intl]\niDate=0\n"));
        EXPECT_EQ(dialogs::FormatShortDate(c.day, c.month, c.year), c.expected)
            << (c.pattern ? c.pattern : "(none)");
    }
    // The DOS date of 16 July 1995, 13:45:58 in its styles.
    install.writeFile(install.windowsDir() + "/WIN.INI", "[intl]\nsShortDate=dd.MM.yyyy\n");
    // A DOS date holds the years after 1980 from bit 9, the month in bits 5 to 8 and the day in
    // bits 0 to 4; a DOS time holds hours from bit 11, minutes in bits 5 to 10 and seconds halved
    // in bits 0 to 4, so 29 reads back as 58.
    const std::uint16_t date = (15 << 9) | (7 << 5) | 16, time = (13 << 11) | (45 << 5) | 29;
    EXPECT_EQ(dialogs::FormatDosDate(date, dialogs::DosDateStyle::kShortDate), "16.07.1995");
    EXPECT_EQ(dialogs::FormatDosDate(date, dialogs::DosDateStyle::kDigits), "19950716");
    EXPECT_EQ(dialogs::FormatDosDate(time, dialogs::DosDateStyle::kTimeDigits), "134558");
}

TEST_F(HeadquartersTest, LastUpdatedShowsTheListDateOrUnknown) {
    install.writeFile(install.windowsDir() + "/WIN.INI", "[intl]\nsShortDate=dd.MM.yyyy\n");
    std::tm noon{};
    noon.tm_year = 95;
    noon.tm_mon = 6;
    noon.tm_mday = 16;
    noon.tm_hour = 12;
    // At noon UTC, the local calendar day is the same for any offset under twelve hours, so the
    // shown day does not depend on the machine's time zone.
    const utimbuf times{timegm(&noon), timegm(&noon)};
    ASSERT_EQ(utime(install.file("VELDA.NOT").c_str(), &times), 0);
    std::filesystem::remove(install.file("VELDA.YES"));
    // The missing VELDA.YES is reported when it is picked; that box is followed by the abandon
    // question, so two boxes are expected.
    display.AnswerMessageBox(IDOK);  // the approved list is missing
    Run({
        [&] {
            EXPECT_EQ(Text(kDate), "16.07.1995");
            display.PickItem(Item(kListChoice), kVeldaYes);
        },
        [&] {
            EXPECT_EQ(Text(kDate), "Unknown");
            EXPECT_EQ(ReadSetting(settings::kKeyNormalVeldaYes), "1");  // stored anyway
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
    ASSERT_EQ(display.MessageBoxes().size(), 2u);
    EXPECT_NE(display.MessageBoxes()[0].text.find("VELDA.YES"), std::string::npos);
    EXPECT_EQ(display.MessageBoxes()[1].text, kAbandon);
}

struct ProxyCase {
    const char* name;
    std::function<void(HeadlessDisplay&, HWND)> finish;
    ui::INT_PTR result;
    const char* server;
    const char* port;
};

TEST_F(HeadquartersTest, TheProxyDialogSavesOrLeavesTheSettings) {
    // The expected saved server is a run of 'p' shorter than the 100 characters typed, so the
    // stored text is limited in length; an empty port is stored as empty.
    const std::string longAddress(100, 'p');
    const ProxyCase cases[] = {
        {"save", [](HeadlessDisplay& d, HWND w) { d.Click(w, kSave); }, 1,
         "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp", ""},
        {"cancel button", [](HeadlessDisplay& d, HWND w) { d.Click(w, 1021); }, 0, "old.example",
         "3128"},
        {"escape", [](HeadlessDisplay& d, HWND w) { d.PressKey(w, VK_ESCAPE); }, 0, "old.example",
         "3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSetting(settings::kKeyProxyServer, {}, "old.example");
        WriteSetting(settings::kKeyProxyPort, {}, "3128");
        HWND proxy = 0;
        // The checks are queued before RunProxyDialog, which runs the queue inside its own modal
        // loop; focus must start in the server field.
        display.Then([&] {
            proxy = display.FindTopLevel("Proxy Server Setup");
            ASSERT_NE(proxy, 0u);
            EXPECT_EQ(GetDlgItemText(proxy, 1039), "old.example");
            EXPECT_EQ(GetDlgItemText(proxy, 1126), "3128");
            EXPECT_EQ(GetFocus(), GetDlgItem(proxy, 1039));
            display.ReplaceText(GetDlgItem(proxy, 1039), longAddress);
            display.ReplaceText(GetDlgItem(proxy, 1126), "");
        });
        // Save returns 1 and stores the edits, while the Cancel button (1021) and Escape both
        // return 0 and leave the settings as they were.
        display.Then([&] { c.finish(display, proxy); });
        EXPECT_EQ(dialogs::RunProxyDialog(0), c.result);
        EXPECT_EQ(ReadSetting(settings::kKeyProxyServer), c.server);
        EXPECT_EQ(ReadSetting(settings::kKeyProxyPort), c.port);
    }
}

TEST_F(HeadquartersTest, HelpOpensAtEachDialogsContext) {
    Run({
        [&] { display.Click(Item(kHelp)); },
        [&] { display.Click(Item(kProxy)); },
        [&] {
            HWND proxy = display.FindTopLevel("Proxy Server Setup");
            ASSERT_NE(proxy, 0u);
            display.Click(proxy, kHelp);
            display.Click(proxy, 1021);
        },
        [&] { Escape(); },
    });
    // The Headquarters Help opens context 999 and the proxy dialog's Help opens context 135, both
    // in the same file.
    ASSERT_EQ(display.HelpShown().size(), 2u);
    EXPECT_EQ(display.HelpShown()[0].file, "VDP.HLP");
    EXPECT_EQ(display.HelpShown()[0].context, 999u);
    EXPECT_EQ(display.HelpShown()[1].file, "VDP.HLP");
    EXPECT_EQ(display.HelpShown()[1].context, 135u);
}

TEST_F(HeadquartersTest, ThePositionIsRestoredAndStoredByTheCloseButtonOnly) {
    const SIZE screen = display.ScreenSize();
    struct Case {
        const char* stored;
        bool fromRight;  // expected at the bottom right corner, else at (0, 0)
    };
    // A stored position beyond the screen is moved so that the window's bottom-right corner meets
    // the screen's; an empty setting puts the window at the origin. Escape leaves the setting
    // exactly as it was.
    for (const Case c : {Case{"5000, 5000", true}, Case{"", false}}) {
        SCOPED_TRACE(c.stored);
        WriteSetting(settings::kKeyWindowPosition, {}, c.stored);
        Run({[&] {
            RECT r;
            GetWindowRect(Hq(), r);
            if (c.fromRight) {
                EXPECT_EQ(r.right, screen.cx);
                EXPECT_EQ(r.bottom, screen.cy);
            } else {
                EXPECT_EQ(r.left, 0);
                EXPECT_EQ(r.top, 0);
            }
            Escape();  // Escape stores nothing
        }});
        EXPECT_EQ(ReadSetting(settings::kKeyWindowPosition), c.stored);
    }
    // The close button stores it even when the administrator then stays.
    WriteSetting(settings::kKeyWindowPosition, {}, "30, 40");
    Run({
        [&] { display.Click(Item(kFull)); },
        [&] {
            // The close button stores the moved position before asking to abandon the pending
            // edit, so the position is saved even though No keeps the dialog open.
            SetWindowPos(Hq(), HWND_TOP, 50, 60, 0, 0, SWP_NOSIZE);
            display.AnswerMessageBox(IDNO);
            display.ChooseSystemMenuItem(Hq(), SC_CLOSE);
        },
        [&] {
            EXPECT_EQ(ReadSetting(settings::kKeyWindowPosition), "50, 60");
            display.AnswerMessageBox(IDYES);
            Escape();
        },
    });
}

TEST_F(HeadquartersTest, TheBitmapButtonShowsTheBitmap) {
    Run({[&] {
        HWND button = Item(kBitmap);
        // The window is invalidated between two updates, which forces a repaint even if the first
        // update found nothing to paint.
        UpdateWindow(button);
        InvalidateRect(button, nullptr, TRUE);
        UpdateWindow(button);
        const Surface* shown = WindowSurface(button);
        const Surface* bitmap = ImagePixels(LoadBitmapResource("VELDABMP"));
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(bitmap, nullptr);
        // Only the overlap of the shown surface and the bitmap is compared, and the overlap must
        // not be empty.
        const int w = std::min(shown->width(), bitmap->width());
        const int h = std::min(shown->height(), bitmap->height());
        EXPECT_GT(w * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(shown->Pixel(x, y), bitmap->Pixel(x, y)) << x << "," << y;
        // For a person to look at: VELDANA_SNAPSHOT_DIR=/tmp/shots
        if (const char* dir = std::getenv("VELDANA_SNAPSHOT_DIR"))
            HeadlessDisplay::WritePng(Hq(), std::string(dir) + "/surf.png");
        // Beyond the bitmap: the gray ground.
        for (int x = w; x < shown->width(); ++x)
            EXPECT_EQ(shown->Pixel(x, 0), RGB(128, 128, 128)) << x;
        Escape();
    }});
}

}  // namespace

namespace {

// A store that refuses writes: Save says so, and the edit stays pending with Save offered.
TEST_F(HeadquartersTest, SaveOnAStoreThatCannotBeWrittenKeepsTheEditPending) {
    Run({[&] { display.Click(Item(kFull)); },
         [&] {
             // With writes refused, Save shows its error and stores nothing; it does not reach the
             // library, since only the second Save shows the missing-library box.
             platform::RefuseRegistryWrites(true);
             display.AnswerMessageBox(IDOK);
             display.Click(Item(kSave));
         },
         [&] {
             platform::RefuseRegistryWrites(false);
             EXPECT_TRUE(Enabled(kSave));
             // The web setting keeps its published value "1" until the second Save writes "2".
             EXPECT_EQ(ReadSetting(settings::kKeyNormalWeb), "1") << "nothing stored";
             display.AnswerMessageBox(IDOK);  // no privacy-profile library here
             display.Click(Item(kSave));
         },
         [&] {
             EXPECT_EQ(ReadSetting(settings::kKeyNormalWeb), "2");
             Escape();
         }});
    ASSERT_EQ(display.MessageBoxes().size(), 2u);
    EXPECT_NE(display.MessageBoxes()[0].text.find("The settings could not be saved"),
              std::string::npos);
}

// Each button opens its dialog over Headquarters; Change Hours saved publishes the policy
// again (the work hours the filter reads).
TEST_F(HeadquartersTest, EachButtonOpensItsDialogAndSavedWorkHoursArePublished) {
    struct Case {
        int button;
        const char* caption;
    };
    const Case cases[] = {{1221, "Web Sites Control"},
                          {1223, "Domain Name Filter Setup"},
                          {7055, "Work / Leisure Time"},
                          {kProxy, "Proxy Server Setup"},
                          {kBitmap, "About Veldana"}};
    std::vector<std::function<void()>> steps;
    for (const Case& c : cases) {
        // The case is captured by value because the loop variable has gone out of scope by the
        // time the queued steps run.
        steps.push_back([&, c] { display.Click(Item(c.button)); });
        steps.push_back([&, c] {
            const HWND dialog = display.FindTopLevel(c.caption);
            EXPECT_NE(dialog, 0u) << c.caption;
            if (dialog) display.PressKey(dialog, VK_ESCAPE);
        });
    }
    steps.push_back([&] {
        // The flag is reset just before Change Hours so that the "1" read afterwards can come only
        // from that dialog's Save publishing again.
        WriteSetting(settings::kKeyDataChanged, {}, "0");
        display.Click(Item(7055));
    });
    steps.push_back([&] { display.Click(display.FindTopLevel("Work / Leisure Time"), 1201); });
    steps.push_back([&] {
        EXPECT_EQ(settings::ReadSetting(settings::kKeyDataChanged), "1") << "published again";
        Escape();
    });
    // After every sub-dialog has closed, Escape ends Headquarters with 0 and no window with its
    // caption remains.
    EXPECT_EQ(Run(std::move(steps)), 0);
    EXPECT_EQ(display.FindTopLevel("Veldana - Proxy Headquarters"), 0u);
}

}  // namespace
