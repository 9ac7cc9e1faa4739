/*
 * Finds a font file for a requested family, opens it with FreeType at a pixel size, derives line
 * metrics, and renders characters into 8-bit coverage maps that are cached per character.
 * FindFontFile maps a name to a file by checking fixed install paths and then asking fc-match.
 * FontFace::Open loads that file into a face that shares one process-wide library, then
 * ComputeMetrics fills the metrics, using fractions of the pixel size when no face loaded. Glyph
 * renders characters on demand. NextChar decodes UTF-8 for callers and passes bad bytes through
 * one at a time.
 */
#include "ui/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/ascii.h"

namespace ui {
namespace {

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using LibraryPtr = std::shared_ptr<FT_LibraryRec_>;
using FacePtr = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

// One FreeType library for the process; every face holds a reference, so that the library
// outlives the last face whatever the order of destruction at exit.
LibraryPtr Library() {
    // Built once on first call. If FT_Init_FreeType fails, the pointer stays empty for the life of
    // the process, and Open then leaves every face unloaded.
    static LibraryPtr library = [] {
        FT_Library raw = nullptr;
        if (FT_Init_FreeType(&raw) != 0) return LibraryPtr();
        return LibraryPtr(raw, LibraryDeleter());
    }();
    return library;
}

// The error_code overload keeps a missing or unreadable path from throwing; any error counts as
// not a file.
bool IsFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The file that fontconfig picks for a pattern, or empty.
std::string FcMatch(const std::string& pattern) {
    // The format prints only the matched file's path, with no newline, so the whole output is the
    // path; stderr is discarded.
    std::string command = "fc-match -f '%{file}' '" + pattern + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    // Output that is not an existing regular file, including the empty output of a failed command,
    // gives an empty string.
    return IsFile(out) ? out : std::string();
}

// Looks for the regular, bold, italic or bold-italic file of one of the two known families, first
// at fixed paths and then through fontconfig; empty when neither finds it.
std::string FindFamily(bool liberation, bool bold, bool italic) {
    std::vector<std::string> candidates;
    if (liberation) {
        const char* file =
            bold ? (italic ? "LiberationSans-BoldItalic.ttf" : "LiberationSans-Bold.ttf")
                 : (italic ? "LiberationSans-Italic.ttf" : "LiberationSans-Regular.ttf");
        candidates = {std::string("/usr/share/fonts/truetype/liberation/") + file,
                      std::string("/usr/share/fonts/truetype/liberation2/") + file};
    } else {
        const char* file = bold ? (italic ? "DejaVuSans-BoldOblique.ttf" : "DejaVuSans-Bold.ttf")
                                : (italic ? "DejaVuSans-Oblique.ttf" : "DejaVuSans.ttf");
        candidates = {std::string("/usr/share/fonts/truetype/dejavu/") + file};
    }
    // The first fixed path that exists wins, so fc-match runs only when none is installed there.
    for (const auto& path : candidates)
        if (IsFile(path)) return path;
    std::string family = liberation ? "Liberation Sans" : "DejaVu Sans";
    const char* slant = liberation ? "Italic" : "Oblique";
    // The style name fontconfig expects: bold plus italic in the liberation family gives "Bold
    // Italic", and plain gives "Book".
    std::string style = bold     ? (italic ? std::string("Bold ") + slant : "Bold")
                        : italic ? std::string(slant)
                                 : std::string("Book");
    std::string found = FcMatch(family + ":style=" + style);
    // fc-match always answers with something; take it only if it is the family asked for.
    std::string lower = base::ToLower(found);
    if (lower.find(liberation ? "liberationsans" : "dejavusans") != std::string::npos) return found;
    return {};
}

int Round(double v) {
    return static_cast<int>(std::lround(v));
}

}  // namespace

struct FontFace::Impl {
    LibraryPtr library;  // declared first: destroyed after the face
    FacePtr face;
};

// Only three names, compared case-insensitively, ask for the liberation family. Every other name,
// and those three when that family is missing, falls to the other family; the result is empty if
// that is missing too.
std::string FindFontFile(std::string_view name, bool bold, bool italic) {
    std::string lower = base::ToLower(name);
    bool liberation = lower == "arial" || lower == "helvetica" || lower == "liberation sans";
    if (liberation) {
        std::string path = FindFamily(true, bold, italic);
        if (!path.empty()) return path;
    }
    return FindFamily(false, bold, italic);
}

// Decodes one UTF-8 character at pos and moves pos past it; pos must be below text.size(). A bad
// lead byte, a sequence cut off by the end, a bad continuation byte, or an overlong, surrogate or
// too-large value each give that single byte as its own value, with pos moved by one, so decoding
// never stalls.
char32_t NextChar(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(pos);
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    int extra = first >= 0xF0 && first <= 0xF4  ? 3
                : first >= 0xE0 && first < 0xF0 ? 2
                : first >= 0xC2 && first < 0xE0 ? 1
                                                : 0;
    if (extra == 0 || pos + extra >= text.size()) {
        ++pos;
        return first;
    }
    // The lead keeps its payload bits (0x1F, 0x0F or 0x07). For example 0xE2 gives 2, then 0x82
    // and 0xAC give (2 << 12) | (2 << 6) | 0x2C = 0x20AC.
    char32_t value = first & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return first;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // overlong forms, surrogates and values past U+10FFFF are not characters
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        ++pos;
        return first;
    }
    pos += extra + 1;
    return value;
}

FontFace::FontFace(double pixelSize, Token)
    : pixelSize_(pixelSize), impl_(std::make_unique<Impl>()) {}

FontFace::~FontFace() = default;

std::shared_ptr<FontFace> FontFace::Open(const std::string& path, double pixelSize) {
    pixelSize = std::clamp(pixelSize, 1.0, 1000.0);
    // A font object is returned even when the file cannot be opened; it has fallback metrics and
    // reports false from loaded().
    auto font = std::make_shared<FontFace>(pixelSize, Token());
    font->impl_->library = Library();
    if (font->impl_->library && !path.empty()) {
        FT_Face raw = nullptr;
        if (FT_New_Face(font->impl_->library.get(), path.c_str(), 0, &raw) == 0) {
            font->impl_->face.reset(raw);
            FT_Select_Charmap(raw, FT_ENCODING_UNICODE);
            // 26.6 fixed point at 72 dpi, so one point is one pixel: 16 pixels become 1024. A face
            // that refuses the size is dropped.
            if (FT_Set_Char_Size(raw, 0, static_cast<FT_F26Dot6>(std::lround(pixelSize * 64)), 72,
                                 72) != 0)
                font->impl_->face.reset();
        }
    }
    // Must run before any Glyph call, since Glyph uses averageWidth when there is no face.
    font->ComputeMetrics();
    return font;
}

bool FontFace::loaded() const {
    return impl_->face != nullptr;
}

// Without a face the values are fixed fractions of the size: at 16 pixels, ascent 14, descent 4,
// height 18, and both widths 8.
void FontFace::ComputeMetrics() {
    FontFaceMetrics& m = metrics_;
    FT_Face face = impl_->face.get();
    if (face == nullptr || face->units_per_EM == 0) {
        m.ascent = Round(pixelSize_ * 0.9);
        m.descent = Round(pixelSize_ * 0.25);
        m.height = m.ascent + m.descent;
        m.averageWidth = m.maxWidth = std::max(1, Round(pixelSize_ * 0.5));
        return;
    }
    double scale = pixelSize_ / face->units_per_EM;
    double ascent = face->ascender, descent = -face->descender, gap = 0;
    double avg = 0;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 != nullptr && os2->version != 0xFFFF) {
        // the Windows metrics, which are what the cell height is made of on Windows
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            ascent = os2->usWinAscent;
            descent = os2->usWinDescent;
            double hheaGap = face->height - (face->ascender - face->descender);
            // Only the part of the line gap that the taller Windows metrics have not absorbed is
            // kept. With ascender 1800, descender -400 and height 2300 the gap is 100; win values
            // of 1900 and 500 are 200 taller, so the gap is max(0, 100 - 200) = 0.
            gap =
                std::max(0.0, hheaGap - ((ascent + descent) - (face->ascender - face->descender)));
        }
        // A zero average width falls back to the advance of 'x' below.
        avg = os2->xAvgCharWidth;
    }
    m.ascent = Round(ascent * scale);
    m.descent = Round(descent * scale);
    m.height = m.ascent + m.descent;
    m.internalLeading = std::max(0, m.height - Round(pixelSize_));
    m.externalLeading = Round(gap * scale);
    m.maxWidth = Round(face->max_advance_width * scale);
    m.averageWidth = avg > 0 ? Round(avg * scale) : Advance(U'x');
    // underline_position is negative below the baseline, so this offset points downwards and is at
    // least one pixel.
    m.underlineOffset = std::max(1, Round(-face->underline_position * scale));
    // Kept at most descent - 1, so with a descent of 4 a one-pixel underline lands on the last
    // descent row.
    m.underlineOffset = std::min(m.underlineOffset, std::max(1, m.descent - 1));
    m.underlineThickness = std::max(1, Round(face->underline_thickness * scale));
}

// The entry is created before any work, so a character that fails to load or render stays cached
// in whatever state it reached and is never retried.
const GlyphImage& FontFace::Glyph(char32_t ch) {
    auto found = glyphs_.find(ch);
    if (found != glyphs_.end()) return found->second;
    GlyphImage& g = glyphs_[ch];
    FT_Face face = impl_->face.get();
    if (ch < 0x20 || ch == 0x7F) return g;  // control characters take no room
    // Nothing is drawn, but each character still advances by the average width, so text measures
    // sensibly.
    if (face == nullptr) {
        g.advance = metrics_.averageWidth;
        return g;
    }
    // A character missing from the charmap gives index 0, FreeType's missing-glyph, which is drawn
    // instead.
    FT_UInt index = FT_Get_Char_Index(face, ch);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return g;
    FT_GlyphSlot slot = face->glyph;
    // 26.6 fixed point rounded to the nearest pixel: 1000 becomes (1000 + 32) >> 6 = 16.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Other pixel modes keep the advance but get no coverage.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
        return g;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bitmap.width);
    g.height = static_cast<int>(bitmap.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
    int pitch = bitmap.pitch;
    // A negative pitch means the rows are stored bottom first, so top row y is read from stored
    // row height - 1 - y.
    for (int y = 0; y < g.height; ++y) {
        const unsigned char* src =
            pitch >= 0 ? bitmap.buffer + static_cast<std::ptrdiff_t>(y) * pitch
                       : bitmap.buffer + static_cast<std::ptrdiff_t>(g.height - 1 - y) * -pitch;
        for (int x = 0; x < g.width; ++x) {
            std::uint8_t value;
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // Grey levels are stretched to 0..255: with 256 levels a value is unchanged, and
                // with 5 levels a 2 becomes 127.
                unsigned levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
                value = static_cast<std::uint8_t>(src[x] * 255u / levels);
            } else {
                // Eight pixels per byte, most significant bit first; a set bit means full
                // coverage.
                value = (src[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
            }
            g.coverage[static_cast<std::size_t>(y) * g.width + x] = value;
        }
    }
    return g;
}

}  // namespace ui
