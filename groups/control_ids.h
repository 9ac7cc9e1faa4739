// The control ids of the groups library's two dialogs, shared by their templates
// (dialog_templates.cpp), their procedures and the tests that drive them.
#pragma once

namespace groups {

inline constexpr const char* kGroupsCaption = "Groups";
inline constexpr const char* kEditorCaption = "Group";

// The help file and the page context of both dialogs (resources/help.h).
inline constexpr const char* kHelpFile = "VDP.HLP";
inline constexpr unsigned kGroupsHelpContext = 140;

// "Groups": the groups in the administrator's order and what is done with them. Close is
// IDCANCEL, so that Escape and the close command end the dialog as it does.
namespace groups_ids {
inline constexpr int kList = 1301;
inline constexpr int kAdd = 1302;
inline constexpr int kEdit = 1303;
inline constexpr int kDelete = 1304;
inline constexpr int kMoveUp = 1305;
inline constexpr int kMoveDown = 1306;
inline constexpr int kClose = 2;
inline constexpr int kHelp = 1215;
}  // namespace groups_ids

// "Group": one group's name, members, users and the policy of both periods.
namespace editor_ids {
inline constexpr int kName = 1401;
inline constexpr int kMembers = 1402;  // an entry field over the address members
inline constexpr int kAddMember = 1403;
inline constexpr int kDeleteMember = 1404;
inline constexpr int kUsers = 1405;  // an entry field over the user names
inline constexpr int kAddUser = 1406;
inline constexpr int kDeleteUser = 1407;
inline constexpr int kFollows = 1408;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kHelp = 1215;
inline constexpr int kEnter = 1409;  // the hidden default button: Enter in an entry field

// Each period's controls: kWorkBase for work time, kLeisureBase for leisure time, plus
// the offsets below. The three web access buttons are consecutive (CheckRadioButton).
inline constexpr int kWorkBase = 1500;
inline constexpr int kLeisureBase = 1600;
inline constexpr int kFull = 0;
inline constexpr int kNone = 1;
inline constexpr int kFiltered = 2;
inline constexpr int kListChoice = 3;
inline constexpr int kCategoryGroup = 4;
inline constexpr int kFirstCategory = 10;  // the box of category bit i is base + 10 + i
inline constexpr int kCategoryCount = 16;
}  // namespace editor_ids

}  // namespace groups
