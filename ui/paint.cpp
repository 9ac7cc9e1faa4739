// How the built-in classes look: a plain, classic rendering onto each window's surface,
// so that a person (or a PNG) sees a dialog as it is.
#include <algorithm>

#include "ui/controls.h"
#include "ui/internal.h"

namespace ui::detail {
namespace {

// A brush or pen that is deleted when it goes.
class Gdi {
  public:
    // Owns one GDI handle and deletes it in the destructor. Copying is disabled so the handle is
    // deleted exactly once.
    explicit Gdi(HGDIOBJ h) : h_(h) {}
    ~Gdi() { DeleteObject(h_); }
    Gdi(const Gdi&) = delete;
    Gdi& operator=(const Gdi&) = delete;
    HGDIOBJ get() const { return h_; }

  private:
    HGDIOBJ h_;
};

void Fill(HDC hdc, const RECT& r, COLORREF color) {
    // A brush is made for each fill and deleted when the function returns, after `FillRect` has
    // used it.
    Gdi brush(CreateSolidBrush(color));
    FillRect(hdc, r, brush.get());
}

void Frame(HDC hdc, const RECT& r, COLORREF color) {
    // A rectangle with no width or height draws nothing and creates no pen.
    if (r.width() <= 0 || r.height() <= 0) return;
    Gdi pen(CreatePen(0, 1, color));
    HGDIOBJ old = SelectObject(hdc, pen.get());
    MoveToEx(hdc, r.left, r.top, nullptr);
    // The right and bottom edges are drawn at `right - 1` and `bottom - 1`, so the outline lies
    // inside `r`.
    LineTo(hdc, r.right - 1, r.top);
    LineTo(hdc, r.right - 1, r.bottom - 1);
    LineTo(hdc, r.left, r.bottom - 1);
    LineTo(hdc, r.left, r.top);
    // The previous pen is selected back before the `Gdi` destructor deletes this one.
    SelectObject(hdc, old);
}

void Text(HDC hdc, const Window* w, std::string_view text, RECT r, UINT format, bool enabled) {
    // The window's own font is used, else its parent's; with neither, the font already selected in
    // the DC stays.
    HFONT font = w->font;
    if (!font) {
        if (const Window* p = Find(w->parent)) font = p->font;
    }
    HGDIOBJ oldFont = font ? SelectObject(hdc, font) : 0;
    // A transparent background keeps whatever was painted under the text.
    SetBkMode(hdc, 1 /* TRANSPARENT */);
    SetTextColor(hdc, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
    DrawText(hdc, text, r, format);
    if (oldFont) SelectObject(hdc, oldFont);
}

void PaintButton(HWND hwnd, const Window* w, HDC hdc, RECT r) {
    bool enabled = !(w->style & WS_DISABLED);
    std::uint32_t type = w->style & BS_TYPEMASK;
    // An owner-drawn button sends `WM_DRAWITEM` to its parent with a structure on this stack
    // frame, which exists only while `SendMessage` runs.
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT dis;
        dis.ctlId = static_cast<UINT>(w->id);
        dis.hwndItem = hwnd;
        dis.hdc = hdc;
        dis.rcItem = r;
        dis.itemState = (enabled ? 0u : ODS_DISABLED) | (GetFocus() == hwnd ? ODS_FOCUS : 0u);
        SendMessage(w->parent, WM_DRAWITEM, static_cast<WPARAM>(w->id),
                    reinterpret_cast<LPARAM>(&dis));
        return;
    }
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    Fill(hdc, r, face);
    if (type == BS_GROUPBOX) {
        int textHeight = 12;
        // The frame starts half a text height down, so the caption sits across its top edge.
        RECT box{r.left, r.top + textHeight / 2, r.right, r.bottom};
        Frame(hdc, box, GetSysColor(COLOR_BTNSHADOW));
        RECT t{r.left + 8, r.top, r.right - 8, r.top + textHeight + 2};
        RECT measure = t;
        // The text is measured into a copy. The face colour is then filled behind the caption,
        // with 2 pixels on each side and no further right than `r.right`, so the frame line does
        // not run through the text. Example: caption width 40 and `r.left` 0 give a fill from 6 to
        // 50.
        DrawText(hdc, w->text, measure, DT_CALCRECT | DT_SINGLELINE);
        Fill(hdc,
             RECT{t.left - 2, t.top, std::min(t.left + measure.width() + 2, r.right), t.bottom},
             face);
        Text(hdc, w, w->text, t, DT_LEFT | DT_SINGLELINE, enabled);
        return;
    }
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        Frame(hdc, r, RGB(0, 0, 0));
        // A default push button gets a second frame one pixel inside the first.
        if (type == BS_DEFPUSHBUTTON)
            Frame(hdc, RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, RGB(0, 0, 0));
        Text(hdc, w, w->text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
        return;
    }
    // Check boxes and radio buttons: a 13-pixel box, then the text.
    int size = 13;
    // The box is centred vertically. Example: a height of 20 gives a top of `r.top + 3`.
    int top = r.top + (r.height() - size) / 2;
    RECT box{r.left, top, r.left + size, top + size};
    Fill(hdc, box, RGB(255, 255, 255));
    Frame(hdc, box, RGB(0, 0, 0));
    // A radio button shows a black square for any nonzero check. A check box shows a gray square
    // for check 2 and a cross for any other nonzero value.
    if (w->check) {
        RECT mark{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
        bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        if (radio || w->check == 2) {
            Fill(hdc, mark, radio ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNSHADOW));
        } else {
            Gdi pen(CreatePen(0, 1, RGB(0, 0, 0)));
            HGDIOBJ old = SelectObject(hdc, pen.get());
            MoveToEx(hdc, mark.left, mark.top, nullptr);
            LineTo(hdc, mark.right, mark.bottom);
            // The second diagonal is moved one pixel left so that it mirrors the first.
            MoveToEx(hdc, mark.right - 1, mark.top, nullptr);
            LineTo(hdc, mark.left - 1, mark.bottom);
            SelectObject(hdc, old);
        }
    }
    // The text starts 4 pixels after the box.
    RECT t{r.left + size + 4, r.top, r.right, r.bottom};
    Text(hdc, w, w->text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled);
}

void PaintStatic(const Window* w, HDC hdc, RECT r) {
    switch (w->style & SS_TYPEMASK) {
        case SS_ICON:
            // Images are drawn at the client origin whatever the size of `r`.
            if (w->image) DrawIcon(hdc, 0, 0, w->image);
            return;
        case SS_BITMAP:
            if (w->image) DrawBitmap(hdc, 0, 0, w->image);
            return;
        case SS_BLACKRECT:
            Fill(hdc, r, RGB(0, 0, 0));
            return;
        case SS_GRAYRECT:
            Fill(hdc, r, GetSysColor(COLOR_BTNSHADOW));
            return;
        case SS_WHITERECT:
            Fill(hdc, r, RGB(255, 255, 255));
            return;
        // Frames draw their edge only: what is inside belongs to whoever draws there.
        case SS_BLACKFRAME:
            Frame(hdc, r, RGB(0, 0, 0));
            return;
        case SS_GRAYFRAME:
            Frame(hdc, r, GetSysColor(COLOR_BTNSHADOW));
            return;
        case SS_WHITEFRAME:
            Frame(hdc, r, RGB(255, 255, 255));
            return;
        default:
            break;
    }
    std::uint32_t type = w->style & SS_TYPEMASK;
    UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
    // Every text style except `SS_SIMPLE` and `SS_LEFTNOWORDWRAP` wraps at word breaks.
    if (type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP) format |= DT_WORDBREAK;
    if (w->style & SS_NOPREFIX) format |= DT_NOPREFIX;
    Text(hdc, w, w->text, r, format, !(w->style & WS_DISABLED));
}

void PaintEditLike(const Window* w, HDC hdc, RECT r, const std::string& text) {
    Fill(hdc, r, RGB(255, 255, 255));
    Frame(hdc, r, RGB(0, 0, 0));
    // The text is inset 3 pixels on the left, 2 on the right and 1 at the top and bottom, inside
    // the frame.
    RECT t{r.left + 3, r.top + 1, r.right - 2, r.bottom - 1};
    Text(hdc, w, text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
         !(w->style & WS_DISABLED));
}

void PaintCombo(const Window* w, HDC hdc, RECT r) {
    // The two low bits of the style choose the combo box type.
    bool simple = (w->style & 3) == CBS_SIMPLE;
    bool list = (w->style & 3) == CBS_DROPDOWNLIST;
    std::string shown =
        list ? (w->curSel >= 0 ? w->items[static_cast<std::size_t>(w->curSel)].text : "") : w->text;
    if (!simple) {
        PaintEditLike(w, hdc, r, shown);
        return;
    }
    // A simple combo has a 20-pixel field on top and a list from 22 pixels down, with rows of 16.
    // Only rows that fit whole are drawn. Example: a height of 80 gives rows at 23, 39 and 55
    // (ending at 71), and the next would end at 87, so 3 rows are drawn.
    int line = 16;
    PaintEditLike(w, hdc, RECT{r.left, r.top, r.right, r.top + line + 4}, shown);
    RECT box{r.left, r.top + line + 6, r.right, r.bottom};
    Fill(hdc, box, RGB(255, 255, 255));
    Frame(hdc, box, RGB(0, 0, 0));
    int y = box.top + 1;
    for (std::size_t i = 0; i < w->items.size() && y + line <= box.bottom; ++i, y += line) {
        RECT t{box.left + 1, y, box.right - 1, y + line};
        // The selected row gets a dark blue fill and white text.
        if (static_cast<int>(i) == w->curSel) Fill(hdc, t, RGB(0, 0, 128));
        // List rows use only the combo's own font; there is no parent fallback as in `Text`.
        HFONT font = w->font;
        HGDIOBJ oldFont = font ? SelectObject(hdc, font) : 0;
        SetBkMode(hdc, 1);
        SetTextColor(hdc, static_cast<int>(i) == w->curSel ? RGB(255, 255, 255) : RGB(0, 0, 0));
        RECT tt{t.left + 2, t.top, t.right, t.bottom};
        DrawText(hdc, w->items[i].text, tt, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (oldFont) SelectObject(hdc, oldFont);
    }
}

}  // namespace

void EraseBackground(HWND hwnd, HDC hdc) {
    const Window* w = Find(hwnd);
    if (!w) return;
    RECT r{0, 0, w->rect.width(), w->rect.height()};
    if (w->kind == ControlKind::kStatic) {
        std::uint32_t type = w->style & SS_TYPEMASK;
        // Frame statics are not erased, so whatever is drawn inside them stays.
        if (type == SS_BLACKFRAME || type == SS_GRAYFRAME || type == SS_WHITEFRAME) return;
    }
    // A class background brush is used when one is set; otherwise the button face colour is used.
    if (w->background) {
        FillRect(hdc, r, w->background);
        return;
    }
    Fill(hdc, r, GetSysColor(COLOR_BTNFACE));
}

void PaintControl(HWND hwnd, HDC hdc) {
    const Window* w = Find(hwnd);
    if (!w || !hdc) return;
    // Painting uses client coordinates: the origin is 0,0 and the size comes from the window's
    // rect.
    RECT r{0, 0, w->rect.width(), w->rect.height()};
    switch (w->kind) {
        case ControlKind::kButton:
            PaintButton(hwnd, w, hdc, r);
            break;
        case ControlKind::kStatic:
            PaintStatic(w, hdc, r);
            break;
        case ControlKind::kEdit:
            PaintEditLike(w, hdc, r, w->text);
            break;
        case ControlKind::kComboBox:
            PaintCombo(w, hdc, r);
            break;
        // Windows that are not built-in controls draw nothing here.
        default:
            break;
    }
}

}  // namespace ui::detail
