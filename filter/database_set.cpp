/*
 * Maps the four filter databases and the DNS hash file read-only as one DatabaseSet, and later
 * tells whether that set still matches the files on disk. Each mapping is entered in a lock-free
 * slot table, so that a SIGBUS inside it is answered by mapping a read-only anonymous page over
 * the faulting page and counting the fault, instead of ending the process. Each file gets an
 * inotify watch before its identity is taken. ExamineSet first asks that watch for queued writes,
 * then compares device, inode, size and modification time with what was recorded at open.
 * OpenDatabaseSet builds a fresh set and hands it over only when every file opened.
 */
#include "filter/database_set.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

namespace filter {
namespace {

// The watched mappings, readable from the signal handler without locks.
constexpr std::size_t kWatchSlots = 64;
// A slot is free while its start is 0; Watch stores the end before the start (release), so a
// handler that reads a nonzero start (acquire) also sees that slot's end.
std::atomic<std::uintptr_t> g_watchStart[kWatchSlots];
std::atomic<std::uintptr_t> g_watchEnd[kWatchSlots];
std::atomic<std::uint64_t> g_faults{0};
struct sigaction g_previousBus {};

// A fault inside a watched mapping gets a zero-filled anonymous page at its page address, and
// returning re-runs the access, which now reads zeros; e.g. with 4096-byte pages a fault at
// 0x7f001234 maps 0x7f001000.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (std::size_t i = 0; i < kWatchSlots; ++i) {
        const std::uintptr_t start = g_watchStart[i].load(std::memory_order_acquire);
        if (start == 0 || at < start || at >= g_watchEnd[i].load(std::memory_order_acquire))
            continue;
        const std::uintptr_t page =
            at & ~(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
        if (::mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)),
                   PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            g_faults.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // Not ours: what would have happened without this handler.
    if (g_previousBus.sa_flags & SA_SIGINFO) {
        // A handler installed before this one gets the signal with the arguments it expects; with
        // none, SIGBUS is re-raised under the default action.
        if (g_previousBus.sa_sigaction) return g_previousBus.sa_sigaction(signal, info, context);
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        return g_previousBus.sa_handler(signal);
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

// Installed once per process; SA_NODEFER leaves SIGBUS unblocked while the handler runs.
void InstallGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previousBus);
    });
}

std::mutex g_watchMutex;  // between the threads that map and unmap

// With all 64 slots taken, the mapping is not entered, and a fault in it goes on to the previous
// handler.
void Watch(const void* data, std::size_t size) {
    InstallGuard();
    std::lock_guard lock(g_watchMutex);
    for (std::size_t i = 0; i < kWatchSlots; ++i) {
        if (g_watchStart[i].load() != 0) continue;
        g_watchEnd[i].store(reinterpret_cast<std::uintptr_t>(data) + size,
                            std::memory_order_release);
        g_watchStart[i].store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return;
    }
}

// Clearing the start alone frees the slot; callers do this before munmap, so the handler never
// claims an address range that is no longer mapped.
void Unwatch(const void* data) {
    std::lock_guard lock(g_watchMutex);
    for (std::size_t i = 0; i < kWatchSlots; ++i)
        if (g_watchStart[i].load() == reinterpret_cast<std::uintptr_t>(data))
            g_watchStart[i].store(0);
}

}  // namespace

std::uint64_t MappingFaults() {
    return g_faults.load(std::memory_order_relaxed);
}

// The source is left empty, so its destructor neither unwatches nor unmaps.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      identity_(other.identity_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_) {
            Unwatch(data_);
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        identity_ = other.identity_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_) {
        Unwatch(data_);
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
}

// The assignment releases any earlier mapping first. O_NONBLOCK keeps the open from waiting on a
// FIFO, which S_ISREG then refuses. An empty file succeeds with an identity and no mapping.
bool MappedFile::Open(const std::string& path, std::string& error, ChangeWatch* watch) {
    *this = MappedFile{};
    base::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Watched before the identity is taken and any byte is read: a write from here on is seen.
    if (watch && watch->active()) watch->Add(fd.get(), path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // Taken from the open descriptor, after the watch was added.
    identity_ = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    if (st.st_size == 0) return true;
    void* p =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) {
        error = path + ": cannot map: " + std::strerror(errno);
        return false;
    }
    data_ = static_cast<const std::uint8_t*>(p);
    size_ = static_cast<std::size_t>(st.st_size);
    // The mapping outlives `fd`, which closes on return.
    Watch(data_, size_);
    return true;
}

// SameFile plus equal size and equal modification time to the nanosecond.
bool FileIdentity::operator==(const FileIdentity& o) const {
    return SameFile(o) && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
}

// By path, through stat, unlike Open's fstat of the open descriptor.
bool IdentifyFile(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

// On success `why_` is emptied; on failure it holds the errno text and the watch stays inactive.
bool ChangeWatch::Start() {
    fd_ = base::Descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    why_ = fd_.valid() ? "" : std::string("inotify: ") + std::strerror(errno);
    return fd_.valid();
}

// Only IN_MODIFY is asked for. A failure stops the whole watch, so Changed answers false from then
// on and `why_` says which path could not be watched.
void ChangeWatch::Add(int fd, const std::string& path) {
    // The open file itself, through its /proc entry; by its path when /proc is not there.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int wd = ::inotify_add_watch(fd_.get(), self.c_str(), IN_MODIFY);
    if (wd < 0 && errno == ENOENT) wd = ::inotify_add_watch(fd_.get(), path.c_str(), IN_MODIFY);
    if (wd < 0) return Stop(path + " cannot be watched: " + std::strerror(errno));
    watched_.emplace_back(wd, path);
}

// Reads until the nonblocking descriptor has nothing left. Each record is the header plus `len`
// name bytes; a queue overflow marks every watched path. Two writes to one file yield that path
// once.
std::vector<std::string> ChangeWatch::TakeWrittenPaths() {
    std::vector<std::string> written;
    if (!fd_.valid()) return written;
    auto add = [&](const std::string& path) {
        if (std::find(written.begin(), written.end(), path) == written.end())
            written.push_back(path);
    };
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            for (const auto& [wd, path] : watched_)
                if (wd == event.wd || (event.mask & IN_Q_OVERFLOW)) add(path);
        }
    }
    return written;
}

void ChangeWatch::Stop(std::string why) {
    fd_ = base::Descriptor{};
    why_ = std::move(why);
}

// FIONREAD gives the bytes queued on the inotify descriptor; any queued event means a watched file
// was written since the last drain.
bool ChangeWatch::Changed() const {
    if (!fd_.valid()) return false;
    int queued = 0;
    // A descriptor that cannot be asked vouches for nothing.
    return ::ioctl(fd_.get(), FIONREAD, &queued) != 0 || queued > 0;
}

// The key form is read off the entry at address 0xFFFFFFFF: the first item whose key equals "TEST"
// in text or in segment form decides, and a missing entry or no match gives `fallback`.
KeyForm DetectKeyForm(const dbread::DatabaseImage& image, KeyForm fallback) {
    dbread::AddressEntry sentinel;
    std::string error;
    if (dbread::FindAddress(image, 0xFFFFFFFF, sentinel, error) != dbread::Lookup::kFound)
        return fallback;
    const auto text = dbread::PathKeyText("TEST");
    const auto segments = dbread::PathKeySegments("TEST");
    for (const auto& item : sentinel.items) {
        if (item.key == text) return KeyForm::kText;
        if (item.key == segments) return KeyForm::kSegments;
    }
    return fallback;
}

namespace {

// A database must also have both its address and name indexes built; otherwise it is refused.
bool OpenOne(const std::string& path, Sense sense, KeyForm fallback, ChangeWatch& watch,
             OpenDatabase& db, std::string& error) {
    if (path.empty()) {
        error = "no path is published for a database";
        return false;
    }
    db.path = path;
    db.sense = sense;
    if (!db.file.Open(path, error, &watch)) return false;
    std::string why;
    if (!dbread::OpenImage(db.file.bytes(), db.image, why)) {
        error = path + ": " + why;
        return false;
    }
    if (!db.image.addressIndexBuilt || !db.image.nameIndexBuilt) {
        error = path + ": its indexes are not built";
        return false;
    }
    db.keyForm = DetectKeyForm(db.image, fallback);
    return true;
}

}  // namespace

// Files open in the order restricted, approved, noneNot, noneYes, DNS; the first failure returns
// its message and leaves `set` untouched. Restricting databases fall back to segment keys and
// approving ones to text keys.
bool OpenDatabaseSet(const PublishedPolicy& policy, DatabaseSet& set, std::string& error,
                     Watching watching) {
    DatabaseSet fresh;
    // Without kNotify the watch is stopped, so ExamineSet relies on file identities alone.
    if (watching == Watching::kNotify)
        fresh.watch.Start();
    else
        fresh.watch.Stop("inotify is not used");
    if (!OpenOne(policy.restrictedFile, Sense::kRestricting, KeyForm::kSegments, fresh.watch,
                 fresh.restricted, error) ||
        !OpenOne(policy.approvedFile, Sense::kApproving, KeyForm::kText, fresh.watch,
                 fresh.approved, error) ||
        !OpenOne(policy.noneNotFile, Sense::kRestricting, KeyForm::kSegments, fresh.watch,
                 fresh.noneNot, error) ||
        !OpenOne(policy.noneYesFile, Sense::kApproving, KeyForm::kText, fresh.watch, fresh.noneYes,
                 error))
        return false;
    if (policy.dnsFile.empty()) {
        error = "no path is published for the DNS resolving database";
        return false;
    }
    fresh.dnsPath = policy.dnsFile;
    if (!fresh.dnsFile.Open(fresh.dnsPath, error, &fresh.watch)) return false;
    std::string why;
    if (!dbread::OpenDnsHashBytes(fresh.dnsFile.bytes(), fresh.dns, why)) {
        error = fresh.dnsPath + ": " + why;
        return false;
    }
    fresh.opened = std::time(nullptr);
    // The only place the caller's set is replaced.
    set = std::move(fresh);
    return true;
}

// Same order as the `published` paths in ExamineSet, which pairs them by position.
std::vector<std::pair<std::string, FileIdentity>> SetFiles(const DatabaseSet& set) {
    return {{set.restricted.path, set.restricted.file.identity()},
            {set.approved.path, set.approved.file.identity()},
            {set.noneNot.path, set.noneNot.file.identity()},
            {set.noneYes.path, set.noneYes.file.identity()},
            {set.dnsPath, set.dnsFile.identity()}};
}

// Any write seen by the watch, or a file at its opened path that is the same file with another
// size or time, gives kChangedInPlace at once. A policy naming another path, or a different file
// now at the path, gives kReplaced, but the loop goes on, since a later file changed in place
// still wins.
SetState ExamineSet(const DatabaseSet& set, const PublishedPolicy& policy) {
    if (set.watch.Changed()) return SetState::kChangedInPlace;
    const std::string published[] = {policy.restrictedFile, policy.approvedFile, policy.noneNotFile,
                                     policy.noneYesFile, policy.dnsFile};
    SetState state = SetState::kCurrent;
    std::size_t i = 0;
    for (const auto& [path, opened] : SetFiles(set)) {
        FileIdentity now;
        // The set's own file, by the path it was opened from (whatever the policy names now).
        if (IdentifyFile(path, now) && now.SameFile(opened) && !(now == opened))
            return SetState::kChangedInPlace;
        if (published[i++] != path || !(now == opened)) state = SetState::kReplaced;
    }
    return state;
}

}  // namespace filter
