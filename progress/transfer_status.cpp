/*
 * Drives the shared transfer window from a single global state. ShowTransferStatus creates the
 * window from the GETFILE template on its first call and stacks status texts by level.
 * CloseTransferStatus removes levels and ends the window when the last one goes.
 * TransferStatusProc repaints the bar while a transfer is active and turns a command into a cancel
 * request. Pens and brushes are created by the first DrawBar and deleted wherever the window is
 * dropped. The open, set and destroy functions make up kWindowReport, which InstallProgressWindow
 * installs; a state reset clears the state and then installs the report again.
 */
#include "progress/transfer_status.h"

#include "platform/process_state.h"
#include "resources/dialogs.h"
#include "ui/progress.h"
#include "ui/window.h"

namespace progress {
namespace {

using namespace ui;

TransferStatusState g_status;

void DeleteDrawingObjects() {
    auto& s = g_status;
    // The handles are zeroed and the flag is cleared, so the next DrawBar creates them again.
    if (!s.haveDrawingObjects) return;
    DeleteObject(s.darkBluePen);
    DeleteObject(s.whitePen);
    DeleteObject(s.yellowBrush);
    DeleteObject(s.blueBrush);
    s.darkBluePen = s.whitePen = s.yellowBrush = s.blueBrush = 0;
    s.haveDrawingObjects = false;
}

void DrawBar() {
    auto& s = g_status;
    HWND area = GetDlgItem(s.window, kBarAreaId);
    HDC hdc = GetDC(area);
    if (!hdc) return;
    // The bar rectangle is measured only here, inset by 1 pixel from the client area, so it stays
    // fixed until the drawing objects are deleted.
    if (!s.haveDrawingObjects) {
        s.darkBluePen = CreatePen(PS_SOLID, 1, RGB(0, 0, 128));
        s.whitePen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
        s.yellowBrush = CreateSolidBrush(RGB(255, 255, 0));
        s.blueBrush = CreateSolidBrush(RGB(0, 0, 255));
        s.haveDrawingObjects = true;
        RECT client;
        GetClientRect(area, client);
        s.bar = RECT{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    }
    const RECT& b = s.bar;
    // With a bar 200 pixels wide at 37 percent, fill is 74.
    int fill = (b.right - b.left) * s.percentage / 100;

    // The dark blue pen draws the outline around the blue background, and then the edge of the
    // yellow part at fill.
    HGDIOBJ oldPen = SelectObject(hdc, s.darkBluePen);
    FillRect(hdc, b, s.blueBrush);
    MoveToEx(hdc, b.left, b.top, nullptr);
    LineTo(hdc, b.left, b.bottom);
    LineTo(hdc, b.right, b.bottom);
    LineTo(hdc, b.right, b.top);
    LineTo(hdc, b.left, b.top);
    if (s.percentage > 0) {
        FillRect(hdc, RECT{b.left + 1, b.top + 1, b.left + fill, b.bottom}, s.yellowBrush);
        MoveToEx(hdc, b.left + fill, b.top, nullptr);
        LineTo(hdc, b.left + fill, b.bottom);
    }
    // The white pen draws highlights on the left and top edges of the filled part and on the
    // bottom and right edges of the unfilled part.
    SelectObject(hdc, s.whitePen);
    if (s.percentage > 0) {
        MoveToEx(hdc, b.left, b.bottom, nullptr);
        LineTo(hdc, b.left, b.top);
        LineTo(hdc, b.left + fill - 1, b.top);
    }
    MoveToEx(hdc, b.left + fill + 1, b.bottom, nullptr);
    LineTo(hdc, b.right, b.bottom);
    LineTo(hdc, b.right, b.top);
    SelectObject(hdc, oldPen);
    ReleaseDC(area, hdc);
}

// The window as the report of the work below it.
const ui::ProgressReport kWindowReport{
    .open = progress::OpenSharedProgressWindow,
    .setText = progress::SetProgressText,
    .close = progress::DestroySharedProgressWindow,
    .openOwn = progress::OpenPrivateProgressWindow,
};

void ResetAndInstall() {
    ResetTransferStatus();
    InstallProgressWindow();
}
const platform::StateReset kReset{platform::StateLayer::kProgress, &ResetAndInstall};

}  // namespace

TransferStatusState& TransferStatus() {
    return g_status;
}

void ResetTransferStatus() {
    // The window is destroyed only while the handle is still a window.
    if (IsWindow(g_status.window)) DestroyWindow(g_status.window);
    DeleteDrawingObjects();
    g_status = TransferStatusState{};
}

void InstallProgressWindow() {
    ui::InstallProgressReport(&kWindowReport);
}

void ShowTransferStatus(std::optional<std::string_view> text, StatusLevel level, StatusParts parts,
                        StatusPaint paint) {
    auto& s = g_status;
    bool created = true;
    // With a window already open, only the text changes; parts has no effect.
    if (s.window != 0) {
        if (text) SetDlgItemText(s.window, kStatusTextId, *text);
    } else {
        const DialogTemplate* tmpl = resources::FindDialogResource("GETFILE");
        s.window = tmpl ? CreateDialogIndirect(*tmpl, 0, TransferStatusProc) : 0;
        s.depth = 0;
        // If creation fails, the level is still recorded, but nothing is drawn.
        created = s.window != 0;
        if (created) {
            ShowWindow(s.window, SW_SHOW);
            s.barShown = parts.bar;
            ShowWindow(GetDlgItem(s.window, kBarAreaId), s.barShown ? SW_SHOW : SW_HIDE);
            s.cancelShown = parts.cancel;
            HWND cancel = GetDlgItem(s.window, kCancelButtonId);
            ShowWindow(cancel, s.cancelShown ? SW_SHOW : SW_HIDE);
            if (s.cancelShown) SetFocus(cancel);
            if (text) SetDlgItemText(s.window, kStatusTextId, *text);
        }
    }
    // A level's text goes into the slot at depth before kNew increments it: a first kNew call
    // stores texts[0] and leaves depth at 1. Levels from 10 upward are counted but their text is
    // not kept.
    if (s.depth < kStatusLevels)
        s.texts[static_cast<std::size_t>(s.depth)] = text ? std::string(*text) : "";
    if (level == StatusLevel::kNew) ++s.depth;
    if (!created) return;
    if (s.barShown) DrawBar();
    if (paint == StatusPaint::kNow) UpdateWindow(s.window);
}

void CloseTransferStatus(StatusClose close) {
    auto& s = g_status;
    if (s.window == 0) return;
    // kAll drops every level at once; kOneLevel at depth 0 removes nothing and ends the window.
    if (close == StatusClose::kAll) {
        s.depth = 0;
    } else if (s.depth > 0) {
        --s.depth;
        if (s.depth < kStatusLevels) s.texts[static_cast<std::size_t>(s.depth)].clear();
    }
    if (s.depth == 0) {
        s.texts[0].clear();
        // The window is ended through its own procedure, and its handle is forgotten here.
        SendMessage(s.window, WM_CLOSE_TRANSFER_STATUS, 2, 0);
        DeleteDrawingObjects();
        s.window = 0;
        return;
    }
    // The text of the level below is put back: going from depth 2 to 1 shows texts[0] unless it is
    // empty.
    if (s.depth < kStatusLevels && !s.texts[static_cast<std::size_t>(s.depth - 1)].empty())
        SetDlgItemText(s.window, kStatusTextId, s.texts[static_cast<std::size_t>(s.depth - 1)]);
}

HWND OpenPrivateProgressWindow(std::string_view text) {
    const DialogTemplate* tmpl = resources::FindDialogResource("GETFILE");
    // This window stays outside g_status, so the level stack never closes it.
    HWND window = tmpl ? CreateDialogIndirect(*tmpl, 0, TransferStatusProc) : 0;
    if (!window) return 0;
    ShowWindow(window, SW_SHOW);
    ShowWindow(GetDlgItem(window, kCancelButtonId), SW_HIDE);
    SetDlgItemText(window, kStatusTextId, text);
    return window;
}

bool OpenSharedProgressWindow(std::string_view text) {
    // Returns false both when a window is already open and when creation fails.
    if (g_status.window) return false;
    g_status.window = OpenPrivateProgressWindow(text);
    return g_status.window != 0;
}

void SetProgressText(std::string_view text) {
    if (g_status.window) SetDlgItemText(g_status.window, kStatusTextId, text);
}

void DestroySharedProgressWindow() {
    if (!g_status.window) return;
    DestroyWindow(g_status.window);
    DeleteDrawingObjects();
    g_status.window = 0;
    g_status.depth = 0;
    // Levels are forgotten as well, because ShowTransferStatus may have opened this window.
    g_status.texts = {};
}

INT_PTR TransferStatusProc(HWND hwnd, UINT message, WPARAM, LPARAM) {
    auto& s = g_status;
    switch (message) {
        case WM_INITDIALOG:
            SetFocus(GetDlgItem(hwnd, kCancelButtonId));
            return TRUE;
        case WM_PAINT:
            // A repaint redraws the bar through ShowTransferStatus with no new text, the same
            // level and deferred painting.
            if (s.TransferActive)
                ShowTransferStatus(std::nullopt, StatusLevel::kSame, {}, StatusPaint::kLater);
            return FALSE;
        case WM_COMMAND:
            // Any command sets the cancel request. The window is closed only while Cancel was
            // shown, and cancelShown is cleared so that a later command does not close it again.
            if (s.cancelShown) CloseTransferStatus(StatusClose::kAll);
            s.cancelShown = false;
            s.TransferCancelRequested = true;
            return TRUE;
        case WM_CLOSE_TRANSFER_STATUS:
            EndDialog(hwnd, 0);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace progress
