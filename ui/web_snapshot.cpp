/*
 * Turns the window layer into the snapshot the page draws: one JSON document listing every
 * top-level window with its controls, plus PNG images of what each window paints. Build walks
 * AllWindows and describes each top-level window through WindowJson and AddControls. It composes a
 * window's image again only when ImageChanged marked it or the window is new. State keeps each
 * image and its number between builds, so an unchanged image is neither encoded nor renumbered.
 * Children of page-drawn kinds appear only in the JSON; ComposeImage paints the rest into their
 * window's image.
 */
#include "ui/web_snapshot.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/menu.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/window.h"

namespace ui::web {

using nlohmann::json;

namespace {

// Lookup table for KindOf. A type not listed falls back to the last entry, so "custom" must stay
// last.
constexpr ControlKind kControlKinds[] = {
    {ControlType::kPushButton, "push", DrawnBy::kPage},
    {ControlType::kDefaultButton, "default", DrawnBy::kPage},
    {ControlType::kOwnerDrawButton, "ownerdraw", DrawnBy::kImage},
    {ControlType::kCheckBox, "check", DrawnBy::kPage},
    {ControlType::kRadioButton, "radio", DrawnBy::kPage},
    {ControlType::kGroupBox, "group", DrawnBy::kPage},
    {ControlType::kStaticText, "text", DrawnBy::kPage},
    {ControlType::kFrame, "frame", DrawnBy::kImage},
    {ControlType::kRectangle, "rect", DrawnBy::kImage},
    {ControlType::kIcon, "icon", DrawnBy::kImage},
    {ControlType::kBitmap, "bitmap", DrawnBy::kImage},
    {ControlType::kEdit, "edit", DrawnBy::kPage},
    {ControlType::kComboList, "dropdown", DrawnBy::kPage},
    {ControlType::kComboSimple, "combo", DrawnBy::kPage},
    // A window of the program's own class.
    {ControlType::kNone, "custom", DrawnBy::kImage},
};

// The values WindowJson gives as "kind".
constexpr std::string_view kWindowKinds[] = {"minimized", "dialog", "messagebox", "window"};

const ControlKind& KindOf(ControlType type) {
    auto it = std::find_if(std::begin(kControlKinds), std::end(kControlKinds),
                           [&](const ControlKind& k) { return k.type == type; });
    // Unknown types become "custom" and are drawn into the image.
    return it != std::end(kControlKinds) ? *it : kControlKinds[std::size(kControlKinds) - 1];
}

const char* IconName(UINT type) {
    // Only the icon bits count; a box with no icon, or with another icon, gets "".
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return "hand";
        case MB_ICONQUESTION:
            return "question";
        case MB_ICONEXCLAMATION:
            return "exclamation";
        case MB_ICONASTERISK:
            return "asterisk";
        default:
            return "";
    }
}

// The child's position relative to the top-level window's top-left, taken from their screen
// rectangles: a top at 100,50 and a child at 110,80 give left 10 and top 30.
RECT RectIn(HWND top, HWND child) {
    RECT t, c;
    GetWindowRect(top, t);
    GetWindowRect(child, c);
    return RECT{c.left - t.left, c.top - t.top, c.right - t.left, c.bottom - t.top};
}

// What a person sees of a top-level window's painting: its own surface with the children
// the page does not draw itself laid over it. A frame draws its edge only, so the face
// colour inside it lets through what its window drew there.
Surface ComposeImage(HWND top) {
    Surface out;
    const Surface* own = WindowSurface(top);
    // A window without a surface yields an empty Surface.
    if (!own) return out;
    out = *own;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    std::vector<HWND> stack = ChildWindows(top);
    // Reversed so that popping from the back visits children in their stored order. Grandchildren
    // are pushed the same way, so the walk is depth-first and each window paints over the ones
    // visited before it.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        HWND child = stack.back();
        stack.pop_back();
        // A hidden child is skipped together with all its descendants, since they are pushed only
        // further down.
        if (!IsWindowVisible(child)) continue;
        ControlType type = GetControlType(child);
        // Page-drawn controls leave the image untouched, but their children are still visited.
        if (KindOf(type).drawnBy == DrawnBy::kImage) {
            const Surface* s = WindowSurface(child);
            RECT r = RectIn(top, child);
            bool edgeOnly = type == ControlType::kFrame;
            for (int y = 0; s && y < s->height(); ++y)
                for (int x = 0; x < s->width(); ++x) {
                    COLORREF p = s->Pixel(x, y);
                    // Example: a frame whose surface is face colour except for its border copies
                    // only the border pixels.
                    if (edgeOnly && p == face) continue;
                    out.SetPixel(r.left + x, r.top + y, p);
                }
        }
        auto grand = ChildWindows(child);
        for (auto it = grand.rbegin(); it != grand.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

json MenuJson(HWND window) {
    json items = json::array();
    // Lists the items of the window's system menu; no menu gives an empty array.
    HMENU menu = GetSystemMenu(window, FALSE);
    if (!menu) return items;
    for (const MenuItem& item : MenuItems(menu)) {
        // "grayed" is set for either MF_GRAYED or MF_DISABLED.
        items.push_back({{"id", item.id},
                         {"text", item.text},
                         {"separator", (item.flags & MF_SEPARATOR) != 0},
                         {"checked", (item.flags & MF_CHECKED) != 0},
                         {"grayed", (item.flags & (MF_GRAYED | MF_DISABLED)) != 0}});
    }
    return items;
}

// The children of `parent` and theirs, in tab order, placed in `top`'s client area.
void AddControls(HWND top, HWND parent, json& out) {
    // Read once, so only the focused control reports focus as true.
    HWND focus = GetFocus();
    // The output is flat and pre-order: through the recursive call at the end, each control is
    // followed at once by its descendants.
    for (HWND c : ChildWindows(parent)) {
        ControlType type = GetControlType(c);
        // Coordinates are relative to top, however deep c lies.
        RECT r = RectIn(top, c);
        auto style = static_cast<std::uint32_t>(GetWindowLongPtr(c, GWL_STYLE));
        json j = {{"hwnd", c},
                  {"id", GetDlgCtrlID(c)},
                  {"type", KindOf(type).name},
                  {"text", GetWindowText(c)},
                  {"x", r.left},
                  {"y", r.top},
                  {"w", r.right - r.left},
                  {"h", r.bottom - r.top},
                  {"visible", IsWindowVisible(c) != 0},
                  {"enabled", IsWindowEnabled(c) != 0},
                  {"focus", focus == c},
                  {"tabstop", (style & WS_TABSTOP) != 0},
                  {"group", (style & WS_GROUP) != 0}};
        switch (type) {
            case ControlType::kCheckBox:
            case ControlType::kRadioButton:
                j["check"] = GetCheck(c);
                break;
            case ControlType::kStaticText:
                // Any static style other than SS_CENTER or SS_RIGHT is reported as left.
                j["align"] = (style & SS_TYPEMASK) == SS_CENTER  ? "center"
                             : (style & SS_TYPEMASK) == SS_RIGHT ? "right"
                                                                 : "left";
                j["noprefix"] = (style & SS_NOPREFIX) != 0;
                break;
            case ControlType::kEdit:
                j["readonly"] = (style & ES_READONLY) != 0;
                // The edit's text limit, as its window procedure reports it.
                j["limit"] = SendMessage(c, EM_GETLIMITTEXT);
                break;
            case ControlType::kComboList:
            case ControlType::kComboSimple: {
                json items = json::array();
                for (int i = 0, n = ComboCount(c); i < n; ++i) items.push_back(ComboItemText(c, i));
                j["items"] = std::move(items);
                j["selection"] = ComboSelection(c);
                break;
            }
            default:
                break;
        }
        out.push_back(std::move(j));
        AddControls(top, c, out);
    }
}

// A top-level window, all but its image.
json WindowJson(HWND h, HWND focus) {
    RECT r;
    GetWindowRect(h, r);
    auto style = static_cast<std::uint32_t>(GetWindowLongPtr(h, GWL_STYLE));
    MessageBoxInfo box = GetMessageBoxInfo(h);
    // A window of class "#32770", or a message box, counts as a dialog.
    bool dialog = GetClassName(h) == "#32770" || box.isMessageBox;
    // The first match wins: a minimized message box still reports "messagebox", and a minimized
    // dialog reports "minimized".
    std::string_view kind = box.isMessageBox ? "messagebox"
                            : IsIconic(h)    ? "minimized"
                            : dialog         ? "dialog"
                                             : "window";
    // "visible" is false for an ended dialog even while its window is shown. "active" means the
    // focused window's top-level window is this one. "caption" needs every bit of WS_CAPTION.
    json w = {{"hwnd", h},
              {"kind", kind},
              {"class", GetClassName(h)},
              {"title", GetWindowText(h)},
              {"x", r.left},
              {"y", r.top},
              {"w", r.right - r.left},
              {"h", r.bottom - r.top},
              {"visible", IsWindowVisible(h) != 0 && !IsDialogEnded(h)},
              {"enabled", IsWindowEnabled(h) != 0},
              {"active", focus != 0 && GetWindow(focus) == h},
              {"caption", (style & WS_CAPTION) == WS_CAPTION}};
    // Only windows with WS_SYSMENU get "menu".
    if (style & WS_SYSMENU) w["menu"] = MenuJson(h);
    if (box.isMessageBox) {
        json buttons = json::array();
        for (int b : MessageBoxButtons(box.type)) buttons.push_back(b);
        w["messageBox"] = {{"text", box.text},
                           {"icon", IconName(box.type)},
                           {"buttons", std::move(buttons)},
                           {"default", MessageBoxDefaultButton(box.type)}};
    }
    json controls = json::array();
    AddControls(h, h, controls);
    w["controls"] = std::move(controls);
    return w;
}

}  // namespace

std::span<const ControlKind> ControlKinds() {
    return kControlKinds;
}

std::span<const std::string_view> WindowKinds() {
    return kWindowKinds;
}

struct SnapshotBuilder::State {
    struct Image {
        Surface surface;
        std::uint64_t number = 0;  // the window's "image"
    };
    // Raised by each Build and sent as "version".
    std::uint64_t version = 0;
    // Top-level handles whose image must be composed again at the next build.
    std::set<HWND> dirtyImages;
    // The last composed image of each current top-level window, with its number.
    std::map<HWND, Image> images;
    // One counter shared by all windows, so this builder never gives the same image number twice.
    std::uint64_t imageNumber = 0;
    bool waitCursor = false;
    // Null until ShowHelp; after that, the same object is sent in every build.
    json help = nullptr;
    std::uint64_t helpSeq = 0;
};

SnapshotBuilder::SnapshotBuilder() : state_(std::make_unique<State>()) {}
SnapshotBuilder::~SnapshotBuilder() = default;

void SnapshotBuilder::ImageChanged(HWND hwnd) {
    // Marks the top-level window, since images exist only per top-level window.
    state_->dirtyImages.insert(GetWindow(hwnd));
}

void SnapshotBuilder::SetWaitCursor(bool wait) {
    state_->waitCursor = wait;
}

void SnapshotBuilder::ShowHelp(std::string_view name, std::string_view anchor) {
    // seq grows with each call, so two requests for the same page and anchor still differ.
    state_->help = {{"seq", ++state_->helpSeq}, {"name", name}, {"anchor", anchor}};
}

Snapshot SnapshotBuilder::Build() {
    State& s = *state_;
    Snapshot out;
    json windows = json::array();
    HWND focus = GetFocus();
    for (HWND h : AllWindows()) {
        // Children are described inside their top-level window's entry.
        if (GetWindow(h) != h) continue;
        out.windows.insert(h);
        windows.push_back(WindowJson(h, focus));
        // Only windows whose drawing changed are composed again, and only a changed
        // image gets a new number (the page fetches an image when its number changes).
        auto old = s.images.find(h);
        if (s.dirtyImages.count(h) || old == s.images.end()) {
            Surface image = ComposeImage(h);
            // Example: a window marked changed whose new composition equals the cached one keeps
            // its number, say 7, and sends no PNG. If the composition differs, the window gets the
            // next number and its PNG is sent.
            if (old == s.images.end() || !(old->second.surface == image)) {
                out.images.emplace_back(h, EncodePng(image));
                s.images[h] = {std::move(image), ++s.imageNumber};
            }
        }
    }
    // Cleared for every window, including marked ones that no longer exist.
    s.dirtyImages.clear();
    // Forgets the images of windows that are gone since the last build.
    for (auto it = s.images.begin(); it != s.images.end();)
        it = out.windows.count(it->first) ? std::next(it) : s.images.erase(it);
    for (json& w : windows) {
        auto it = s.images.find(w["hwnd"].get<HWND>());
        // 0 when no image is cached for the window.
        w["image"] = it == s.images.end() ? 0 : it->second.number;
    }
    json state = {
        {"version", ++s.version},
        {"screen", {{"w", GetSystemMetrics(SM_CXSCREEN)}, {"h", GetSystemMetrics(SM_CYSCREEN)}}},
        {"focus", focus},
        {"wait", s.waitCursor},
        {"help", s.help},
        {"windows", std::move(windows)}};
    // Window texts are the console's bytes (a site list may hold any): a byte that is not
    // UTF-8 is shown as U+FFFD, never a throw that would end the GUI thread.
    out.json = state.dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
}

}  // namespace ui::web
