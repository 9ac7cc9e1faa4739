/*
 * Emulates a subset of the Windows GDI drawing calls in software over Surface pixel buffers. One
 * global GdiState holds every pen, brush, font, bitmap and icon under integer handles. It also
 * holds each device context, which binds a surface to an origin, a clip in surface coordinates and
 * the selected pen, brush and font. Each drawing call finds its DC, clamps logical coordinates and
 * adds the origin, cuts the result to the drawable area and writes 24-bit COLORREF pixels. Objects
 * deleted while selected linger until no DC holds them, and ResetGdi drops every handle at once.
 */
#include "ui/gdi.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "base/ascii.h"
#include "ui/font.h"
#include "ui/image.h"

namespace embedded {
extern const std::span<const unsigned char> surficon_bmp;
extern const std::span<const unsigned char> surficon3_bmp;
extern const std::span<const unsigned char> veldabmp_bmp;
}  // namespace embedded

namespace ui {

// ---- Surface ----

Surface::Surface(int width, int height, COLORREF fill) {
    // Built through Resize, so its size limits and its rule for zero sides apply here too.
    Resize(width, height, fill);
}

// Reads outside the surface give black rather than failing.
COLORREF Surface::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(y)[x];
}

void Surface::SetPixel(int x, int y, COLORREF color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    row(y)[x] = color & 0xFFFFFF;
}

// Keeps the overlapping top-left block and fills the rest: growing 2x2 to 3x3 keeps four pixels
// and fills five. Each side is clamped to 0..kMaxSurfaceSide, and a zero side makes both sides
// zero.
void Surface::Resize(int width, int height, COLORREF fill) {
    width = std::clamp(width, 0, kMaxSurfaceSide);
    height = std::clamp(height, 0, kMaxSurfaceSide);
    if (width == 0 || height == 0) width = height = 0;
    // The old buffer and size stay in place until the copy is done, since the copy reads the old
    // rows through row().
    std::vector<COLORREF> pixels(static_cast<std::size_t>(width) * height, fill & 0xFFFFFF);
    int keepW = std::min(width, width_), keepH = std::min(height, height_);
    for (int y = 0; y < keepH; ++y)
        std::copy_n(row(y), keepW, pixels.data() + static_cast<std::size_t>(y) * width);
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
}

void Surface::Fill(COLORREF color) {
    std::fill(pixels_.begin(), pixels_.end(), color & 0xFFFFFF);
}

namespace {

// ---- the object table ----

// Handle ranges: 1..31 stay free, since a brush may be given as a system colour index + 1;
// stock objects and system-colour brushes have fixed handles; the rest are counted.
constexpr HGDIOBJ kStockBase = 0x40;
// System-colour brushes sit at 0x60 + index, 0x60 to 0x7C for the 29 indices, all below the
// counted range.
constexpr HGDIOBJ kSysBrushBase = 0x60;
// Objects and DCs draw from one counter starting here, so an object handle never equals a DC
// handle.
constexpr HGDIOBJ kFirstHandle = 0x100;
constexpr int kSysColorCount = 29;

enum class Kind { Pen, Brush, Font, Bitmap, Icon };

// An optional alpha plane holds one byte per pixel, in the same row order as the pixels.
struct Image {
    Surface pixels;
    std::vector<std::uint8_t> alpha;  // empty: opaque
};

// One table entry. The fields used depend on kind: style, width and colour for pens; colour and
// nullBrush for brushes; font for fonts; image for bitmaps and icons.
struct Object {
    Kind kind = Kind::Pen;
    int penStyle = PS_SOLID;
    int penWidth = 1;
    COLORREF color = 0;  // pen and brush
    bool nullBrush = false;
    std::shared_ptr<FontFace> font;
    std::shared_ptr<const Image> image;
    bool permanent = false;      // stock objects, system-colour brushes, resources
    bool deletePending = false;  // deleted while a DC had it selected
};

// Logical coordinates plus origin give surface coordinates; position is kept as the caller gave
// it, unclamped.
struct Dc {
    // Not owned: the surface must outlive the DC, since every drawing call writes through this
    // pointer.
    Surface* surface = nullptr;
    POINT origin;
    RECT clip;  // surface coordinates
    HPEN pen = 0;
    HBRUSH brush = 0;
    HFONT font = 0;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    POINT position;
};

struct GdiState {
    HGDIOBJ nextHandle = kFirstHandle;
    std::map<HGDIOBJ, Object> objects;
    std::map<HDC, Dc> dcs;
    std::map<std::string, HGDIOBJ> resources;  // upper-case name -> handle
    // Faces keyed by file path and size in 1/64 pixel, so fonts of the same file and size share
    // one face and its glyph cache. Entries stay until ResetGdi, even after DeleteObject of every
    // font using them.
    std::map<std::pair<std::string, long>, std::shared_ptr<FontFace>> faces;
};
GdiState g_gdi;

constexpr std::array<COLORREF, kSysColorCount> kSysColors = {
    RGB(192, 192, 192),  // 0 scroll bar
    RGB(0, 128, 128),    // 1 desktop
    RGB(0, 0, 128),      // 2 active caption
    RGB(128, 128, 128),  // 3 inactive caption
    RGB(192, 192, 192),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(0, 0, 0),        // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(255, 255, 255),  // 9 caption text
    RGB(192, 192, 192),  // 10 active border
    RGB(192, 192, 192),  // 11 inactive border
    RGB(128, 128, 128),  // 12 application workspace
    RGB(0, 0, 128),      // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(192, 192, 192),  // 15 button face
    RGB(128, 128, 128),  // 16 button shadow
    RGB(128, 128, 128),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(192, 192, 192),  // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
    RGB(0, 0, 0),        // 21 3-D dark shadow
    RGB(192, 192, 192),  // 22 3-D light
    RGB(0, 0, 0),        // 23 tooltip text
    RGB(255, 255, 225),  // 24 tooltip background
    0,                   // 25 (unused)
    RGB(0, 0, 255),      // 26 hot-tracked item
    RGB(16, 132, 208),   // 27 active caption gradient
    RGB(181, 181, 181),  // 28 inactive caption gradient
};

// Index 25 has no colour and counts as invalid everywhere.
bool IsSysColor(int index) {
    return index >= 0 && index < kSysColorCount && index != 25;
}

Object* FindObject(HGDIOBJ handle) {
    auto it = g_gdi.objects.find(handle);
    return it == g_gdi.objects.end() ? nullptr : &it->second;
}

Dc* FindDc(HDC handle) {
    auto it = g_gdi.dcs.find(handle);
    return it == g_gdi.dcs.end() ? nullptr : &it->second;
}

// Counted handles are never reused, even after DeleteObject.
HGDIOBJ AddObject(Object object) {
    HGDIOBJ handle = g_gdi.nextHandle++;
    g_gdi.objects.emplace(handle, std::move(object));
    return handle;
}

// Size in 1/64 pixel as the cache key: 13.33 pixels becomes 853.
long SizeKey(double pixels) {
    return std::lround(pixels * 64);
}

// The key uses the resolved path, not the name, so names that resolve to the same file share a
// face. When no file is found, the empty path gives one unloaded face per size.
std::shared_ptr<FontFace> LoadFace(std::string_view name, double pixels, bool bold,
                                   bool italic = false) {
    std::string path = FindFontFile(name, bold, italic);
    auto key = std::make_pair(path, SizeKey(pixels));
    auto& face = g_gdi.faces[key];
    if (!face) face = FontFace::Open(path, pixels);
    return face;
}

// A negative value is already a pixel height (-13 gives 13), and 0 means 8 points. Points convert
// at 96 dpi, so 10 points is 13.33 pixels.
double PointsToPixels(int points) {
    if (points < 0) return -points;
    if (points == 0) points = 8;
    return points * 96.0 / 72.0;
}

Object MakeFont(std::string_view name, int pointSize, bool bold, bool italic = false) {
    Object o;
    o.kind = Kind::Font;
    o.font = LoadFace(name, PointsToPixels(pointSize), bold, italic);
    return o;
}

// Creates a stock object on first use; its handle is kStockBase + index.
HGDIOBJ Stock(int index) {
    // Unknown indices create nothing and return 0. Stock objects are permanent, so DeleteObject
    // refuses them.
    HGDIOBJ handle = kStockBase + static_cast<HGDIOBJ>(index);
    if (FindObject(handle) != nullptr) return handle;
    Object o;
    auto brush = [&](COLORREF c, bool null = false) {
        o.kind = Kind::Brush;
        o.color = c;
        o.nullBrush = null;
    };
    auto pen = [&](COLORREF c, int style = PS_SOLID) {
        o.kind = Kind::Pen;
        o.color = c;
        o.penStyle = style;
    };
    switch (index) {
        case WHITE_BRUSH:
            brush(RGB(255, 255, 255));
            break;
        case LTGRAY_BRUSH:
            brush(RGB(192, 192, 192));
            break;
        case GRAY_BRUSH:
            brush(RGB(128, 128, 128));
            break;
        case DKGRAY_BRUSH:
            brush(RGB(64, 64, 64));
            break;
        case BLACK_BRUSH:
            brush(RGB(0, 0, 0));
            break;
        case NULL_BRUSH:
            brush(0, true);
            break;
        case WHITE_PEN:
            pen(RGB(255, 255, 255));
            break;
        case BLACK_PEN:
            pen(RGB(0, 0, 0));
            break;
        case NULL_PEN:
            pen(0, PS_NULL);
            break;
        // bold, as Windows' own System font is
        case SYSTEM_FONT:
            o = MakeFont("System", 10, true);
            break;
        case ANSI_VAR_FONT:
        case DEFAULT_GUI_FONT:
            o = MakeFont("MS Sans Serif", 8, false);
            break;
        default:
            return 0;
    }
    o.permanent = true;
    g_gdi.objects.emplace(handle, std::move(o));
    return handle;
}

// The object a DC uses for a kind: its selection, or the default if that has gone.
const Object* Selected(const Dc& dc, Kind kind) {
    HGDIOBJ handle = kind == Kind::Pen ? dc.pen : kind == Kind::Brush ? dc.brush : dc.font;
    const Object* o = FindObject(handle);
    if (o != nullptr && o->kind == kind) return o;
    // Falls back when the handle no longer names an object of that kind. The stock object is
    // created if needed, so the result is never null.
    return FindObject(Stock(kind == Kind::Pen     ? BLACK_PEN
                            : kind == Kind::Brush ? WHITE_BRUSH
                                                  : SYSTEM_FONT));
}

// A handle that is not a font falls back to the stock system font, so measuring never fails on a
// bad handle.
FontFace& FaceOf(HFONT font) {
    const Object* o = FindObject(font);
    if (o == nullptr || o->kind != Kind::Font) o = FindObject(Stock(SYSTEM_FONT));
    return *o->font;
}

// A linear scan over every DC's three selections.
bool IsSelectedAnywhere(HGDIOBJ handle) {
    for (const auto& [h, dc] : g_gdi.dcs)
        if (dc.pen == handle || dc.brush == handle || dc.font == handle) return true;
    return false;
}

// Removes an object that was deleted while selected, once no DC has it any more.
void CollectIfPending(HGDIOBJ handle) {
    Object* o = FindObject(handle);
    if (o != nullptr && o->deletePending && !IsSelectedAnywhere(handle))
        g_gdi.objects.erase(handle);
}

// A brush handle or a system colour index + 1: its colour, or nothing for a null brush.
bool BrushColor(HBRUSH brush, COLORREF& color) {
    // Values 1 to 29 are read as a system colour index plus one before any table lookup, which is
    // why handles 1..31 are never given out: 16 means index 15, the button face. 26 (index 25)
    // falls through to the table and fails there.
    if (brush >= 1 && brush <= static_cast<HBRUSH>(kSysColorCount) &&
        IsSysColor(static_cast<int>(brush) - 1)) {
        color = kSysColors[brush - 1];
        return true;
    }
    const Object* o = FindObject(brush);
    if (o == nullptr || o->kind != Kind::Brush || o->nullBrush) return false;
    color = o->color;
    return true;
}

// ---- pixel helpers; coordinates here are surface coordinates ----

RECT Intersect(const RECT& a, const RECT& b) {
    // An empty overlap comes back as the all-zero rectangle, so results can go straight to IsEmpty
    // or FillArea.
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return RECT{};
    return r;
}

bool IsEmpty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

RECT Offset(RECT r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Sorts the corners, so callers may give them either way round.
RECT Normalized(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    return RECT{left, top, right, bottom};
}

// Logical coordinates far outside any surface are cut to this range, so that sums and
// differences of them never overflow.
constexpr int kCoordLimit = 1 << 28;
int Clamp(int v) {
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// The drawable area of a DC: its clip within its surface.
RECT ClipOf(const Dc& dc) {
    // Every draw is cut to this, which lets FillArea and row() be used on the results without
    // bounds checks.
    return Intersect(dc.clip, RECT{0, 0, dc.surface->width(), dc.surface->height()});
}

// Each coordinate is clamped before the origin, also clamped when the DC was made, is added, so
// sums stay within about 2^29.
RECT ToSurface(const Dc& dc, const RECT& logical) {
    return RECT{Clamp(logical.left) + dc.origin.x, Clamp(logical.top) + dc.origin.y,
                Clamp(logical.right) + dc.origin.x, Clamp(logical.bottom) + dc.origin.y};
}

// area must already lie inside the surface; callers pass it through Intersect with the drawable
// area first.
void FillArea(Surface& s, const RECT& area, COLORREF color) {
    if (area.right <= area.left || area.bottom <= area.top) return;
    // The first row pixel by pixel, the others copied from it (bars and backgrounds are
    // filled many times a second while a transfer runs).
    auto width = static_cast<std::size_t>(area.right - area.left);
    COLORREF* first = s.row(area.top) + area.left;
    std::fill_n(first, width, color & 0xFFFFFF);
    for (int y = area.top + 1; y < area.bottom; ++y)
        std::memcpy(s.row(y) + area.left, first, width * sizeof(COLORREF));
}

void Plot(Surface& s, const RECT& clip, int x, int y, COLORREF color) {
    if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom)
        s.row(y)[x] = color & 0xFFFFFF;
}

// Mixes each 8-bit channel by alpha out of 255, rounding to nearest: black under white at 128
// gives (0 + 255 * 128 + 127) / 255 = 128.
COLORREF Blend(COLORREF under, COLORREF over, unsigned alpha) {
    if (alpha >= 255) return over;
    if (alpha == 0) return under;
    auto mix = [&](int shift) {
        unsigned u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
        return ((u * (255 - alpha) + o * alpha + 127) / 255) << shift;
    };
    return mix(0) | mix(8) | mix(16);
}

// The on/off runs of the dashed pen styles, in pixels.
std::span<const int> DashPattern(int style) {
    static constexpr int kDash[] = {18, 6};
    static constexpr int kDot[] = {3, 3};
    static constexpr int kDashDot[] = {9, 6, 3, 6};
    static constexpr int kDashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (style) {
        case PS_DASH:
            return kDash;
        case PS_DOT:
            return kDot;
        case PS_DASHDOT:
            return kDashDot;
        case PS_DASHDOTDOT:
            return kDashDotDot;
        default:
            return {};
    }
}

// Whether step `i` of a line falls on the pen's ink (else on a gap).
bool PatternOn(std::span<const int> pattern, std::int64_t i) {
    // Steps count from the line's own start, not the clip, so a clipped line keeps its pattern.
    // For dash-dot (period 24), step 34 sits at 10: past the 9-pixel dash and 1 into a gap, so
    // off.
    if (pattern.empty()) return true;
    int period = 0;
    for (int run : pattern) period += run;
    int at = static_cast<int>(i % period);
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (at < pattern[k]) return k % 2 == 0;
        at -= pattern[k];
    }
    return true;
}

// A line in surface coordinates from a to b, b left out: one pixel per step along the longer
// axis, the other coordinate rounded to the nearest pixel (halves towards the start).
void DrawLine(Dc& dc, POINT a, POINT b, const Object& pen) {
    if (pen.penStyle == PS_NULL) return;
    Surface& s = *dc.surface;
    RECT clip = ClipOf(dc);
    if (IsEmpty(clip)) return;
    // Dash patterns apply only to one-pixel pens; wider pens draw solid.
    int width = std::max(1, pen.penWidth);
    std::span<const int> pattern = width == 1 ? DashPattern(pen.penStyle) : std::span<const int>();
    std::int64_t dx = static_cast<std::int64_t>(b.x) - a.x;
    std::int64_t dy = static_cast<std::int64_t>(b.y) - a.y;
    // 64-bit, so differences of clamped points and the products below cannot overflow.
    std::int64_t adx = std::abs(dx), ady = std::abs(dy);
    bool xMajor = adx >= ady;
    std::int64_t steps = std::max(adx, ady);
    if (steps == 0) return;
    std::int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    int majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1;
    int minorSign = (xMajor ? dy : dx) < 0 ? -1 : 1;
    std::int64_t m0 = xMajor ? a.x : a.y, n0 = xMajor ? a.y : a.x;

    // Only the steps whose major coordinate can reach the clip need visiting.
    int reach = width;  // a wide pen paints up to width/2 around each step
    // Visits steps whose major coordinate lies in [lo, hi). For a rising line that is i in [lo -
    // m0, hi - m0); for a falling one, m0 - i in [lo, hi) gives [m0 - hi + 1, m0 - lo + 1).
    std::int64_t lo = (xMajor ? clip.left : clip.top) - reach;
    std::int64_t hi = (xMajor ? clip.right : clip.bottom) + reach;
    std::int64_t first = 0, last = steps;  // [first, last)
    if (majorSign > 0) {
        first = std::max<std::int64_t>(first, lo - m0);
        last = std::min<std::int64_t>(last, hi - m0);
    } else {
        first = std::max<std::int64_t>(first, m0 - hi + 1);
        last = std::min<std::int64_t>(last, m0 - lo + 1);
    }
    // A wide pen covers a width-sided square starting at x - half: width 4 gives half 1, covering
    // x - 1 to x + 2.
    int half = (width - 1) / 2;
    if (minor == 0 && width == 1 && pattern.empty()) {
        // A solid horizontal or vertical hairline: the same pixels as the loop below, set
        // as one run.
        if (first >= last) return;
        // The lowest major coordinate visited: the first step for a rising line, the last step for
        // a falling one.
        std::int64_t from = m0 + majorSign * (majorSign > 0 ? first : last - 1);
        std::int64_t to = from + (last - first);  // [from, to) along the major axis
        if (xMajor) {
            if (n0 < clip.top || n0 >= clip.bottom) return;
            from = std::max<std::int64_t>(from, clip.left);
            to = std::min<std::int64_t>(to, clip.right);
            if (from >= to) return;
            std::fill_n(s.row(static_cast<int>(n0)) + from, to - from, pen.color & 0xFFFFFF);
        } else {
            if (n0 < clip.left || n0 >= clip.right) return;
            from = std::max<std::int64_t>(from, clip.top);
            to = std::min<std::int64_t>(to, clip.bottom);
            for (std::int64_t y = from; y < to; ++y)
                s.row(static_cast<int>(y))[n0] = pen.color & 0xFFFFFF;
        }
        return;
    }
    for (std::int64_t i = first; i < last; ++i) {
        std::int64_t m = m0 + majorSign * i;
        // The minor offset i * minor / major, rounded with halves down. For major 4 and minor 1,
        // steps 0..3 give 3/8, 5/8, 7/8 and 9/8, that is 0, 0, 0 and 1, so step 2 at exactly 0.5
        // stays on the starting row.
        std::int64_t n = n0 + minorSign * ((2 * i * minor + major - 1) / (2 * major));
        int x = static_cast<int>(xMajor ? m : n), y = static_cast<int>(xMajor ? n : m);
        bool on = PatternOn(pattern, i);
        // Gap pixels are painted in the background colour only in OPAQUE mode, and left untouched
        // otherwise.
        if (!on && dc.bkMode != OPAQUE) continue;
        COLORREF color = on ? pen.color : dc.bkColor;
        if (width == 1) {
            Plot(s, clip, x, y, color);
        } else {
            RECT square =
                Intersect(RECT{x - half, y - half, x - half + width, y - half + width}, clip);
            if (!IsEmpty(square)) FillArea(s, square, color);
        }
    }
}

// ---- text ----

struct TextChar {
    char32_t ch;
    bool underline;
};
using TextLine = std::vector<TextChar>;

// Decodes the text; with prefixes, "&x" marks x for underlining and "&&" is one '&'.
TextLine DecodeText(std::string_view text, bool prefixes, bool showUnderline) {
    // Example: "S&ave && go" gives S, an underlined a, v, e, a space, &, a space, g and o. A '&'
    // at the very end is dropped. A break after '&' is kept but not underlined, so the mark cannot
    // carry over a line.
    TextLine out;
    std::size_t pos = 0;
    bool underlineNext = false;
    while (pos < text.size()) {
        char32_t ch = NextChar(text, pos);
        if (prefixes && ch == U'&' && !underlineNext) {
            if (pos < text.size() && text[pos] == '&') {
                ++pos;
                out.push_back({U'&', false});
            } else {
                underlineNext = true;
            }
            continue;
        }
        bool lineBreak = ch == U'\r' || ch == U'\n';
        out.push_back({ch, underlineNext && showUnderline && !lineBreak});
        underlineNext = false;
    }
    return out;
}

struct TextOptions {
    bool expandTabs = false;
};

// Tab stops fall every eight average widths, at least one pixel, so the division below never sees
// zero.
int TabStop(FontFace& face) {
    return std::max(1, face.metrics().averageWidth * 8);
}

// The advance of each character of a line, from the line's start.
int CharAdvance(FontFace& face, char32_t ch, int penX, const TextOptions& options) {
    // Without DT_EXPANDTABS a tab is as wide as a space. With it, the tab runs to the next stop
    // from the line start: stop 56 at penX 60 advances 52, reaching 112.
    if (ch == U'\t') {
        if (!options.expandTabs) return face.Advance(U' ');
        int stop = TabStop(face);
        return (penX / stop + 1) * stop - penX;
    }
    return face.Advance(ch);
}

int LineWidth(FontFace& face, const TextChar* begin, const TextChar* end,
              const TextOptions& options) {
    int x = 0;
    for (const TextChar* c = begin; c != end; ++c) x += CharAdvance(face, c->ch, x, options);
    return x;
}

// Draws one line with the top of its cell at (x, y), all in surface coordinates.
void DrawLineOfText(Dc& dc, FontFace& face, const TextLine& line, int x, int y, const RECT& clip,
                    const TextOptions& options) {
    Surface& s = *dc.surface;
    const FontFaceMetrics& m = face.metrics();
    // Measured first, so an opaque background covers the whole line cell before any glyph is
    // blended over it.
    int width = LineWidth(face, line.data(), line.data() + line.size(), options);
    if (dc.bkMode == OPAQUE) {
        RECT cell = Intersect(RECT{x, y, x + width, y + m.height}, clip);
        if (!IsEmpty(cell)) FillArea(s, cell, dc.bkColor);
    }
    // Glyph tops are measured up from the baseline, which sits ascent rows below the cell top.
    int baseline = y + m.ascent;
    int penX = 0;
    for (const TextChar& c : line) {
        int advance = CharAdvance(face, c.ch, penX, options);
        // Tabs only move the pen; they draw no glyph.
        if (c.ch != U'\t') {
            const GlyphImage& g = face.Glyph(c.ch);
            int left = x + penX + g.left, top = baseline - g.top;
            RECT box = Intersect(RECT{left, top, left + g.width, top + g.height}, clip);
            for (int py = box.top; py < box.bottom; ++py) {
                // Coverage is indexed from the glyph's unclipped corner, so a clipped glyph keeps
                // its alignment.
                const std::uint8_t* cov =
                    g.coverage.data() + static_cast<std::size_t>(py - top) * g.width;
                COLORREF* row = s.row(py);
                for (int px = box.left; px < box.right; ++px) {
                    unsigned a = cov[px - left];
                    // Zero coverage is skipped; other values blend the text colour over the pixel
                    // already there.
                    if (a != 0) row[px] = Blend(row[px], dc.textColor, a);
                }
            }
        }
        if (c.underline) {
            // The bar spans the character's whole advance, underlineOffset below the baseline.
            int uy = baseline + m.underlineOffset;
            RECT bar =
                Intersect(RECT{x + penX, uy, x + penX + advance, uy + m.underlineThickness}, clip);
            if (!IsEmpty(bar)) FillArea(s, bar, dc.textColor);
        }
        penX += advance;
    }
}

// The rows of a line that carry ink (glyphs and underlines), from the top of its cell:
// [top, bottom). Unchanged when the line has no ink.
void LineInk(FontFace& face, const TextLine& line, int& top, int& bottom) {
    const FontFaceMetrics& m = face.metrics();
    int inkTop = INT_MAX, inkBottom = INT_MIN;
    for (const TextChar& c : line) {
        const GlyphImage& g = face.Glyph(c.ch);
        // Tabs are left out, since nothing is drawn for them.
        if (g.height > 0 && c.ch != U'\t') {
            inkTop = std::min(inkTop, m.ascent - g.top);
            inkBottom = std::max(inkBottom, m.ascent - g.top + g.height);
        }
        if (c.underline) {
            inkTop = std::min(inkTop, m.ascent + m.underlineOffset);
            inkBottom = std::max(inkBottom, m.ascent + m.underlineOffset + m.underlineThickness);
        }
    }
    if (inkTop < inkBottom) {
        top = inkTop;
        bottom = inkBottom;
    }
}

// Splits at line breaks ("\r\n", "\n", "\r").
std::vector<TextLine> SplitLines(const TextLine& text) {
    // Starts with one empty line, so empty text gives one line and a trailing break adds an empty
    // last line: "a\r\nb\n" gives a, b and an empty line.
    std::vector<TextLine> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t ch = text[i].ch;
        if (ch == U'\r' || ch == U'\n') {
            if (ch == U'\r' && i + 1 < text.size() && text[i + 1].ch == U'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back().push_back(text[i]);
        }
    }
    return lines;
}

// Breaks a line at blanks so that each piece fits `maxWidth`; a word wider than that keeps
// a line of its own. The blanks at a break are dropped.
void WrapLine(FontFace& face, const TextLine& line, int maxWidth, const TextOptions& options,
              std::vector<TextLine>& out) {
    // Example with 10-pixel characters and a 60-pixel limit: "aa bb" measures 50 and fits, "aa bb
    // cc" measures 80, so "aa bb" is emitted and the next piece starts at "cc". Each check
    // measures from the piece start to the new word's end, blanks included.
    auto isBlank = [](char32_t ch) { return ch == U' ' || ch == U'\t'; };
    const TextChar* base = line.data();
    std::size_t n = line.size(), start = 0, end = 0;  // the line so far: [start, end)
    bool hasWord = false;
    std::size_t i = 0;
    while (i < n) {
        std::size_t wordStart = i;
        while (wordStart < n && isBlank(line[wordStart].ch)) ++wordStart;
        // Blanks after the last word, or a line of only blanks, end the scan here.
        if (wordStart == n) break;
        std::size_t wordEnd = wordStart;
        while (wordEnd < n && !isBlank(line[wordEnd].ch)) ++wordEnd;
        // The first word of a piece is never broken off, however wide.
        if (hasWord && LineWidth(face, base + start, base + wordEnd, options) > maxWidth) {
            // Ends at the previous word's end and restarts at the new word, so the blanks between
            // are dropped.
            out.emplace_back(base + start, base + end);
            start = wordStart;
        }
        end = wordEnd;
        hasWord = true;
        i = wordEnd;
    }
    // the last piece keeps its trailing blanks, as an unbroken line does
    out.emplace_back(base + start, base + n);
}

// Lays out text in rect by the DT_ flags and draws it. Returns the text height or, when placed at
// the bottom or centred, the text's bottom relative to rect.top. With DT_CALCRECT it only sets
// rect.right and rect.bottom from the clamped left and top, and draws nothing.
int DrawTextImpl(Dc& dc, FontFace& face, std::string_view text, RECT& rect, UINT format) {
    // laid out in a copy cut to the coordinate range, so that no sum overflows
    const RECT box{Clamp(rect.left), Clamp(rect.top), Clamp(rect.right), Clamp(rect.bottom)};
    bool single = (format & DT_SINGLELINE) != 0;
    TextOptions options{(format & DT_EXPANDTABS) != 0};
    TextLine decoded = DecodeText(text, (format & DT_NOPREFIX) == 0, (format & DT_HIDEPREFIX) == 0);
    std::vector<TextLine> lines;
    // Single-line mode drops every break character, joining the lines.
    if (single) {
        TextLine line;
        for (const TextChar& c : decoded)
            if (c.ch != U'\r' && c.ch != U'\n') line.push_back(c);
        lines.push_back(std::move(line));
    } else {
        for (const TextLine& line : SplitLines(decoded)) {
            // Wrapping uses the rectangle's width; a piece still too wide is drawn and clipped.
            if (format & DT_WORDBREAK)
                WrapLine(face, line, box.right - box.left, options, lines);
            else
                lines.push_back(line);
        }
    }
    const FontFaceMetrics& m = face.metrics();
    int lineHeight = m.height;
    bool empty = decoded.empty();
    // Empty multi-line text measures zero height, though SplitLines gave it one line; empty
    // single-line text still counts one line.
    int total = empty && !single ? 0 : static_cast<int>(lines.size()) * lineHeight;
    std::vector<int> widths;
    int maxWidth = 0;
    for (const TextLine& line : lines) {
        widths.push_back(LineWidth(face, line.data(), line.data() + line.size(), options));
        maxWidth = std::max(maxWidth, widths.back());
    }
    int top = box.top;
    if (single && (format & DT_BOTTOM)) {
        // Top goes above box.top when the text is taller than the box.
        top = box.bottom - total;
    } else if (single && (format & DT_VCENTER)) {
        // The ink is centred rather than the cell: fonts keep more room above their capitals
        // than below their descenders, which would leave a label visibly low.
        int inkTop = 0, inkBottom = lineHeight;
        LineInk(face, lines[0], inkTop, inkBottom);
        // Example: box height 30 and ink on rows 3 to 16 of an 18-row cell give top = box.top +
        // (30 - 13) / 2 - 3 = box.top + 5, so the ink lands on box rows 8 to 21. Without ink the
        // whole cell is centred.
        top = box.top + (box.bottom - box.top - (inkBottom - inkTop)) / 2 - inkTop;
    }
    // For the example above the result is 5 + 18 = 23.
    int result = single && (format & (DT_BOTTOM | DT_VCENTER)) ? top - box.top + total : total;
    if (format & DT_CALCRECT) {
        rect.right = box.left + maxWidth;
        rect.bottom = box.top + total;
        return result;
    }
    if (empty) return result;
    RECT clip = ClipOf(dc);
    // Drawing stays within the rectangle unless DT_NOCLIP, and always within the drawable area.
    if ((format & DT_NOCLIP) == 0) clip = Intersect(clip, ToSurface(dc, box));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int x = box.left;
        // DT_RIGHT wins over DT_CENTER, and each line is aligned by its own width.
        if (format & DT_RIGHT) {
            x = box.right - widths[i];
        } else if (format & DT_CENTER) {
            x = box.left + (box.right - box.left - widths[i]) / 2;
        }
        int y = top + static_cast<int>(i) * lineHeight;
        DrawLineOfText(dc, face, lines[i], Clamp(x) + dc.origin.x, Clamp(y) + dc.origin.y, clip,
                       options);
    }
    return result;
}

// ---- images ----

HGDIOBJ LoadResource(std::string_view name, Kind kind) {
    // Names compare case-insensitively and the kind must match, so an icon name asked for as a
    // bitmap gives 0. A decoded resource is cached by name, and each later load returns the same
    // permanent handle. A failed decode returns 0 and is not cached.
    const std::string upper = base::ToUpper(name);
    struct Entry {
        const char* name;
        Kind kind;
        std::span<const unsigned char> data;
    };
    const Entry entries[] = {
        {"SURFICON", Kind::Icon, embedded::surficon_bmp},
        {"SURFICON3", Kind::Icon, embedded::surficon3_bmp},
        {"VELDABMP", Kind::Bitmap, embedded::veldabmp_bmp},
    };
    for (const Entry& e : entries) {
        if (upper != e.name || kind != e.kind) continue;
        auto found = g_gdi.resources.find(upper);
        if (found != g_gdi.resources.end()) return found->second;
        DecodedImage decoded;
        if (!DecodeBmp(e.data, decoded)) return 0;
        Object o;
        o.kind = kind;
        o.image = std::make_shared<const Image>(
            Image{std::move(decoded.pixels), std::move(decoded.alpha)});
        o.permanent = true;
        HGDIOBJ handle = AddObject(std::move(o));
        g_gdi.resources.emplace(upper, handle);
        return handle;
    }
    return 0;
}

const Image* ImageOf(HGDIOBJ handle) {
    const Object* o = FindObject(handle);
    if (o == nullptr || (o->kind != Kind::Bitmap && o->kind != Kind::Icon)) return nullptr;
    return o->image.get();
}

// Draws an image scaled to cx x cy at logical (x, y), blending by its alpha if it has one.
BOOL DrawImage(HDC hdc, int x, int y, const Image& image, int cx, int cy) {
    // Nearest-neighbour scaling: each target pixel samples offset * source size / target size, so
    // a 16-wide image drawn 32 wide maps column 5 to column 2. Sizes of zero or less mean the
    // image's own size. An image with no pixels draws nothing but still succeeds.
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    int iw = image.pixels.width(), ih = image.pixels.height();
    if (cx <= 0) cx = iw;
    if (cy <= 0) cy = ih;
    if (iw == 0 || ih == 0) return TRUE;
    cx = std::min(cx, Surface::kMaxSurfaceSide);
    cy = std::min(cy, Surface::kMaxSurfaceSide);
    int left = Clamp(x) + dc->origin.x, top = Clamp(y) + dc->origin.y;
    RECT area = Intersect(RECT{left, top, left + cx, top + cy}, ClipOf(*dc));
    for (int sy = area.top; sy < area.bottom; ++sy) {
        int iy = static_cast<int>(static_cast<std::int64_t>(sy - top) * ih / cy);
        COLORREF* row = dc->surface->row(sy);
        const COLORREF* src = image.pixels.row(iy);
        for (int sx = area.left; sx < area.right; ++sx) {
            int ix = static_cast<int>(static_cast<std::int64_t>(sx - left) * iw / cx);
            // Alpha is sampled at the same source pixel as the colour; with no alpha plane the
            // pixel is fully opaque.
            unsigned a =
                image.alpha.empty() ? 255 : image.alpha[static_cast<std::size_t>(iy) * iw + ix];
            row[sx] = Blend(row[sx], src[ix], a);
        }
    }
    return TRUE;
}

}  // namespace

// ---- objects ----

void ResetGdi() {
    // Drops every object, DC, resource and cached face and restarts numbering. Every handle held
    // elsewhere becomes invalid, and stock objects and system brushes are rebuilt on next use.
    g_gdi = GdiState();
}

// Invalid indices, including 25, give black.
COLORREF GetSysColor(int index) {
    return IsSysColor(index) ? kSysColors[index] : 0;
}

// Made once per index at the fixed handle 0x60 + index, so repeated calls return the same
// permanent brush.
HBRUSH GetSysColorBrush(int index) {
    if (!IsSysColor(index)) return 0;
    HBRUSH handle = kSysBrushBase + static_cast<HBRUSH>(index);
    if (FindObject(handle) == nullptr) {
        Object o;
        o.kind = Kind::Brush;
        o.color = kSysColors[index];
        o.permanent = true;
        g_gdi.objects.emplace(handle, std::move(o));
    }
    return handle;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Styles outside PS_SOLID..PS_INSIDEFRAME give 0. Width is clamped to 1..256, so 0 draws one
    // pixel. PS_INSIDEFRAME has no dash pattern and draws solid.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) return 0;
    Object o;
    o.kind = Kind::Pen;
    o.penStyle = style;
    o.penWidth = std::clamp(width, 1, 256);
    o.color = color & 0xFFFFFF;
    return AddObject(std::move(o));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Object o;
    o.kind = Kind::Brush;
    o.color = color & 0xFFFFFF;
    return AddObject(std::move(o));
}

HGDIOBJ GetStockObject(int index) {
    return Stock(index);
}

HFONT CreateFont(std::string_view name, int pointSize, bool bold) {
    return AddObject(MakeFont(name, pointSize, bold));
}

// lfHeight goes through PointsToPixels: a negative value is a pixel height and a positive one is
// read as points. Weights from FW_SEMIBOLD up count as bold.
HFONT CreateFontIndirect(const LOGFONT& font) {
    return AddObject(
        MakeFont(font.lfFaceName, font.lfHeight, font.lfWeight >= FW_SEMIBOLD, font.lfItalic));
}

// Permanent and already pending objects give FALSE. A selected object stays usable in the DCs
// holding it but is marked pending, refused by SelectObject, and erased once no DC selects it.
BOOL DeleteObject(HGDIOBJ object) {
    Object* o = FindObject(object);
    if (o == nullptr || o->permanent || o->deletePending) return FALSE;
    if (IsSelectedAnywhere(object)) {
        o->deletePending = true;
    } else {
        g_gdi.objects.erase(object);
    }
    return TRUE;
}

// ---- device contexts ----

HDC CreateSurfaceDC(Surface* target, POINT origin, RECT clip) {
    if (target == nullptr) return 0;
    Dc dc;
    dc.surface = target;
    // Clamped once here, which bounds every later sum of a clamped logical coordinate and the
    // origin.
    dc.origin = POINT{Clamp(origin.x), Clamp(origin.y)};
    dc.clip = RECT{Clamp(clip.left), Clamp(clip.top), Clamp(clip.right), Clamp(clip.bottom)};
    // Every DC starts with the stock black pen, white brush and system font, created now if
    // needed.
    dc.pen = Stock(BLACK_PEN);
    dc.brush = Stock(WHITE_BRUSH);
    dc.font = Stock(SYSTEM_FONT);
    // Shares the object counter, so a DC handle never equals an object handle.
    HDC handle = g_gdi.nextHandle++;
    g_gdi.dcs.emplace(handle, dc);
    return handle;
}

void DeleteSurfaceDC(HDC hdc) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return;
    HGDIOBJ selected[] = {dc->pen, dc->brush, dc->font};
    // The DC is erased before collecting, so IsSelectedAnywhere no longer counts it.
    g_gdi.dcs.erase(hdc);
    for (HGDIOBJ h : selected) CollectIfPending(h);
}

BOOL GetClipBox(HDC hdc, RECT* out) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr || out == nullptr) return FALSE;
    // The drawable area in logical coordinates, or all zeros when nothing can be drawn.
    RECT clip = ClipOf(*dc);
    *out = IsEmpty(clip) ? RECT{} : Offset(clip, -dc->origin.x, -dc->origin.y);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    if (FindDc(hdc) == nullptr) return 0;
    // Reports 96 dpi, the rate PointsToPixels uses.
    return index == LOGPIXELSX || index == LOGPIXELSY ? 96 : 0;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    Dc* dc = FindDc(hdc);
    const Object* o = FindObject(object);
    // A pending object cannot be selected again.
    if (dc == nullptr || o == nullptr || o->deletePending) return 0;
    HGDIOBJ* slot = o->kind == Kind::Pen     ? &dc->pen
                    : o->kind == Kind::Brush ? &dc->brush
                    : o->kind == Kind::Font  ? &dc->font
                                             : nullptr;
    // Bitmaps and icons cannot be selected and give 0.
    if (slot == nullptr) return 0;
    HGDIOBJ previous = std::exchange(*slot, object);
    // The replaced object is erased if it was deleted while selected and no other DC still holds
    // it.
    if (previous != object) CollectIfPending(previous);
    return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT kind) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return 0;
    switch (kind) {
        case OBJ_PEN:
            return dc->pen;
        case OBJ_BRUSH:
            return dc->brush;
        case OBJ_FONT:
            return dc->font;
        default:
            return 0;
    }
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return CLR_INVALID;
    // Returns the old colour; the new one is stored without its top byte.
    return std::exchange(dc->textColor, color & 0xFFFFFF);
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return CLR_INVALID;
    return std::exchange(dc->bkColor, color & 0xFFFFFF);
}

int SetBkMode(HDC hdc, int mode) {
    Dc* dc = FindDc(hdc);
    // Any mode other than TRANSPARENT or OPAQUE gives 0 and leaves the mode as it was.
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    return std::exchange(dc->bkMode, mode);
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    if (old != nullptr) *old = dc->position;
    // Stored unclamped; LineTo clamps when it draws.
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* out) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr || out == nullptr) return FALSE;
    *out = dc->position;
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    // DrawLine leaves out the end point, so in a chain of LineTo calls each shared corner is set
    // once.
    POINT from{Clamp(dc->position.x) + dc->origin.x, Clamp(dc->position.y) + dc->origin.y};
    POINT to{Clamp(x) + dc->origin.x, Clamp(y) + dc->origin.y};
    DrawLine(*dc, from, to, *Selected(*dc, Kind::Pen));
    dc->position = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    if (FindDc(hdc) == nullptr || points == nullptr || count < 2) return FALSE;
    POINT saved;
    // LineTo moves the position, so it is saved here and restored after the last segment.
    MoveToEx(hdc, points[0].x, points[0].y, &saved);
    for (int i = 1; i < count; ++i) LineTo(hdc, points[i].x, points[i].y);
    MoveToEx(hdc, saved.x, saved.y, nullptr);  // Polyline leaves the position alone
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return CLR_INVALID;
    Plot(*dc->surface, ClipOf(*dc), Clamp(x) + dc->origin.x, Clamp(y) + dc->origin.y, color);
    // Returns the masked colour even when the point is clipped and nothing is written.
    return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return CLR_INVALID;
    RECT clip = ClipOf(*dc);
    int sx = Clamp(x) + dc->origin.x, sy = Clamp(y) + dc->origin.y;
    // Points outside the drawable area give CLR_INVALID rather than a colour.
    if (sx < clip.left || sx >= clip.right || sy < clip.top || sy >= clip.bottom)
        return CLR_INVALID;
    return dc->surface->Pixel(sx, sy);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    // Corners are sorted, and right and bottom are exclusive: (0, 0, 10, 5) outlines columns 0 to
    // 9 and rows 0 to 4.
    RECT r = ToSurface(*dc, Normalized(left, top, right, bottom));
    RECT clip = ClipOf(*dc);
    const Object& pen = *Selected(*dc, Kind::Pen);
    const Object& brush = *Selected(*dc, Kind::Brush);
    bool hasBrush = !brush.nullBrush;
    COLORREF fill = brush.color;
    // With a null pen only the fill is drawn, one pixel short on the right and bottom.
    if (pen.penStyle == PS_NULL) {
        if (hasBrush)
            FillArea(*dc->surface, Intersect(RECT{r.left, r.top, r.right - 1, r.bottom - 1}, clip),
                     fill);
        return TRUE;
    }
    if (IsEmpty(r)) return TRUE;
    int w = std::max(1, pen.penWidth);
    // The fill goes first, inset by the pen width on every side, and the outline goes over it.
    if (hasBrush)
        FillArea(*dc->surface,
                 Intersect(RECT{r.left + w, r.top + w, r.right - w, r.bottom - w}, clip), fill);
    if (w == 1) {
        // the outline as four lines, so that dashed pens keep their pattern
        POINT corners[] = {{r.left, r.top},
                           {r.right - 1, r.top},
                           {r.right - 1, r.bottom - 1},
                           {r.left, r.bottom - 1},
                           {r.left, r.top}};
        // In a one-pixel strip, two of the four sides have zero length, so the strip is filled
        // directly in pen colour, solid even for a dashed pen.
        if (r.right - r.left == 1 || r.bottom - r.top == 1) {
            FillArea(*dc->surface, Intersect(r, clip), pen.color);
            return TRUE;
        }
        // Each side leaves out its end point, where the next side starts, so every corner is set
        // once and dashes restart at each corner.
        for (int i = 0; i < 4; ++i) DrawLine(*dc, corners[i], corners[i + 1], pen);
        return TRUE;
    }
    // Wide pens paint four bands of pen width inside the rectangle, solid whatever the style,
    // overlapping at the corners.
    RECT bands[] = {
        {r.left, r.top, r.right, std::min(r.bottom, r.top + w)},
        {r.left, std::max(r.top, r.bottom - w), r.right, r.bottom},
        {r.left, r.top, std::min(r.right, r.left + w), r.bottom},
        {std::max(r.left, r.right - w), r.top, r.right, r.bottom},
    };
    for (const RECT& band : bands) FillArea(*dc->surface, Intersect(band, clip), pen.color);
    return TRUE;
}

int FillRect(HDC hdc, const RECT& rect, HBRUSH brush) {
    Dc* dc = FindDc(hdc);
    COLORREF color;
    // A null brush or an unknown handle gives 0 and draws nothing; a system colour index + 1 is
    // accepted as a brush.
    if (dc == nullptr || !BrushColor(brush, color)) return 0;
    FillArea(*dc->surface, Intersect(ToSurface(*dc, rect), ClipOf(*dc)), color);
    return 1;
}

int FrameRect(HDC hdc, const RECT& rect, HBRUSH brush) {
    Dc* dc = FindDc(hdc);
    COLORREF color;
    if (dc == nullptr || !BrushColor(brush, color)) return 0;
    RECT r = ToSurface(*dc, rect);
    if (IsEmpty(r)) return 1;
    RECT clip = ClipOf(*dc);
    // One-pixel sides inside the rectangle, with right and bottom exclusive.
    RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                    {r.left, r.bottom - 1, r.right, r.bottom},
                    {r.left, r.top, r.left + 1, r.bottom},
                    {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& side : sides) FillArea(*dc->surface, Intersect(side, clip), color);
    return 1;
}

BOOL InvertRect(HDC hdc, const RECT& rect) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    RECT area = Intersect(ToSurface(*dc, rect), ClipOf(*dc));
    // XOR of the colour channels, so inverting twice restores the pixels.
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) dc->surface->row(y)[x] ^= 0xFFFFFF;
    return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT& rect) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    RECT r = ToSurface(*dc, rect);
    RECT clip = ClipOf(*dc);
    if (IsEmpty(r)) return TRUE;
    auto invert = [&](int x, int y) {
        // every other pixel, on a checkerboard fixed to the surface
        if (((x + y) & 1) == 0 && x >= clip.left && x < clip.right && y >= clip.top &&
            y < clip.bottom)
            dc->surface->row(y)[x] ^= 0xFFFFFF;
    };
    // The spans are cut to about the clip, so a huge rectangle only visits pixels near the visible
    // area.
    int left = std::max(r.left, clip.left - 1), right = std::min(r.right, clip.right + 1);
    int top = std::max(r.top, clip.top - 1), bottom = std::min(r.bottom, clip.bottom + 1);
    for (int x = left; x < right; ++x) {
        invert(x, r.top);
        // A one-row rectangle is inverted once; a second pass over the same row would undo it.
        if (r.bottom - 1 != r.top) invert(x, r.bottom - 1);
    }
    // The sides skip the top and bottom rows, which the loop above already inverted.
    for (int y = std::max(top, r.top + 1); y < std::min(bottom, r.bottom - 1); ++y) {
        invert(r.left, y);
        if (r.right - 1 != r.left) invert(r.right - 1, y);
    }
    return TRUE;
}

BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr || rect == nullptr) return FALSE;
    RECT r = ToSurface(*dc, *rect);
    RECT clip = ClipOf(*dc);
    // One ring of the border: top and left first, then bottom and right over the corners.
    auto ring = [&](COLORREF topLeft, COLORREF bottomRight) {
        if (IsEmpty(r)) return;
        if (flags & BF_TOP)
            FillArea(*dc->surface, Intersect({r.left, r.top, r.right, r.top + 1}, clip), topLeft);
        if (flags & BF_LEFT)
            FillArea(*dc->surface, Intersect({r.left, r.top, r.left + 1, r.bottom}, clip), topLeft);
        if (flags & BF_BOTTOM)
            FillArea(*dc->surface, Intersect({r.left, r.bottom - 1, r.right, r.bottom}, clip),
                     bottomRight);
        if (flags & BF_RIGHT)
            FillArea(*dc->surface, Intersect({r.right - 1, r.top, r.right, r.bottom}, clip),
                     bottomRight);
        // Only drawn sides shrink, so the next ring nests inside them.
        if (flags & BF_TOP) ++r.top;
        if (flags & BF_LEFT) ++r.left;
        if (flags & BF_BOTTOM) --r.bottom;
        if (flags & BF_RIGHT) --r.right;
    };
    // Outer ring first, then inner. Raised puts the lighter colour top-left and the darker
    // bottom-right, and sunken the reverse. When both bits of a ring are set, raised wins.
    if (edge & BDR_RAISEDOUTER) {
        ring(GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    } else if (edge & BDR_SUNKENOUTER) {
        ring(GetSysColor(COLOR_3DSHADOW), GetSysColor(COLOR_3DHIGHLIGHT));
    }
    if (edge & BDR_RAISEDINNER) {
        ring(GetSysColor(COLOR_3DHIGHLIGHT), GetSysColor(COLOR_3DSHADOW));
    } else if (edge & BDR_SUNKENINNER) {
        ring(GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
    }
    if ((flags & BF_MIDDLE) && !IsEmpty(r))
        FillArea(*dc->surface, Intersect(r, clip), GetSysColor(COLOR_3DFACE));
    // With BF_ADJUST, rect receives the interior left inside the rings, in logical coordinates.
    if (flags & BF_ADJUST) *rect = Offset(r, -dc->origin.x, -dc->origin.y);
    return TRUE;
}

// ---- text ----

BOOL TextOut(HDC hdc, int x, int y, std::string_view text) {
    // Draws one line with its cell top at (x, y). There is no prefix handling and no line
    // breaking, tabs are as wide as spaces, and break characters draw nothing.
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    FontFace& face = *Selected(*dc, Kind::Font)->font;
    TextLine line = DecodeText(text, false, false);
    DrawLineOfText(*dc, face, line, Clamp(x) + dc->origin.x, Clamp(y) + dc->origin.y, ClipOf(*dc),
                   TextOptions{});
    return TRUE;
}

int DrawText(HDC hdc, std::string_view text, RECT& rect, UINT format) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return 0;
    return DrawTextImpl(*dc, *Selected(*dc, Kind::Font)->font, text, rect, format);
}

BOOL GetTextExtentPoint32(HDC hdc, std::string_view text, SIZE* size) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr || size == nullptr) return FALSE;
    *size = GetTextExtent(dc->font, text);
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr || metrics == nullptr) return FALSE;
    *metrics = GetFontMetrics(dc->font);
    return TRUE;
}

// Width of the text as one line, with no prefix handling and tabs as spaces; the height is the
// font's cell height, even for empty text.
SIZE GetTextExtent(HFONT font, std::string_view text) {
    FontFace& face = FaceOf(font);
    TextLine line = DecodeText(text, false, false);
    return SIZE{LineWidth(face, line.data(), line.data() + line.size(), TextOptions{}),
                face.metrics().height};
}

TEXTMETRIC GetFontMetrics(HFONT font) {
    const FontFaceMetrics& m = FaceOf(font).metrics();
    TEXTMETRIC tm;
    tm.tmHeight = m.height;
    tm.tmAscent = m.ascent;
    tm.tmDescent = m.descent;
    tm.tmInternalLeading = m.internalLeading;
    tm.tmExternalLeading = m.externalLeading;
    tm.tmAveCharWidth = m.averageWidth;
    tm.tmMaxCharWidth = m.maxWidth;
    return tm;
}

SIZE DialogBaseUnits(HFONT font) {
    FontFace& face = FaceOf(font);
    int total = 0;
    for (char32_t c = U'A'; c <= U'Z'; ++c) total += face.Advance(c);
    for (char32_t c = U'a'; c <= U'z'; ++c) total += face.Advance(c);
    // The mean advance of the 52 ASCII letters, rounded half up: a total of 390 gives (390 + 26) /
    // 52 = 8.
    return SIZE{(total + 26) / 52, face.metrics().height};
}

// ---- scrolling, images ----

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, RECT* update) {
    Dc* dc = FindDc(hdc);
    if (dc == nullptr) return FALSE;
    // Offsets are clamped so that the shifted rectangles cannot overflow.
    dx = Clamp(dx);
    dy = Clamp(dy);
    RECT box = ClipOf(*dc);
    RECT source = scroll != nullptr ? Intersect(ToSurface(*dc, *scroll), box) : box;
    RECT limit = clip != nullptr ? Intersect(ToSurface(*dc, *clip), box) : box;
    // dest is the shifted source kept within limit. Each dest pixel reads the pixel dx, dy back,
    // which lies inside source; the buffer below keeps overlapping copies correct.
    RECT dest = Intersect(Offset(source, dx, dy), limit);
    if (!IsEmpty(dest)) {
        // copy through a buffer, since source and destination overlap
        int w = dest.right - dest.left, h = dest.bottom - dest.top;
        std::vector<COLORREF> buffer(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            std::copy_n(dc->surface->row(dest.top + y - dy) + dest.left - dx, w,
                        buffer.data() + static_cast<std::size_t>(y) * w);
        for (int y = 0; y < h; ++y)
            std::copy_n(buffer.data() + static_cast<std::size_t>(y) * w, w,
                        dc->surface->row(dest.top + y) + dest.left);
    }
    if (update != nullptr) {
        // the bounding box of what the scrolled area lost: (area within limit) - dest
        RECT area = Intersect(scroll != nullptr ? ToSurface(*dc, *scroll) : box, limit);
        RECT covered = Intersect(dest, area);
        RECT bound{};
        auto add = [&](const RECT& part) {
            if (IsEmpty(part)) return;
            bound =
                IsEmpty(bound)
                    ? part
                    : RECT{std::min(bound.left, part.left), std::min(bound.top, part.top),
                           std::max(bound.right, part.right), std::max(bound.bottom, part.bottom)};
        };
        if (IsEmpty(covered)) {
            add(area);
        } else {
            add({area.left, area.top, area.right, covered.top});
            add({area.left, covered.bottom, area.right, area.bottom});
            add({area.left, covered.top, covered.left, covered.bottom});
            add({covered.right, covered.top, area.right, covered.bottom});
        }
        *update = IsEmpty(bound) ? RECT{} : Offset(bound, -dc->origin.x, -dc->origin.y);
    }
    return TRUE;
}

HICON LoadIconResource(std::string_view name) {
    return LoadResource(name, Kind::Icon);
}

HBITMAP LoadBitmapResource(std::string_view name) {
    return LoadResource(name, Kind::Bitmap);
}

// The pixels are copied into the new bitmap, which has no alpha plane and, unlike resources, may
// be deleted.
HBITMAP CreateBitmapFromSurface(const Surface& pixels) {
    Object o;
    o.kind = Kind::Bitmap;
    o.image = std::make_shared<const Image>(Image{pixels, {}});
    return AddObject(std::move(o));
}

SIZE BitmapSize(HGDIOBJ image) {
    const Image* i = ImageOf(image);
    return i == nullptr ? SIZE{} : SIZE{i->pixels.width(), i->pixels.height()};
}

// Points into the object's image, so it is valid only while that object exists.
const Surface* ImagePixels(HGDIOBJ image) {
    const Image* i = ImageOf(image);
    return i == nullptr ? nullptr : &i->pixels;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    // Drawn at the icon's own size.
    return DrawIconEx(hdc, x, y, icon, 0, 0);
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy) {
    const Object* o = FindObject(icon);
    // Only icons are accepted; a bitmap handle gives FALSE.
    if (o == nullptr || o->kind != Kind::Icon) return FALSE;
    return DrawImage(hdc, x, y, *o->image, cx, cy);
}

BOOL DrawBitmap(HDC hdc, int x, int y, HBITMAP bitmap) {
    const Image* image = ImageOf(bitmap);
    if (image == nullptr) return FALSE;
    return DrawImage(hdc, x, y, *image, 0, 0);
}

}  // namespace ui
