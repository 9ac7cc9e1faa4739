/*
 * Turns a page's JSON request into an Input and performs it later on the GUI thread. kActions
 * lists each action's name, the fields it requires, the error for a bad field, and its perform
 * function. ParseInput reads only JSON: it checks "action" and "hwnd", reads every field of the
 * matching entry, and points the Input at that entry. Perform calls that entry, which checks the
 * window again before touching it through ui/input.h.
 */
#include "ui/web_input.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "ui/controls.h"
#include "ui/input.h"
#include "ui/menu.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/window.h"

namespace ui::web {

using nlohmann::json;

namespace {

// The most backspaces one request may press.
constexpr int kMaxBackspaces = 4096;

// ---- fields

template <auto member>
bool ReadInteger(const json& value, Input& input) {
    // The value type comes from the member, so one template fills the HWND, int and UINT fields
    // alike.
    if (!value.is_number_integer()) return false;
    input.*member = value.get<std::remove_reference_t<decltype(input.*member)>>();
    return true;
}

bool ReadText(const json& value, Input& input) {
    if (!value.is_string()) return false;
    input.text = value.get<std::string>();
    return true;
}

struct KeyName {
    std::string_view name;
    UINT key;
};
// Only these five names are known. Any other key name fails ReadKey, and the request is refused
// with "unknown key".
constexpr KeyName kKeys[] = {{"enter", VK_RETURN},
                             {"escape", VK_ESCAPE},
                             {"space", VK_SPACE},
                             {"backspace", VK_BACK},
                             {"tab", VK_TAB}};

bool ReadKey(const json& value, Input& input) {
    if (!value.is_string()) return false;
    const std::string& name = value.get_ref<const std::string&>();
    auto it = std::find_if(std::begin(kKeys), std::end(kKeys),
                           [&](const KeyName& k) { return k.name == name; });
    if (it == std::end(kKeys)) return false;
    input.key = it->key;
    return true;
}

// Click and focus have no entry of their own, because they read nothing beyond hwnd.
constexpr InputField kText[] = {{"text", ReadText}};
constexpr InputField kIndex[] = {{"index", ReadInteger<&Input::index>}};
// The answer action's "button" field is stored in Input::index, which Answer then compares with
// the box's button ids.
constexpr InputField kButton[] = {{"button", ReadInteger<&Input::index>}};
constexpr InputField kCommand[] = {{"command", ReadInteger<&Input::command>}};
constexpr InputField kKey[] = {{"key", ReadKey}};
constexpr InputField kPoint[] = {{"x", ReadInteger<&Input::x>}, {"y", ReadInteger<&Input::y>}};

// ---- what each action does, on the GUI thread

bool Typable(HWND hwnd) {
    // Only edits and simple combo boxes (those with an edit part) take typing, replacing and
    // backspaces.
    ControlType type = GetControlType(hwnd);
    return type == ControlType::kEdit || type == ControlType::kComboSimple;
}

bool Click(const Input& in) {
    // AcceptsInput alone is not enough here: the window must also be a known control type.
    if (!input::AcceptsInput(in.hwnd) || GetControlType(in.hwnd) == ControlType::kNone)
        return false;
    input::Click(in.hwnd);
    return true;
}

bool Type(const Input& in) {
    if (!input::AcceptsInput(in.hwnd) || !Typable(in.hwnd)) return false;
    input::Type(in.hwnd, in.text);
    return true;
}

bool Replace(const Input& in) {
    if (!input::AcceptsInput(in.hwnd) || !Typable(in.hwnd)) return false;
    input::ReplaceText(in.hwnd, in.text);
    return true;
}

bool Backspace(const Input& in) {
    if (!input::AcceptsInput(in.hwnd) || !Typable(in.hwnd)) return false;
    input::Focus(in.hwnd);
    // The count is capped: an index of 10000 presses 4096 backspaces. A zero or negative index
    // presses none, yet the control is still focused and true is returned.
    for (int i = 0; i < std::min(in.index, kMaxBackspaces); ++i) input::PressKey(in.hwnd, VK_BACK);
    return true;
}

bool Pick(const Input& in) {
    if (!input::AcceptsInput(in.hwnd)) return false;
    ControlType type = GetControlType(in.hwnd);
    if (type != ControlType::kComboList && type != ControlType::kComboSimple) return false;
    // The index must lie in [0, count): with three items, 0 to 2 are picked and 3 or -1 are
    // refused.
    if (in.index < 0 || in.index >= ComboCount(in.hwnd)) return false;
    input::PickItem(in.hwnd, in.index);
    return true;
}

bool Focus(const Input& in) {
    if (!input::AcceptsInput(in.hwnd)) return false;
    input::Focus(in.hwnd);
    return true;
}

bool Key(const Input& in) {
    if (!input::AcceptsInput(in.hwnd)) return false;
    input::PressKey(in.hwnd, in.key);
    return true;
}

// A system menu item: only one the menu lists and does not gray, or the restore command.
bool SysCommand(const Input& in) {
    // The system menu of a window disabled under a modal dialog is out of reach too.
    if (!IsWindow(in.hwnd) || GetWindow(in.hwnd) != in.hwnd || !IsWindowEnabled(in.hwnd))
        return false;
    // SC_RESTORE is allowed even when the menu does not list it. Any other command needs a listed
    // item that is not a separator, grayed or disabled.
    bool listed = in.command == SC_RESTORE;
    for (const MenuItem& item : MenuItems(GetSystemMenu(in.hwnd, FALSE)))
        if (item.id == in.command && !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)))
            listed = true;
    if (!listed) return false;
    input::ChooseSystemMenuItem(in.hwnd, in.command);
    return true;
}

bool Answer(const Input& in) {
    if (!input::AcceptsInput(in.hwnd)) return false;
    MessageBoxInfo box = GetMessageBoxInfo(in.hwnd);
    if (!box.isMessageBox) return false;
    auto buttons = MessageBoxButtons(box.type);
    // Only one of the box's own buttons may answer it: an id the box lacks is refused.
    if (std::find(buttons.begin(), buttons.end(), in.index) == buttons.end()) return false;
    input::AnswerMessageBox(in.hwnd, in.index);
    return true;
}

// A click on what the window paints itself (an icon, a picture): only where the window is.
bool Mouse(const Input& in) {
    if (!input::AcceptsInput(in.hwnd)) return false;
    RECT client;
    // Points on the right or bottom edge are outside: in a client area 100 by 50, (99, 49) is
    // clicked and (100, 0) is refused.
    if (!GetClientRect(in.hwnd, client) || in.x < 0 || in.y < 0 || in.x >= client.right ||
        in.y >= client.bottom)
        return false;
    input::MouseClick(in.hwnd, in.x, in.y);
    return true;
}

constexpr InputAction kActions[] = {
    {"click", {}, {}, Click},
    {"type", kText, "typing needs a text", Type},
    {"backspace", kIndex, "an index is missing", Backspace},
    {"replace", kText, "typing needs a text", Replace},
    {"pick", kIndex, "an index is missing", Pick},
    {"focus", {}, {}, Focus},
    {"key", kKey, "unknown key", Key},
    {"syscommand", kCommand, "a command is missing", SysCommand},
    {"answer", kButton, "a button is missing", Answer},
    {"mouse", kPoint, "a mouse click needs x and y", Mouse},
};

}  // namespace

std::span<const InputAction> InputActions() {
    return kActions;
}

std::optional<Input> ParseInput(std::string_view body, std::string& error) {
    // With exceptions turned off, malformed text gives a discarded value instead of throwing, so a
    // bad body becomes an error string.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "the body is not a JSON object";
        return std::nullopt;
    }
    Input in;
    auto name = j.find("action");
    auto hwnd = j.find("hwnd");
    // Both keys are checked before the action is looked up, so an unknown action without hwnd
    // reports the missing window.
    if (name == j.end() || !name->is_string() || hwnd == j.end() ||
        !ReadInteger<&Input::hwnd>(*hwnd, in)) {
        error = "an input names an action and a window (hwnd)";
        return std::nullopt;
    }
    const std::string& wanted = name->get_ref<const std::string&>();
    auto action = std::find_if(std::begin(kActions), std::end(kActions),
                               [&](const InputAction& a) { return a.name == wanted; });
    if (action == std::end(kActions)) {
        error = "unknown action";
        return std::nullopt;
    }
    // Each listed field is required, and the first missing or wrong one gives the action's error.
    // Keys the action does not list are ignored.
    for (const InputField& field : action->fields) {
        auto value = j.find(std::string(field.name));
        if (value == j.end() || !field.read(*value, in)) {
            error = action->missing;
            return std::nullopt;
        }
    }
    // The pointer is into the static table, so it stays valid while the Input crosses to the GUI
    // thread.
    in.action = &*action;
    return in;
}

bool Perform(const Input& input) {
    // A default Input has no action and is refused.
    return input.action && input.action->perform(input);
}

}  // namespace ui::web
