/*
 * Scripts a GUI run with no real user: constructing it installs this object as the current
 * display, and destroying it restores the one that was current before. Tests queue steps with Then
 * and message-box button choices with AnswerMessageBox. Each Idle call serves at most one queued
 * item, answering an open message box before running a step. RunUntilIdle alternates between
 * dispatching pending messages and calling Idle until both queues are drained.
 */
#include "ui/headless.h"

#include <cstdio>
#include <cstdlib>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/input.h"
#include "ui/internal.h"
#include "ui/message_box.h"

namespace ui {

// The previous display is captured before SetDisplay so the destructor can put it back. The
// default onStuck dumps the window list and aborts, so a test fails loudly instead of hanging.
HeadlessDisplay::HeadlessDisplay() : previous_(CurrentDisplay()) {
    SetDisplay(this);
    onStuck = [](const std::string& state) {
        std::fprintf(stderr, "headless display: the GUI thread waits with nothing left to do\n%s",
                     state.c_str());
        std::abort();
    };
}

HeadlessDisplay::~HeadlessDisplay() {
    SetDisplay(previous_);
}

void HeadlessDisplay::Then(std::function<void()> step) {
    steps_.push_back(std::move(step));
}

void HeadlessDisplay::AnswerMessageBox(int button) {
    answers_.push_back(button);
}

// Scans AllWindows from the end, so the last open, visible message box in that order wins; returns
// 0 when none is open.
HWND HeadlessDisplay::TopMessageBox() const {
    auto windows = AllWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (GetMessageBoxInfo(*it).isMessageBox && IsWindowVisible(*it) && !IsDialogEnded(*it))
            return *it;
    return 0;
}

bool HeadlessDisplay::Idle(bool more) {
    // An answer is consumed only while a box is open; otherwise it stays queued for a later box.
    if (HWND box = TopMessageBox(); box && !answers_.empty()) {
        int answer = answers_.front();
        answers_.pop_front();
        MessageBoxInfo info = GetMessageBoxInfo(box);
        boxes_.push_back(MessageBoxSeen{info.text, info.caption, info.type, answer});
        input::AnswerMessageBox(box, answer);
        return true;
    }
    // Only one step runs per call, so in RunUntilIdle the messages a step posts are dispatched
    // before the next step starts.
    if (!steps_.empty()) {
        auto step = std::move(steps_.front());
        steps_.pop_front();
        step();
        return true;
    }
    // When more is true, an empty queue just returns false; RunUntilIdle relies on this to stop.
    if (!more && onStuck) onStuck(DescribeWindows());
    return false;
}

void HeadlessDisplay::RunUntilIdle() {
    MSG msg;
    while (true) {
        while (PeekMessage(msg, 0, PM_REMOVE)) {
            // WM_QUIT is posted again so the caller's own message loop still sees it after this
            // returns.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(msg);
            DispatchMessage(msg);
        }
        if (!Idle(true)) return;
    }
}

void HeadlessDisplay::Click(HWND control) {
    input::Click(control);
}

void HeadlessDisplay::Click(HWND dialog, int id) {
    Click(GetDlgItem(dialog, id));
}

void HeadlessDisplay::Type(HWND control, std::string_view text) {
    input::Type(control, text);
}

void HeadlessDisplay::ReplaceText(HWND control, std::string_view text) {
    input::ReplaceText(control, text);
}

void HeadlessDisplay::PickItem(HWND combo, int index) {
    input::PickItem(combo, index);
}

// Selects the first item whose text matches exactly; returns false and picks nothing when no item
// matches.
bool HeadlessDisplay::PickItem(HWND combo, std::string_view text) {
    for (int i = 0; i < ComboCount(combo); ++i) {
        if (ComboItemText(combo, i) == text) {
            PickItem(combo, i);
            return true;
        }
    }
    return false;
}

void HeadlessDisplay::PressKey(HWND target, UINT virtualKey) {
    input::PressKey(target, virtualKey);
}

void HeadlessDisplay::PressKey(UINT virtualKey) {
    HWND focus = GetFocus();
    // With no focus, the key goes to the last visible top-level window in AllWindows order.
    if (!focus) {
        auto windows = AllWindows();
        for (auto it = windows.rbegin(); it != windows.rend() && !focus; ++it)
            if (IsWindowVisible(*it) && GetWindow(*it) == *it) focus = *it;
    }
    PressKey(focus, virtualKey);
}

void HeadlessDisplay::ChooseSystemMenuItem(HWND window, UINT command) {
    input::ChooseSystemMenuItem(window, command);
}

// Matches the caption exactly and prefers the last such window in AllWindows order.
HWND HeadlessDisplay::FindTopLevel(std::string_view caption) const {
    auto windows = AllWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (GetWindow(*it) == *it && IsWindowVisible(*it) && GetWindowText(*it) == caption)
            return *it;
    return 0;
}

bool HeadlessDisplay::WritePng(HWND hwnd, const std::string& path) {
    return ui::WritePng(ComposeWindow(hwnd), path);
}

std::string HeadlessDisplay::DescribeWindows() {
    std::string out;
    for (HWND h : AllWindows()) {
        // Child windows are indented by four spaces, and each line is cut to fit the 512-byte
        // buffer.
        bool top = GetWindow(h) == h;
        char line[512];
        std::snprintf(line, sizeof line, "%s%u %s id=%d \"%s\"%s%s\n", top ? "" : "    ", h,
                      GetClassName(h).c_str(), GetDlgCtrlID(h), GetWindowText(h).c_str(),
                      IsWindowVisible(h) ? "" : " hidden", IsWindowEnabled(h) ? "" : " disabled");
        out += line;
    }
    return out;
}

}  // namespace ui
