/*
 * Keeps every menu in a file-level map from handle to item list, with handles taken from a counter
 * that only `ResetMenus` rewinds. Items are addressed either by position or by command id through
 * `Locate`, and each call that edits a menu ends with `Changed`. `Changed` tells the display only
 * when the menu is a window's system menu. `GetSystemMenu` makes that menu the first time it is
 * asked for, fills it with the standard commands and binds it to the window. `ResetMenus` throws
 * the whole table away.
 */
#include "ui/menu.h"

#include <map>

#include "ui/internal.h"

namespace ui {
namespace {

// Items are kept in display order. `window` is set only by `GetSystemMenu`; for every other menu
// it stays 0 and edits are not reported.
struct Menu {
    std::vector<MenuItem> items;
    HWND window = 0;  // the window whose system menu this is
};

struct MenuState {
    std::map<HMENU, Menu> menus;
    // Handles are handed out by post-increment and are not reused after `DestroyMenu`; only
    // `ResetMenus` starts them again from this value.
    HMENU next = 0x5000;
};
MenuState g_menus;

// The pointer points into the map node, so it stays valid while other menus are added or erased,
// but not after this menu is destroyed or the state is reset.
Menu* FindMenu(HMENU h) {
    auto it = g_menus.menus.find(h);
    return it == g_menus.menus.end() ? nullptr : &it->second;
}

// The index of an item given by command id or position; -1 when there is none.
int Locate(const Menu& m, UINT item, UINT flags) {
    // By position, separators count like any item. By command, separators are skipped and the
    // first match wins if ids repeat. Example: for {Restore, Move, separator, Close}, position 2
    // gives 2 (the separator), and command `SC_CLOSE` gives 3.
    if (flags & MF_BYPOSITION) return item < m.items.size() ? static_cast<int>(item) : -1;
    for (std::size_t i = 0; i < m.items.size(); ++i)
        if (!(m.items[i].flags & MF_SEPARATOR) && m.items[i].id == item) return static_cast<int>(i);
    return -1;
}

// A 0 window means the menu belongs to no window, so nothing is shown and nothing needs telling.
void Changed(const Menu& m) {
    if (m.window) detail::NotifyChanged(m.window);
}

MenuItem MakeItem(UINT flags, UINT id, std::string_view text) {
    MenuItem it;
    // Only these state bits are stored; addressing bits such as `MF_BYPOSITION` are dropped. A
    // separator gets id 0 and no text, so it never matches a command lookup.
    it.flags = flags & (MF_SEPARATOR | MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_POPUP);
    it.id = (flags & MF_SEPARATOR) ? 0 : id;
    if (!(flags & MF_SEPARATOR)) it.text = std::string(text);
    return it;
}

// Clearing first lets a revert throw away any edits and restore exactly the standard list.
void FillSystemMenu(Menu& m) {
    m.items.clear();
    m.items.push_back(MakeItem(MF_STRING, SC_RESTORE, "&Restore"));
    m.items.push_back(MakeItem(MF_STRING, SC_MOVE, "&Move"));
    m.items.push_back(MakeItem(MF_STRING, SC_SIZE, "&Size"));
    m.items.push_back(MakeItem(MF_STRING, SC_MINIMIZE, "Mi&nimize"));
    m.items.push_back(MakeItem(MF_STRING, SC_MAXIMIZE, "Ma&ximize"));
    m.items.push_back(MakeItem(MF_SEPARATOR, 0, ""));
    // The text after the tab is the accelerator shown beside the command.
    m.items.push_back(MakeItem(MF_STRING, SC_CLOSE, "&Close\tAlt+F4"));
}

}  // namespace

HMENU CreateMenu() {
    HMENU h = g_menus.next++;
    g_menus.menus.emplace(h, Menu{});
    return h;
}

HMENU CreatePopupMenu() {
    return CreateMenu();
}

BOOL DestroyMenu(HMENU menu) {
    // Returns `FALSE` when the handle is not in the table, including a second destroy of the same
    // handle.
    return g_menus.menus.erase(menu) ? TRUE : FALSE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id, std::string_view text) {
    Menu* m = FindMenu(menu);
    if (!m) return FALSE;
    m->items.push_back(MakeItem(flags, id, text));
    Changed(*m);
    return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT id, std::string_view text) {
    Menu* m = FindMenu(menu);
    if (!m) return FALSE;
    int at = Locate(*m, position, flags);
    // A position or id that is not found does not fail the call: the item is appended at the end
    // instead.
    if (at < 0) at = static_cast<int>(m->items.size());
    m->items.insert(m->items.begin() + at, MakeItem(flags, id, text));
    Changed(*m);
    return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT id, std::string_view text) {
    Menu* m = FindMenu(menu);
    if (!m) return FALSE;
    int at = Locate(*m, position, flags);
    if (at < 0) return FALSE;
    // The whole item is replaced, so any state not passed again in `flags` is lost, for example a
    // check mark.
    m->items[static_cast<std::size_t>(at)] = MakeItem(flags, id, text);
    Changed(*m);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    Menu* m = FindMenu(menu);
    if (!m) return FALSE;
    int at = Locate(*m, position, flags);
    if (at < 0) return FALSE;
    m->items.erase(m->items.begin() + at);
    Changed(*m);
    return TRUE;
}

// `flags` both chooses how `item` is addressed and gives the new check state. The result is the
// old `MF_CHECKED` bit (0 or `MF_CHECKED`), or `kMenuNotFound`.
UINT CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    Menu* m = FindMenu(menu);
    if (!m) return kMenuNotFound;
    int at = Locate(*m, item, flags);
    if (at < 0) return kMenuNotFound;
    MenuItem& it = m->items[static_cast<std::size_t>(at)];
    UINT old = it.flags & MF_CHECKED;
    // Only the check bit changes; the grayed, disabled and popup bits are kept.
    it.flags = (it.flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    Changed(*m);
    return old;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Menu* m = FindMenu(menu);
    if (!m) return kMenuNotFound;
    int at = Locate(*m, item, flags);
    if (at < 0) return kMenuNotFound;
    MenuItem& it = m->items[static_cast<std::size_t>(at)];
    UINT old = it.flags & (MF_GRAYED | MF_DISABLED);
    // The grayed and disabled bits are replaced as a pair, so passing neither enables the item
    // again.
    it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    Changed(*m);
    return old;
}

int GetMenuItemCount(HMENU menu) {
    Menu* m = FindMenu(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    Menu* m = FindMenu(menu);
    // Positions only. A separator's id reads as 0, and an out-of-range position gives
    // `kMenuNotFound`.
    if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return kMenuNotFound;
    return m->items[static_cast<std::size_t>(position)].id;
}

std::string GetMenuString(HMENU menu, UINT item, UINT flags) {
    Menu* m = FindMenu(menu);
    if (!m) return {};
    int at = Locate(*m, item, flags);
    return at < 0 ? std::string() : m->items[static_cast<std::size_t>(at)].text;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    Menu* m = FindMenu(menu);
    if (!m) return kMenuNotFound;
    int at = Locate(*m, item, flags);
    // Gives the full stored flags word, not one chosen bit.
    return at < 0 ? kMenuNotFound : m->items[static_cast<std::size_t>(at)].flags;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    detail::Window* w = detail::Find(hwnd);
    // Windows without `WS_SYSMENU` get no system menu, and none is created for them.
    if (!w || !(w->style & WS_SYSMENU)) return 0;
    if (!w->systemMenu) {
        w->systemMenu = CreateMenu();
        Menu* m = FindMenu(w->systemMenu);
        m->window = hwnd;
        // `FillSystemMenu` does not notify by itself; the single `Changed` below reports both the
        // creation and a revert.
        FillSystemMenu(*m);
    } else if (revert) {
        FillSystemMenu(*FindMenu(w->systemMenu));
    }
    // This notifies on every call, even when the menu already existed and nothing changed.
    Changed(*FindMenu(w->systemMenu));
    return w->systemMenu;
}

std::vector<MenuItem> MenuItems(HMENU menu) {
    Menu* m = FindMenu(menu);
    // Returns a copy, so callers cannot change the stored items through it; an unknown handle
    // gives an empty list.
    return m ? m->items : std::vector<MenuItem>{};
}

void ResetMenus() {
    // Every menu handle becomes invalid, but no window's `systemMenu` field is cleared here.
    g_menus = MenuState{};
}

}  // namespace ui
