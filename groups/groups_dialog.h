// The Groups dialog and its group editor, and the update of the groups that follow
// Headquarters: what the library's two entries do.
#pragma once

#include <cstdint>

#include "ui/types.h"

namespace groups {

// Headquarters' policy as it stands: a policy word (dbread::PackPolicyWord) per period.
struct ConsoleWords {
    std::uint32_t work = 0;
    std::uint32_t leisure = 0;
};

// Runs the Groups dialog modally over `owner`. Every change it confirms is stored at once.
void RunGroupsDialog(ui::HWND owner, ConsoleWords console);

// Gives every stored group that follows Headquarters the console's words and publishes the
// groups: false when a word does not unpack or the store cannot be written.
bool UpdateFollowingGroups(ConsoleWords console);

}  // namespace groups
