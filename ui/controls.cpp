/*
 * Implements the window procedures for four built-in control classes (button, static, edit and
 * combo box). Each control's state lives in the Window record that Find returns, and the procedure
 * sets that record's kind on WM_CREATE. Every visible change goes through Changed, which
 * invalidates the control and calls NotifyChanged. The parent learns of user actions through
 * WM_COMMAND notifications sent by Notify. RegisterControlClasses stores these procedures under
 * lowercase class names and then registers the dialog class. The public helpers at the end either
 * send a message to a control or read its record directly after checking its kind.
 */
#include "ui/controls.h"

#include <algorithm>

#include "base/ascii.h"
#include "ui/dialog.h"
#include "ui/internal.h"

namespace ui {
namespace detail {

// Internal: a user picked item wParam of a combo box's list.
constexpr UINT kUserPickItem = 0x03F0;

}  // namespace detail

namespace {

using detail::ControlKind;
using detail::Find;
using detail::Window;

// Packs the control's id into the low word and the code into the high word, with hwnd in lParam.
// Unknown windows and windows without a parent send nothing. SendMessage runs the parent's handler
// before this returns.
void Notify(HWND hwnd, int code) {
    Window* w = Find(hwnd);
    if (!w || !w->parent) return;
    SendMessage(w->parent, WM_COMMAND, MAKEWPARAM(w->id, code), static_cast<LPARAM>(hwnd));
}

// Erases and repaints the whole control and reports the change. Every state change in these
// procedures goes through here.
void Changed(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    detail::NotifyChanged(hwnd);
}

// The masked style bits are compared against the BS_* constants throughout this file.
std::uint32_t ButtonType(const Window* w) {
    return w->style & BS_TYPEMASK;
}

// The radio buttons of hwnd's group: from the nearest WS_GROUP sibling at or before it up
// to the next WS_GROUP sibling.
std::vector<HWND> RadioGroup(HWND hwnd) {
    // Uses hwnd's own Window record to find its parent and siblings, in ChildWindows order.
    Window* w = Find(hwnd);
    std::vector<HWND> siblings = ChildWindows(w->parent);
    auto self = std::find(siblings.begin(), siblings.end(), hwnd);
    // Walks backwards until a sibling with WS_GROUP is found, or the first child. With siblings
    // A(group) B C D(group) E, clicking C sets start to A and collects from A, B and C, stopping
    // at D.
    auto start = self;
    while (start != siblings.begin() && !(Find(*start)->style & WS_GROUP)) --start;
    std::vector<HWND> group;
    for (auto it = start; it != siblings.end(); ++it) {
        Window* s = Find(*it);
        // The start sibling may itself carry WS_GROUP; only a later WS_GROUP sibling ends the
        // group.
        if (it != start && (s->style & WS_GROUP)) break;
        // Only auto radio buttons are collected. Plain BS_RADIOBUTTON controls and other controls
        // inside the range are skipped.
        if (s->kind == ControlKind::kButton && ButtonType(s) == BS_AUTORADIOBUTTON)
            group.push_back(*it);
    }
    return group;
}

// Performs the automatic state change for the button's type, then focus and BN_CLICKED. Unknown
// and disabled buttons are ignored. Group boxes return before focus or notification.
void Click(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w || (w->style & WS_DISABLED)) return;
    switch (ButtonType(w)) {
        case BS_GROUPBOX:
            return;
        case BS_AUTOCHECKBOX:
            // Toggles the check between 0 and 1.
            w->check = w->check ? 0 : 1;
            Changed(hwnd);
            break;
        case BS_AUTO3STATE:
            // Cycles the check 0 → 1 → 2 → 0.
            w->check = (w->check + 1) % 3;
            Changed(hwnd);
            break;
        case BS_AUTORADIOBUTTON:
            // Checks only the clicked button and unchecks the others. Only buttons whose state
            // actually changes are repainted.
            for (HWND other : RadioGroup(hwnd)) {
                Window* o = Find(other);
                int want = other == hwnd ? 1 : 0;
                if (o->check != want) {
                    o->check = want;
                    Changed(other);
                }
            }
            break;
        default:
            break;
    }
    // Focus is taken by tab stops and by any type numbered at or below BS_DEFPUSHBUTTON.
    if (w->style & WS_TABSTOP || ButtonType(w) <= BS_DEFPUSHBUTTON) SetFocus(hwnd);
    // Sent for every click except on a group box. This includes manual check box and radio types,
    // whose state is left unchanged.
    Notify(hwnd, BN_CLICKED);
}

// Shared WM_PAINT handler. Drawing is delegated to PaintControl between BeginPaint and EndPaint.
void PaintAndValidate(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, ps);
    detail::PaintControl(hwnd, hdc);
    EndPaint(hwnd, ps);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    switch (message) {
        case WM_CREATE:
            w->kind = ControlKind::kButton;
            return 0;
        case BM_GETCHECK:
            // Returns the stored check value, 0, 1 or 2.
            return w->check;
        case BM_SETCHECK:
            // wParam is stored without a range check. Repainting happens only when the value
            // differs.
            if (w->check != static_cast<int>(wParam)) {
                w->check = static_cast<int>(wParam);
                Changed(hwnd);
            }
            return 0;
        case BM_GETSTATE:
            // Adds bit 8 to the check value while this button has focus.
            return w->check | (GetFocus() == hwnd ? 8 : 0);
        case BM_SETSTYLE:
            // Replaces only the low 16 bits of the style and keeps the upper 16 bits.
            w->style = (w->style & ~0xFFFFu) | (static_cast<std::uint32_t>(wParam) & 0xFFFF);
            Changed(hwnd);
            return 0;
        case BM_CLICK:
        // A mouse-up counts as a full click. No press is tracked.
        case WM_LBUTTONUP:
            Click(hwnd);
            return 0;
        case WM_PAINT:
            PaintAndValidate(hwnd);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // Repaints without erasing so the focus appearance follows the change.
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// For icon and bitmap statics, the window text is the name of the resource to load. Other types,
// and empty text, leave the image as it is.
void LoadStaticImage(Window* w) {
    std::uint32_t type = w->style & SS_TYPEMASK;
    if (type == SS_ICON && !w->text.empty()) w->image = LoadIconResource(w->text);
    if (type == SS_BITMAP && !w->text.empty()) w->image = LoadBitmapResource(w->text);
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    switch (message) {
        case WM_CREATE:
            w->kind = ControlKind::kStatic;
            LoadStaticImage(w);
            return 0;
        case STM_SETICON:
        case STM_SETIMAGE: {
            HGDIOBJ old = w->image;
            // STM_SETICON carries the handle in wParam and STM_SETIMAGE in lParam. Both return the
            // previous handle.
            w->image = static_cast<HGDIOBJ>(message == STM_SETICON ? wParam : lParam);
            Changed(hwnd);
            return old;
        }
        case WM_SETTEXT: {
            // A text static given the text it already shows looks the same afterwards:
            // nothing to repaint (progress windows set their text once per step).
            std::uint32_t type = w ? (w->style & SS_TYPEMASK) : 0;
            if (w && type != SS_ICON && type != SS_BITMAP &&
                w->text == (lParam ? reinterpret_cast<const char*>(lParam) : ""))
                return TRUE;
            // After the default handler stores the text, the record is looked up again. This lets
            // an icon or bitmap static load the resource its new text names.
            LRESULT r = DefWindowProc(hwnd, message, wParam, lParam);
            if (Window* again = Find(hwnd)) LoadStaticImage(again);
            return r;
        }
        case WM_PAINT:
            PaintAndValidate(hwnd);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// Typing into an edit field (or the edit part of a simple combo box).
bool TypeChar(Window* w, char c) {
    // ES_READONLY is honoured only for a real edit control. The edit part of a combo box ignores
    // it.
    if (w->style & ES_READONLY && w->kind == ControlKind::kEdit) return false;
    // The -1000 entry in longs marks a select-all set by EM_SETSEL(0, -1). With text "abc"
    // selected, typing 'x' leaves "x".
    if (w->longs.count(-1000)) {  // a full selection: typing replaces it
        w->longs.erase(-1000);
        w->text.clear();
    }
    if (c == static_cast<char>(VK_BACK)) {
        if (w->text.empty()) return false;
        w->text.pop_back();
        return true;
    }
    // Control characters other than backspace are rejected, after any selection has already been
    // cleared.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    // At the limit the character is dropped and false is returned.
    if (w->text.size() >= w->textLimit) return false;
    w->text += c;
    return true;
}

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    switch (message) {
        case WM_CREATE:
            w->kind = ControlKind::kEdit;
            return 0;
        case EM_LIMITTEXT:
            // A wParam of 0 restores the largest limit this code uses.
            w->textLimit = wParam ? wParam : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(w->textLimit);
        case EM_SETSEL:
            // Only select-all is tracked. Any other range clears the flag, so partial selections
            // are not kept.
            if (wParam == 0 && lParam == -1)
                w->longs[-1000] = 1;
            else
                w->longs.erase(-1000);
            return 0;
        case WM_CHAR: {
            std::size_t before = w->text.size();
            // full is measured before typing. With limit 3 and text "abc", typing 'd' is rejected,
            // the size is unchanged and 'd' ≥ 0x20, so EN_MAXTEXT is sent. A pending select-all
            // lets 'd' replace the text instead.
            bool full = w->text.size() >= w->textLimit;
            if (TypeChar(w, static_cast<char>(wParam))) {
                Changed(hwnd);
                // EN_UPDATE is sent before EN_CHANGE, both after the repaint is requested.
                Notify(hwnd, EN_UPDATE);
                Notify(hwnd, EN_CHANGE);
            } else if (full && before == w->text.size() && wParam >= 0x20) {
                Notify(hwnd, EN_MAXTEXT);
            }
            return 0;
        }
        case WM_SETTEXT: {
            // Setting the text programmatically sends EN_CHANGE but not EN_UPDATE.
            LRESULT r = DefWindowProc(hwnd, message, wParam, lParam);
            Notify(hwnd, EN_CHANGE);
            return r;
        }
        case WM_PAINT:
            PaintAndValidate(hwnd);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// The low two style bits hold the combo type. Every type except the drop-down list has an edit
// part that mirrors the selection.
bool IsSimpleOrDropDown(const Window* w) {
    return (w->style & 3) != CBS_DROPDOWNLIST;
}

// Callers pass -1 or an index in range. An edit part gets the item's text, or empty text for -1.
void SetSelection(HWND hwnd, Window* w, int index) {
    w->curSel = index;
    if (IsSimpleOrDropDown(w))
        w->text = index >= 0 ? w->items[static_cast<std::size_t>(index)].text : "";
    Changed(hwnd);
}

// Case-insensitive search that starts after start, wraps around and stops at start. With 4 items
// and start 2, it checks 3, 0, 1, 2. Any start outside [-1, n) begins at item 0. A prefix search
// for empty text matches the first item checked.
int FindItem(const Window* w, WPARAM start, std::string_view text, bool exact) {
    int n = static_cast<int>(w->items.size());
    if (n == 0) return static_cast<int>(CB_ERR);
    // Converting through intptr_t makes a WPARAM of -1 read as -1.
    int first = static_cast<int>(static_cast<std::intptr_t>(start));
    if (first < -1 || first >= n) first = -1;
    std::string want = base::ToLower(text);
    for (int k = 1; k <= n; ++k) {
        int i = (first + k) % n;
        std::string have = base::ToLower(w->items[static_cast<std::size_t>(i)].text);
        if (exact ? have == want : have.compare(0, want.size(), want) == 0) return i;
    }
    return static_cast<int>(CB_ERR);
}

LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    // lParam is read as a NUL-terminated string. Null reads as empty.
    auto text = [&] { return std::string(lParam ? reinterpret_cast<const char*>(lParam) : ""); };
    int count = static_cast<int>(w ? w->items.size() : 0);
    int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
    switch (message) {
        case WM_CREATE:
            w->kind = ControlKind::kComboBox;
            return 0;
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            detail::ListItem item{text(), 0};
            int at = count;
            // A negative index in CB_INSERTSTRING appends, and an index equal to count also
            // appends. Any larger index fails.
            if (message == CB_INSERTSTRING && index >= 0) {
                if (index > count) return CB_ERR;
                at = index;
            } else if (message == CB_ADDSTRING && (w->style & CBS_SORT)) {
                std::string key = base::ToLower(item.text);
                at = 0;
                while (at < count &&
                       base::ToLower(w->items[static_cast<std::size_t>(at)].text) <= key)
                    ++at;
            }
            w->items.insert(w->items.begin() + at, std::move(item));
            // Keeps curSel on the same item. -1 is never shifted because at ≥ 0.
            if (w->curSel >= at) ++w->curSel;
            Changed(hwnd);
            return at;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= count) return CB_ERR;
            w->items.erase(w->items.begin() + index);
            // Deleting the selected item clears the selection but leaves the edit text unchanged.
            if (w->curSel == index)
                w->curSel = -1;
            else if (w->curSel > index)
                --w->curSel;
            Changed(hwnd);
            // Returns the number of items that remain.
            return count - 1;
        case CB_RESETCONTENT:
            w->items.clear();
            w->curSel = -1;
            if (IsSimpleOrDropDown(w)) w->text.clear();
            Changed(hwnd);
            return 0;
        case CB_GETCOUNT:
            return count;
        case CB_GETCURSEL:
            return w->curSel;
        case CB_SETCURSEL:
            // Any out-of-range index, including -1, clears the selection and also returns CB_ERR.
            if (index < 0 || index >= count) {
                SetSelection(hwnd, w, -1);
                return CB_ERR;
            }
            SetSelection(hwnd, w, index);
            return index;
        case CB_GETLBTEXTLEN:
            if (index < 0 || index >= count) return CB_ERR;
            return static_cast<LRESULT>(w->items[static_cast<std::size_t>(index)].text.size());
        case CB_GETLBTEXT: {
            // Copies size + 1 bytes into the caller's buffer, which must be large enough for them.
            if (index < 0 || index >= count || !lParam) return CB_ERR;
            const std::string& t = w->items[static_cast<std::size_t>(index)].text;
            auto* out = reinterpret_cast<char*>(lParam);
            std::copy(t.begin(), t.end(), out);
            out[t.size()] = '\0';
            return static_cast<LRESULT>(t.size());
        }
        case CB_GETITEMDATA:
            if (index < 0 || index >= count) return CB_ERR;
            return w->items[static_cast<std::size_t>(index)].data;
        case CB_SETITEMDATA:
            if (index < 0 || index >= count) return CB_ERR;
            w->items[static_cast<std::size_t>(index)].data = lParam;
            return 0;
        case CB_FINDSTRING:
            return FindItem(w, wParam, text(), false);
        case CB_FINDSTRINGEXACT:
            return FindItem(w, wParam, text(), true);
        case CB_SELECTSTRING: {
            // Uses a prefix match. When nothing matches, the selection is unchanged and CB_ERR is
            // returned.
            int found = FindItem(w, wParam, text(), false);
            if (found >= 0) SetSelection(hwnd, w, found);
            return found;
        }
        case CB_LIMITTEXT:
            // Uses the same 0 rule as EM_LIMITTEXT, but returns TRUE.
            w->textLimit = wParam ? wParam : 0x7FFFFFFE;
            return TRUE;
        case detail::kUserPickItem:
            if (index < 0 || index >= count || (w->style & WS_DISABLED)) return 0;
            SetSelection(hwnd, w, index);
            Notify(hwnd, CBN_SELCHANGE);
            return 0;
        case WM_CHAR:
            // Drop-down lists ignore typing. Typing never changes curSel, and a rejected character
            // sends nothing.
            if (IsSimpleOrDropDown(w) && TypeChar(w, static_cast<char>(wParam))) {
                Changed(hwnd);
                Notify(hwnd, CBN_EDITCHANGE);
            }
            return 0;
        case EM_SETSEL:
            // Delegated to EditProc so that select-all also works for a combo's edit part.
            return EditProc(hwnd, message, wParam, lParam);
        case WM_PAINT:
            PaintAndValidate(hwnd);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace

namespace detail {

// Defined in ui/dialog.cpp.
void RegisterDialogClass();

// Each control class gets a WNDCLASS stored in State().classes under its lowercase name. The
// dialog class goes through RegisterClass instead.
void RegisterControlClasses() {
    const std::pair<const char*, WNDPROC> classes[] = {{"BUTTON", ButtonProc},
                                                       {"STATIC", StaticProc},
                                                       {"EDIT", EditProc},
                                                       {"COMBOBOX", ComboProc}};
    for (const auto& [name, proc] : classes) {
        WNDCLASS wc;
        wc.className = name;
        wc.proc = proc;
        State().classes.emplace(base::ToLower(name), wc);
    }
    RegisterDialogClass();
}

}  // namespace detail

// Copies the view into a std::string so the message's char pointer is NUL-terminated. Returns the
// new index or CB_ERR.
int ComboAddString(HWND combo, std::string_view text) {
    std::string copy(text);
    return static_cast<int>(
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(copy.c_str())));
}

// after is the start index for FindItem, so -1 searches from the first item.
int ComboFindStringExact(HWND combo, std::string_view text, int after) {
    std::string copy(text);
    return static_cast<int>(SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(after),
                                        reinterpret_cast<LPARAM>(copy.c_str())));
}

// Reads the record directly. A non-combo window or a bad index gives an empty string, the same as
// an empty item.
std::string ComboItemText(HWND combo, int index) {
    Window* w = Find(combo);
    if (!w || w->kind != ControlKind::kComboBox || index < 0 ||
        index >= static_cast<int>(w->items.size()))
        return {};
    return w->items[static_cast<std::size_t>(index)].text;
}

// Goes through CB_GETCOUNT, so for a window that is not a combo the result is whatever its
// procedure returns.
int ComboCount(HWND combo) {
    return static_cast<int>(SendMessage(combo, CB_GETCOUNT));
}

// Returns -1 for any window that is not a combo box.
int ComboSelection(HWND combo) {
    Window* w = Find(combo);
    return w && w->kind == ControlKind::kComboBox ? w->curSel : -1;
}

// Returns 0 for any window that is not a button.
int GetCheck(HWND button) {
    Window* w = Find(button);
    return w && w->kind == ControlKind::kButton ? w->check : 0;
}

// Maps the internal kind plus style bits to the public ControlType. Unknown windows map to kNone,
// and unlisted button types map to kPushButton.
ControlType GetControlType(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return ControlType::kNone;
    switch (w->kind) {
        case ControlKind::kButton:
            switch (ButtonType(w)) {
                case BS_DEFPUSHBUTTON:
                    return ControlType::kDefaultButton;
                case BS_OWNERDRAW:
                    return ControlType::kOwnerDrawButton;
                case BS_CHECKBOX:
                case BS_AUTOCHECKBOX:
                case BS_3STATE:
                case BS_AUTO3STATE:
                    return ControlType::kCheckBox;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON:
                    return ControlType::kRadioButton;
                case BS_GROUPBOX:
                    return ControlType::kGroupBox;
                default:
                    return ControlType::kPushButton;
            }
        case ControlKind::kStatic:
            switch (w->style & SS_TYPEMASK) {
                case SS_ICON:
                    return ControlType::kIcon;
                case SS_BITMAP:
                    return ControlType::kBitmap;
                case SS_BLACKRECT:
                case SS_GRAYRECT:
                case SS_WHITERECT:
                    return ControlType::kRectangle;
                case SS_BLACKFRAME:
                case SS_GRAYFRAME:
                case SS_WHITEFRAME:
                    return ControlType::kFrame;
                default:
                    return ControlType::kStaticText;
            }
        case ControlKind::kEdit:
            return ControlType::kEdit;
        case ControlKind::kComboBox:
            // Only CBS_SIMPLE is reported separately. Drop-down and drop-down list both give
            // kComboList.
            return (w->style & 3) == CBS_SIMPLE ? ControlType::kComboSimple
                                                : ControlType::kComboList;
        default:
            return ControlType::kNone;
    }
}

}  // namespace ui
