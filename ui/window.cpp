/*
 * Implements an in-memory window layer with a Win32-style API. Windows, classes, focus, device
 * contexts and timers all live in one UiState reached through detail::State, and a handle counts
 * as a window only while detail::Find finds it. Messages are direct calls to the window's
 * procedure, with DefWindowProc supplying the default answers. Painting runs in this order:
 * InvalidateRect marks a window, UpdateWindow sends WM_PAINT, BeginPaint erases through
 * WM_ERASEBKGND and hands out a DC on the window's Surface, and ReleaseDC tells the Display that
 * the surface changed. Creation, state changes and destruction are also reported to the Display
 * when one is set, and ResetWindowLayer clears everything.
 */
#include "ui/window.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/ascii.h"
#include "platform/process_state.h"
#include "ui/controls.h"
#include "ui/internal.h"

namespace ui {
namespace detail {

// Created on first use and shared by the whole layer.
UiState& State() {
    static UiState state;
    return state;
}

// Null for an unknown or destroyed handle; every caller below checks for it.
Window* Find(HWND hwnd) {
    auto& windows = State().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// Milliseconds from the steady clock, so the value never goes back when the wall clock is changed.
std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Each Notify function does nothing until SetDisplay has given a Display.
void NotifyCreated(HWND hwnd) {
    if (auto* d = State().display) d->WindowCreated(hwnd);
}
void NotifyChanged(HWND hwnd) {
    if (auto* d = State().display) d->WindowChanged(hwnd);
}
void NotifyDestroyed(HWND hwnd) {
    if (auto* d = State().display) d->WindowDestroyed(hwnd);
}
void NotifySurface(HWND hwnd) {
    if (auto* d = State().display) d->SurfaceChanged(hwnd);
}

// Drops every timer of the window and keeps the others in their order.
void ForgetWindowTimers(HWND hwnd) {
    auto& timers = State().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

void EnsureBuiltinClasses() {
    auto& s = State();
    // The flag is set before registering, so a RegisterClass call made during it returns here at
    // once instead of recursing.
    if (s.builtinClasses) return;
    s.builtinClasses = true;
    RegisterControlClasses();
}

}  // namespace detail

using detail::Find;
using detail::State;
using detail::Window;

void SetDisplay(Display* display) {
    State().display = display;
}
Display* CurrentDisplay() {
    return State().display;
}

// Class names ignore case, so "Button" after "BUTTON" is refused. An empty name or a duplicate
// gives FALSE, and the first call also registers the built-in control classes.
BOOL RegisterClass(const WNDCLASS& wc) {
    detail::EnsureBuiltinClasses();
    auto key = base::ToLower(wc.className);
    if (wc.className.empty() || State().classes.count(key)) return FALSE;
    State().classes.emplace(key, wc);
    return TRUE;
}

// FALSE when no class had that name.
BOOL UnregisterClass(std::string_view className) {
    return State().classes.erase(base::ToLower(className)) ? TRUE : FALSE;
}

HWND CreateWindowEx(std::uint32_t exStyle, std::string_view className, std::string_view title,
                    std::uint32_t style, int x, int y, int width, int height, HWND parent, int id,
                    LPARAM createParam) {
    auto& s = State();
    detail::EnsureBuiltinClasses();
    // Records the creating thread as the GUI thread.
    s.guiThread = std::this_thread::get_id();
    auto cls = s.classes.find(base::ToLower(className));
    // An unknown class, or a nonzero parent that is not a window, gives 0 and creates nothing.
    if (cls == s.classes.end()) return 0;
    if (parent != 0 && !Find(parent)) return 0;

    auto w = std::make_unique<Window>();
    // Handles come from a counter in the state, one per created window.
    HWND hwnd = s.nextHandle++;
    w->hwnd = hwnd;
    w->className = cls->second.className;
    w->proc = cls->second.proc;
    w->classIcon = cls->second.icon;
    w->background = cls->second.background;
    w->exStyle = exStyle;
    // WS_VISIBLE is held back and applied by ShowWindow after WM_CREATE succeeds, so WM_SHOWWINDOW
    // and the repaint come only once the window exists in full.
    w->style = style & ~WS_VISIBLE;
    w->text = std::string(title);
    w->id = id;
    // Negative sizes become 0, so a width of -5 gives a zero-wide rect and surface. The surface
    // starts in the button face colour.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->surface.Resize(std::max(width, 0), std::max(height, 0), GetSysColor(COLOR_BTNFACE));
    // A child joins its parent's child list. For any other window, the parent handle becomes the
    // owner and the window becomes top-level.
    if (style & WS_CHILD) {
        w->parent = parent;
        Find(parent)->children.push_back(hwnd);
    } else {
        w->owner = parent;
        s.topLevel.push_back(hwnd);
    }
    s.windows.emplace(hwnd, std::move(w));
    // The Display hears of the window before WM_CREATE, so a failed creation is reported as
    // created and then destroyed.
    detail::NotifyCreated(hwnd);

    // -1 from WM_CREATE refuses creation: the window is destroyed and 0 returned.
    if (SendMessage(hwnd, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    // WS_MINIMIZE in the creation style shows the window minimized.
    if (style & WS_VISIBLE) ShowWindow(hwnd, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
    return hwnd;
}

BOOL IsWindow(HWND hwnd) {
    return Find(hwnd) != nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
    auto& s = State();
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Windows it owns go first, then the window, then its children.
    std::vector<HWND> owned;
    // Only top-level windows are ever given an owner, so only they are searched.
    for (HWND top : s.topLevel)
        if (Window* t = Find(top); t && t->owner == hwnd) owned.push_back(top);
    for (HWND o : owned) DestroyWindow(o);
    // Destroying an owned window may already have destroyed this one.
    if (!IsWindow(hwnd)) return TRUE;

    // Focus is cleared both before and after the messages, since a handler may move it back to
    // this window.
    if (s.focus == hwnd) s.focus = 0;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    if (Window* again = Find(hwnd))
        for (HWND child : std::vector<HWND>(again->children)) DestroyWindow(child);
    SendMessage(hwnd, WM_NCDESTROY, 0, 0);

    // Looked up again, since the handlers may have destroyed the window and w may no longer point
    // to it.
    w = Find(hwnd);
    if (!w) return TRUE;
    if (w->parent) {
        if (Window* p = Find(w->parent)) std::erase(p->children, hwnd);
    } else {
        std::erase(s.topLevel, hwnd);
    }
    // The system menu, the timers and any DCs never released end with the window.
    if (w->systemMenu) DestroyMenu(w->systemMenu);
    detail::ForgetWindowTimers(hwnd);
    for (auto it = s.dcs.begin(); it != s.dcs.end();) {
        if (it->second == hwnd) {
            DeleteSurfaceDC(it->first);
            it = s.dcs.erase(it);
        } else {
            ++it;
        }
    }
    if (s.focus == hwnd) s.focus = 0;
    // Erasing frees the Window; no pointer to it may be used after this.
    s.windows.erase(hwnd);
    // The Display hears only after the window is gone from the state.
    detail::NotifyDestroyed(hwnd);
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    // Unknown windows, and windows without a procedure, answer 0.
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, message, wParam, lParam);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    switch (message) {
        case WM_SETTEXT:
            // Stores a copy of the text, with a null pointer giving empty text; the window is then
            // reported changed and repainted.
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
            detail::NotifyChanged(hwnd);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(w->text.size());
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<char*>(lParam);
            if (!buffer || wParam == 0) return 0;
            // Copies at most wParam - 1 bytes and always terminates: text "Hello" with wParam 4
            // gives "Hel" and returns 3.
            std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
            std::copy_n(w->text.data(), n, buffer);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_PAINT: {
            // Begins and ends a paint without drawing, which validates the window, runs any
            // pending erase and reports the surface.
            PAINTSTRUCT ps;
            HDC hdc = BeginPaint(hwnd, ps);
            EndPaint(hwnd, ps);
            (void)hdc;
            return 0;
        }
        case WM_ERASEBKGND:
            detail::EraseBackground(hwnd, static_cast<HDC>(wParam));
            return TRUE;
        case WM_SETFONT:
            w->font = static_cast<HFONT>(wParam);
            return 0;
        case WM_GETFONT:
            return w->font;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_QUERYOPEN:
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_SYSCOMMAND:
            // The low four bits of the command are masked off before comparing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessage(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    return 0;
                case SC_RESTORE:
                    // A minimized window is restored only if WM_QUERYOPEN agrees; the default
                    // answer here is TRUE.
                    if (IsIconic(hwnd) && !SendMessage(hwnd, WM_QUERYOPEN, 0, 0)) return 0;
                    ShowWindow(hwnd, SW_RESTORE);
                    return 0;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

BOOL SetWindowText(HWND hwnd, std::string_view text) {
    if (!IsWindow(hwnd)) return FALSE;
    // Copied so the text is NUL-terminated, which a string_view need not be.
    std::string copy(text);
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())) ? TRUE : FALSE;
}

std::string GetWindowText(HWND hwnd) {
    // Reads the stored text directly, without sending WM_GETTEXT.
    Window* w = Find(hwnd);
    return w ? w->text : std::string();
}

std::string GetClassName(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->className : std::string();
}

BOOL ShowWindow(HWND hwnd, int command) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Returns whether the window was visible before, not whether the call succeeded.
    BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    switch (command) {
        case SW_HIDE:
            w->style &= ~WS_VISIBLE;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            w->style |= WS_VISIBLE | WS_MINIMIZE;
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            w->style = (w->style | WS_VISIBLE) & ~WS_MINIMIZE;
            break;
        default:
            // Any other command shows the window and leaves its minimized state as it is.
            w->style |= WS_VISIBLE;
            break;
    }
    // WM_SHOWWINDOW is sent only when visibility flips, and showing also marks the window for
    // repaint.
    if (!wasVisible && (w->style & WS_VISIBLE)) {
        SendMessage(hwnd, WM_SHOWWINDOW, TRUE, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
    } else if (wasVisible && !(w->style & WS_VISIBLE)) {
        SendMessage(hwnd, WM_SHOWWINDOW, FALSE, 0);
    }
    // The Display is told even when nothing changed.
    detail::NotifyChanged(hwnd);
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    // A window is visible only if it and every ancestor have WS_VISIBLE; an unknown handle is not
    // visible.
    for (Window* w = Find(hwnd); w; w = Find(w->parent))
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return IsWindow(hwnd);
}

BOOL IsIconic(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Returns the state before the call: TRUE if the window was disabled.
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    // True exactly when the state flips, from disabled to enabled or from enabled to disabled;
    // WM_ENABLE is sent only then.
    if (wasDisabled == (enable ? TRUE : FALSE)) {
        SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
        detail::NotifyChanged(hwnd);
    }
    // A window that is disabled loses the focus.
    if (!enable && State().focus == hwnd) State().focus = 0;
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL ClientToScreen(HWND hwnd, POINT& p) {
    // Adds the offset of the window and of each parent up to the top-level window, whose rect is
    // in screen terms. FALSE when the chain reaches an unknown handle.
    for (Window* w = Find(hwnd); w; w = Find(w->parent)) {
        p.x += w->rect.left;
        p.y += w->rect.top;
        if (!w->parent) return TRUE;
    }
    return FALSE;
}

BOOL ScreenToClient(HWND hwnd, POINT& p) {
    POINT origin;
    // Subtracts the client origin, in screen terms, from p.
    if (!ClientToScreen(hwnd, origin)) return FALSE;
    p.x -= origin.x;
    p.y -= origin.y;
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT& rect) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    POINT origin;
    // Gives the rectangle in screen terms. The client area is the whole window, so GetClientRect
    // gives the same size at 0,0.
    ClientToScreen(hwnd, origin);
    rect = RECT{origin.x, origin.y, origin.x + w->rect.width(), origin.y + w->rect.height()};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT& rect) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    rect = RECT{0, 0, w->rect.width(), w->rect.height()};
    return TRUE;
}

// The insert-after handle is not used.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    // SWP_NOMOVE keeps the position and SWP_NOSIZE keeps the size; negative sizes become 0.
    if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + r.width(), y + r.height()};
    if (!(flags & SWP_NOSIZE))
        r = RECT{r.left, r.top, r.left + std::max(cx, 0), r.top + std::max(cy, 0)};
    bool moved = r.left != w->rect.left || r.top != w->rect.top;
    bool sized = r.width() != w->rect.width() || r.height() != w->rect.height();
    w->rect = r;
    // A resized surface restarts in the face colour and needs a full repaint with erase.
    if (sized) {
        w->surface.Resize(r.width(), r.height(), GetSysColor(COLOR_BTNFACE));
        w->invalid = true;
        w->erase = true;
    }
    if (moved) SendMessage(hwnd, WM_MOVE, 0, 0);
    if (sized) {
        // Width goes in the low 16 bits and height in the high 16 bits: 300 by 200 gives
        // 0x00C8012C.
        SendMessage(hwnd, WM_SIZE, 0,
                    static_cast<LPARAM>((r.width() & 0xffff) | ((r.height() & 0xffff) << 16)));
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    // The Display hears only of real moves and size changes.
    if (moved || sized) detail::NotifyChanged(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    BOOL ok = SetWindowPos(hwnd, HWND_TOP, x, y, width, height, SWP_NOZORDER);
    if (ok && repaint) InvalidateRect(hwnd, nullptr, TRUE);
    return ok;
}

int GetSystemMetrics(int index) {
    // Without a Display the screen counts as 1024 by 768; any other index gives 0.
    SIZE screen = State().display ? State().display->ScreenSize() : SIZE{1024, 768};
    switch (index) {
        case SM_CXSCREEN:
            return screen.cx;
        case SM_CYSCREEN:
            return screen.cy;
        default:
            return 0;
    }
}

HWND GetParent(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // For a top-level window this is its owner, or 0 if it has none.
    return w->parent ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    while (w && w->parent) w = Find(w->parent);
    return w ? w->hwnd : 0;
}

int GetDlgCtrlID(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->id : 0;
}

HWND FindWindow(std::string_view className, std::string_view title) {
    // Returns the first top-level window, in creation order, that matches. An empty class or title
    // matches any; the class ignores case and the title must match exactly.
    for (HWND top : State().topLevel) {
        Window* w = Find(top);
        if (!w) continue;
        if (!className.empty() && !base::EqualsIgnoreCase(w->className, className)) continue;
        if (!title.empty() && w->text != title) continue;
        return top;
    }
    return 0;
}

HWND SetFocus(HWND hwnd) {
    auto& s = State();
    HWND old = s.focus;
    // An unknown handle changes nothing and gives 0; passing 0 itself clears the focus.
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    // Setting the focus the window already has sends no messages.
    if (old == hwnd) return old;
    s.focus = hwnd;
    // The old window gets WM_KILLFOCUS before the new one gets WM_SETFOCUS, each naming the other.
    if (old) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd) SendMessage(hwnd, WM_SETFOCUS, old, 0);
    if (old) detail::NotifyChanged(old);
    if (hwnd) detail::NotifyChanged(hwnd);
    return old;
}

HWND GetFocus() {
    return State().focus;
}

HWND GetActiveWindow() {
    // The top-level window of the focused window.
    return GetWindow(State().focus);
}

std::intptr_t GetWindowLongPtr(HWND hwnd, int index) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // Style and id live in the Window itself; any other index reads the per-window map and gives 0
    // when never set.
    if (index == GWL_STYLE) return static_cast<std::intptr_t>(w->style);
    if (index == GWLP_ID) return w->id;
    auto it = w->longs.find(index);
    return it == w->longs.end() ? 0 : it->second;
}

std::intptr_t SetWindowLongPtr(HWND hwnd, int index, std::intptr_t value) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    // Returns the previous value; only a style change is reported to the Display.
    std::intptr_t old = GetWindowLongPtr(hwnd, index);
    if (index == GWL_STYLE) {
        w->style = static_cast<std::uint32_t>(value);
        detail::NotifyChanged(hwnd);
    } else if (index == GWLP_ID) {
        w->id = static_cast<int>(value);
    } else {
        w->longs[index] = value;
    }
    return old;
}

// The rectangle is not used, so the whole window becomes invalid. The erase flag can only be set
// here, never cleared.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    w->invalid = true;
    if (erase) w->erase = true;
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Paints only a window that is both invalid and visible.
    if (w->invalid && IsWindowVisible(hwnd)) {
        SendMessage(hwnd, WM_PAINT, 0, 0);
        // Cleared even when the procedure never called BeginPaint, and looked up again since
        // painting may destroy the window.
        if (Window* again = Find(hwnd)) again->invalid = false;
    }
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    Window* w = Find(hwnd);
    if (!w) return 0;
    RECT clip{0, 0, w->surface.width(), w->surface.height()};
    // A DC that draws on the whole surface from its top-left. It is recorded so that DestroyWindow
    // can delete DCs never released.
    HDC hdc = CreateSurfaceDC(&w->surface, POINT{0, 0}, clip);
    if (hdc) {
        State().dcs[hdc] = hwnd;
        ++w->dcCount;
    }
    return hdc;
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    auto& dcs = State().dcs;
    auto it = dcs.find(hdc);
    // An unknown or already released DC gives 0.
    if (it == dcs.end()) return 0;
    DeleteSurfaceDC(hdc);
    dcs.erase(it);
    if (Window* w = Find(hwnd)) {
        --w->dcCount;
        // Releasing the DC is what tells the Display that the surface may have new pixels.
        detail::NotifySurface(hwnd);
    }
    return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT& ps) {
    Window* w = Find(hwnd);
    ps = PAINTSTRUCT{};
    if (!w) return 0;
    ps.hdc = GetDC(hwnd);
    // The paint rectangle is always the whole window.
    ps.paint = RECT{0, 0, w->rect.width(), w->rect.height()};
    w->invalid = false;
    if (w->erase) {
        w->erase = false;
        // ps.erase is TRUE when WM_ERASEBKGND returned 0, meaning the background was not erased.
        ps.erase = SendMessage(hwnd, WM_ERASEBKGND, ps.hdc, 0) ? FALSE : TRUE;
    }
    return ps.hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT& ps) {
    ReleaseDC(hwnd, ps.hdc);
    return TRUE;
}

// Points at the window's own surface object, so the pointer is valid only while the window exists.
const Surface* WindowSurface(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? &w->surface : nullptr;
}

namespace {
// Draws the window's surface at ox,oy, then each visible child at its offset within its parent,
// recursively, with later children drawn over earlier ones. The root window is drawn whatever its
// visibility.
void ComposeInto(Surface& target, HWND hwnd, int ox, int oy) {
    Window* w = Find(hwnd);
    if (!w) return;
    for (int y = 0; y < w->surface.height(); ++y)
        for (int x = 0; x < w->surface.width(); ++x)
            target.SetPixel(ox + x, oy + y, w->surface.Pixel(x, y));
    for (HWND child : w->children) {
        Window* c = Find(child);
        if (c && (c->style & WS_VISIBLE))
            ComposeInto(target, child, ox + c->rect.left, oy + c->rect.top);
    }
}
}  // namespace

Surface ComposeWindow(HWND hwnd) {
    Surface out;
    Window* w = Find(hwnd);
    if (!w) return out;
    // The canvas is the window's size and starts filled with 0.
    out.Resize(w->rect.width(), w->rect.height(), 0);
    ComposeInto(out, hwnd, 0, 0);
    return out;
}

std::vector<HWND> ChildWindows(HWND hwnd) {
    Window* w = Find(hwnd);
    // Returns a copy, so callers may destroy windows while walking it.
    return w ? w->children : std::vector<HWND>{};
}

std::vector<HWND> AllWindows() {
    std::vector<HWND> out;
    std::vector<HWND> stack;
    // Pre-order and depth-first: each top-level window is followed by all its descendants, with
    // children in stored order.
    for (HWND top : State().topLevel) {
        stack.push_back(top);
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            out.push_back(h);
            Window* w = Find(h);
            if (!w) continue;
            for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    return out;
}

void ResetWindowLayer() {
    auto& s = State();
    // Top-level windows are destroyed first so their procedures get WM_DESTROY; the tables are
    // then cleared of anything left.
    for (HWND top : std::vector<HWND>(s.topLevel)) DestroyWindow(top);
    ResetMenus();
    s.windows.clear();
    s.topLevel.clear();
    s.timers.clear();
    s.watches.clear();
    s.focus = 0;
    s.waitCursor = false;
    s.dcs.clear();
    s.modalLoops.clear();
    s.classes.clear();
    s.builtinClasses = false;
    {
        std::lock_guard lock(s.queueMutex);
        s.queue.clear();
    }
    if (s.wakeFd >= 0) {
        std::uint64_t v;
        // Drains the wake descriptor by reading 8 bytes at a time until a read returns 0 or fails.
        while (::read(s.wakeFd, &v, sizeof v) > 0) {
        }
    }
}
namespace {
// Registers ResetWindowLayer with platform::StateReset under the UI state layer.
const platform::StateReset kResetWindowLayer{platform::StateLayer::kUi, &ResetWindowLayer};
}  // namespace

}  // namespace ui
