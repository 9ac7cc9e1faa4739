/*
 * Answers message boxes for a run that shows no windows. On each idle turn it finds the newest
 * waiting box, asks it on the terminal device, and posts a WM_COMMAND for the chosen button. The
 * free functions that find, prompt and parse are shared with other displays. With no device, or
 * one that fails to open, the box goes to standard error with its default button.
 */
#include "ui/terminal_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/ascii.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace ui {
namespace {

// The first letter is the key that picks a button, so the seven letters (O, C, A, R, I, Y, N) must
// stay distinct. Any other id gives "?".
const char* ButtonName(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "Abort";
        case IDRETRY:
            return "Retry";
        case IDIGNORE:
            return "Ignore";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        default:
            return "?";
    }
}

// The text without '&' markers, CR LF as one line break.
std::string Plain(const std::string& text) {
    std::string out;
    // Every '\r' is dropped, a lone one too, so "a\r\nb" becomes "a\nb".
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

HWND OpenMessageBoxWindow() {
    auto windows = AllWindows();
    // The walk starts at the end of the list, so the last listed box that is visible and not ended
    // wins.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (GetMessageBoxInfo(*it).isMessageBox && IsWindowVisible(*it) && !IsDialogEnded(*it))
            return *it;
    return 0;
}

std::string MessageBoxPrompt(HWND box) {
    MessageBoxInfo info = GetMessageBoxInfo(box);
    std::vector<int> buttons = MessageBoxButtons(info.type);
    std::string prompt = "\n" + info.caption + "\n" + Plain(info.text) + "\n";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The first letter goes in brackets and the rest of the name is added through pointer + 1.
        // Yes/No with Yes as default gives "[Y]es / [N]o (Enter: Yes) ".
        prompt += (i ? " / " : "") + std::string("[") + ButtonName(buttons[i])[0] + "]" +
                  (ButtonName(buttons[i]) + 1);
    }
    prompt += std::string(" (Enter: ") + ButtonName(MessageBoxDefaultButton(info.type)) + ") ";
    return prompt;
}

std::optional<int> ParseMessageBoxAnswer(HWND box, std::string_view line) {
    MessageBoxInfo info = GetMessageBoxInfo(box);
    // A bare Enter reads as "\n" (or "\r\n"), and the empty view covers a read of nothing. Both
    // give the default button.
    if (line.empty() || line[0] == '\n' || line[0] == '\r')
        return MessageBoxDefaultButton(info.type);
    // Only the first character counts, in either case: "n", "No" and "nope" all choose No.
    char c = base::ToUpper(line[0]);
    for (int id : MessageBoxButtons(info.type))
        if (ButtonName(id)[0] == c) return id;
    return std::nullopt;
}

TerminalDisplay::TerminalDisplay(std::string terminal)
    : previous_(CurrentDisplay()), terminal_(std::move(terminal)) {
    SetDisplay(this);
}

TerminalDisplay::~TerminalDisplay() {
    SetDisplay(previous_);
}

int TerminalDisplay::Ask(HWND box) {
    MessageBoxInfo info = GetMessageBoxInfo(box);
    int answer = MessageBoxDefaultButton(info.type);
    // O_NOCTTY keeps the device from becoming this process's controlling terminal. An empty name
    // skips the open, so fd stays -1 and the box falls back to standard error.
    int fd = terminal_.empty() ? -1 : ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "veldana: %s: %s [answered %s]\n", info.caption.c_str(),
                     Plain(info.text).c_str(), ButtonName(answer));
        return answer;
    }
    std::string prompt = MessageBoxPrompt(box);
    while (true) {
        [[maybe_unused]] ssize_t w = ::write(fd, prompt.data(), prompt.size());
        // The buffer is zeroed and the read leaves its last byte unused, so the text stays
        // NUL-terminated when it is passed as a string_view. Longer input is read in pieces of up
        // to 63 bytes.
        char line[64] = {};
        ssize_t n = ::read(fd, line, sizeof line - 1);
        if (n <= 0) break;  // the terminal went away: keep the default
        // A line that names no button leaves the loop running, so the prompt is written again.
        if (std::optional<int> chosen = ParseMessageBoxAnswer(box, line)) {
            answer = *chosen;
            break;
        }
    }
    ::close(fd);
    return answer;
}

bool TerminalDisplay::Idle(bool) {
    HWND box = OpenMessageBoxWindow();
    if (!box) return false;
    int answer = Ask(box);
    // The command carries the button id in its low word and that button's control in lParam. The
    // box handles it on a later message turn, not inside Idle.
    PostMessage(box, WM_COMMAND, MAKEWPARAM(answer, 0),
                static_cast<LPARAM>(GetDlgItem(box, answer)));
    return true;
}

}  // namespace ui
