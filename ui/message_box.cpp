/*
 * Turns a text, a caption and a type word into an in-memory dialog template and runs it modally
 * through `DialogBoxIndirect`. The type word chooses the button set, the default button and an
 * optional icon, and the layout is worked out in dialog units from the text's line count and
 * longest line. `MessageBoxProc` puts focus on the default button and turns commands into answers,
 * with Cancel and Escape resolved through `EscapeAnswer`. A wrapper proc marks the window as a
 * message box during `WM_INITDIALOG`, which `GetMessageBoxInfo` and a display depend on. The file
 * also holds the beep and wait-cursor calls, which reach the display only when one is set.
 */
#include "ui/message_box.h"

#include <algorithm>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/internal.h"

namespace ui {
namespace {

// These are the control ids of the text and icon statics; `GetMessageBoxInfo` reads the text back
// through `kTextId`.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0xFFFE;

// The `&` marks each label's mnemonic letter; OK and Cancel have none.
const char* ButtonText(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "&Abort";
        case IDRETRY:
            return "&Retry";
        case IDIGNORE:
            return "&Ignore";
        case IDYES:
            return "&Yes";
        case IDNO:
            return "&No";
        default:
            return "";
    }
}

// The name becomes the text of the `SS_ICON` static. `nullptr` means no icon is shown and the text
// starts further left.
const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return "IDI_HAND";
        case MB_ICONQUESTION:
            return "IDI_QUESTION";
        case MB_ICONEXCLAMATION:
            return "IDI_EXCLAMATION";
        case MB_ICONASTERISK:
            return "IDI_ASTERISK";
        default:
            return nullptr;
    }
}

// The answer Escape (or closing the box) gives; 0 when the box cannot be left that way.
int EscapeAnswer(UINT type) {
    // Example: `MB_YESNO` gives {`IDYES`, `IDNO`}, which has no Cancel and more than one button,
    // so the result is 0. `MB_OK` gives its only button, `IDOK`.
    std::vector<int> buttons = MessageBoxButtons(type);
    if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) return IDCANCEL;
    if (buttons.size() == 1) return buttons[0];
    return 0;
}

INT_PTR MessageBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    detail::Window* w = detail::Find(hwnd);
    switch (message) {
        case WM_INITDIALOG: {
            // Focus goes to the button that the type's default-button bits select, if that control
            // exists.
            HWND def = GetDlgItem(hwnd, MessageBoxDefaultButton(w->messageBoxType));
            if (def) SetFocus(def);
            return FALSE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            std::vector<int> buttons = MessageBoxButtons(w->messageBoxType);
            // A Cancel command, from Escape or from closing the box, is turned into the box's
            // escape answer. For a yes/no box this is 0, so the box stays open.
            if (id == IDCANCEL) id = EscapeAnswer(w->messageBoxType);
            // Ids that are not buttons of this box are ignored, so a stray command cannot end the
            // box with an answer it does not offer.
            if (id != 0 && std::find(buttons.begin(), buttons.end(), id) != buttons.end())
                EndDialog(hwnd, id);
            // `TRUE` is returned for every command, whether or not the box ended.
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

std::vector<int> MessageBoxButtons(UINT type) {
    // Type values not listed here, `MB_OK` among them, give a single OK button.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

int MessageBoxDefaultButton(UINT type) {
    std::vector<int> buttons = MessageBoxButtons(type);
    // The bits under `MB_DEFMASK`, shifted right by 8, give a zero-based index, which is clamped
    // to the last button. Example: an index of 2 on a yes/no box clamps to 1, which gives `IDNO`.
    std::size_t index = (type & MB_DEFMASK) >> 8;
    return buttons[std::min(index, buttons.size() - 1)];
}

int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
    // Lay the box out in dialog units of the System font (4 x 8 units per character).
    std::vector<int> buttons = MessageBoxButtons(type);
    // Lines and the longest line are counted in characters. `\r` is skipped, so a CRLF text
    // measures the same as an LF text.
    int lines = 1, longest = 0, current = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
            longest = std::max(longest, current);
            current = 0;
        } else if (c != '\r') {
            ++current;
        }
    }
    longest = std::max(longest, current);
    int wrapAt = 60;  // characters per line before the text wraps
    // Only the longest line adds wrapped lines. Example: "abc\n" followed by 130 characters gives
    // 2 lines and a longest line of 130, so 130/60 = 2 more lines make 4, and the text width is
    // 60*4+8 = 248.
    lines += longest / wrapAt;
    int textWidth = std::min(longest, wrapAt) * 4 + 8;
    bool icon = IconName(type) != nullptr;
    // With an icon (20 units wide at x 8) the text starts at 36; without one it starts at 10.
    int textLeft = icon ? 36 : 10;
    // Each button is 50 units wide with 6 units between buttons. Example: three buttons need
    // 150+12 = 162.
    int buttonsWidth =
        static_cast<int>(buttons.size()) * 50 + (static_cast<int>(buttons.size()) - 1) * 6;
    int width = std::max(textLeft + textWidth + 10, buttonsWidth + 20);
    // With an icon the text area is at least 20 units high, so the icon's height fits beside it.
    int textHeight = std::max(lines * 8 + 2, icon ? 20 : 8);

    DialogTemplate tmpl;
    tmpl.name = "MessageBox";
    tmpl.caption = std::string(caption);
    tmpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    tmpl.cx = width;
    // The height is made of a top margin of 10, the text, a gap of 8, a button row of 14 and a
    // bottom margin of 8.
    tmpl.cy = 10 + textHeight + 8 + 14 + 8;
    if (icon)
        tmpl.controls.push_back(
            {"STATIC", kIconId, IconName(type), SS_ICON | WS_VISIBLE, 8, 10, 20, 20});
    tmpl.controls.push_back({"STATIC", kTextId, std::string(text),
                             SS_LEFT | SS_NOPREFIX | WS_VISIBLE, textLeft, 10, textWidth,
                             textHeight});
    // The button row is centred, and `x` steps by 56, which is one button width plus one gap.
    int x = (width - buttonsWidth) / 2;
    int def = MessageBoxDefaultButton(type);
    for (int id : buttons) {
        std::uint32_t style =
            (id == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | WS_VISIBLE;
        tmpl.controls.push_back(
            {"BUTTON", id, ButtonText(id), style, x, 10 + textHeight + 8, 50, 14});
        x += 56;
    }

    // The box is marked before its loop runs, so that a display knows it from the start.
    struct Marker {
        // A static member function with no captures can be passed where a `DLGPROC` is expected.
        // The type arrives as the init `lParam`, and it is stored before `MessageBoxProc` runs,
        // because that proc reads `messageBoxType` on `WM_INITDIALOG`.
        static INT_PTR Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_INITDIALOG) {
                detail::Window* w = detail::Find(hwnd);
                w->isMessageBox = true;
                w->messageBoxType = static_cast<UINT>(lParam);
                detail::NotifyChanged(hwnd);
            }
            return MessageBoxProc(hwnd, message, wParam, lParam);
        }
    };
    INT_PTR result = DialogBoxIndirect(tmpl, owner, Marker::Proc, static_cast<LPARAM>(type));
    // A negative dialog result is reported as 0, the same value as no answer.
    return result < 0 ? 0 : static_cast<int>(result);
}

MessageBoxInfo GetMessageBoxInfo(HWND hwnd) {
    MessageBoxInfo info;
    detail::Window* w = detail::Find(hwnd);
    // A window that is missing, or is not a message box, gives the default-built info.
    if (!w || !w->isMessageBox) return info;
    info.isMessageBox = true;
    info.caption = w->text;
    info.text = GetDlgItemText(hwnd, kTextId);
    info.type = w->messageBoxType;
    return info;
}

BOOL MessageBeep(UINT type) {
    // Without a display nothing is heard, but the call still reports success.
    if (auto* d = detail::State().display) d->Beep(type);
    return TRUE;
}

void SetWaitCursor(bool wait) {
    auto& s = detail::State();
    // Setting the same value again does nothing, so the display hears only real changes.
    if (s.waitCursor == wait) return;
    s.waitCursor = wait;
    if (s.display) s.display->CursorChanged(wait);
}

bool IsWaitCursorShown() {
    return detail::State().waitCursor;
}

}  // namespace ui
