/*
 * Builds dialog windows from templates and handles Enter, Escape and Space the way dialogs do. It
 * also runs modal loops and offers helpers that address controls by ID. DialogWndProc first offers
 * each message to the DLGPROC stored in the dialog's Window record, then falls back to DefDlgProc.
 * Template coordinates become pixels through the base units: horizontal values times cx divided by
 * 4, vertical values times cy divided by 8. DialogBoxIndirect lists its dialog in
 * State().modalLoops. EndDialog uses that list to choose between waking the modal loop and hiding
 * the dialog for a later posted destroy.
 */
#include "ui/dialog.h"

#include <algorithm>

#include "ui/controls.h"
#include "ui/internal.h"

namespace ui {
namespace {

using detail::Find;
using detail::State;
using detail::Window;

// The class name registered for dialogs and passed to CreateWindowEx by CreateDialogIndirect.
constexpr const char* kDialogClass = "#32770";
// Posted to a modeless dialog that EndDialog ended: it goes once its handler is done.
constexpr UINT kDestroyEndedDialog = 0x03F1;
// Placed in the high word of the DM_GETDEFID result so IsDialogMessage can tell a real default ID
// from the 0 that means none.
constexpr LPARAM kHasDefId = 0x534B;

// The WM_INITDIALOG result is returned as it is, even 0, because CreateDialogIndirect uses it to
// decide focus. Other messages fall through when the handler returns 0. Until dlgProc is attached,
// every message goes to DefDlgProc.
LRESULT DialogWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    DLGPROC proc = w ? w->dlgProc : nullptr;
    if (proc) {
        INT_PTR handled = proc(hwnd, message, wParam, lParam);
        if (message == WM_INITDIALOG) return handled;
        if (handled) return handled;
    }
    return DefDlgProc(hwnd, message, wParam, lParam);
}

// Rounds to the nearest pixel. 10 units with base 7 and divisor 4 gives (70 + 2) / 4 = 18.
int Scale(int units, int base, int divisor) {
    return (units * base + divisor / 2) / divisor;
}

// Returns the first child in ChildWindows order that is a tab stop, enabled and visible, or 0 if
// there is none.
HWND FirstTabStop(HWND dialog) {
    for (HWND child : ChildWindows(dialog)) {
        Window* c = Find(child);
        if (c && (c->style & WS_TABSTOP) && !(c->style & WS_DISABLED) && (c->style & WS_VISIBLE))
            return child;
    }
    return 0;
}

// Returns the first BS_DEFPUSHBUTTON child, or 0 if there is none.
HWND DefaultButton(HWND dialog) {
    for (HWND child : ChildWindows(dialog)) {
        Window* c = Find(child);
        if (c && c->kind == detail::ControlKind::kButton &&
            (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return child;
    }
    return 0;
}

}  // namespace

namespace detail {

void RegisterDialogClass() {
    WNDCLASS wc;
    wc.className = kDialogClass;
    wc.proc = DialogWndProc;
    RegisterClass(wc);
}

// Looks only at Enter, Escape and a Space key-down whose target's GetWindow result is a dialog.
// Returns true when the message was consumed.
bool DialogKeyMessage(const MSG& msg) {
    bool key = msg.message == WM_KEYDOWN || msg.message == WM_CHAR;
    if (!key) return false;
    UINT vk = static_cast<UINT>(msg.wParam);
    if (vk != VK_RETURN && vk != VK_ESCAPE && !(vk == VK_SPACE && msg.message == WM_KEYDOWN))
        return false;
    HWND dialog = GetWindow(msg.hwnd);
    Window* d = Find(dialog);
    if (!d || !d->isDialog) return false;
    // Enter and Escape characters are swallowed because their key-down already acted. Only a Space
    // key-down is considered, so typed spaces still reach their control.
    if (msg.message == WM_CHAR) return vk != VK_SPACE;  // the key-down did the work
    return IsDialogMessage(dialog, msg) ? true : false;
}

}  // namespace detail

LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // Closing becomes a posted Cancel click, so the dialog's handler decides whether to
            // end. lParam is the Cancel button's handle, or 0 if there is none.
            PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        static_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
            return 0;
        case DM_GETDEFID: {
            HWND def = DefaultButton(hwnd);
            // The default button's ID goes in the low word and kHasDefId in the high word. The
            // result is 0 when there is no default button.
            return def ? static_cast<LRESULT>(MAKEWPARAM(GetDlgCtrlID(def), kHasDefId)) : 0;
        }
        case kDestroyEndedDialog:
            // The deferred destroy that EndDialog posts to a modeless dialog.
            DestroyWindow(hwnd);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

BOOL IsDialogMessage(HWND dialog, const MSG& msg) {
    // Only key-downs whose target's GetWindow result is this dialog are handled.
    if (msg.message != WM_KEYDOWN || GetWindow(msg.hwnd) != dialog) return FALSE;
    UINT vk = static_cast<UINT>(msg.wParam);
    HWND focus = GetFocus();
    auto command = [&](int id) {
        HWND item = GetDlgItem(dialog, id);
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), static_cast<LPARAM>(item));
    };
    // Escape always sends an IDCANCEL click, with a null handle if no such button exists.
    if (vk == VK_ESCAPE) {
        command(IDCANCEL);
        return TRUE;
    }
    if (vk == VK_SPACE) {
        // Space clicks the focused control unless it is an edit or a simple combo, which need the
        // space as text.
        if (focus && GetWindow(focus) == dialog && GetControlType(focus) != ControlType::kEdit &&
            GetControlType(focus) != ControlType::kComboSimple) {
            SendMessage(focus, BM_CLICK, 0, 0);
            return TRUE;
        }
        return FALSE;
    }
    if (vk != VK_RETURN) return FALSE;
    ControlType focusType = GetControlType(focus);
    // Enter on a focused push button clicks that button. If the button is disabled, the key is
    // consumed with no action.
    if (focus && GetWindow(focus) == dialog &&
        (focusType == ControlType::kPushButton || focusType == ControlType::kDefaultButton)) {
        if (IsWindowEnabled(focus)) command(GetDlgCtrlID(focus));
        return TRUE;
    }
    // Otherwise the default button is used. A default with ID 5 yields MAKEWPARAM(5, kHasDefId),
    // which gives id 5. Without the tag the code falls back to IDOK.
    LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
    int id = HIWORD(static_cast<std::uintptr_t>(def)) == kHasDefId
                 ? LOWORD(static_cast<std::uintptr_t>(def))
                 : IDOK;
    HWND button = GetDlgItem(dialog, id);
    // A disabled default button consumes Enter silently. A missing one still gets its command
    // sent, with a null handle.
    if (button && !IsWindowEnabled(button)) return TRUE;
    command(id);
    return TRUE;
}

HWND CreateDialogIndirect(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM initParam) {
    detail::EnsureBuiltinClasses();
    HFONT font = CreateFont(tmpl.fontName, tmpl.pointSize, false);
    SIZE base = DialogBaseUnits(font);
    // Falls back to 8×16 when measuring the font fails. Template x 20 with cx 8 then gives 40
    // pixels, and y 10 with cy 16 gives 20.
    if (base.cx <= 0 || base.cy <= 0) base = SIZE{8, 16};
    int x = Scale(tmpl.x, base.cx, 4), y = Scale(tmpl.y, base.cy, 8);
    int cx = Scale(tmpl.cx, base.cx, 4), cy = Scale(tmpl.cy, base.cy, 8);
    // DS_CENTER centres on the screen and overrides DS_OWNERRELATIVE. Without either flag, the
    // scaled coordinates are used as they are.
    if (tmpl.style & DS_CENTER) {
        x = (GetSystemMetrics(SM_CXSCREEN) - cx) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - cy) / 2;
    } else if ((tmpl.style & DS_OWNERRELATIVE) && owner) {
        RECT r;
        GetWindowRect(owner, r);
        x += r.left;
        y += r.top;
    }
    // The dialog is always a popup and never a child. It starts hidden so it can be shown after
    // WM_INITDIALOG.
    std::uint32_t style = (tmpl.style | WS_POPUP) & ~(WS_VISIBLE | WS_CHILD);
    HWND dialog = CreateWindowEx(0, kDialogClass, tmpl.caption, style, x, y, cx, cy, owner);
    Window* d = Find(dialog);
    if (!d) {
        // No record holds the font yet, so it is freed here.
        DeleteObject(font);
        return 0;
    }
    d->isDialog = true;
    d->font = font;
    d->baseUnits = base;

    for (const auto& c : tmpl.controls) {
        // WS_CHILD is forced on. Each control gets its template rectangle scaled to pixels and its
        // ID.
        HWND item = CreateWindowEx(c.exStyle, c.className, c.text, c.style | WS_CHILD,
                                   Scale(c.x, base.cx, 4), Scale(c.y, base.cy, 8),
                                   Scale(c.cx, base.cx, 4), Scale(c.cy, base.cy, 8), dialog, c.id);
        // If any control fails, the whole dialog is destroyed and 0 is returned.
        if (item == 0) {
            DestroyWindow(dialog);
            return 0;
        }
        SendMessage(item, WM_SETFONT, font, 0);
    }
    // The handler is attached only after all controls exist, so messages during their creation go
    // to DefDlgProc alone.
    if (Window* again = Find(dialog)) again->dlgProc = proc;
    HWND first = FirstTabStop(dialog);
    // The first tab stop goes in wParam. A nonzero reply gives it focus if it still exists.
    if (SendMessage(dialog, WM_INITDIALOG, first, initParam) && first && IsWindow(first))
        SetFocus(first);
    // The handler may destroy the dialog during WM_INITDIALOG, in which case 0 is returned.
    if (IsWindow(dialog) && (tmpl.style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
    return IsWindow(dialog) ? dialog : 0;
}

INT_PTR DialogBoxIndirect(const DialogTemplate& tmpl, HWND owner, DLGPROC proc, LPARAM initParam) {
    // Created hidden; shown once initialised, unless it ended during initialisation.
    DialogTemplate hidden = tmpl;
    hidden.style &= ~WS_VISIBLE;
    State().modalLoops.push_back(0);  // the loop's place, filled once the window exists
    HWND dialog = CreateDialogIndirect(hidden, owner, proc, initParam);
    // The placeholder is replaced by the handle, or 0 on failure, which is then popped.
    State().modalLoops.back() = dialog;
    if (!dialog) {
        State().modalLoops.pop_back();
        return -1;
    }
    // EnableWindow's reply is kept so the owner is re-enabled at the end only if it reported
    // FALSE.
    BOOL ownerWasDisabled = owner ? EnableWindow(owner, FALSE) : TRUE;
    if (Window* d = Find(dialog); d && !d->ended) ShowWindow(dialog, SW_SHOW);

    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (true) {
        Window* d = Find(dialog);
        // Checked before every GetMessage, so the WM_NULL that EndDialog posts lets the loop
        // notice the end.
        if (!d || d->ended) break;
        // A quit message stops the loop. It is posted again after cleanup so the enclosing loop
        // also exits.
        if (!GetMessage(msg)) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        TranslateMessage(msg);
        DispatchMessage(msg);
    }
    Window* d = Find(dialog);
    // Returns -1 when the window disappeared without EndDialog.
    INT_PTR result = d && d->ended ? d->result : -1;
    if (owner && !ownerWasDisabled) EnableWindow(owner, TRUE);
    std::erase(State().modalLoops, dialog);
    if (d) {
        // The font is read from the record before DestroyWindow.
        HFONT font = d->font;
        DestroyWindow(dialog);
        DeleteObject(font);
    }
    if (owner && IsWindow(owner)) SetFocus(owner);
    if (quit) PostQuitMessage(quitCode);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    // Only marks the dialog as ended. Destruction happens in the modal loop or through the posted
    // message.
    Window* d = Find(dialog);
    if (!d || !d->isDialog) return FALSE;
    d->ended = true;
    d->result = result;
    if (std::find(State().modalLoops.begin(), State().modalLoops.end(), dialog) ==
        State().modalLoops.end()) {
        // A modeless dialog has no loop to end: it is hidden now and destroyed as soon
        // as the handler that ended it has returned.
        ShowWindow(dialog, SW_HIDE);
        PostMessage(dialog, kDestroyEndedDialog, 0, 0);
    } else {
        PostMessage(dialog, WM_NULL, 0, 0);  // wakes the modal loop
    }
    return TRUE;
}

// True only for a known window that EndDialog has marked.
bool IsDialogEnded(HWND dialog) {
    Window* d = Find(dialog);
    return d && d->ended;
}

SIZE GetDialogBaseUnits(HWND dialog) {
    Window* d = Find(dialog);
    // Unknown windows get the same 8×16 fallback that creation uses.
    return d ? d->baseUnits : SIZE{8, 16};
}

// Converts r from dialog units to pixels in place. Returns FALSE for an unknown window.
BOOL MapDialogRect(HWND dialog, RECT& r) {
    Window* d = Find(dialog);
    if (!d) return FALSE;
    r = RECT{Scale(r.left, d->baseUnits.cx, 4), Scale(r.top, d->baseUnits.cy, 8),
             Scale(r.right, d->baseUnits.cx, 4), Scale(r.bottom, d->baseUnits.cy, 8)};
    return TRUE;
}

// Returns the first child with a matching ID, or 0 if there is none.
HWND GetDlgItem(HWND dialog, int id) {
    for (HWND child : ChildWindows(dialog))
        if (GetDlgCtrlID(child) == id) return child;
    return 0;
}

BOOL SetDlgItemText(HWND dialog, int id, std::string_view text) {
    return SetWindowText(GetDlgItem(dialog, id), text);
}

std::string GetDlgItemText(HWND dialog, int id) {
    return GetWindowText(GetDlgItem(dialog, id));
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

// The result is whatever the control's procedure returns for BM_GETCHECK.
UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK));
}

// Returns FALSE only when no child has the ID. check is passed through without validation.
BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) return FALSE;
    SendMessage(item, BM_SETCHECK, check, 0);
    return TRUE;
}

// Selects by ID range, not by group. With first 10, last 12 and check 11, IDs 10 and 12 are
// unchecked and 11 is checked. No BN_CLICKED is sent, and TRUE is returned even if nothing
// matched.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (HWND child : ChildWindows(dialog)) {
        int id = GetDlgCtrlID(child);
        if (id >= first && id <= last)
            SendMessage(child, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

}  // namespace ui
