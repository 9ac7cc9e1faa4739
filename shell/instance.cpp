/*
 * Lets one console per program directory own an exclusive lock file and a listening UNIX socket,
 * and lets other processes ask it to open or close. Listen takes the lock, replaces any leftover
 * socket at the name, and has the GUI thread's wait call Accept and Read when descriptors become
 * ready. Each accepted client is kept with its partial line until a whole request arrives, the
 * answer is sent, and the client is dropped. SendToRunningConsole and WaitForConsoleEnd are the
 * client side. They use the same socket name and lock file to tell a live console from a stale
 * socket.
 */
#include "shell/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/descriptor.h"
#include "ui/messages.h"

namespace shell {
namespace {

constexpr const char* kSocketName = "veldana.sock";
constexpr const char* kLockName = "veldana.instance";
constexpr std::size_t kMaxLine = 16;    // "close\n" and room to spare
constexpr std::size_t kMaxClients = 8;  // a client that never finishes its line is let go

// The socket's address through the directory's descriptor: short whatever the directory's
// path, which may be longer than a socket address holds.
sockaddr_un AddressIn(int directoryFd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Every process must open the same directory for this to name the same socket. For example,
    // directory descriptor 5 gives "/proc/self/fd/5/veldana.sock".
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", directoryFd,
                  kSocketName);
    return address;
}

base::Descriptor OpenDirectory(const std::string& path) {
    return base::Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// True when someone holds the lock file: a console runs.
bool ConsoleHoldsLock(int directoryFd) {
    base::Descriptor lock(::openat(directoryFd, kLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!lock.valid()) return false;
    // A shared lock can be taken only when nobody holds the exclusive one. So success means no
    // console, and failure with EWOULDBLOCK means one runs. Any other failure is read as no
    // console.
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

// Waits for the descriptor to be ready for `events`, until `deadline`.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // The time left is worked out again on each pass, so a retry after EINTR never waits past
        // the deadline. A poll timeout (rc 0) loops once more and then ends on left <= 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        // Hang-up and error also count as ready here. The caller's recv then returns 0 or -1 and
        // stops reading.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

}  // namespace

HandOver SendToRunningConsole(const std::string& programDir, InstanceRequest request,
                              int answerWaitMs) {
    base::Descriptor directory = OpenDirectory(programDir);
    if (!directory.valid()) return HandOver::kNoConsole;
    base::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return HandOver::kFailed;
    const sockaddr_un address = AddressIn(directory.get());
    // When the connection is refused but the lock is held, a console runs without a usable socket,
    // which gives kFailed. With the lock free, the socket is stale or absent, which gives
    // kNoConsole.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return ConsoleHoldsLock(directory.get()) ? HandOver::kFailed : HandOver::kNoConsole;

    const std::string line = request == InstanceRequest::kOpen ? "open\n" : "close\n";
    // MSG_NOSIGNAL makes a connection already closed by the console fail with an error instead of
    // raising SIGPIPE in this process.
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size()))
        return HandOver::kFailed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(answerWaitMs);
    std::string answer;
    char buffer[8];
    // Reads until three bytes arrive, so "o" and then "k\n" join to "ok\n". A recv of up to 8
    // bytes can overshoot, and any text other than exactly "ok\n" (or an early close or timeout)
    // gives kFailed.
    while (answer.size() < 3 && WaitFor(socket.get(), POLLIN, deadline)) {
        const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer == "ok\n" ? HandOver::kDone : HandOver::kFailed;
}

bool WaitForConsoleEnd(const std::string& programDir, int waitMs) {
    base::Descriptor directory = OpenDirectory(programDir);
    if (!directory.valid()) return true;
    base::Descriptor lock(::openat(directory.get(), kLockName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // Without the lock file no console holds anything, so there is nothing to wait for.
    if (!lock.valid()) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The shared non-blocking lock succeeds only once the exclusive holder has let go; this is
    // checked every 20 ms. The shared lock taken here lasts only until `lock` goes out of scope on
    // return.
    while (::flock(lock.get(), LOCK_SH | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

InstanceListener::~InstanceListener() {
    Close();
}

InstanceListener::Outcome InstanceListener::Listen(const std::string& programDir,
                                                   std::function<void(InstanceRequest)> onRequest,
                                                   std::string& error) {
    // Listening again on the same object first lets go of the earlier lock and socket.
    Close();
    directory_ = OpenDirectory(programDir);
    if (!directory_.valid()) {
        error = "cannot open " + programDir + ": " + std::strerror(errno);
        return Outcome::kFailed;
    }
    lock_.reset(
        ::openat(directory_.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock_.valid()) {
        error = "cannot open the lock file " + programDir + "/" + kLockName + ": " +
                std::strerror(errno);
        return Outcome::kFailed;
    }
    // Non-blocking, so a second console learns at once that another runs (EWOULDBLOCK) instead of
    // waiting for it to end.
    if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        lock_.reset();
        if (errno == EWOULDBLOCK) return Outcome::kAnotherRuns;
        error = std::string("cannot lock ") + kLockName + ": " + std::strerror(errno);
        return Outcome::kFailed;
    }
    // Who holds it, for an administrator who looks.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first keeps a shorter process id from leaving digits of an older, longer one. A
    // failed write is ignored, because the lock itself is what counts.
    if (::ftruncate(lock_.get(), 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(lock_.get(), pid.data(), pid.size(), 0);
    }

    // Holding the lock, any socket at the name is a dead console's: take the name over.
    ::unlinkat(directory_.get(), kSocketName, 0);
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_un address = AddressIn(directory_.get());
    // bind fails when the name already exists, which is why the leftover socket was unlinked
    // first. On any failure Close releases the lock, so another console can take over.
    if (!socket_.valid() ||
        ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 16) != 0) {
        error = "cannot listen on " + programDir + "/" + kSocketName + ": " + std::strerror(errno);
        Close();
        return Outcome::kFailed;
    }
    // Any local process may ask the console to open or to close.
    ::fchmodat(directory_.get(), kSocketName, 0666, 0);
    // The callback is stored before the socket is watched, so the first Accept already finds it.
    onRequest_ = std::move(onRequest);
    ui::WatchDescriptor(socket_.get(), [this] { Accept(); });
    return Outcome::kListening;
}

void InstanceListener::Close() {
    // Each descriptor is unwatched before its Client, and its Descriptor, is erased, so no watch
    // outlives its entry.
    for (auto& c : clients_) ui::UnwatchDescriptor(c.socket.get());
    clients_.clear();
    // The socket's name is removed only when this object bound it, and before the lock is let go.
    if (socket_.valid()) {
        ui::UnwatchDescriptor(socket_.get());
        socket_.reset();
        ::unlinkat(directory_.get(), kSocketName, 0);
    }
    lock_.reset();
    directory_.reset();
}

void InstanceListener::Accept() {
    // Drains every pending connection on one wakeup, because the socket is non-blocking. accept4
    // failing (EAGAIN included) ends the loop.
    while (true) {
        base::Descriptor client(
            ::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid()) return;
        // The oldest unfinished client makes room: nobody can keep the console's door shut.
        if (clients_.size() >= kMaxClients) Drop(clients_.front().socket.get());
        // The number is taken before the move, and the watch captures the number rather than the
        // Client, because Clients move when the vector grows or is erased from.
        const int fd = client.get();
        clients_.push_back(Client{std::move(client), {}});
        ui::WatchDescriptor(fd, [this, fd] { Read(fd); });
    }
}

void InstanceListener::Read(int fd) {
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [fd](const Client& c) { return c.socket.get() == fd; });
    // A wakeup for a client already dropped finds nothing and is ignored.
    if (it == clients_.end()) return;
    char buffer[kMaxLine];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A read of 0 means the peer closed without sending a whole line.
    if (n <= 0) return Drop(fd);
    it->received.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = it->received.find('\n');
    if (end == std::string::npos) {
        // A request line holds at most 15 characters before its newline. For example, 16 bytes
        // with no newline are dropped at once.
        if (it->received.size() >= kMaxLine) Drop(fd);
        return;
    }
    const std::string line = it->received.substr(0, end);
    // Bytes after the first newline are ignored, and the line must match exactly: "open\r\n"
    // leaves "open\r", which is dropped.
    if (line != "open" && line != "close") return Drop(fd);
    const InstanceRequest request =
        line == "open" ? InstanceRequest::kOpen : InstanceRequest::kClose;
    ::send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The client is dropped before the callback, so `it` is not used after erasure and nothing of
    // the client is touched while the request is handled.
    Drop(fd);
    if (onRequest_) onRequest_(request);
}

void InstanceListener::Drop(int fd) {
    // Unwatching before the erase makes sure no callback is left for a descriptor that is about to
    // go away.
    ui::UnwatchDescriptor(fd);
    std::erase_if(clients_, [fd](const Client& c) { return c.socket.get() == fd; });
}

}  // namespace shell
