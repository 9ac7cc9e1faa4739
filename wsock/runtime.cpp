/*
 * Keeps the Windows Sockets state that outlives a single call, and the loop that makes
 * non-blocking descriptors wait as blocking ones. Process-wide state, a startup count, the open
 * sockets keyed by descriptor and an optional host, sits behind one mutex, while the last error,
 * the blocking hook and the in-call flags are kept per thread. Block tries an operation, then
 * repeats hook, new attempt and wait, through the host or poll, until the attempt succeeds or
 * fails for real, the deadline passes or the call is cancelled. CallAllowed refuses calls until
 * Startup has succeeded, and the last Cleanup closes every registered socket.
 */
#include "wsock/runtime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "wsock/api.h"
#include "wsock/posix.h"

namespace wsock {
namespace {

// Trivially destructible on purpose: a thread_local with a destructor would pin the
// library in memory until the thread ends, and it is meant to unload with dlclose.
struct ThreadState {
    // Thread storage is zero-initialised, so each thread starts with error 0, no custom hook and
    // no call in progress.
    int lastError;
    ws::FARPROC hook;  // nullptr: the default hook
    // Set while Block waits; CallAllowed then answers WSAEINPROGRESS to any entry on this thread
    // that checks it.
    bool blocking;
    // Raised by CancelBlockingCall; RunHook stops and Block returns -EINTR.
    bool cancelled;
};
thread_local ThreadState tls;

struct Host {
    ws::SocketHost calls{};
    bool present = false;
    // The id recorded at registration restricts use of the host to that thread.
    std::thread::id thread;
};

struct Process {
    // Guards sockets and host; startups is atomic and read without the lock.
    std::mutex mutex;
    std::atomic<int> startups{0};
    std::unordered_map<int, SocketRef> sockets;
    Host host;
};

Process& P() {
    static Process process;
    return process;
}

// The host as seen from the calling thread: usable only on the thread that registered it.
ws::SocketHost HostForThisThread() {
    Process& p = P();
    std::lock_guard lock(p.mutex);
    // Any other thread gets an empty SocketHost with null calls, so it falls back to poll and runs
    // no pumping.
    if (!p.host.present || p.host.thread != std::this_thread::get_id()) return {};
    return p.host.calls;
}

// Stands for the built-in behaviour when SetBlockingHook reports a previous hook: it pumps one
// host event on the registering thread and otherwise returns 0.
int DefaultBlockingHook() {
    ws::SocketHost host = HostForThisThread();
    return host.pumpOne ? host.pumpOne() : 0;
}

// A custom hook runs only between waits, so its waits are cut into slices of this many
// milliseconds.
constexpr int kCustomHookSliceMs = 50;

int Remaining(std::int64_t deadline) {
    if (deadline < 0) return -1;
    std::int64_t left = deadline - sys::NowMs();
    // A passed deadline gives 0, which makes Block give up, and a large remainder is capped at
    // INT_MAX to fit the poll timeout.
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
}

void RunHook(const ws::SocketHost& host) {
    if (tls.hook != nullptr) {
        // The hook is called again while it returns nonzero, with cancellation checked before each
        // call, so one pass drains all pending work.
        while (!tls.cancelled && tls.hook()) {
        }
    } else if (host.pumpOne != nullptr) {
        while (!tls.cancelled && host.pumpOne()) {
        }
    }
}

void WaitOnce(std::span<pollfd> fds, int timeoutMs, const ws::SocketHost& host) {
    for (pollfd& p : fds) p.revents = 0;
    // The host's wait is used only when there is no custom hook: each fd and events are copied
    // into the host's records and revents are copied back; its return value is not read.
    if (tls.hook == nullptr && host.wait != nullptr) {
        std::vector<ws::pollfd_like> like(fds.size());
        for (std::size_t i = 0; i < fds.size(); ++i) like[i] = {fds[i].fd, fds[i].events, 0};
        host.wait(like.data(), static_cast<int>(like.size()), timeoutMs);
        for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = like[i].revents;
        return;
    }
    // An infinite or long timeout is trimmed to one slice and a shorter one is kept: 30 stays 30,
    // while -1 becomes 50.
    if (tls.hook != nullptr && (timeoutMs < 0 || timeoutMs > kCustomHookSliceMs))
        timeoutMs = kCustomHookSliceMs;
    sys::Poll(fds.data(), fds.size(), timeoutMs);
}

void CloseAllSockets() {
    Process& p = P();
    std::vector<int> fds;
    {
        // The descriptors are collected and the table cleared under the lock, then closed after
        // the lock is released.
        std::lock_guard lock(p.mutex);
        for (const auto& [fd, ref] : p.sockets) fds.push_back(fd);
        p.sockets.clear();
    }
    for (int fd : fds) sys::Close(fd);
}

}  // namespace

bool Started() {
    return P().startups.load() > 0;
}

int CallAllowed() {
    if (!Started()) return ws::WSANOTINITIALISED;
    // Not-started is checked before the in-call flag, so an uninitialised library reports
    // WSANOTINITIALISED even during a wait.
    if (tls.blocking) return ws::WSAEINPROGRESS;
    return 0;
}

int Fail(int wsaError) {
    // Returning SOCKET_ERROR lets an entry end with return Fail(code) after setting this thread's
    // last error.
    tls.lastError = wsaError;
    return ws::SOCKET_ERROR;
}

int ErrorOf(int e) {
    switch (e) {
        case 0:
            return 0;
        case EINTR:
            return ws::WSAEINTR;
        case EBADF:
            return ws::WSAENOTSOCK;
        case EACCES:
        case EPERM:
            return ws::WSAEACCES;
        case EFAULT:
            return ws::WSAEFAULT;
        case EINVAL:
            return ws::WSAEINVAL;
        case EMFILE:
        case ENFILE:
            return ws::WSAEMFILE;
        case EAGAIN:
            return ws::WSAEWOULDBLOCK;
        case EINPROGRESS:
            // EINPROGRESS and EAGAIN both map to WSAEWOULDBLOCK, and any errno not listed becomes
            // WSAENETDOWN.
            return ws::WSAEWOULDBLOCK;  // a connection under way
        case EALREADY:
            return ws::WSAEALREADY;
        case ENOTSOCK:
            return ws::WSAENOTSOCK;
        case EDESTADDRREQ:
            return ws::WSAEDESTADDRREQ;
        case EMSGSIZE:
            return ws::WSAEMSGSIZE;
        case EPROTOTYPE:
            return ws::WSAEPROTOTYPE;
        case ENOPROTOOPT:
            return ws::WSAENOPROTOOPT;
        case EPROTONOSUPPORT:
            return ws::WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT:
            return ws::WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP:
            return ws::WSAEOPNOTSUPP;
        case EPFNOSUPPORT:
            return ws::WSAEPFNOSUPPORT;
        case EAFNOSUPPORT:
            return ws::WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return ws::WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return ws::WSAEADDRNOTAVAIL;
        case ENETDOWN:
            return ws::WSAENETDOWN;
        case ENETUNREACH:
            return ws::WSAENETUNREACH;
        case ENETRESET:
            return ws::WSAENETRESET;
        case ECONNABORTED:
            return ws::WSAECONNABORTED;
        case ECONNRESET:
        case EPIPE:
            return ws::WSAECONNRESET;  // see Transmit for a stream never connected
        case ENOBUFS:
        case ENOMEM:
            return ws::WSAENOBUFS;
        case EISCONN:
            return ws::WSAEISCONN;
        case ENOTCONN:
            return ws::WSAENOTCONN;
        case ESHUTDOWN:
            return ws::WSAESHUTDOWN;
        case ETIMEDOUT:
            return ws::WSAETIMEDOUT;
        case ECONNREFUSED:
            return ws::WSAECONNREFUSED;
        case ELOOP:
            return ws::WSAELOOP;
        case ENAMETOOLONG:
            return ws::WSAENAMETOOLONG;
        case EHOSTDOWN:
            return ws::WSAEHOSTDOWN;
        case EHOSTUNREACH:
            return ws::WSAEHOSTUNREACH;
        case ENOSYS:
            // OpenSocket reports a missing C library table as ENOSYS, which surfaces here as
            // WSASYSNOTREADY.
            return ws::WSASYSNOTREADY;
        default:
            return ws::WSAENETDOWN;  // the system failed in a way sockets do not name
    }
}

int FailErrno(long negativeErrno) {
    // Takes the -errno form of the sys layer; -ECONNREFUSED becomes WSAECONNREFUSED.
    return Fail(ErrorOf(static_cast<int>(-negativeErrno)));
}

bool FindSocket(ws::SOCKET s, SocketRef* out) {
    // SOCKET values above INT_MAX cannot be descriptors and are rejected before the narrowing
    // cast.
    if (s > static_cast<ws::SOCKET>(INT_MAX)) return false;
    Process& p = P();
    std::lock_guard lock(p.mutex);
    auto it = p.sockets.find(static_cast<int>(s));
    if (it == p.sockets.end()) return false;
    *out = it->second;
    return true;
}

void AddSocket(int fd, bool nonBlocking, bool connected) {
    Process& p = P();
    std::lock_guard lock(p.mutex);
    // An existing entry for the same descriptor is overwritten.
    p.sockets[fd] = SocketRef{fd, nonBlocking, connected};
}

void SetConnected(int fd) {
    Process& p = P();
    std::lock_guard lock(p.mutex);
    auto it = p.sockets.find(fd);
    if (it != p.sockets.end()) it->second.connected = true;
}

bool RemoveSocket(ws::SOCKET s, int* fd) {
    if (s > static_cast<ws::SOCKET>(INT_MAX)) return false;
    Process& p = P();
    std::lock_guard lock(p.mutex);
    auto it = p.sockets.find(static_cast<int>(s));
    if (it == p.sockets.end()) return false;
    *fd = it->first;
    p.sockets.erase(it);
    return true;
}

void SetNonBlocking(int fd, bool nonBlocking) {
    Process& p = P();
    std::lock_guard lock(p.mutex);
    auto it = p.sockets.find(fd);
    if (it != p.sockets.end()) it->second.nonBlocking = nonBlocking;
}

long Block(std::span<pollfd> fds, int timeoutMs, const std::function<long()>& attempt) {
    long result = attempt();
    // attempt returns a count or -errno. A first result other than -EAGAIN, or a zero timeout,
    // returns at once without touching thread state.
    if (result != -EAGAIN || timeoutMs == 0) return result;

    // The host is copied once, so a RegisterHost during the wait does not change the calls this
    // wait uses.
    const ws::SocketHost host = HostForThisThread();
    tls.blocking = true;
    tls.cancelled = false;
    // The guard clears both flags and calls blockingEnded on every exit from the loop, including
    // an exception from attempt or a hook.
    struct EndOfCall {
        const ws::SocketHost& host;
        ~EndOfCall() {
            tls.blocking = false;
            tls.cancelled = false;
            if (host.blockingEnded) host.blockingEnded();
        }
    } end{host};

    std::int64_t deadline = timeoutMs < 0 ? -1 : sys::NowMs() + timeoutMs;
    for (;;) {
        RunHook(host);
        // A cancel raised from inside the hook is caught here, before the next attempt.
        if (tls.cancelled) return -EINTR;
        result = attempt();
        if (result != -EAGAIN) return result;
        int wait = Remaining(deadline);
        if (wait == 0) return -EAGAIN;
        WaitOnce(fds, wait, host);
    }
}

// --- entries about the library itself

int Startup(std::uint16_t version, ws::WSADATA* data) {
    // The major number sits in the low byte: 0x0101 gives major 1 and minor 1, while 0x0002 gives
    // major 2 and minor 0.
    int major = version & 0xff, minor = (version >> 8) & 0xff;
    // data is filled before any check, so even a rejected request learns the supported version.
    if (data != nullptr) {
        *data = ws::WSADATA{};
        data->wVersion = 0x0101;
        data->wHighVersion = 0x0101;
        std::strcpy(data->szDescription, "Veldana Windows Sockets 1.1 over POSIX sockets");
        std::strcpy(data->szSystemStatus, sys::Available() ? "Running" : "Not ready");
        data->iMaxSockets = 1024;
        data->iMaxUdpDg = 65467;
        data->lpVendorInfo = nullptr;
    }
    // Only requests below 1.1 are refused; a higher request is accepted and answered with 1.1 in
    // wVersion.
    if (major < 1 || (major == 1 && minor < 1)) return ws::WSAVERNOTSUPPORTED;
    if (data == nullptr) return ws::WSAEFAULT;
    if (tls.blocking) return ws::WSAEINPROGRESS;
    if (!sys::Available()) return ws::WSASYSNOTREADY;
    P().startups.fetch_add(1);
    return 0;
}

int Cleanup() {
    if (int e = CallAllowed()) return Fail(e);
    Process& p = P();
    int left = p.startups.fetch_sub(1) - 1;
    // A decrement that would go below zero is reverted and reported as not initialised.
    if (left < 0) {
        p.startups.fetch_add(1);
        return Fail(ws::WSANOTINITIALISED);
    }
    if (left == 0) {
        // As on Windows: the last cleanup closes what the program left open.
        CloseAllSockets();
        // Only the calling thread's hook is reset; the hooks of other threads stay set.
        tls.hook = nullptr;
    }
    return 0;
}

void SetLastError(int error) {
    tls.lastError = error;
}
int GetLastError() {
    return tls.lastError;
}

int IsBlocking() {
    return tls.blocking ? 1 : 0;
}

int CancelBlockingCall() {
    if (!Started()) return Fail(ws::WSANOTINITIALISED);
    if (!tls.blocking) return Fail(ws::WSAEINVAL);
    // Only sets a flag; Block sees it once the current hook call or wait returns.
    tls.cancelled = true;
    return 0;
}

ws::FARPROC SetBlockingHook(ws::FARPROC hook) {
    if (int e = CallAllowed()) {
        Fail(e);
        return nullptr;
    }
    if (hook == nullptr) {
        Fail(ws::WSAEFAULT);
        return nullptr;
    }
    // With no custom hook the previous one is reported as DefaultBlockingHook, and passing
    // DefaultBlockingHook back clears the custom hook, so saving and restoring returns to the
    // host-driven default.
    ws::FARPROC previous = tls.hook ? tls.hook : &DefaultBlockingHook;
    tls.hook = hook == &DefaultBlockingHook ? nullptr : hook;
    return previous;
}

int UnhookBlockingHook() {
    if (int e = CallAllowed()) return Fail(e);
    tls.hook = nullptr;
    return 0;
}

void RegisterHost(const ws::SocketHost* host) {
    Process& p = P();
    std::lock_guard lock(p.mutex);
    p.host = Host{};
    // The old registration is cleared first, so a null host, or one without wait or pumpOne,
    // removes any earlier host.
    if (host == nullptr || host->wait == nullptr || host->pumpOne == nullptr) return;
    p.host.calls = *host;
    p.host.present = true;
    p.host.thread = std::this_thread::get_id();
}

}  // namespace wsock
