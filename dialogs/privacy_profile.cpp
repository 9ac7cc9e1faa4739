/*
 * Loads the privacy-profile library from the program directory for a single call, finds the named
 * entry and calls it. The entry gets the owner and two words packing the work and leisure policy
 * of the model. A missing library or entry gets a stop box instead. LibraryCloser in the
 * unique_ptr runs dlclose on every return, after the call.
 */
#include "dialogs/privacy_profile.h"

#include <dlfcn.h>

#include <array>
#include <memory>
#include <string>

#include "platform/locations.h"
#include "policy/policy.h"
#include "resources/string_table.h"
#include "ui/message_box.h"

namespace dialogs {
namespace {

constexpr int kLibraryMissingString = 8300;
constexpr int kEntryMissingString = 8301;

void ShowStop(ui::HWND owner, int textId) {
    ui::MessageBox(owner, resources::LoadStr(textId),
                   resources::LoadStr(resources::kMessageCaptionString),
                   ui::MB_OK | ui::MB_ICONSTOP);
}

struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};

}  // namespace

void CallPrivacyProfile(ui::HWND owner, std::string_view entry) {
    const std::string path = platform::ProgramDirectory() + "/" + kPrivacyProfileLibrary;
    const std::unique_ptr<void, LibraryCloser> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        ShowStop(owner, kLibraryMissingString);
        return;
    }
    auto* call =
        reinterpret_cast<PrivacyProfileEntry*>(dlsym(library.get(), std::string(entry).c_str()));
    if (!call) {
        ShowStop(owner, kEntryMissingString);
        return;
    }
    const policy::FilterPolicy& p = policy::Policy().policy;
    auto word = [](std::uint32_t list, std::uint16_t web, std::uint16_t mask) {
        // Example: list 1, web 2 and mask 0x0003 give (256 + 2) * 65536 + 3 = 16908291. With list
        // and web at most 3, the word fits 32 bits.
        return (list * 256u + web) * 65536u + mask;
    };
    std::array<std::uint32_t, 2> words = {word(p.workList, p.workWeb, p.workMask),
                                          word(p.leisureList, p.leisureWeb, p.leisureMask)};
    call(owner, words.data());
}

}  // namespace dialogs
