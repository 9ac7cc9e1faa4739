// The input actions the page sends: one table, each action with its name, the fields it
// reads from the request's JSON and how the GUI thread performs it.
//
// A request body is parsed on a server thread (ParseInput: no window is touched there);
// the Input it gives is performed on the GUI thread (Perform), where it is checked against
// the windows as they are then and done with the functions of ui/input.h, the same ones
// the headless display's scripted user uses. docs/web-display.md lists the actions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/types.h"

namespace ui::web {

struct InputAction;

// One action of the page, parsed.
struct Input {
    const InputAction* action = nullptr;
    HWND hwnd = 0;  // the window it is aimed at
    std::string text;
    int index = 0;  // a list item, a count of backspaces, a message box button
    UINT command = 0;
    UINT key = 0;      // a virtual key
    int x = 0, y = 0;  // a mouse click, in the window's client coordinates
};

// A field of an action's JSON besides "action" and "hwnd".
struct InputField {
    std::string_view name;
    // Stores the field's value; false when it is not a value of this field.
    bool (*read)(const nlohmann::json& value, Input& input);
};

struct InputAction {
    std::string_view name;
    std::span<const InputField> fields;  // all required
    std::string_view missing;            // the error when one is missing or wrong
    // On the GUI thread: false when the window does not take this input now.
    bool (*perform)(const Input& input);
};

// Every action the server takes.
std::span<const InputAction> InputActions();

// Parses a request body; nothing when it is not an action, and `error` says why.
std::optional<Input> ParseInput(std::string_view body, std::string& error);

// Performs a parsed action on the GUI thread; false when the window does not take it now
// (it is gone, hidden, disabled, or does not take this kind of input).
bool Perform(const Input& input);

}  // namespace ui::web
