/*
 * Runs the About dialog: WM_INITDIALOG places it and fills the source code and version lines, and
 * a left click on or beside the icon plays the credits animation. The animation walks the 60-line
 * credits table, drawing each line in its own font on a fresh DC, scrolling the frame up when a
 * line would reach its bottom, and pausing between frames through the replaceable clock in
 * g_about. ResetAboutBox puts the steady clock and sleep_until back.
 */
#include "dialogs/about_box.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "dialogs/console.h"
#include "platform/process_state.h"
#include "resources/dialogs.h"
#include "resources/string_table.h"
#include "settings/filter_registration.h"
#include "settings/settings_store.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/gdi.h"
#include "ui/window.h"

namespace dialogs {
namespace {

using namespace ui;

constexpr int kVersionLabelString = 2318;  // "Version"
constexpr int kVersionString = 3;          // "4.50.005"
constexpr std::size_t kVersionChars = 8;   // a buffer of 9 with its terminator
constexpr int kDefaultSourceString = 24;   // "PXM-QTX-Web"
constexpr std::size_t kDefaultSourceChars = 24;

constexpr std::string_view kArial = "Arial";
constexpr CreditsLine Title(std::string_view text) {
    return {text, kArial, 12, CreditsWeight::kNormal, CreditsSlant::kItalic};
}
constexpr CreditsLine Heading(std::string_view text) {
    return {text, kArial, 10, CreditsWeight::kNormal, CreditsSlant::kItalic};
}
constexpr CreditsLine Entry(std::string_view text) {
    return {text, kArial, 10, CreditsWeight::kBold, CreditsSlant::kUpright};
}
constexpr CreditsLine Gap() {
    return Heading("");
}

// Each line takes its font from Title, Heading or Entry; Gap is an empty Heading, so it draws a
// blank 10-point line.
constexpr std::array kCredits{
    Title("Veldana - Proxy for Windows"),
    Gap(),
    Heading("Product Design"),
    Entry("The Veldana Team"),
    Gap(),
    Heading("Filter Engine"),
    Entry("Veldana Filter Group"),
    Entry("Database Builder Team"),
    Gap(),
    Heading("Headquarters Console"),
    Entry("Console Team"),
    Entry("Window Layer Team"),
    Gap(),
    Heading("Name Resolution"),
    Entry("DNS Client Team"),
    Gap(),
    Heading("List Updates"),
    Entry("Update Server Team"),
    Entry("Transfer Engine Team"),
    Gap(),
    Heading("Category Research"),
    Entry("Veldana List Editors"),
    Entry("Category Review Board"),
    Gap(),
    Heading("Quality Assurance"),
    Entry("Veldana Test Lab"),
    Entry("Field Test Sites"),
    Gap(),
    Heading("Documentation"),
    Entry("Veldana Writers Group"),
    Gap(),
    Heading("Artwork"),
    Entry("Veldana Design Studio"),
    Gap(),
    Heading("Customer Support"),
    Entry("Veldana Help Desk"),
    Gap(),
    Heading("Deployment"),
    Entry("Installation Team"),
    Entry("Mirror Operators"),
    Gap(),
    Heading("Special Thanks"),
    Entry("Our Administrators"),
    Entry("Our Field Testers"),
    Entry("Schools and Libraries"),
    Entry("Parents and Teachers"),
    Gap(),
    Heading("A Product of"),
    Entry("The Veldana Project"),
    Gap(),
    Heading("Thank you for choosing"),
    Entry("Veldana Headquarters"),
    Gap(),
    Gap(),
    Heading("Have a safe journey"),
    Heading("on the Internet!"),
    Gap(),
    Gap(),
    Gap(),
    Gap(),
};
// Pins the number of lines, so adding or dropping an entry fails to compile until this count is
// changed.
static_assert(kCredits.size() == 60);

CreditsClock RealClock() {
    return CreditsClock{
        .now = [] { return std::chrono::steady_clock::now(); },
        .waitUntil = [](CreditsClock::TimePoint until) { std::this_thread::sleep_until(until); },
    };
}

// Read by PauseAfter and Now; kResetAboutBox registers ResetAboutBox with the dialogs state layer.
AboutBoxState g_about{.clock = RealClock()};
const platform::StateReset kResetAboutBox{platform::StateLayer::kDialogs, &ResetAboutBox};

// Waits until the pause after a frame drawn at `drawn` is over.
void PauseAfter(CreditsClock::TimePoint drawn) {
    // An empty waitUntil skips the pause, so the frames are drawn back to back.
    if (g_about.clock.waitUntil) g_about.clock.waitUntil(drawn + kCreditsLinePause);
}
CreditsClock::TimePoint Now() {
    // Falls back to the steady clock when now has been left empty.
    return g_about.clock.now ? g_about.clock.now() : std::chrono::steady_clock::now();
}

// A control's rectangle in the dialog's client coordinates.
RECT ClientRectOf(HWND dialog, HWND control) {
    RECT r;
    // A failed lookup returns an all-zero rectangle without converting it.
    if (!GetWindowRect(control, r)) return RECT{};
    POINT topLeft{r.left, r.top}, bottomRight{r.right, r.bottom};
    ScreenToClient(dialog, topLeft);
    ScreenToClient(dialog, bottomRight);
    return RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

// A DC of the dialog for one frame; released (and the display told) when it goes.
class FrameDc {
  public:
    // If GetDC fails, get() returns null and the destructor releases nothing.
    explicit FrameDc(HWND dialog) : dialog_(dialog), dc_(GetDC(dialog)) {}
    ~FrameDc() {
        if (dc_) ReleaseDC(dialog_, dc_);
    }
    FrameDc(const FrameDc&) = delete;
    FrameDc& operator=(const FrameDc&) = delete;
    HDC get() const { return dc_; }

  private:
    HWND dialog_;
    HDC dc_;
};

// A GDI object deleted when it goes.
class OwnedObject {
  public:
    explicit OwnedObject(HGDIOBJ object) : object_(object) {}
    ~OwnedObject() {
        if (object_) DeleteObject(object_);
    }
    OwnedObject(const OwnedObject&) = delete;
    OwnedObject& operator=(const OwnedObject&) = delete;
    HGDIOBJ get() const { return object_; }

  private:
    HGDIOBJ object_;
};

// The installation source code, settled as the box shows it: the one in memory, else the
// stored setting (the start-up reads it, but not every run passes through the start-up),
// else the default code, which is kept in memory for the downloads that follow.
const std::string& SettleSourceCode() {
    std::string& source = settings::Registration().source;
    if (source.empty()) source = settings::ReadTableSetting(settings::kKeySource);
    if (source.empty())
        source = resources::LoadStr(kDefaultSourceString).substr(0, kDefaultSourceChars);
    return source;
}

void InitAboutBox(HWND dialog) {
    RestoreDialogPosition(dialog);
    // timerBusy is held true while the two texts are loaded and set, and cleared afterwards.
    Console().timerBusy = true;
    SetDlgItemText(dialog, kAboutSourceId, SettleSourceCode());
    // "%s %s": the word "Version" and the version string.
    std::string line = resources::LoadStr(kVersionLabelString);
    line += ' ';
    line += resources::LoadStr(kVersionString).substr(0, kVersionChars);
    SetDlgItemText(dialog, kAboutVersionId, line);
    Console().timerBusy = false;
}

// The icon's rectangle widened by one pixel on each side, bounds included.
bool OnIcon(HWND dialog, POINT p) {
    HWND icon = GetDlgItem(dialog, kAboutIconId);
    if (!icon) return false;
    const RECT r = ClientRectOf(dialog, icon);
    // Bounds are inclusive and widened by a pixel: an icon spanning x 10 to 42 accepts x from 9
    // through 43.
    return p.x >= r.left - 1 && p.x <= r.right + 1 && p.y >= r.top - 1 && p.y <= r.bottom + 1;
}

POINT PointFromLParam(LPARAM lParam) {
    const auto bits = static_cast<std::uint32_t>(lParam);
    // Each 16-bit half is read as signed, so a release left of or above the client area gives
    // negative coordinates.
    return POINT{static_cast<std::int16_t>(bits & 0xffff), static_cast<std::int16_t>(bits >> 16)};
}

INT_PTR AboutBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitAboutBox(dialog);
            return TRUE;
        case WM_COMMAND:
            // Ok, the two resource commands and IDCANCEL all end the box with 1; any other command
            // returns FALSE for default handling.
            switch (LOWORD(wParam)) {
                case kAboutOkId:
                case resources::about_box_ids::kUpdateCommand:
                case resources::about_box_ids::kCancelCommand:
                case IDCANCEL:
                    EndDialog(dialog, 1);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_LBUTTONUP:
            // The whole animation runs inside this handler, so the dialog processes no messages
            // until it is over; the click is reported handled either way.
            if (OnIcon(dialog, PointFromLParam(lParam)))
                ScrollCredits(dialog, GetDlgItem(dialog, kAboutCreditsFrameId));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// A span over the static table, valid for the life of the program.
std::span<const CreditsLine> CreditsTable() {
    return kCredits;
}

AboutBoxState& AboutBox() {
    return g_about;
}

void ResetAboutBox() {
    g_about = AboutBoxState{.clock = RealClock()};
}

// RunDialogResource gives -1 when no template named AboutBox exists.
INT_PTR RunAboutBox(HWND owner) {
    return RunDialogResource("AboutBox", owner, AboutBoxProc);
}

void ScrollCredits(HWND dialog, HWND frame) {
    // Either window may be gone by the time the click is handled; then nothing is drawn.
    if (!IsWindow(dialog) || !IsWindow(frame)) return;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const OwnedObject brush(CreateSolidBrush(face));
    const RECT frameRect = ClientRectOf(dialog, frame);
    // One pixel in from the frame control's edges, so the animation leaves the frame's border
    // alone.
    const RECT inner{frameRect.left + 1, frameRect.top + 1, frameRect.right - 1,
                     frameRect.bottom - 1};
    if (inner.width() <= 0 || inner.height() <= 0) return;
    {
        // Clears the inside once before the first line; the DC is released at the closing brace.
        FrameDc dc(dialog);
        FillRect(dc.get(), inner, brush.get());
    }

    // y is the next line's offset below inner.top; step keeps the last line's height plus gap and
    // lastTop where that line was drawn, both for the closing scroll.
    int y = 0;
    int step = 0;
    int lastTop = inner.top;
    for (const CreditsLine& line : CreditsTable()) {
        {
            FrameDc dc(dialog);
            const int pixelsPerInch = GetDeviceCaps(dc.get(), LOGPIXELSY);
            LOGFONT description;
            // Points to pixels, rounded, negative to ask for character height: 10 points at 96 dpi
            // gives 10 * 96 / 72 = 13.33, so -13.
            description.lfHeight =
                -static_cast<int>(std::lround(line.points * pixelsPerInch / 72.0));
            description.lfWeight = line.weight == CreditsWeight::kBold ? FW_BOLD : FW_NORMAL;
            description.lfItalic = line.slant == CreditsSlant::kItalic;
            description.lfFaceName = std::string(line.face);
            const OwnedObject font(CreateFontIndirect(description));
            const HGDIOBJ oldFont = SelectObject(dc.get(), font.get());
            SetBkColor(dc.get(), face);
            SetTextColor(dc.get(), GetSysColor(COLOR_BTNTEXT));

            TEXTMETRIC metrics;
            GetTextMetrics(dc.get(), &metrics);
            const int height = metrics.tmHeight;
            step = height + 2;
            RECT lineRect{inner.left, inner.top + y, inner.right, inner.top + y + height};
            // A line whose bottom would reach the inner edge scrolls the contents up one step and
            // is drawn in the strip that frees. With inner height 100, height 16 and step 18,
            // lines go at 0, 18, 36, 54 and 72; the sixth at 90 would end at 106, so the frame
            // scrolls and it lands at 72.
            if (lineRect.bottom >= inner.bottom) {
                ScrollDC(dc.get(), 0, -step, &inner, &inner);
                y -= step;
                lineRect.top -= step;
                lineRect.bottom -= step;
                FillRect(dc.get(), lineRect, brush.get());
            }
            DrawText(dc.get(), line.text, lineRect, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
            // Deselects the font before its OwnedObject deletes it at the closing brace, so a font
            // still selected into the DC is never deleted.
            SelectObject(dc.get(), oldFont);
            lastTop = lineRect.top;
            y += step;
        }
        // The DC is already released here, so a waitUntil supplied by a test sees the finished
        // frame.
        PauseAfter(Now());
    }

    // The last lines leave the frame upwards, one step at a time.
    const RECT freed{inner.left, std::max(inner.top, inner.bottom - step), inner.right,
                     inner.bottom};
    // Scrolls until the last line's top has passed above the inner edge: with lastTop 72 below
    // inner.top and step 18, five scrolls run at 72, 54, 36, 18 and 0. Step stays 0 only when no
    // line was drawn, which skips the loop.
    while (step > 0 && lastTop >= inner.top) {
        {
            FrameDc dc(dialog);
            ScrollDC(dc.get(), 0, -step, &inner, &inner);
            FillRect(dc.get(), freed, brush.get());
        }
        lastTop -= step;
        PauseAfter(Now());
    }
    // Has the dialog repaint the whole frame, border included, once the animation is over.
    InvalidateRect(dialog, &frameRect, TRUE);
}

}  // namespace dialogs
