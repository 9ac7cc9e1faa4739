// The privacy-profile library: an outside shared object that Headquarters calls with the
// policy of both periods (its Groups button, and after a Save that changed the policy).
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/types.h"

namespace dialogs {

// The library: a shared object of this exact name in the program directory, loaded for
// each call and released after it.
inline constexpr const char* kPrivacyProfileLibrary = "VDpIpUI.dll";
inline constexpr const char* kPrivacyProfileDialogEntry = "IpUIDialog";  // the Groups button
inline constexpr const char* kPrivacyProfileMaskEntry = "UpdGrpMask";    // after a Save

// The contract of both entries, for whoever writes such a library. In C:
//
//     int IpUIDialog(uint32_t owner, uint32_t *policyWords);
//     int UpdGrpMask(uint32_t owner, uint32_t *policyWords);
//
// `owner` is the window handle of the Headquarters dialog. `policyWords` points at two words,
// [0] for work time and [1] for leisure time, each
//     (list selection * 256 + web access) * 65536 + category mask
// (list selection 0..3, web access 1 filtered, 2 full, 3 none, the 16-bit category mask),
// valid only during the call; what the library writes there is not read back. The result
// is not used. The call runs on the GUI thread and may run its own dialog.
extern "C" typedef int PrivacyProfileEntry(std::uint32_t owner, std::uint32_t* policyWords);

// Calls `entry` of the privacy-profile library with the owner and the two policy words of
// the policy model; says so in a message box (8300, 8301) when the library or its entry is
// missing.
void CallPrivacyProfile(ui::HWND owner, std::string_view entry);

}  // namespace dialogs
