/*
 * Ties the window layer's Display callbacks to the web server. Each change marks the snapshot
 * dirty, and the snapshot is rebuilt and published either at once, when the last build is at least
 * kRebuildIntervalMs old, or on the next Idle. While no page is connected, a waiting message box
 * is also asked on a non-blocking terminal. That terminal is fed to the caller's poll loop through
 * AddPollFds and answered in PollFdsReady.
 */
#include "ui/web_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "ui/dialog.h"
#include "ui/input.h"
#include "ui/terminal_display.h"
#include "ui/web_security.h"
#include "ui/web_server.h"
#include "ui/web_snapshot.h"
#include "ui/window.h"

namespace ui {

namespace {

// Tracing WindowChanged: with a build at 1000 ms, a change at 1015 only marks dirty, while one at
// 1021 rebuilds at once.
constexpr std::uint64_t kRebuildIntervalMs = 20;

std::uint64_t NowMs() {
    // The steady clock never runs backwards, so NowMs() - lastBuild cannot wrap. With lastBuild
    // still 0, the first change rebuilds.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

struct WebDisplay::Impl {
    WebDisplayOptions options;
    Display* previous = nullptr;
    std::string token;
    std::string error;
    bool started = false;
    std::unique_ptr<web::Server> server;

    // GUI thread only.
    web::SnapshotBuilder snapshot;
    bool dirty = true;
    std::uint64_t lastBuild = 0;
    // Set while the snapshot is built: what the layer reports then comes from reading it
    // (asking for a system menu tells that the menu "changed").
    bool building = false;

    // The terminal asked about an open message box (GUI thread only).
    int ttyFd = -1;
    HWND ttyBox = 0;

    // A null hwnd marks the snapshot dirty without dropping any window's cached image.
    void MarkDirty(HWND hwnd) {
        if (building) return;
        dirty = true;
        if (hwnd) snapshot.ImageChanged(hwnd);
    }

    void Rebuild();
    void TerminalTurn();
    void CloseTerminal(const char* note);
};

void WebDisplay::Impl::Rebuild() {
    // Rebuild can be reached again from callbacks fired while Build reads the layer, so it returns
    // at once during a build.
    if (building) return;
    building = true;
    // dirty is cleared and the time is taken before Build, so the next throttle window counts from
    // the start of this build.
    dirty = false;
    lastBuild = NowMs();
    web::Snapshot built = snapshot.Build();
    building = false;
    server->Publish(std::move(built));
}

WebDisplay::WebDisplay(WebDisplayOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.options = std::move(options);
    d.previous = CurrentDisplay();
    d.token = web::MakeToken();
    // The server is made before either early return, so Address, Url and ConnectedPages have one
    // to ask even when the start failed.
    d.server = std::make_unique<web::Server>(d.token, d.options.helpPage);
    if (d.token.empty()) {
        d.error = "no random token could be made";
        return;
    }
    // On a failed bind, Bind fills error and the display is never installed, so started stays
    // false.
    if (!d.server->Bind(d.options.listen, d.error)) return;
    SetDisplay(this);
    // The first snapshot is published before Start, so the earliest page already has windows to
    // draw.
    d.Rebuild();
    d.server->Start();
    d.started = true;
}

WebDisplay::~WebDisplay() {
    Impl& d = *impl_;
    // Only a started display installed itself, so only then is the previous display restored. That
    // happens before the server goes, so no callback reaches a torn-down server.
    if (d.started) {
        SetDisplay(d.previous);
        d.server.reset();
    }
    d.CloseTerminal(nullptr);
}

bool WebDisplay::Started() const {
    return impl_->started;
}
std::string WebDisplay::Error() const {
    return impl_->error;
}
std::string WebDisplay::Address() const {
    return impl_->server->Address();
}
std::string WebDisplay::Url() const {
    return impl_->server->Origin() + "/?token=" + impl_->token;
}
const std::string& WebDisplay::Token() const {
    return impl_->token;
}
int WebDisplay::ConnectedPages() const {
    return impl_->server->ConnectedPages();
}

void WebDisplay::WindowCreated(HWND hwnd) {
    impl_->MarkDirty(hwnd);
}
void WebDisplay::WindowDestroyed(HWND) {
    impl_->MarkDirty(0);
}

void WebDisplay::WindowChanged(HWND hwnd) {
    impl_->MarkDirty(hwnd);
    // A change within 20 ms of the last build stays pending until Idle rebuilds it.
    if (NowMs() - impl_->lastBuild >= kRebuildIntervalMs) impl_->Rebuild();
}

// Long work may keep the GUI thread from waiting for a while: its drawing still reaches
// the page, at most every kRebuildIntervalMs.
void WebDisplay::SurfaceChanged(HWND hwnd) {
    impl_->MarkDirty(hwnd);
    if (NowMs() - impl_->lastBuild >= kRebuildIntervalMs) impl_->Rebuild();
}

void WebDisplay::CursorChanged(bool wait) {
    impl_->snapshot.SetWaitCursor(wait);
    impl_->MarkDirty(0);
}

bool WebDisplay::ShowHelp(std::string_view file, UINT context) {
    Impl& d = *impl_;
    // This returns false when no help callback is set, the callback finds no page, or the server
    // does not take it.
    if (!d.options.help) return false;
    std::optional<WebHelpPage> page = d.options.help(file, context);
    if (!page || !d.server->AddHelpPage(page->name, page->html)) return false;
    d.snapshot.ShowHelp(page->name, page->anchor);
    // The rebuild is left to the next Idle or throttled change instead of being done here.
    d.dirty = true;
    return true;
}

bool WebDisplay::Idle(bool) {
    Impl& d = *impl_;
    // Every pending change is published before the terminal is checked.
    if (d.dirty) d.Rebuild();
    d.TerminalTurn();
    return false;
}

// --- the terminal, for message boxes while no page is there

void WebDisplay::Impl::CloseTerminal(const char* note) {
    if (ttyFd < 0) return;
    // The note goes out only when one is given, and a failed write is ignored. The box is
    // forgotten in every case.
    if (note) [[maybe_unused]]
        ssize_t n = ::write(ttyFd, note, std::strlen(note));
    ::close(ttyFd);
    ttyFd = -1;
    ttyBox = 0;
}

void WebDisplay::Impl::TerminalTurn() {
    // A box that was destroyed, ended or hidden no longer needs the terminal, which is closed with
    // a note.
    if (ttyFd >= 0 && (!IsWindow(ttyBox) || IsDialogEnded(ttyBox) || !IsWindowVisible(ttyBox))) {
        CloseTerminal("\n(answered in the browser)\n");
    }
    if (ttyFd >= 0 || options.terminal.empty()) return;
    // Boxes are asked on the terminal only while no page is connected and none is already being
    // asked.
    if (server->ConnectedPages() > 0) return;
    HWND box = OpenMessageBoxWindow();
    if (!box) return;
    // O_NONBLOCK lets the GUI thread read only when poll reports input and never wait on the
    // device.
    ttyFd = ::open(options.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (ttyFd < 0) return;
    ttyBox = box;
    std::string prompt = MessageBoxPrompt(box);
    // Only the prompt is written here. The answer arrives later through PollFdsReady.
    [[maybe_unused]] ssize_t n = ::write(ttyFd, prompt.data(), prompt.size());
}

void WebDisplay::AddPollFds(std::vector<pollfd>& fds) {
    if (impl_->ttyFd >= 0) fds.push_back(pollfd{impl_->ttyFd, POLLIN, 0});
}

void WebDisplay::PollFdsReady(std::span<const pollfd> fds) {
    Impl& d = *impl_;
    for (const pollfd& p : fds) {
        // Only the open terminal's descriptor with any event set is handled, and the loop ends
        // after that one.
        if (p.fd != d.ttyFd || d.ttyFd < 0 || !p.revents) continue;
        char line[64] = {};
        ssize_t n = ::read(d.ttyFd, line, sizeof line - 1);
        // EAGAIN or EINTR means no input yet, so the terminal stays open for the next poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of file or another error closes the terminal without answering, leaving the box to
        // the page.
        if (n <= 0) {
            d.CloseTerminal(nullptr);  // the terminal went away: the page may still answer
            return;
        }
        std::optional<int> answer = ParseMessageBoxAnswer(d.ttyBox, line);
        if (!answer) {
            std::string prompt = MessageBoxPrompt(d.ttyBox);
            [[maybe_unused]] ssize_t w = ::write(d.ttyFd, prompt.data(), prompt.size());
            return;
        }
        // The handle is saved first because CloseTerminal zeroes ttyBox.
        HWND box = d.ttyBox;
        d.CloseTerminal(nullptr);
        input::AnswerMessageBox(box, *answer);
        return;
    }
}

}  // namespace ui
