// Blocking calls of WSOCK32.DLL inside the console's message-driven world: while a call
// waits, the default blocking hook dispatches window messages (timers, the scripted user),
// WSACancelBlockingCall from a dispatched timer ends the call with WSAEINTR, other socket
// calls made meanwhile are refused, and a quit request or a release of the library made
// during the call is handled after it.
//
// A peer thread stands for the remote end: it acts when the test releases it, or by itself
// after 10 seconds, so that a wait that never dispatches ends in a failed expectation
// rather than a hang.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "resolve/socket_library.h"
#include "tests/support/temp_install.h"
#include "ui/headless.h"
#include "ui/messages.h"
#include "ui/window.h"

namespace {

using resolve::Sockets;
using ws::SOCKET;
using ws::SOCKET_ERROR;

// Stands in for the remote end on its own thread. The thread waits until Release, destruction or
// 10 seconds, whichever comes first. It then runs the action, except when destruction came first.
// So a blocking call that never lets the test release the peer still finishes after 10 s, with
// TimedOut reporting it, instead of hanging.
class Peer {
  public:
    // The thread starts inside the member initialiser list. It is safe to start it there only
    // because thread_ is declared after act_, mutex_, cv_, state_ and timedOut_, so Run sees all
    // of them built.
    explicit Peer(std::function<void()> act) : act_(std::move(act)), thread_([this] { Run(); }) {}
    // Only a peer still waiting is moved to kStopped, so it exits without acting. A released or
    // timed-out peer is joined after its action finishes, so the destructor can wait for a send or
    // recv to end.
    ~Peer() {
        {
            std::lock_guard lock(mutex_);
            if (state_ == kWaiting) state_ = kStopped;
        }
        cv_.notify_all();
        thread_.join();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // A release after a stop, or a second release, changes nothing, because only kWaiting moves to
    // kReleased.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            if (state_ == kWaiting) state_ = kReleased;
        }
        cv_.notify_all();
    }
    // True when the peer had to act by itself: the release never came.
    bool TimedOut() const { return timedOut_; }

  private:
    enum State { kWaiting, kReleased, kStopped };
    void Run() {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns false only when the 10 s passed and state_ is still
        // kWaiting. A release arriving just before the deadline therefore does not count as a
        // time-out.
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return state_ != kWaiting; }))
            timedOut_ = true;
        // A time-out still acts (state_ stays kWaiting). Only a stop from the destructor skips the
        // action.
        bool act = state_ != kStopped;
        // The lock is dropped before the action, so Release or the destructor called meanwhile do
        // not wait on it.
        lock.unlock();
        if (act) act_();
    }

    std::function<void()> act_;
    std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = kWaiting;
    // Atomic because the test reads it from its own thread without taking mutex_.
    std::atomic<bool> timedOut_{false};
    std::thread thread_;
};

// What the timer callbacks saw (they are plain function pointers).
Peer* g_peer = nullptr;
// Every tick of ReleasingTick, including ticks from other tests in the same process; SetUp and
// each loop iteration reset it.
int g_ticks = 0;
// Starts at -1, so a tick that never ran is told apart from a WSAIsBlocking result of 0 or 1.
int g_blockingSeen = -1;
// Starts at -2 in SetUp, so an expectation of 0 holds only if WSACancelBlockingCall actually ran
// from the timer.
int g_cancelResult = 0;
int g_nestedError = 0;
// The tick on which ReleasingTick releases the peer. The default of 2 makes a passing call prove
// that at least two timer messages were dispatched during one wait.
int g_releaseTick = 2;

// Records WSAIsBlocking on every tick, so g_blockingSeen holds the value from the latest one. It
// releases the peer only on the exact g_releaseTick-th tick, so later ticks release nothing.
void ReleasingTick(ui::HWND, ui::UINT, ui::UINT, std::uint32_t) {
    ++g_ticks;
    g_blockingSeen = Sockets().WSAIsBlocking();
    if (g_ticks == g_releaseTick && g_peer) g_peer->Release();
}

// Acts only on the first tick. The other socket call is made before the cancel, while the blocking
// call is still in progress. The test expects it refused with WSAEINPROGRESS whatever socket 3 is.
void CancellingTick(ui::HWND, ui::UINT, ui::UINT, std::uint32_t) {
    if (++g_ticks > 1) return;
    g_blockingSeen = Sockets().WSAIsBlocking();
    ws::u_long n = 0;
    if (Sockets().ioctlsocket(3, ws::FIONREAD, &n) == SOCKET_ERROR)
        g_nestedError = Sockets().WSAGetLastError();
    g_cancelResult = Sockets().WSACancelBlockingCall();
}

class SocketBlockingTest : public ::testing::Test {
  protected:
    // Each test starts from a fresh window layer and library, with the library loaded once and
    // started with version 1.1. 0x0101 is major 1 in the low byte and minor 1 in the high byte.
    void SetUp() override {
        ui::ResetWindowLayer();
        resolve::ResetSocketLibrary();
        g_peer = nullptr;
        g_ticks = 0;
        g_blockingSeen = -1;
        g_cancelResult = -2;
        g_nestedError = 0;
        g_releaseTick = 2;
        // The globals are reset before the loading assertions, so a failed load cannot leave the
        // previous test's values behind.
        ASSERT_EQ(resolve::LoadSocketLibrary(), 1);
        ws::WSADATA data{};
        ASSERT_EQ(Sockets().WSAStartup(0x0101, &data), 0);
    }
    void TearDown() override {
        // The entry is checked first because ReleaseDuringACallWaitsForTheCallToEnd unloads the
        // library fully, leaving the table's entries null.
        if (Sockets().WSACleanup) Sockets().WSACleanup();
        resolve::ResetSocketLibrary();
        ui::ResetWindowLayer();
        g_peer = nullptr;
    }

    static ws::sockaddr_in Loopback() {
        ws::sockaddr_in a{};
        a.sin_family = ws::AF_INET;
        a.sin_addr.s_addr = Sockets().htonl(ws::INADDR_LOOPBACK);
        return a;
    }
    static const ws::sockaddr* Sa(const ws::sockaddr_in& a) {
        return reinterpret_cast<const ws::sockaddr*>(&a);
    }
    // Binding to port 0 lets the system choose a free port. getsockname then writes the port
    // actually chosen into *where, which must not be null here.
    SOCKET Bound(int type, ws::sockaddr_in* where) {
        const auto& t = Sockets();
        SOCKET s = t.socket(ws::AF_INET, type, 0);
        ws::sockaddr_in a = Loopback();
        EXPECT_EQ(t.bind(s, Sa(a), sizeof a), 0);
        int len = sizeof a;
        EXPECT_EQ(t.getsockname(s, reinterpret_cast<ws::sockaddr*>(where), &len), 0);
        return s;
    }
    // A connected stream: client and server ends; `buffers` bytes of system buffer at each
    // end when given (0: the system's choice).
    void Connect(SOCKET& client, SOCKET& server, int buffers = 0) {
        const auto& t = Sockets();
        ws::sockaddr_in where;
        SOCKET listener = Bound(ws::SOCK_STREAM, &where);
        client = t.socket(ws::AF_INET, ws::SOCK_STREAM, 0);
        if (buffers > 0) {
            const char* size = reinterpret_cast<const char*>(&buffers);
            ASSERT_EQ(t.setsockopt(listener, ws::SOL_SOCKET, ws::SO_RCVBUF, size, sizeof buffers),
                      0);
            ASSERT_EQ(t.setsockopt(client, ws::SOL_SOCKET, ws::SO_SNDBUF, size, sizeof buffers), 0);
        }
        ASSERT_EQ(t.listen(listener, 5), 0);
        ASSERT_EQ(t.connect(client, Sa(where), sizeof where), 0);
        server = t.accept(listener, nullptr, nullptr);
        ASSERT_NE(server, ws::INVALID_SOCKET);
        t.closesocket(listener);
    }

    // A blocking call to make, and what the peer does to let it complete.
    struct Operation {
        std::function<bool()> call;  // true when it succeeded
        std::function<void()> peer;
    };
    // The order must match the names array in Name, which is indexed by these values.
    enum Kind { kRecv, kRecvFrom, kAccept, kSelectNoLimit, kSelectLimit, kSendFull };
    static constexpr Kind kKinds[] = {kRecv,          kRecvFrom,    kAccept,
                                      kSelectNoLimit, kSelectLimit, kSendFull};
    static const char* Name(Kind k) {
        const char* names[] = {"recv",
                               "recvfrom",
                               "accept",
                               "select",
                               "select with a limit",
                               "send on a full connection"};
        return names[k];
    }

    Operation Prepare(Kind kind) {
        const auto& t = Sockets();
        Operation op;
        switch (kind) {
            case kRecv: {
                SOCKET client = 0, server = 0;
                Connect(client, server);
                // The lambda copies the socket numbers. It succeeds only when exactly the 4 bytes
                // the peer sends arrive in one recv.
                op.call = [=] {
                    char buf[16];
                    return t.recv(server, buf, sizeof buf, 0) == 4;
                };
                op.peer = [=] { t.send(client, "data", 4, 0); };
                break;
            }
            case kRecvFrom:
            case kSelectNoLimit:
            case kSelectLimit: {
                ws::sockaddr_in at, bt;
                SOCKET a = Bound(ws::SOCK_DGRAM, &at);
                SOCKET b = Bound(ws::SOCK_DGRAM, &bt);
                // All three datagram kinds share the same peer action: one 4-byte datagram from a
                // to b's bound address.
                op.peer = [=] { t.sendto(a, "data", 4, 0, Sa(bt), sizeof bt); };
                if (kind == kRecvFrom) {
                    op.call = [=] {
                        char buf[16];
                        ws::sockaddr_in from{};
                        int len = sizeof from;
                        // The sender's port must be a's, showing recvfrom fills in the source
                        // address.
                        return t.recvfrom(b, buf, sizeof buf, 0,
                                          reinterpret_cast<ws::sockaddr*>(&from), &len) == 4 &&
                               from.sin_port == at.sin_port;
                    };
                } else {
                    // The 60 s limit is longer than the peer's 10 s, so a passing select ended on
                    // data, not on its own time-out. Without a limit, the null pointer makes
                    // select wait indefinitely.
                    bool limited = kind == kSelectLimit;
                    op.call = [=] {
                        ws::fd_set read{};
                        ws::FdSet(b, read);
                        ws::timeval limit{60, 0};
                        // Winsock ignores the first argument. A result of 1 with b left in the set
                        // means b became readable.
                        return t.select(0, &read, nullptr, nullptr, limited ? &limit : nullptr) ==
                                   1 &&
                               ws::FdIsSet(b, read);
                    };
                }
                break;
            }
            case kAccept: {
                ws::sockaddr_in where;
                // The peer only has to connect. The listener's backlog makes the pending
                // connection acceptable.
                SOCKET listener = Bound(ws::SOCK_STREAM, &where);
                EXPECT_EQ(t.listen(listener, 5), 0);
                op.call = [=] {
                    ws::sockaddr_in from{};
                    int len = sizeof from;
                    return t.accept(listener, reinterpret_cast<ws::sockaddr*>(&from), &len) !=
                           ws::INVALID_SOCKET;
                };
                op.peer = [=] {
                    SOCKET s = t.socket(ws::AF_INET, ws::SOCK_STREAM, 0);
                    t.connect(s, Sa(where), sizeof where);
                };
                break;
            }
            case kSendFull: {
                SOCKET client = 0, server = 0;
                // 4096-byte buffers at both ends, so filling them takes few 64 KiB sends.
                Connect(client, server, 4096);
                // Fill everything between the two ends without waiting; the next send
                // cannot complete before the peer reads.
                static char chunk[65536];
                ws::u_long on = 1, off = 0;
                // Non-blocking only while filling. Each send takes what still fits, and the loop
                // ends at the first send that returns SOCKET_ERROR. The expectation checks that
                // this was WSAEWOULDBLOCK (full) and not another failure. The socket is then
                // blocking again, so op.call really waits.
                EXPECT_EQ(t.ioctlsocket(client, ws::FIONBIO, &on), 0);
                long filled = 0;
                for (int n; (n = t.send(client, chunk, sizeof chunk, 0)) > 0;) filled += n;
                EXPECT_EQ(t.WSAGetLastError(), ws::WSAEWOULDBLOCK);
                EXPECT_EQ(t.ioctlsocket(client, ws::FIONBIO, &off), 0);
                // Succeeds only when all 65536 bytes are taken, which needs the peer to drain the
                // connection.
                op.call = [=] { return t.send(client, chunk, sizeof chunk, 0) == sizeof chunk; };
                op.peer = [=] {
                    static char sink[65536];
                    // Reads everything queued by the filling sends plus the one blocking send. For
                    // example, filled = 20000 means reading 85536 bytes. Stopping on 0 or
                    // SOCKET_ERROR keeps the peer from looping if the connection ends.
                    for (long left = filled + static_cast<long>(sizeof chunk); left > 0;) {
                        int n = t.recv(server, sink, sizeof sink, 0);
                        if (n <= 0) break;
                        left -= n;
                    }
                };
                break;
            }
        }
        return op;
    }
};

TEST_F(SocketBlockingTest, WindowTimersAreDispatchedWhileCallsWait) {
    // Each kind gets fresh sockets, a fresh peer and counters reset to zero.
    for (Kind kind : kKinds) {
        SCOPED_TRACE(Name(kind));
        g_ticks = 0;
        g_blockingSeen = -1;
        Operation op = Prepare(kind);
        // Declared after op, so it is destroyed, and its thread joined, before op's lambdas go
        // away.
        Peer peer(op.peer);
        g_peer = &peer;
        // A 10 ms timer with no window. Only the library's default blocking hook can run it while
        // the call waits, since this thread is inside the call.
        ui::UINT timer = ui::SetTimer(0, 0, 10, &ReleasingTick);

        EXPECT_TRUE(op.call());
        // Killed before peer leaves scope, so no later tick reaches the dangling g_peer.
        ui::KillTimer(0, timer);
        // A time-out means the release on tick 2 never happened, so the call ended only through
        // the peer's own 10 s action.
        EXPECT_FALSE(peer.TimedOut()) << "the timer never ran during the call";
        EXPECT_GE(g_ticks, 2);
        EXPECT_EQ(g_blockingSeen, 1) << "WSAIsBlocking inside the dispatched timer";
        // Outside the call, WSAIsBlocking must be back to 0.
        EXPECT_EQ(Sockets().WSAIsBlocking(), 0);
    }
}

TEST_F(SocketBlockingTest, CancelFromATimerEndsTheCallWithInterrupted) {
    const auto& t = Sockets();
    for (Kind kind : kKinds) {
        SCOPED_TRACE(Name(kind));
        g_ticks = 0;
        g_blockingSeen = -1;
        g_cancelResult = -2;
        g_nestedError = 0;
        Operation op = Prepare(kind);
        // g_peer stays null, so CancellingTick releases nothing. A working cancel ends the call
        // long before 10 s, and the destructor then stops the peer unacted.
        Peer peer(op.peer);  // acts only if the cancellation does not work
        ui::UINT timer = ui::SetTimer(0, 0, 10, &CancellingTick);

        // Cleared, so WSAEINTR must come from the cancelled call itself.
        t.WSASetLastError(0);
        EXPECT_FALSE(op.call());
        EXPECT_EQ(t.WSAGetLastError(), ws::WSAEINTR);
        ui::KillTimer(0, timer);
        EXPECT_FALSE(peer.TimedOut());
        EXPECT_EQ(g_blockingSeen, 1);
        EXPECT_EQ(g_cancelResult, 0);
        EXPECT_EQ(g_nestedError, ws::WSAEINPROGRESS) << "other calls wait for the blocking one";

        // The blocking call is over. A second cancel must fail with WSAEINVAL, not succeed
        // silently.
        EXPECT_EQ(t.WSACancelBlockingCall(), SOCKET_ERROR) << "nothing left to cancel";
        EXPECT_EQ(t.WSAGetLastError(), ws::WSAEINVAL);
    }
}

TEST_F(SocketBlockingTest, ScriptedUserActsWhileRecvWaits) {
    ui::HeadlessDisplay display;
    Operation op = Prepare(kRecv);
    Peer peer(op.peer);
    // The queued step is the only thing that releases the peer before its 10 s. It must therefore
    // run during the recv wait.
    display.Then([&] { peer.Release(); });

    EXPECT_TRUE(op.call());
    EXPECT_FALSE(peer.TimedOut());
    // Expects every queued step to have run.
    EXPECT_EQ(display.PendingSteps(), 0u);
}

int g_hookCalls = 0;
// Dispatches no messages and returns 0. It releases the peer on its first call only, so repeated
// hook calls during one wait do not matter.
int CountingHook() {
    if (++g_hookCalls == 1 && g_peer) g_peer->Release();
    return 0;
}

TEST_F(SocketBlockingTest, InstalledHookReplacesTheDefaultUntilUnhooked) {
    const auto& t = Sockets();
    g_hookCalls = 0;
    // The previous hook is returned. Before any change that is the library's own default, which
    // must exist.
    ws::FARPROC standard = t.WSASetBlockingHook(&CountingHook);
    ASSERT_NE(standard, nullptr);
    {
        Operation op = Prepare(kRecv);
        Peer peer(op.peer);
        g_peer = &peer;
        // A 1 ms timer, the fastest possible. If it ever ran, g_ticks would show it, since only
        // the standard hook dispatches.
        ui::UINT timer = ui::SetTimer(0, 0, 1, &ReleasingTick);
        EXPECT_TRUE(op.call());
        ui::KillTimer(0, timer);
        EXPECT_FALSE(peer.TimedOut());
        EXPECT_GE(g_hookCalls, 1);
        EXPECT_EQ(g_ticks, 0) << "with its own hook, the program dispatches messages itself";
    }
    // Putting the default back returns the counting hook that was in force.
    EXPECT_EQ(t.WSASetBlockingHook(standard), &CountingHook);
    {
        Operation op = Prepare(kRecv);
        Peer peer(op.peer);
        g_peer = &peer;
        // g_ticks is still 0 here, so ReleasingTick releases the peer on the second tick the
        // standard hook dispatches.
        ui::UINT timer = ui::SetTimer(0, 0, 10, &ReleasingTick);
        EXPECT_TRUE(op.call());
        ui::KillTimer(0, timer);
        EXPECT_FALSE(peer.TimedOut()) << "the standard hook dispatches again";
    }
    EXPECT_EQ(t.WSASetBlockingHook(&CountingHook), standard);
    // Unhooking must bring back the default, so the next WSASetBlockingHook reports the default,
    // not CountingHook, as the hook it replaces.
    EXPECT_EQ(t.WSAUnhookBlockingHook(), 0);
    EXPECT_EQ(t.WSASetBlockingHook(standard), standard) << "unhooking restores the default";
}

// Posts the quit request on the first tick only, before ReleasingTick increments g_ticks. It then
// counts the tick as usual.
void QuittingTick(ui::HWND hwnd, ui::UINT message, ui::UINT id, std::uint32_t time) {
    if (g_ticks == 0) ui::PostQuitMessage(7);
    ReleasingTick(hwnd, message, id, time);
}

TEST_F(SocketBlockingTest, QuitRequestTakenDuringACallIsPostedAgainAfterIt) {
    // The release needs a third tick, so the call only completes if timers keep being dispatched
    // after the quit request was taken from the queue.
    g_releaseTick = 3;
    Operation op = Prepare(kRecv);
    Peer peer(op.peer);
    g_peer = &peer;
    ui::UINT timer = ui::SetTimer(0, 0, 10, &QuittingTick);

    EXPECT_TRUE(op.call());
    ui::KillTimer(0, timer);
    EXPECT_FALSE(peer.TimedOut()) << "timers must still run after the quit request";
    EXPECT_GE(g_ticks, 3);
    ui::MSG msg;
    // The quit request taken during the wait must be back in the queue, with its exit code 7 in
    // wParam.
    ASSERT_TRUE(ui::PeekMessage(msg, 0, ui::PM_REMOVE));
    EXPECT_EQ(msg.message, ui::WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
}

// On the first tick, the library is released in the middle of the recv, then the peer is released,
// so the call can finish afterwards.
void UnloadingTick(ui::HWND, ui::UINT, ui::UINT, std::uint32_t) {
    if (++g_ticks > 1) return;
    resolve::UnloadSocketLibrary();
    if (g_peer) g_peer->Release();
}

TEST_F(SocketBlockingTest, ReleaseDuringACallWaitsForTheCallToEnd) {
    // Copied now, because the library record changes once it is unloaded.
    const std::string path = resolve::SocketLibrary().path;
    {
        Operation op = Prepare(kRecv);
        Peer peer(op.peer);  // gone (out of the library) before the release below
        g_peer = &peer;
        ui::UINT timer = ui::SetTimer(0, 0, 10, &UnloadingTick);
        EXPECT_TRUE(op.call());
        ui::KillTimer(0, timer);
        g_peer = nullptr;
    }
    // Right after the call, the handle is already cleared but the entries are kept, with one
    // release still pending.
    EXPECT_EQ(resolve::SocketLibrary().SocketLibraryHandle, nullptr);
    EXPECT_NE(Sockets().closesocket, nullptr) << "the code the call returns to still needs it";
    EXPECT_EQ(resolve::SocketLibrary().pendingRelease.size(), 1u);

    // The second unload completes the pending release. The entries become null, and TearDown skips
    // WSACleanup.
    resolve::UnloadSocketLibrary();
    EXPECT_TRUE(resolve::SocketLibrary().pendingRelease.empty());
    EXPECT_EQ(Sockets().closesocket, nullptr);
    // With RTLD_NOLOAD, dlopen returns a handle only if the library is still mapped, and counts a
    // reference. That is why a handle found here is closed again.
    void* still = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    if (still) dlclose(still);
}

// Window messages belong to the GUI thread: a blocking call on another thread waits on its
// socket alone, and does not stop the GUI thread's own socket calls.
TEST_F(SocketBlockingTest, CallOnAnotherThreadLeavesTheMessageQueueAlone) {
    const auto& t = Sockets();
    ui::HeadlessDisplay display;
    bool stepRan = false;
    display.Then([&] { stepRan = true; });
    SOCKET client = 0, server = 0;
    Connect(client, server);

    // Written by the worker and read after join. The atomic keeps the write and the read free of a
    // data race.
    std::atomic<int> received{0};
    std::thread worker([&] {
        char buf[16];
        received = t.recv(server, buf, sizeof buf, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block first
    // The worker's blocking recv must not show as a blocking call on this thread.
    EXPECT_EQ(t.WSAIsBlocking(), 0);
    ws::u_long n = 1;
    // Another call on the very socket the worker waits on must succeed here, not fail with
    // WSAEINPROGRESS.
    EXPECT_EQ(t.ioctlsocket(server, ws::FIONREAD, &n), 0);
    EXPECT_EQ(t.send(client, "data", 4, 0), 4);
    worker.join();

    EXPECT_EQ(received, 4);
    // The queued step must not have run during the worker's wait. It runs only when this thread
    // drives the display.
    EXPECT_FALSE(stepRan) << "the worker ran the GUI thread's display";
    display.RunUntilIdle();
    EXPECT_TRUE(stepRan);
}

}  // namespace
