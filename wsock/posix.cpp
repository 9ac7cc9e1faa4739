/*
 * Wraps the POSIX socket, polling, clock and name-service calls behind the sys interface, turning
 * each failure into -errno or a negative LookupFailure kind. Eight socket entries are called
 * through a table that C() fills once, on first use, from the C library handle already in the
 * process; the other calls go to the system directly. New and accepted descriptors are created
 * non-blocking and close-on-exec and are moved above descriptor 2, and the calls that can be
 * interrupted are retried on EINTR. Addresses and ports stay in network order on both sides, and
 * service and protocol lookups copy their reentrant results into caller-owned NamedEntry storage.
 */
#include "wsock/posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/lib-names.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wsock::sys {
namespace {

// Compilation fails unless pollfd is 8 bytes with events at offset 4 and revents at offset 6, so a
// change in the system header's layout is caught at build time rather than at run time.
static_assert(sizeof(pollfd) == 8 && offsetof(pollfd, events) == 4 &&
              offsetof(pollfd, revents) == 6);

// The C library's entries whose names the library exports itself. Looked up in the C
// library's own handle, so that no reference by these names leaves this object.
struct Libc {
    int (*socket)(int, int, int) = nullptr;
    int (*bind)(int, const sockaddr*, socklen_t) = nullptr;
    int (*connect)(int, const sockaddr*, socklen_t) = nullptr;
    int (*listen)(int, int) = nullptr;
    int (*getsockopt)(int, int, int, void*, socklen_t*) = nullptr;
    int (*setsockopt)(int, int, int, const void*, socklen_t) = nullptr;
    int (*getsockname)(int, sockaddr*, socklen_t*) = nullptr;
    int (*getpeername)(int, sockaddr*, socklen_t*) = nullptr;
    // Set only when all eight pointers were found; Available returns this flag, and OpenSocket
    // returns -ENOSYS while it is false.
    bool complete = false;
};

template <typename F>
void Find(void* handle, const char* name, F& out) {
    // dlsym returns null for a missing name, which leaves that pointer null and makes complete
    // false.
    out = reinterpret_cast<F>(dlsym(handle, name));
}

const Libc& C() {
    // The static local is initialised exactly once, even with concurrent first callers, so the
    // lookups run a single time per process; a failed dlopen returns the table with every pointer
    // null and complete false.
    static const Libc libc = [] {
        Libc l;
        // RTLD_NOLOAD returns a handle only for a C library already mapped into the process and
        // never loads another copy; LIBC_SO is the soname macro from gnu/lib-names.h.
        void* handle = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) return l;
        Find(handle, "socket", l.socket);
        Find(handle, "bind", l.bind);
        Find(handle, "connect", l.connect);
        Find(handle, "listen", l.listen);
        Find(handle, "getsockopt", l.getsockopt);
        Find(handle, "setsockopt", l.setsockopt);
        Find(handle, "getsockname", l.getsockname);
        Find(handle, "getpeername", l.getpeername);
        l.complete = l.socket && l.bind && l.connect && l.listen && l.getsockopt && l.setsockopt &&
                     l.getsockname && l.getpeername;
        // The C library stays loaded for the life of the process; the extra reference
        // taken by dlopen is dropped again.
        dlclose(handle);
        return l;
    }();
    return libc;
}

// Negative results become the negated errno, read right after the call, so close failing with
// EBADF gives -EBADF; non-negative counts and descriptors pass through unchanged.
int Result(int rc) {
    return rc < 0 ? -errno : rc;
}
// The long overload keeps the byte counts from Send at full width instead of narrowing them to
// int.
long Result(long rc) {
    return rc < 0 ? -errno : rc;
}

// Both fields are copied as they are because Inet4 already holds network order; the zeroed
// initialiser also clears sin_zero.
sockaddr_in ToSockaddr(const Inet4& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.address;
    return sa;
}

// A null out is allowed and skipped. The output is reset first, so any family other than AF_INET
// yields address 0 and port 0 rather than stale data.
void FromSockaddr(const sockaddr_storage& ss, Inet4* out) {
    if (out == nullptr) return;
    *out = Inet4{};
    if (ss.ss_family != AF_INET) return;
    const auto& sa = reinterpret_cast<const sockaddr_in&>(ss);
    out->address = sa.sin_addr.s_addr;
    out->port = sa.sin_port;
}

// Each Transfer flag maps to one MSG_ bit; peek and dontRoute together give MSG_PEEK |
// MSG_DONTROUTE. Callers add MSG_DONTWAIT, and for sends MSG_NOSIGNAL, themselves.
int MessageFlags(Transfer f) {
    return (f.outOfBand ? MSG_OOB : 0) | (f.peek ? MSG_PEEK : 0) |
           (f.dontRoute ? MSG_DONTROUTE : 0);
}

// Moves a descriptor off 0..2 so that a socket never shares a number with a standard
// stream (and the SOCKET value 0, which callers take for "none", never occurs).
int AboveStandardStreams(int fd) {
    // Descriptors 3 and above, and negative error results, pass through untouched.
    if (fd < 0 || fd > 2) return fd;
    // F_DUPFD_CLOEXEC returns the lowest free number not below 3 and sets close-on-exec on the
    // copy; O_NONBLOCK belongs to the shared open file description, so the copy stays
    // non-blocking.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // errno is saved before close can overwrite it. The low descriptor is closed whether or not
    // the copy succeeded, so a failure leaves nothing open and returns -errno.
    int err = errno;
    ::close(fd);
    return moved < 0 ? -err : moved;
}

// Translates an Option into the getsockopt level and name, with SOL_SOCKET as the default level;
// only kNoDelay moves to IPPROTO_TCP. A value outside the enumerators falls out of the switch and
// returns false, which callers report as -ENOPROTOOPT.
bool LevelAndName(Option option, int* level, int* name) {
    *level = SOL_SOCKET;
    switch (option) {
        case Option::kDebug:
            *name = SO_DEBUG;
            return true;
        case Option::kAcceptConnections:
            *name = SO_ACCEPTCONN;
            return true;
        case Option::kReuseAddress:
            *name = SO_REUSEADDR;
            return true;
        case Option::kKeepAlive:
            *name = SO_KEEPALIVE;
            return true;
        case Option::kDontRoute:
            *name = SO_DONTROUTE;
            return true;
        case Option::kBroadcast:
            *name = SO_BROADCAST;
            return true;
        case Option::kOutOfBandInline:
            *name = SO_OOBINLINE;
            return true;
        case Option::kSendBuffer:
            *name = SO_SNDBUF;
            return true;
        case Option::kReceiveBuffer:
            *name = SO_RCVBUF;
            return true;
        case Option::kError:
            *name = SO_ERROR;
            return true;
        case Option::kType:
            *name = SO_TYPE;
            return true;
        case Option::kNoDelay:
            *level = IPPROTO_TCP;
            *name = TCP_NODELAY;
            return true;
    }
    return false;
}

// Copies at most size-1 bytes and always terminates, truncating longer text; a null text gives an
// empty string and size 0 writes nothing. Example: size 4 and text "https" store "htt" and a zero
// byte.
void CopyText(char* out, std::size_t size, const char* text) {
    if (size == 0) return;
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// The entry is zeroed first, so unused bytes of the fixed arrays stay zero.
void FillEntry(NamedEntry* out, const char* name, char** aliases, int number, const char* proto) {
    *out = NamedEntry{};
    CopyText(out->name, sizeof out->name, name);
    std::size_t used = 0;
    // Aliases are packed back to back, each with its terminator. The first alias that would
    // overflow the 192-byte area ends the loop, so later aliases are dropped even when they are
    // shorter. Example: "www" and "http" take 4 and 5 bytes, used ends at 9 and aliasCount is 2.
    for (char** a = aliases; a && *a; ++a) {
        std::size_t n = std::strlen(*a) + 1;
        if (used + n > sizeof out->aliases) break;
        std::memcpy(out->aliases + used, *a, n);
        used += n;
        ++out->aliasCount;
    }
    out->number = number;
    CopyText(out->proto, sizeof out->proto, proto);
}

// EAI_NODATA and EAI_ADDRFAMILY both mean the name exists but has no usable address. Every other
// getaddrinfo or getnameinfo code, including EAI_FAIL and EAI_SYSTEM, becomes kNoRecovery.
int LookupFailureOf(int gaiError) {
    switch (gaiError) {
        case EAI_NONAME:
            return kHostNotFound;
        case EAI_AGAIN:
            return kTryAgain;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return kNoData;
        default:
            return kNoRecovery;
    }
}

}  // namespace

bool Available() {
    return C().complete;
}

int OpenSocket(Kind kind, int protocol) {
    if (!Available()) return -ENOSYS;
    // The socket is non-blocking at the system level whatever the caller later asks for; any
    // waiting happens above this layer.
    int type = (kind == Kind::kStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    int fd = C().socket(AF_INET, type, protocol);
    // errno is read here, before AboveStandardStreams can change it.
    if (fd < 0) return -errno;
    return AboveStandardStreams(fd);
}

int Close(int fd) {
    return Result(::close(fd));
}

int Bind(int fd, const Inet4& address) {
    sockaddr_in sa = ToSockaddr(address);
    return Result(C().bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int Connect(int fd, const Inet4& address) {
    sockaddr_in sa = ToSockaddr(address);
    int rc;
    do {
        // An interrupted connect is tried again. On this non-blocking socket the usual outcome is
        // -EINPROGRESS, and PendingError gives the final result once the socket is writable.
        rc = C().connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (rc < 0 && errno == EINTR);
    return Result(rc);
}

int PendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR returns and clears the socket's pending error; the positive errno is negated so
    // that 0 still means success.
    if (C().getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -errno;
    return -err;
}

int Listen(int fd, int backlog) {
    return Result(C().listen(fd, backlog));
}

int Accept(int fd, Inet4* peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int rc;
    do {
        // accept4 sets non-blocking and close-on-exec on the new descriptor in the same call; the
        // peer address is decoded before the descriptor is renumbered.
        rc = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -errno;
    FromSockaddr(ss, peer);
    return AboveStandardStreams(rc);
}

int LocalAddress(int fd, Inet4* address) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // On failure *address is left untouched; on success a non-IPv4 address is reported as all
    // zeros by FromSockaddr.
    if (C().getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return -errno;
    FromSockaddr(ss, address);
    return 0;
}

int PeerAddress(int fd, Inet4* address) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (C().getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) < 0) return -errno;
    FromSockaddr(ss, address);
    return 0;
}

// recvmsg is used instead of recv so that msg_flags can report MSG_TRUNC, the sign that a datagram
// was longer than length and its tail was discarded. MSG_DONTWAIT keeps the call from waiting even
// if the descriptor was made blocking.
long Receive(int fd, void* buffer, std::size_t length, Transfer flags, Inet4* from,
             bool* truncated) {
    sockaddr_storage ss{};
    iovec iov{buffer, length};
    msghdr msg{};
    msg.msg_name = &ss;
    msg.msg_namelen = sizeof ss;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    long rc;
    do {
        rc = ::recvmsg(fd, &msg, MessageFlags(flags) | MSG_DONTWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -errno;
    if (truncated) *truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    if (from) FromSockaddr(ss, from);
    return rc;
}

long Send(int fd, const void* bytes, std::size_t length, Transfer flags, const Inet4* to) {
    sockaddr_in sa{};
    iovec iov{const_cast<void*>(bytes), length};
    msghdr msg{};
    // With to null, msg_name stays null, as a connected socket needs. MSG_NOSIGNAL below turns a
    // send on a closed stream into -EPIPE instead of a SIGPIPE.
    if (to) {
        sa = ToSockaddr(*to);
        msg.msg_name = &sa;
        msg.msg_namelen = sizeof sa;
    }
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    long rc;
    do {
        rc = ::sendmsg(fd, &msg, MessageFlags(flags) | MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (rc < 0 && errno == EINTR);
    return Result(rc);
}

int BytesWaiting(int fd, std::uint32_t* count) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) < 0) return -errno;
    *count = n < 0 ? 0 : static_cast<std::uint32_t>(n);
    return 0;
}

int GetOption(int fd, Option option, int* value) {
    int level = 0, name = 0;
    if (!LevelAndName(option, &level, &name)) return -ENOPROTOOPT;
    int v = 0;
    socklen_t len = sizeof v;
    if (C().getsockopt(fd, level, name, &v, &len) < 0) return -errno;
    // kError is negated to follow the -errno convention, and kType becomes 1 for a stream and 2
    // for a datagram socket, with any other type passed through as the system value.
    if (option == Option::kError) v = -v;
    if (option == Option::kType) v = v == SOCK_STREAM ? 1 : v == SOCK_DGRAM ? 2 : v;
    *value = v;
    return 0;
}

int SetOption(int fd, Option option, int value) {
    int level = 0, name = 0;
    if (!LevelAndName(option, &level, &name)) return -ENOPROTOOPT;
    // Read-only options are refused after the lookup, so an unknown Option and a read-only one
    // both give -ENOPROTOOPT.
    if (option == Option::kError || option == Option::kType || option == Option::kAcceptConnections)
        return -ENOPROTOOPT;
    return Result(C().setsockopt(fd, level, name, &value, sizeof value));
}

int GetLinger(int fd, bool* on, int* seconds) {
    ::linger l{};
    socklen_t len = sizeof l;
    if (C().getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len) < 0) return -errno;
    *on = l.l_onoff != 0;
    *seconds = l.l_linger;
    return 0;
}

int SetLinger(int fd, bool on, int seconds) {
    ::linger l{on ? 1 : 0, seconds};
    return Result(C().setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l));
}

int Poll(pollfd* fds, std::size_t count, int timeoutMs) {
    // A negative timeout means wait forever and keeps deadline at -1. After a signal the remaining
    // time is recomputed from the monotonic clock, so restarts do not extend the wait: 1000 ms
    // interrupted after 300 ms resumes with about 700, and an overrun resumes with 0, a single
    // check without waiting.
    std::int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        int rc = ::poll(fds, count, timeoutMs);
        if (rc >= 0 || errno != EINTR) return Result(rc);
        if (deadline >= 0) {
            std::int64_t left = deadline - NowMs();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are folded into 64-bit milliseconds and the sub-millisecond part is
    // dropped, so 2 s plus 999999999 ns gives 2999.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ResolveName(const char* name, std::uint32_t* addresses, int capacity, char* canonical,
                std::size_t canonicalSize) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing SOCK_STREAM stops getaddrinfo from returning one entry per socket type for each
    // address. AI_CANONNAME puts the canonical name on the first entry, and the input name is
    // copied when that name is absent.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return LookupFailureOf(rc);
    CopyText(canonical, canonicalSize, list->ai_canonname ? list->ai_canonname : name);
    int count = 0;
    for (addrinfo* ai = list; ai && count < capacity; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        std::uint32_t a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        for (int i = 0; i < count && !seen; ++i) seen = addresses[i] == a;
        if (!seen) addresses[count++] = a;
    }
    ::freeaddrinfo(list);
    return count > 0 ? count : kNoData;
}

int ResolveAddress(std::uint32_t address, char* name, std::size_t nameSize) {
    sockaddr_in sa = ToSockaddr(Inet4{address, 0});
    int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name,
                           static_cast<socklen_t>(nameSize), nullptr, 0, NI_NAMEREQD);
    return rc == 0 ? 0 : LookupFailureOf(rc);
}

int HostName(char* name, std::size_t size) {
    utsname u{};
    if (::uname(&u) < 0) return -errno;
    std::size_t n = std::strlen(u.nodename);
    // A node name that does not fit is refused with -ENAMETOOLONG rather than truncated, and size
    // must include the terminating byte.
    if (n + 1 > size) return -ENAMETOOLONG;
    std::memcpy(name, u.nodename, n + 1);
    return 0;
}

int ServiceByName(const char* name, const char* proto, NamedEntry* out) {
    servent se{}, *found = nullptr;
    char buf[2048];
    // The reentrant lookup writes its strings into the local buffer, so FillEntry copies them out
    // before the buffer goes away. A lookup error and a missing entry both give kNoData.
    if (::getservbyname_r(name, proto, &se, buf, sizeof buf, &found) != 0 || !found) return kNoData;
    FillEntry(out, se.s_name, se.s_aliases, se.s_port, se.s_proto);
    return 0;
}

int ServiceByPort(int portNetworkOrder, const char* proto, NamedEntry* out) {
    servent se{}, *found = nullptr;
    char buf[2048];
    // The port is handed to getservbyport_r unchanged, since that call expects network order.
    if (::getservbyport_r(portNetworkOrder, proto, &se, buf, sizeof buf, &found) != 0 || !found)
        return kNoData;
    FillEntry(out, se.s_name, se.s_aliases, se.s_port, se.s_proto);
    return 0;
}

int ProtocolByName(const char* name, NamedEntry* out) {
    protoent pe{}, *found = nullptr;
    char buf[1024];
    if (::getprotobyname_r(name, &pe, buf, sizeof buf, &found) != 0 || !found) return kNoData;
    // Protocol entries have no protocol field, so proto is left empty.
    FillEntry(out, pe.p_name, pe.p_aliases, pe.p_proto, nullptr);
    return 0;
}

int ProtocolByNumber(int number, NamedEntry* out) {
    protoent pe{}, *found = nullptr;
    char buf[1024];
    if (::getprotobynumber_r(number, &pe, buf, sizeof buf, &found) != 0 || !found) return kNoData;
    FillEntry(out, pe.p_name, pe.p_aliases, pe.p_proto, nullptr);
    return 0;
}

}  // namespace wsock::sys
