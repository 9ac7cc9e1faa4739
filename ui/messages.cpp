/*
 * Runs the message queue. Posted messages go into a mutex-guarded deque that any thread may add
 * to, and each post wakes the GUI thread through the eventfd. Timer and paint messages are not
 * stored: they are made up on demand from the timer list and the windows' invalid flags.
 * `NextMessage` looks at posted messages first, then due timers, then invalid windows.
 * `WaitForInput` blocks in `poll` on the wake descriptor, the display's descriptors, the caller's
 * descriptors and the watched descriptors, with a timeout no later than the nearest timer.
 * `GetMessage` and `PeekMessage` record the calling thread as the GUI thread, which `PostMessage`
 * uses to decide whether it may check the window.
 */
#include "ui/messages.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "ui/internal.h"

namespace ui {
namespace {

using detail::State;

// The descriptor is non-blocking, so the loop stops once a read fails. An eventfd read returns and
// clears the whole counter, so one read normally empties it.
void DrainWakeFd() {
    std::uint64_t v;
    while (::read(State().wakeFd, &v, sizeof v) > 0) {
    }
}

// A filter of 0 matches everything. Otherwise the message's window or one of its ancestors,
// followed through `parent`, must be the filter; owners are not followed, and an unknown window
// ends the chain.
bool Matches(HWND msgHwnd, HWND filter) {
    if (filter == 0) return true;
    for (HWND h = msgHwnd; h != 0;) {
        if (h == filter) return true;
        detail::Window* w = detail::Find(h);
        h = w ? w->parent : 0;
    }
    return false;
}

// Messages are taken first-in first-out among those that match. A peek copies the message and
// leaves it queued. The window table is read here while the queue lock is held.
bool TakePosted(MSG& msg, HWND filter, bool remove) {
    auto& s = State();
    std::lock_guard lock(s.queueMutex);
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!Matches(it->hwnd, filter)) continue;
        msg = *it;
        if (remove) s.queue.erase(it);
        return true;
    }
    return false;
}

// The first due timer in list order wins. A peek leaves `due` unchanged, so the same timer is
// offered again. On removal the next due time counts from now, not from the old due time, so a
// late timer fires once rather than catching up. The interval is at least 1 ms, and the callback
// travels in `lParam`.
bool TakeTimer(MSG& msg, HWND filter, bool remove) {
    std::uint64_t now = detail::NowMs();
    for (auto& t : State().timers) {
        if (t.due > now || !Matches(t.hwnd, filter)) continue;
        msg = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.callback)};
        if (remove) t.due = now + std::max<UINT>(t.elapse, 1);
        return true;
    }
    return false;
}

// Pre-order: a parent is painted before its children.
HWND FirstInvalid(HWND hwnd, HWND filter) {
    // An invisible window hides its whole subtree, even children that are invalid.
    detail::Window* w = detail::Find(hwnd);
    if (!w || !(w->style & WS_VISIBLE)) return 0;
    if (w->invalid && Matches(hwnd, filter)) return hwnd;
    for (HWND child : std::vector<HWND>(w->children))
        if (HWND found = FirstInvalid(child, filter)) return found;
    return 0;
}

// Top-level windows are searched in creation order, so earlier windows paint first. The message is
// never removed here; it keeps appearing until `invalid` is cleared.
bool TakePaint(MSG& msg, HWND filter) {
    for (HWND top : State().topLevel) {
        if (HWND h = FirstInvalid(top, filter)) {
            msg = MSG{h, WM_PAINT, 0, 0};
            return true;
        }
    }
    return false;
}

// `remove` does not reach paint messages, since those end only when the window stops being
// invalid.
bool NextMessage(MSG& msg, HWND filter, bool remove) {
    return TakePosted(msg, filter, remove) || TakeTimer(msg, filter, remove) ||
           TakePaint(msg, filter);
}

bool QueueNonEmpty() {
    auto& s = State();
    std::lock_guard lock(s.queueMutex);
    return !s.queue.empty();
}

}  // namespace

std::uint32_t GetTickCount() {
    // The millisecond count is cut to 32 bits, so it wraps after about 49.7 days.
    return static_cast<std::uint32_t>(detail::NowMs());
}

// An outside loop can poll this descriptor to learn that messages were posted.
int QueueWakeFd() {
    return State().wakeFd;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& s = State();
    // Off the GUI thread the window table must not be read; a message for a window that
    // is gone is dropped at dispatch instead.
    if (hwnd != 0 && std::this_thread::get_id() == s.guiThread && !IsWindow(hwnd)) return FALSE;
    {
        std::lock_guard lock(s.queueMutex);
        // The message is queued under the lock and the wake-up is written after the lock is
        // released.
        s.queue.push_back(MSG{hwnd, message, wParam, lParam});
    }
    std::uint64_t one = 1;
    // The write's result is ignored; if it fails, the message stays queued and is found on the
    // next pass through the queue.
    [[maybe_unused]] ssize_t n = ::write(s.wakeFd, &one, sizeof one);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    // With a 0 window, `Matches` succeeds only for a 0 filter, so a filtered `GetMessage` or
    // `PeekMessage` never takes the quit message.
    PostMessage(0, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

int WaitForInput(std::span<pollfd> extra, int timeoutMs) {
    auto& s = State();
    MSG probe;
    // Anything already pending, including a due timer or a paint, returns at once without waiting.
    if (NextMessage(probe, 0, false)) return 0;

    // `more` tells the display whether anything other than it could wake the loop. When `Idle`
    // reports work, the function returns so the caller checks the queue again.
    bool more = !s.timers.empty() || !extra.empty() || !s.watches.empty() || timeoutMs >= 0;
    if (s.display && s.display->Idle(more)) return 0;

    // Draining first and then checking the queue means no post is lost. A post made before the
    // drain is seen by `QueueNonEmpty`, and a post made after it writes the descriptor again, so
    // `poll` wakes.
    DrainWakeFd();
    if (QueueNonEmpty()) return 0;

    std::vector<pollfd> fds;
    fds.push_back(pollfd{s.wakeFd, POLLIN, 0});
    if (s.display) s.display->AddPollFds(fds);
    // The layout is: `fds[0]` is the wake descriptor, then the display's descriptors up to
    // `displayEnd`, then the caller's up to `extraEnd`, then the watches.
    std::size_t displayEnd = fds.size();
    for (const auto& p : extra) fds.push_back(pollfd{p.fd, p.events, 0});
    const std::size_t extraEnd = fds.size();
    for (const auto& w : s.watches) fds.push_back(pollfd{w.fd, POLLIN, 0});

    // A timeout of -1 waits forever. Each timer lowers the timeout to the time left before it is
    // due, or to 0 if it is overdue. Example: -1 with a timer due in 40 ms gives a timeout of 40.
    long timeout = timeoutMs;
    std::uint64_t now = detail::NowMs();
    for (const auto& t : s.timers) {
        long untilDue = t.due > now ? static_cast<long>(t.due - now) : 0;
        if (timeout < 0 || untilDue < timeout) timeout = untilDue;
    }
    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(timeout, INT_MAX)));
    // On a timeout or an error, 0 is returned and the caller's `revents` are not updated.
    if (rc <= 0) return 0;
    // The display is told only when it added descriptors, and the span skips the wake descriptor
    // at index 0.
    if (s.display && displayEnd > 1)
        s.display->PollFdsReady(std::span<const pollfd>(fds.data() + 1, displayEnd - 1));
    int ready = 0;
    // The count covers only the caller's descriptors that have any event; watch events are not
    // counted.
    for (std::size_t i = 0; i < extra.size(); ++i) {
        extra[i].revents = fds[displayEnd + i].revents;
        if (extra[i].revents) ++ready;
    }
    // A watch's function may watch or unwatch: run copies, for descriptors still watched.
    for (std::size_t i = extraEnd; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // The watch is looked up again by descriptor on each pass, because a callback that ran
        // earlier may have changed the watch list.
        auto it = std::find_if(s.watches.begin(), s.watches.end(),
                               [&](const detail::UiState::Watch& w) { return w.fd == fds[i].fd; });
        if (it == s.watches.end()) continue;
        const auto onReady = it->ready;
        onReady();
    }
    return ready;
}

BOOL GetMessage(MSG& msg, HWND filter) {
    State().guiThread = std::this_thread::get_id();
    while (!NextMessage(msg, filter, true)) WaitForInput({}, -1);
    return msg.message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG& msg, HWND filter, UINT removeFlags) {
    State().guiThread = std::this_thread::get_id();
    // Even with `PM_REMOVE`, a paint message stays until the window is painted.
    return NextMessage(msg, filter, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG&) {
    return FALSE;
}

LRESULT DispatchMessage(const MSG& msg) {
    // A timer with a callback goes to that callback instead of a window procedure, so its window
    // does not need to still exist. The fourth argument is the current tick count.
    if (msg.message == WM_TIMER && msg.lParam != 0) {
        auto callback = reinterpret_cast<TIMERPROC>(msg.lParam);
        callback(msg.hwnd, WM_TIMER, static_cast<UINT>(msg.wParam), GetTickCount());
        return 0;
    }
    // Messages for window 0, or for windows that are gone, are dropped here; this is where stale
    // posts from other threads end.
    if (msg.hwnd == 0 || !IsWindow(msg.hwnd)) return 0;
    // The dialog manager's key handling sees the message first and may consume it.
    if (detail::DialogKeyMessage(msg)) return 0;
    if (msg.message == WM_PAINT) {
        LRESULT r = SendMessage(msg.hwnd, WM_PAINT, 0, 0);
        // A window that does not paint must not be asked for ever.
        if (detail::Window* w = detail::Find(msg.hwnd)) w->invalid = false;
        return r;
    }
    return SendMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void PumpMessages() {
    MSG msg;
    while (PeekMessage(msg, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The pump stops at once and leaves later messages queued; posting the quit message
            // again lets the outer `GetMessage` loop end.
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop to see
            return;
        }
        TranslateMessage(msg);
        DispatchMessage(msg);
    }
}

// Handles at most one message, with the same handling of quit as `PumpMessages`.
void PumpOneMessage() {
    MSG msg;
    if (!PeekMessage(msg, 0, PM_REMOVE)) return;
    if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
}

// There is one watch per descriptor; watching the same descriptor again replaces its function.
void WatchDescriptor(int fd, std::function<void()> ready) {
    auto& watches = State().watches;
    for (auto& w : watches) {
        if (w.fd == fd) {
            w.ready = std::move(ready);
            return;
        }
    }
    watches.push_back({fd, std::move(ready)});
}

void UnwatchDescriptor(int fd) {
    // Unwatching a descriptor that is not watched does nothing.
    std::erase_if(State().watches, [fd](const detail::UiState::Watch& w) { return w.fd == fd; });
}

UINT SetTimer(HWND hwnd, UINT id, UINT elapseMs, TIMERPROC callback) {
    auto& s = State();
    // A window timer needs a live window. A timer with window 0 ignores `id` and gets a fresh one
    // from the counter.
    if (hwnd != 0 && !IsWindow(hwnd)) return 0;
    if (hwnd == 0) id = s.nextTimerId++;
    // An elapse of 0 is treated as 1 ms for the first due time; the stored elapse stays 0, and
    // `TakeTimer` applies the same minimum.
    std::uint64_t due = detail::NowMs() + std::max<UINT>(elapseMs, 1);
    for (auto& t : s.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            // Setting a timer again with the same window and id replaces it and restarts its
            // countdown.
            t = detail::Timer{hwnd, id, elapseMs, callback, due};
            // An id of 0 is reported as 1, so success is not read as the failure value 0.
            return id == 0 ? 1 : id;
        }
    }
    s.timers.push_back(detail::Timer{hwnd, id, elapseMs, callback, due});
    return id == 0 ? 1 : id;
}

// Removes only the first timer that matches both window and id.
BOOL KillTimer(HWND hwnd, UINT id) {
    auto& timers = State().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const detail::Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end()) return FALSE;
    timers.erase(it);
    return TRUE;
}

}  // namespace ui
