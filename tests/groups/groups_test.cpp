// The groups library VDpIpUI.dll as the console runs it: loaded by Headquarters' own loader
// from a temporary installation's program directory, its Groups dialog and group editor
// driven by a scripted administrator, and what it leaves in the store, value for value as
// the filter reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbread/client_groups.h"
#include "dialogs/privacy_profile.h"
#include "groups/control_ids.h"
#include "platform/registry.h"
#include "policy/policy.h"
#include "tests/support/temp_install.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/headless.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/window.h"

namespace {

using namespace ui;
namespace g = groups::groups_ids;
namespace e = groups::editor_ids;
using Values = platform::RegistryValues;

// Packs the three fields into one word as the groups store holds it: list in the top byte, web in
// the next byte, the category mask in the low 16 bits; web must stay below 256 or it carries into
// the list byte. For example, Word(0, 1, 0x0F0F) = (0 * 256 + 1) * 65536 + 0x0F0F = 69391.
constexpr std::uint32_t Word(std::uint32_t list, std::uint32_t web, std::uint32_t mask) {
    return (list * 256 + web) * 65536 + mask;
}
// Headquarters' policy in these tests: work time filtered on the restricted list, leisure
// time no access on the additional approvals only.
constexpr std::uint32_t kWork = Word(0, 1, 0x0F0F);
// (3 * 256 + 3) * 65536 + 255 = 50528511; the first test shows this word as the None button with
// the fourth list choice selected.
constexpr std::uint32_t kLeisure = Word(3, 3, 255);

// Each test gets a fresh temporary installation and headless display, with the groups module
// copied in and the console's policy words set to kWork and kLeisure.
class GroupsTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
    HeadlessDisplay display;

    void SetUp() override {
        // When the display finds no step it can run, the test fails with the window dump, and each
        // window for which GetWindow returns itself is ended with IDCANCEL so the modal call in
        // RunGroups can return.
        display.onStuck = [](const std::string& s) {
            ADD_FAILURE() << "stuck:\n" << s;
            for (HWND w : AllWindows())
                if (GetWindow(w) == w) EndDialog(w, IDCANCEL);
        };
        // GROUPS_MODULE is the built module's path; it is copied under the library name the
        // console's loader looks for in the installation.
        std::filesystem::copy_file(GROUPS_MODULE, install.file(dialogs::kPrivacyProfileLibrary));
        // Tests that need other console words call SetConsoleWords again after this.
        SetConsoleWords(kWork, kLeisure);
    }
    void TearDown() override { ResetWindowLayer(); }

    // Splits each word back into the policy's fields, the inverse of Word: kWork gives list 0, web
    // 1, mask 0x0F0F.
    static void SetConsoleWords(std::uint32_t work, std::uint32_t leisure) {
        policy::FilterPolicy& p = policy::Policy().policy;
        p.workList = work >> 24;
        p.workWeb = static_cast<std::uint16_t>((work >> 16) & 0xFF);
        p.workMask = static_cast<std::uint16_t>(work & 0xFFFF);
        p.leisureList = leisure >> 24;
        p.leisureWeb = static_cast<std::uint16_t>((leisure >> 16) & 0xFF);
        p.leisureMask = static_cast<std::uint16_t>(leisure & 0xFFFF);
    }

    // Opens the Groups dialog through the console's loader; the steps run inside it.
    void RunGroups(std::vector<std::function<void()>> steps) {
        // Steps are queued before the dialog opens, because CallPrivacyProfile runs the dialog
        // modally and only returns once it has closed; the display runs the steps in order from
        // inside that loop.
        for (auto& step : steps) display.Then(std::move(step));
        dialogs::CallPrivacyProfile(0, dialogs::kPrivacyProfileDialogEntry);
        // Every queued step ran, and no Groups dialog was left open.
        EXPECT_EQ(display.PendingSteps(), 0u);
        EXPECT_EQ(display.FindTopLevel(groups::kGroupsCaption), 0u);
    }

    // What the filter reads: the key's values through a read-only connection of their own.
    Values Stored() const {
        // Reading through a separate connection shows only what the module actually wrote to the
        // store, not what it still holds in memory.
        Values values;
        std::string error;
        EXPECT_TRUE(platform::ReadRegistryKeyValues(install.registryPath(), dbread::kGroupsKeyPath,
                                                    values, error))
            << error;
        return values;
    }
    // Puts groups in the store as an earlier visit would have left them.
    static void Seed(const std::vector<dbread::ClientGroup>& groups) {
        // Writes the values in the same layout the filter reads, through WriteGroupValues.
        platform::RegKey key;
        ASSERT_EQ(platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, key),
                  0);
        for (const auto& [name, value] : dbread::WriteGroupValues(groups))
            ASSERT_EQ(platform::RegSetValue(key, name, platform::kRegSz, value), 0);
        // The changed flag starts at "0" so a test can tell whether the dialog published anything.
        ASSERT_EQ(platform::RegSetValue(key, dbread::kGroupsChangedFlag, platform::kRegSz, "0"), 0);
    }
    static dbread::ClientGroup Group(std::string name, std::string address, bool follows,
                                     std::uint32_t work, std::uint32_t leisure) {
        dbread::ClientGroup group;
        group.name = std::move(name);
        dbread::AddressRange range;
        std::string error;
        EXPECT_TRUE(dbread::ParseAddressMember(address, range, error)) << error;
        group.addresses = {range};
        group.followsConsole = follows;
        group.work = work;
        group.leisure = leisure;
        return group;
    }

    // Both finders return 0 when no window has that caption.
    HWND Groups() const { return display.FindTopLevel(groups::kGroupsCaption); }
    HWND Editor() const { return display.FindTopLevel(groups::kEditorCaption); }
    // Reads a combo's items in display order.
    static std::vector<std::string> Items(HWND combo) {
        std::vector<std::string> items;
        for (int i = 0; i < ComboCount(combo); ++i) items.push_back(ComboItemText(combo, i));
        return items;
    }
    std::vector<std::string> GroupNames() const { return Items(GetDlgItem(Groups(), g::kList)); }
    bool Checked(int id) const { return IsDlgButtonChecked(Editor(), id) == BST_CHECKED; }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(Editor(), id)); }
    // Types text into an entry field and clicks the Add button paired with it; list and add are
    // given as a matching pair of ids.
    void AddTo(int list, int add, const std::string& text) {
        display.ReplaceText(GetDlgItem(Editor(), list), text);
        display.Click(Editor(), add);
    }
};

TEST_F(GroupsTest, ANewGroupStartsFromTheConsolesPolicyAndIsStoredValueForValue) {
    RunGroups({
        [&] {
            // Nothing is seeded, so the list starts empty.
            ASSERT_NE(Groups(), 0u);
            EXPECT_TRUE(GroupNames().empty());
            display.Click(Groups(), g::kAdd);
        },
        [&] {
            ASSERT_NE(Editor(), 0u);
            // The words handed in, shown as Headquarters shows them.
            EXPECT_TRUE(Checked(e::kFollows));
            EXPECT_TRUE(Checked(e::kWorkBase + e::kFiltered));
            EXPECT_EQ(ComboSelection(GetDlgItem(Editor(), e::kWorkBase + e::kListChoice)), 0);
            EXPECT_EQ(GetDlgItemText(Editor(), e::kWorkBase + e::kCategoryGroup),
                      " Restricted Categories per Work Time");
            EXPECT_EQ(GetDlgItemText(Editor(), e::kWorkBase + e::kFirstCategory),
                      "Violence / Profanity");
            // Bit i of the mask ticks category i: 0x0F0F ticks 0 to 3 and 8 to 11, so i = 9 gives
            // (0x0F0F >> 9) & 1 = 1 and i = 12 gives 0.
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(Checked(e::kWorkBase + e::kFirstCategory + i), ((0x0F0F >> i) & 1) != 0)
                    << i;
                // On the work side, categories 13 and 14 are the only ones that stay disabled.
                EXPECT_EQ(Enabled(e::kWorkBase + e::kFirstCategory + i), i != 13 && i != 14) << i;
            }
            EXPECT_TRUE(Checked(e::kLeisureBase + e::kNone));
            EXPECT_EQ(ComboItemText(GetDlgItem(Editor(), e::kLeisureBase + e::kListChoice), 3),
                      "Add'l Approvals Only");
            // List byte 3 of kLeisure selects item 3.
            EXPECT_EQ(ComboSelection(GetDlgItem(Editor(), e::kLeisureBase + e::kListChoice)), 3);
            // With None chosen, the leisure category group is disabled.
            EXPECT_FALSE(Enabled(e::kLeisureBase + e::kCategoryGroup));
            EXPECT_EQ(GetDlgItemText(Editor(), e::kLeisureBase + e::kFirstCategory),
                      "Games && Toys");

            display.ReplaceText(GetDlgItem(Editor(), e::kName), "Front Office");
            // Enter in an entry field adds its text, as Add does.
            display.ReplaceText(GetDlgItem(Editor(), e::kMembers), "192.0.2.0/24");
            display.PressKey(VK_RETURN);
        },
        [&] {
            AddTo(e::kMembers, e::kAddMember, " 2001:db8::1 - 2001:db8::ff ");
            AddTo(e::kMembers, e::kAddMember, "198.51.100.16-198.51.100.31");  // a CIDR block
            AddTo(e::kUsers, e::kAddUser, "alice");
            // Typed and not added: OK adds it.
            display.ReplaceText(GetDlgItem(Editor(), e::kUsers), "bob");
        },
        [&] {
            EXPECT_EQ(Items(GetDlgItem(Editor(), e::kMembers)),
                      (std::vector<std::string>{"192.0.2.0/24", "2001:db8::1-2001:db8::ff",
                                                "198.51.100.16/28"}));
            display.Click(Editor(), e::kOk);
        },
        [&] {
            // OK closed the editor and the new group is listed.
            EXPECT_EQ(Editor(), 0u);
            EXPECT_EQ(GroupNames(), std::vector<std::string>{"Front Office"});
            // Stored before the dialog ends.
            EXPECT_EQ(Stored().size(), 8u);
            display.Click(Groups(), g::kClose);
        },
    });
    // The user typed but never added is stored after the one that was added, and both policy words
    // are stored as unchanged decimal numbers.
    const Values expected = {
        {"Count", "1"},
        {"Group1Name", "Front Office"},
        {"Group1Addresses", "192.0.2.0/24\n2001:db8::1-2001:db8::ff\n198.51.100.16/28"},
        {"Group1Users", "alice\nbob"},
        {"Group1Follows", "1"},
        {"Group1Work", std::to_string(kWork)},
        {"Group1Leisure", std::to_string(kLeisure)},
        {"GROUPS_Changed", "1"},
    };
    EXPECT_EQ(Stored(), expected);
    EXPECT_TRUE(display.MessageBoxes().empty());
}

TEST_F(GroupsTest, BadMembersAndGroupsAreRefusedWithTheReasonAndNothingIsStored) {
    // A seeded group named Lab gives the duplicate-name check something to match.
    Seed({Group("Lab", "10.0.0.0/8", true, kWork, kLeisure)});
    struct Case {
        int list, add;
        const char* text;
    };
    const std::vector<Case> refused = {
        {e::kMembers, e::kAddMember, "192.0.2.1/24"},           // host bits set
        {e::kMembers, e::kAddMember, "192.0.2.9-192.0.2.1"},    // end below start
        {e::kMembers, e::kAddMember, "192.0.2.1-2001:db8::1"},  // two families
        {e::kMembers, e::kAddMember, "192.0.2.0/33"},           // prefix too long
        {e::kMembers, e::kAddMember, "printer"},                // no address
        {e::kMembers, e::kAddMember, "192.0.2.7/32"},           // repeats 192.0.2.7
        {e::kMembers, e::kAddMember, "::ffff:192.0.2.7"},       // the same, mapped
        {e::kUsers, e::kAddUser, "carol smith"},                // a blank
        {e::kUsers, e::kAddUser, "ALICE"},                      // repeats alice
    };
    std::vector<std::function<void()>> steps = {
        [&] { display.Click(Groups(), g::kAdd); },
        [&] {
            display.ReplaceText(GetDlgItem(Editor(), e::kName), "Desk");
            AddTo(e::kMembers, e::kAddMember, "192.0.2.7");
            AddTo(e::kUsers, e::kAddUser, "alice");
        },
    };
    // Each refusal opens a modal box, so its answer is queued before the click that raises it;
    // each step holds its own copy of its case.
    for (const Case& c : refused)
        steps.push_back([&, c] {
            display.AnswerMessageBox(IDOK);
            AddTo(c.list, c.add, c.text);
        });
    steps.push_back([&] {
        // There is one box per refused entry, in order, and each quotes the exact text that was
        // refused.
        ASSERT_EQ(display.MessageBoxes().size(), refused.size());
        for (std::size_t i = 0; i < refused.size(); ++i) {
            const auto& box = display.MessageBoxes()[i];
            EXPECT_NE(box.text.find(std::string("\"") + refused[i].text + "\""), std::string::npos)
                << box.text;
            EXPECT_EQ(box.caption, "Veldana Message");
            EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONSTOP) << box.text;
        }
        // No refused entry reached either list.
        EXPECT_EQ(Items(GetDlgItem(Editor(), e::kMembers)), std::vector<std::string>{"192.0.2.7"});
        EXPECT_EQ(Items(GetDlgItem(Editor(), e::kUsers)), std::vector<std::string>{"alice"});
        // A name that another group has (letter case ignored), and no name: OK refuses.
        display.ReplaceText(GetDlgItem(Editor(), e::kName), "LAB");
        display.AnswerMessageBox(IDOK);
        display.Click(Editor(), e::kOk);
    });
    steps.push_back([&] {
        display.ReplaceText(GetDlgItem(Editor(), e::kName), "");
        display.AnswerMessageBox(IDOK);
        display.Click(Editor(), e::kOk);
    });
    steps.push_back([&] {
        ASSERT_NE(Editor(), 0u);
        // Both OK attempts were refused, and the editor is still open for Cancel.
        EXPECT_EQ(display.MessageBoxes().size(), refused.size() + 2);
        for (std::size_t i = refused.size(); i < display.MessageBoxes().size(); ++i)
            EXPECT_EQ(display.MessageBoxes()[i].type & MB_ICONMASK, MB_ICONSTOP);
        display.Click(Editor(), e::kCancel);
    });
    steps.push_back([&] { display.Click(Groups(), g::kClose); });
    RunGroups(std::move(steps));
    const Values stored = Stored();
    EXPECT_EQ(stored.at("Count"), "1");
    EXPECT_EQ(stored.at("Group1Name"), "Lab");
    // Count stays 1 and the seeded group is untouched.
    EXPECT_EQ(stored.at(std::string(dbread::kGroupsChangedFlag)), "0");  // nothing published
}

TEST_F(GroupsTest, OrderEditAndDeleteAreStoredAtOnce) {
    // (1 * 256 + 2) * 65536 + 3.
    constexpr std::uint32_t kOld = Word(1, 2, 3);
    Seed({Group("A", "10.1.0.0/16", true, kOld, kOld), Group("B", "10.2.0.0/16", false, kOld, kOld),
          Group("C", "10.3.0.0/16", false, Word(2, 1, 0), Word(2, 1, 0))});
    // Reads Count, then Group1Name up to GroupCountName, so it reflects the stored order.
    auto names = [&] {
        const Values v = Stored();
        std::vector<std::string> out;
        for (int i = 1; i <= std::stoi(v.at("Count")); ++i)
            out.push_back(v.at("Group" + std::to_string(i) + "Name"));
        return out;
    };
    RunGroups({
        [&] {
            EXPECT_EQ(GroupNames(), (std::vector<std::string>{"A", "B", "C"}));
            // Index 2 is C; moving it up swaps it with B.
            display.PickItem(GetDlgItem(Groups(), g::kList), 2);
            display.Click(Groups(), g::kMoveUp);
        },
        [&] {
            EXPECT_EQ(GroupNames(), (std::vector<std::string>{"A", "C", "B"}));
            // The store already has the new order and the changed flag before the dialog closes.
            EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "B"}));
            EXPECT_EQ(Stored().at("Group2Addresses"), "10.3.0.0/16");
            EXPECT_EQ(Stored().at("GROUPS_Changed"), "1");
            // The first group cannot move up; the last cannot move down.
            display.PickItem(GetDlgItem(Groups(), g::kList), 0);
            // Move Up on index 0 and Move Down on the last index leave the stored order as it was.
            display.Click(Groups(), g::kMoveUp);
        },
        [&] {
            EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "B"}));
            display.PickItem(GetDlgItem(Groups(), g::kList), 2);
            display.Click(Groups(), g::kMoveDown);
        },
        [&] {
            EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "B"}));
            // Delete asks; No keeps the group, Yes deletes it and its values.
            display.PickItem(GetDlgItem(Groups(), g::kList), 1);
            // No keeps C.
            display.AnswerMessageBox(IDNO);
            display.Click(Groups(), g::kDelete);
        },
        [&] {
            EXPECT_EQ(names(), (std::vector<std::string>{"A", "C", "B"}));
            display.PickItem(GetDlgItem(Groups(), g::kList), 1);
            // Index 1 is still C, which Yes deletes.
            display.AnswerMessageBox(IDYES);
            display.Click(Groups(), g::kDelete);
        },
        [&] {
            EXPECT_EQ(GroupNames(), (std::vector<std::string>{"A", "B"}));
            const Values v = Stored();
            EXPECT_EQ(v.at("Count"), "2");
            // With three groups down to two, B becomes Group2 and every Group3 value is removed.
            for (const char* gone : {"Group3Name", "Group3Addresses", "Group3Users",
                                     "Group3Follows", "Group3Work", "Group3Leisure"})
                EXPECT_EQ(v.count(gone), 0u) << gone;
            // Edit A, which follows Headquarters: it shows the console's policy as it stands,
            // and a change of its policy makes the policy its own.
            display.PickItem(GetDlgItem(Groups(), g::kList), 0);
            display.Click(Groups(), g::kEdit);
        },
        [&] {
            ASSERT_NE(Editor(), 0u);
            EXPECT_EQ(GetDlgItemText(Editor(), e::kName), "A");
            EXPECT_TRUE(Checked(e::kFollows));
            EXPECT_TRUE(Checked(e::kWorkBase + e::kFiltered));
            // A follows the console, so it shows kWork, not the kOld that was seeded; clicking
            // Full changes its policy.
            display.Click(Editor(), e::kWorkBase + e::kFull);
        },
        [&] {
            EXPECT_FALSE(Checked(e::kFollows));
            display.ReplaceText(GetDlgItem(Editor(), e::kName), "A2");
            display.PickItem(GetDlgItem(Editor(), e::kMembers), 0);
            display.Click(Editor(), e::kDeleteMember);
        },
        [&] {
            EXPECT_TRUE(Items(GetDlgItem(Editor(), e::kMembers)).empty());
            AddTo(e::kMembers, e::kAddMember, "10.9.9.9");
            display.Click(Editor(), e::kOk);
        },
        [&] {
            const Values v = Stored();
            EXPECT_EQ(v.at("Group1Name"), "A2");
            EXPECT_EQ(v.at("Group1Addresses"), "10.9.9.9");
            EXPECT_EQ(v.at("Group1Follows"), "0");
            // Only the web field changes to 2; the list and mask stay those of the console's
            // kWork.
            EXPECT_EQ(v.at("Group1Work"), std::to_string(Word(0, 2, 0x0F0F)));
            // The approved side holds every category, as Headquarters stores it.
            EXPECT_EQ(v.at("Group1Leisure"), std::to_string(Word(3, 3, 0xFFFF)));
            EXPECT_EQ(v.at("Group2Name"), "B");
            // B, which was not edited, keeps its seeded word.
            EXPECT_EQ(v.at("Group2Work"), std::to_string(kOld));
            display.Click(Groups(), g::kClose);
        },
    });
}

TEST_F(GroupsTest, TheListChoiceAndTheFollowsBoxFollowHeadquartersRules) {
    RunGroups({
        [&] { display.Click(Groups(), g::kAdd); },
        [&] {
            display.ReplaceText(GetDlgItem(Editor(), e::kName), "Kids");
            AddTo(e::kMembers, e::kAddMember, "192.0.2.50");
            // Choosing list 1 on the work side gives the group its own policy.
            display.PickItem(GetDlgItem(Editor(), e::kWorkBase + e::kListChoice), 1);
        },
        [&] {
            // The approved list: its names, all ticked and fixed; the box is no longer ticked.
            EXPECT_FALSE(Checked(e::kFollows));
            EXPECT_EQ(GetDlgItemText(Editor(), e::kWorkBase + e::kCategoryGroup),
                      " Allowed Categories per Work Time");
            EXPECT_EQ(GetDlgItemText(Editor(), e::kWorkBase + e::kFirstCategory + 15),
                      "Parents && Teachers");
            // On the approved list, all 16 categories are ticked and disabled.
            for (int i = 0; i < 16; ++i) {
                EXPECT_TRUE(Checked(e::kWorkBase + e::kFirstCategory + i)) << i;
                EXPECT_FALSE(Enabled(e::kWorkBase + e::kFirstCategory + i)) << i;
            }
            // Ticking the box again takes the console's policy back.
            display.Click(Editor(), e::kFollows);
        },
        [&] {
            EXPECT_TRUE(Checked(e::kFollows));
            EXPECT_EQ(ComboSelection(GetDlgItem(Editor(), e::kWorkBase + e::kListChoice)), 0);
            // The console's mask 0x0F0F has bit 4 clear.
            EXPECT_FALSE(Checked(e::kWorkBase + e::kFirstCategory + 4));
            // A category of leisure time on the restricted list: its own policy.
            display.PickItem(GetDlgItem(Editor(), e::kLeisureBase + e::kListChoice), 0);
        },
        [&] { display.Click(Editor(), e::kLeisureBase + e::kFirstCategory + 12); },
        [&] {
            EXPECT_FALSE(Checked(e::kFollows));
            EXPECT_TRUE(Enabled(e::kLeisureBase + e::kCategoryGroup));
            display.Click(Editor(), e::kHelp);
            display.Click(Editor(), e::kOk);
        },
        [&] { display.Click(Groups(), g::kClose); },
    });
    const Values v = Stored();
    EXPECT_EQ(v.at("Group1Follows"), "0");
    // The work side took the console's words back when the box was ticked, so only leisure
    // differs.
    EXPECT_EQ(v.at("Group1Work"), std::to_string(kWork));
    // List 0 and web 3 stay, and the mask is 255 | 0x1000 = 0x10FF.
    EXPECT_EQ(v.at("Group1Leisure"), std::to_string(Word(0, 3, 255 | 1u << 12)));
    // Help was shown once, with the groups help context.
    ASSERT_EQ(display.HelpShown().size(), 1u);
    EXPECT_EQ(display.HelpShown()[0].context, groups::kGroupsHelpContext);
}

TEST_F(GroupsTest, AStoreThatCannotBeWrittenKeepsTheGroupsAndSaysWhy) {
    RunGroups({
        [&] { display.Click(Groups(), g::kAdd); },
        [&] {
            display.ReplaceText(GetDlgItem(Editor(), e::kName), "Lab");
            AddTo(e::kMembers, e::kAddMember, "192.0.2.1");
            // Writes are refused before OK, and the read-only box is answered in advance.
            platform::RefuseRegistryWrites(true);
            display.AnswerMessageBox(IDOK);
            display.Click(Editor(), e::kOk);
        },
        [&] {
            // Writes are allowed again before the store is read at the end.
            platform::RefuseRegistryWrites(false);
            ASSERT_EQ(display.MessageBoxes().size(), 1u);
            EXPECT_NE(display.MessageBoxes()[0].text.find("read-only"), std::string::npos)
                << display.MessageBoxes()[0].text;
            // The group that could not be stored is not listed.
            EXPECT_TRUE(GroupNames().empty());
            display.Click(Groups(), g::kClose);
        },
    });
    EXPECT_TRUE(Stored().empty());
}

TEST_F(GroupsTest, UpdGrpMaskGivesTheFollowingGroupsTheConsolesWordsOnly) {
    // Two policies to tell apart: kOld for groups A and C, which follow the console, and kOwn for
    // B, which does not.
    constexpr std::uint32_t kOld = Word(0, 1, 1);
    constexpr std::uint32_t kOwn = Word(2, 3, 7);
    Seed({Group("A", "10.1.0.0/16", true, kOld, kOld), Group("B", "10.2.0.0/16", false, kOwn, kOwn),
          Group("C", "10.3.0.0/16", true, kOld, kOld)});
    constexpr std::uint32_t kNewWork = Word(1, 2, 0xFFFF), kNewLeisure = Word(0, 1, 0x9FFF);
    // The console's words change after seeding, so the groups that follow it still hold kOld.
    SetConsoleWords(kNewWork, kNewLeisure);
    // The mask entry runs without opening any window or message box.
    dialogs::CallPrivacyProfile(0, dialogs::kPrivacyProfileMaskEntry);
    EXPECT_TRUE(AllWindows().empty());
    EXPECT_TRUE(display.MessageBoxes().empty());
    const Values v = Stored();
    // Groups 1 and 3 follow the console, so both words become the new ones.
    for (const char* group : {"Group1", "Group3"}) {
        EXPECT_EQ(v.at(std::string(group) + "Work"), std::to_string(kNewWork)) << group;
        EXPECT_EQ(v.at(std::string(group) + "Leisure"), std::to_string(kNewLeisure)) << group;
    }
    // B does not follow the console, so its words and addresses stay as seeded.
    EXPECT_EQ(v.at("Group2Work"), std::to_string(kOwn));
    EXPECT_EQ(v.at("Group2Leisure"), std::to_string(kOwn));
    EXPECT_EQ(v.at("Group2Addresses"), "10.2.0.0/16");
    // The update is published through the changed flag.
    EXPECT_EQ(v.at("GROUPS_Changed"), "1");
}

}  // namespace
