// The library's two entries, as the console's Headquarters calls them
// (dialogs/privacy_profile.h has the contract): the Groups dialog, and the update of the
// groups that follow Headquarters after its policy changed.
#include <cstdint>

#include "dialogs/privacy_profile.h"
#include "groups/groups_dialog.h"

extern "C" dialogs::PrivacyProfileEntry IpUIDialog;
extern "C" dialogs::PrivacyProfileEntry UpdGrpMask;

int IpUIDialog(std::uint32_t owner, std::uint32_t* policyWords) {
    if (!policyWords) return 0;
    groups::RunGroupsDialog(owner, {policyWords[0], policyWords[1]});
    return 1;
}

int UpdGrpMask(std::uint32_t, std::uint32_t* policyWords) {
    if (!policyWords) return 0;
    return groups::UpdateFollowingGroups({policyWords[0], policyWords[1]}) ? 1 : 0;
}
