/*
 * Checks the transfer status window under a headless display: how it is built from its template,
 * how its levels open and close, what Cancel and Escape do, and its progress bar pixel by pixel.
 * Every test starts and ends with the window layer and the status state reset, so nothing one test
 * opens reaches the next. The bar tests go through BarAt, which sizes the bar area once to 102 by
 * 16 and has the status code make its drawing objects anew before the drawing is read back from
 * the area's surface.
 */
#include "progress/transfer_status.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/headless.h"
#include "ui/window.h"

namespace {

using namespace ui;
using namespace progress;

// The bar's colours as the model below uses them: dark blue for the outline and the divider, white
// for the lit edges, yellow for the received part and blue for the rest.
constexpr COLORREF kDarkBlue = RGB(0, 0, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

class TransferStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetWindowLayer();
        ResetTransferStatus();
        // A display that reports itself stuck fails the test with what it printed, instead of
        // letting the test go on.
        display.onStuck = [](const std::string& s) { FAIL() << "stuck:\n" << s; };
    }
    void TearDown() override {
        ResetTransferStatus();
        ResetWindowLayer();
    }
    std::string StatusText() { return GetDlgItemText(TransferStatus().window, kStatusTextId); }

    // Opens the window with its bar area made 102 pixels wide, so that the bar inside its
    // one-pixel margin is 100 pixels wide, and draws the bar at `percent`.
    const Surface& BarAt(int percent) {
        auto& s = TransferStatus();
        // Only the first call opens and sizes the window; later calls keep it and change just the
        // percentage, so each drawing lands on the same surface.
        if (!s.window) {
            ShowTransferStatus(std::nullopt, StatusLevel::kNew, {}, StatusPaint::kLater);
            HWND area = GetDlgItem(s.window, kBarAreaId);
            RECT r;
            // The area's rectangle comes in screen coordinates; its corner is turned into the
            // dialog's client coordinates, so MoveWindow leaves the area where it was and changes
            // only its size.
            GetWindowRect(area, r);
            POINT p{r.left, r.top};
            ScreenToClient(s.window, p);
            MoveWindow(area, p.x, p.y, 102, 16, FALSE);
            // The pens and brushes made for the template's bar size are deleted, so the next call
            // can make them again for the resized area.
            for (HGDIOBJ o : {s.darkBluePen, s.whitePen, s.yellowBrush, s.blueBrush})
                DeleteObject(o);
            s.haveDrawingObjects = false;  // the bar rectangle is taken anew
        }
        s.percentage = percent;
        ShowTransferStatus(std::nullopt, StatusLevel::kSame, {}, StatusPaint::kLater);
        return *WindowSurface(GetDlgItem(s.window, kBarAreaId));
    }

    HeadlessDisplay display;
};

TEST_F(TransferStatusTest, TheWindowIsMadeFromItsTemplate) {
    ShowTransferStatus(std::nullopt, StatusLevel::kNew);
    HWND w = TransferStatus().window;
    ASSERT_NE(w, 0u);
    EXPECT_EQ(GetWindowText(w), "Veldana Message");
    EXPECT_EQ(StatusText(), "\nGetting File From Server");
    EXPECT_EQ(GetDlgItemText(w, kCancelButtonId), "&Cancel Download");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, kCancelButtonId)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, kBarAreaId)));
    EXPECT_EQ(GetFocus(), GetDlgItem(w, kCancelButtonId));
    RECT r;
    GetWindowRect(w, r);
    SIZE base = GetDialogBaseUnits(w);
    // The template's x position and width are dialog units turned to pixels as units times the
    // base width over four, rounded: with a base width of 8, 137 units give (1096 + 2) / 4 = 274
    // pixels.
    EXPECT_EQ(r.left, (137 * base.cx + 2) / 4);
    EXPECT_EQ(r.width(), (176 * base.cx + 2) / 4);

    // Without Cancel and bar: both hidden, and later calls cannot bring them back.
    CloseTransferStatus(StatusClose::kAll);
    display.RunUntilIdle();
    ShowTransferStatus("text", StatusLevel::kNew, {.cancel = false, .bar = false});
    w = TransferStatus().window;
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, kCancelButtonId)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, kBarAreaId)));
    ShowTransferStatus("again", StatusLevel::kSame);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, kCancelButtonId)));
    EXPECT_EQ(StatusText(), "again");
}

TEST_F(TransferStatusTest, BarIsExactToThePixel) {
    // The bar area is 102 x 16: inside its one-pixel margin the bar runs from (1, 1) to
    // (101, 15), so the yellow part of f percent ends at column f.
    for (const int f : {37, 0, 100, 1}) {
        // The percentages run on the same window in this order, so 0 after 37 also checks that
        // earlier yellow is painted over. At 37 the model gives a white top edge over columns 1 to
        // 36, yellow in 2 to 37, the divider at 38, blue from 39 to 100, and a dark blue bottom up
        // to column 38. At 0 there is no divider and the top and left edges stay dark blue.
        const Surface& s = BarAt(f);
        // The top edge is tested before the left one, so the corner (1, 1) is white whenever
        // anything has been received.
        auto expected = [f](int x, int y) -> COLORREF {
            if (y == 1) return f > 0 && x <= f - 1 ? kWhite : kDarkBlue;      // top edge
            if (x == 1) return f > 0 ? kWhite : kDarkBlue;                    // left edge
            if (y == 15) return x >= f + 2 || x == 101 ? kWhite : kDarkBlue;  // bottom edge
            if (x == 101) return kWhite;                                      // right edge
            if (f > 0 && x == f + 1) return kDarkBlue;  // the divider after the yellow part
            if (f > 0 && x <= f) return kYellow;
            return kBlue;
        };
        for (int y = 1; y <= 15; ++y)
            for (int x = 1; x <= 101; ++x)
                ASSERT_EQ(s.Pixel(x, y), expected(x, y)) << f << "%: " << x << "," << y;
    }
}

// At 0 percent the received side lights nothing: the top outline is dark blue right through column
// 101, while the bottom and right edges are white.
TEST_F(TransferStatusTest, BarAtZeroIsBlueInsideItsOutline) {
    const Surface& s = BarAt(0);
    for (int x = 2; x <= 100; ++x)
        for (int y = 2; y <= 14; ++y) ASSERT_EQ(s.Pixel(x, y), kBlue) << x << "," << y;
    for (int x = 2; x <= 101; ++x) EXPECT_EQ(s.Pixel(x, 1), kDarkBlue) << "top outline " << x;
    for (int y = 1; y <= 14; ++y) EXPECT_EQ(s.Pixel(1, y), kDarkBlue) << "left outline " << y;
    EXPECT_EQ(s.Pixel(1, 15), kDarkBlue);
    for (int x = 2; x <= 100; ++x) EXPECT_EQ(s.Pixel(x, 15), kWhite) << "bottom edge " << x;
    for (int y = 2; y <= 15; ++y) EXPECT_EQ(s.Pixel(101, y), kWhite) << "right edge " << y;
}

TEST_F(TransferStatusTest, BarAtThirtySevenEndsItsYellowAtLeftPlusThirtySeven) {
    const Surface& s = BarAt(37);
    // For a person to look at: VELDANA_SNAPSHOT_DIR=/tmp/shots ctest -R TransferStatus
    if (const char* dir = std::getenv("VELDANA_SNAPSHOT_DIR")) {
        SetDlgItemText(TransferStatus().window, kStatusTextId,
                       "\r\nDownloading VELDA.NOT file\r\n(37% of 1,234,567 bytes)");
        display.RunUntilIdle();
        BarAt(37);
        HeadlessDisplay::WritePng(TransferStatus().window, std::string(dir) + "/getfile.png");
    }
    // left is the bar's left edge column and mid a row halfway down its 16 pixels, so left + 37 =
    // 38 is the divider for 37 percent.
    const int left = 1, mid = 8;
    for (int x = left + 1; x < left + 37; ++x)
        for (int y = 2; y <= 14; ++y) ASSERT_EQ(s.Pixel(x, y), kYellow) << x << "," << y;
    for (int y = 1; y <= 14; ++y) EXPECT_EQ(s.Pixel(left + 37, y), kDarkBlue) << "divider " << y;
    for (int x = left + 38; x <= 100; ++x) EXPECT_EQ(s.Pixel(x, mid), kBlue) << x;
    // The received part has a white top and left edge, the rest a white bottom and right.
    for (int y = 2; y <= 15; ++y) EXPECT_EQ(s.Pixel(left, y), kWhite) << "left edge " << y;
    for (int x = left; x < left + 36; ++x) EXPECT_EQ(s.Pixel(x, 1), kWhite) << "top edge " << x;
    for (int x = left + 36; x <= 101; ++x) EXPECT_EQ(s.Pixel(x, 1), kDarkBlue) << "top " << x;
    for (int x = left + 1; x <= left + 37; ++x) EXPECT_EQ(s.Pixel(x, 15), kDarkBlue) << x;
    for (int x = left + 38; x <= 100; ++x) EXPECT_EQ(s.Pixel(x, 15), kWhite) << "bottom " << x;
    for (int y = 2; y <= 15; ++y) EXPECT_EQ(s.Pixel(101, y), kWhite) << "right edge " << y;
}

TEST_F(TransferStatusTest, BarAtHundredIsAllYellow) {
    const Surface& s = BarAt(100);
    for (int x = 2; x <= 100; ++x)
        for (int y = 2; y <= 14; ++y) ASSERT_EQ(s.Pixel(x, y), kYellow) << x << "," << y;
    for (int y = 2; y <= 15; ++y) EXPECT_EQ(s.Pixel(1, y), kWhite);
    for (int x = 1; x <= 99; ++x) EXPECT_EQ(s.Pixel(x, 1), kWhite) << x;
    // At 100 the top edge is white only to column 99, so the right edge's top pixel stays dark
    // blue while the rest of it is white.
    for (int y = 1; y <= 14; ++y) EXPECT_EQ(s.Pixel(101, y), y == 1 ? kDarkBlue : kWhite) << y;
}

TEST_F(TransferStatusTest, LevelsOpenAndClose) {
    // One new level with two more texts: one close ends it.
    ShowTransferStatus(std::nullopt, StatusLevel::kNew);
    ShowTransferStatus("server one", StatusLevel::kSame);
    ShowTransferStatus("server two", StatusLevel::kSame);
    // Only kNew calls add a level; the two kSame calls replace the text, so one close ends it.
    EXPECT_EQ(TransferStatus().depth, 1);
    HWND first = TransferStatus().window;
    CloseTransferStatus(StatusClose::kOneLevel);
    // The handle is cleared at once, but the window itself is gone only after the display runs its
    // pending work.
    EXPECT_EQ(TransferStatus().window, 0u);
    display.RunUntilIdle();
    EXPECT_FALSE(IsWindow(first));

    // Two levels: closing the inner one puts the outer text back.
    ShowTransferStatus("A", StatusLevel::kNew);
    ShowTransferStatus("B", StatusLevel::kNew);
    EXPECT_EQ(StatusText(), "B");
    CloseTransferStatus(StatusClose::kOneLevel);
    EXPECT_EQ(StatusText(), "A");
    CloseTransferStatus(StatusClose::kOneLevel);
    EXPECT_EQ(TransferStatus().window, 0u);
    CloseTransferStatus(StatusClose::kOneLevel);  // nothing open: nothing happens
}

TEST_F(TransferStatusTest, CancelClosesAtOnceAndAsksTheTransferToStop) {
    ShowTransferStatus("A", StatusLevel::kNew);
    ShowTransferStatus("B", StatusLevel::kNew);
    HWND w = TransferStatus().window;
    // A click on Cancel ends both levels at once, not just the inner one, and records the cancel
    // request for the transfer to read.
    display.Click(w, kCancelButtonId);
    display.RunUntilIdle();
    EXPECT_EQ(TransferStatus().window, 0u);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_TRUE(TransferStatus().TransferCancelRequested);
    EXPECT_EQ(TransferStatus().depth, 0);
}

TEST_F(TransferStatusTest, EscapeWithCancelHiddenRequestsCancelButKeepsTheWindow) {
    ShowTransferStatus("Please Wait: Resolving x", StatusLevel::kNew,
                       {.cancel = false, .bar = false});
    HWND w = TransferStatus().window;
    // With Cancel hidden, Escape still records a cancel request but leaves the window open and
    // visible.
    display.PressKey(w, VK_ESCAPE);
    display.RunUntilIdle();
    EXPECT_TRUE(TransferStatus().TransferCancelRequested);
    EXPECT_EQ(TransferStatus().window, w);
    EXPECT_TRUE(IsWindowVisible(w));
}

TEST_F(TransferStatusTest, PaintingRedrawsTheBarOnlyWhileATransferRuns) {
    const Surface& s = BarAt(50);
    HWND w = TransferStatus().window;
    HWND area = GetDlgItem(w, kBarAreaId);
    // At 50 percent yellow ends at column 51, so column 70 is blue; after setting 80 it turns
    // yellow only if a repaint draws the bar again.
    TransferStatus().percentage = 80;
    InvalidateRect(w, nullptr, TRUE);
    display.RunUntilIdle();
    EXPECT_EQ(s.Pixel(70, 8), kBlue) << "no transfer: not redrawn";
    TransferStatus().TransferActive = true;
    InvalidateRect(w, nullptr, TRUE);
    display.RunUntilIdle();
    EXPECT_EQ(WindowSurface(area)->Pixel(70, 8), kYellow);
}

}  // namespace
