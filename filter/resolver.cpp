/*
 * Resolves host names to IPv4 address words on detached worker threads and keeps the answers in a
 * cache for a limited time. `Start` queues a `Lookup` in `Shared` and spawns a worker only when
 * the idle ones cannot cover the queue, up to `maxThreads`. A worker resolves outside the mutex,
 * marks the lookup ended, and signals both the condition variable and the eventfd. The owner polls
 * `WakeFd`, using `MsToNextDeadline` as the timeout, then calls `Collect`, which moves ended or
 * overdue lookups into the cache through `Finish` and `Keep`; `ResolveNow` instead blocks until
 * its lookup ends or times out. Workers never touch `running_` or `kept_`; they reach the owner
 * only through `Shared`.
 */
#include "filter/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/descriptor.h"

namespace filter {

// Held by `shared_ptr` by both the owner and the worker; `host` and `deadline` are set before
// queuing and only read afterwards.
struct HostResolver::Lookup {
    std::string host;
    Clock::time_point deadline;
    bool ended = false;  // these two under Shared::mutex
    std::vector<std::uint32_t> addresses;
};

// What the resolver shares with its worker threads, which outlive it while a lookup of
// theirs still runs.
struct HostResolver::Shared {
    std::mutex mutex;
    std::condition_variable queued;  // a lookup waits for a thread, or the resolver is gone
    std::condition_variable ended;   // a lookup ended
    std::deque<std::shared_ptr<Lookup>> queue;
    // `threads` counts live workers and `idle` counts those waiting on `queued`; `Start` compares
    // `idle` with the queue length.
    int threads = 0;
    int idle = 0;
    bool closing = false;
    // Each ended lookup adds 1 to the counter, and `Collect`'s read resets it to zero.
    base::Descriptor wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // counts ended lookups

    void Serve();
};

namespace {

// Returns at most 16 distinct IPv4 words in `getaddrinfo`'s order; a failed lookup returns an
// empty vector, which `Keep` caches as a failure.
std::vector<std::uint32_t> Resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<std::uint32_t> out;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
    for (const addrinfo* a = list; a && out.size() < 16; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        std::uint32_t word;  // the address word: first octet in the lowest byte
        std::memcpy(&word, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
    }
    freeaddrinfo(list);
    return out;
}

}  // namespace

// A worker thread: takes the queued lookups until the resolver is gone.
void HostResolver::Shared::Serve() {
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        // The predicate guards against spurious wakeups, and `closing` is tested first, so the
        // worker exits even while lookups are still queued.
        queued.wait(lock, [this] { return closing || !queue.empty(); });
        --idle;
        if (closing) break;
        const std::shared_ptr<Lookup> lookup = std::move(queue.front());
        queue.pop_front();
        // The mutex is released during the blocking lookup; the `shared_ptr` keeps `lookup` valid
        // even if the owner has already given up on it or the resolver is gone.
        lock.unlock();
        std::vector<std::uint32_t> addresses = Resolve(lookup->host);
        lock.lock();
        // For a lookup that `Finish` already abandoned as overdue, these results are written but
        // never read.
        lookup->addresses = std::move(addresses);
        lookup->ended = true;
        ended.notify_all();
        const std::uint64_t one = 1;
        if (wake.valid()) {
            [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
        }
    }
    --threads;
}

HostResolver::HostResolver(ResolverOptions options)
    : options_(options), shared_(std::make_shared<Shared>()) {}

// Does not join the workers: idle ones wake and exit, and running ones exit after their current
// lookup, keeping `Shared` alive through their own copy.
HostResolver::~HostResolver() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
        shared_->queue.clear();
    }
    shared_->queued.notify_all();
}

bool HostResolver::Cached(const std::string& host, std::vector<std::uint32_t>& addresses) {
    auto it = kept_.find(host);
    if (it == kept_.end()) return false;
    // An expired entry is erased as it is found, so a later `Keep` has room for it.
    if (Clock::now() >= it->second.until) {
        kept_.erase(it);
        return false;
    }
    addresses = it->second.addresses;
    return true;
}

void HostResolver::Keep(const std::string& host, std::vector<std::uint32_t> addresses) {
    const Clock::time_point now = Clock::now();
    // When full, expired entries go first; if none have expired, the whole cache is cleared rather
    // than evicting one entry.
    if (kept_.size() >= options_.maxNames) {
        for (auto it = kept_.begin(); it != kept_.end();)
            it = it->second.until <= now ? kept_.erase(it) : std::next(it);
        if (kept_.size() >= options_.maxNames) kept_.clear();
    }
    // A failure is cached too, for `keepFailureSeconds`, so a name that does not resolve is not
    // retried on every request.
    const int seconds = addresses.empty() ? options_.keepFailureSeconds : options_.keepSeconds;
    kept_[host] = Kept{std::move(addresses), now + std::chrono::seconds(seconds)};
}

void HostResolver::Start(const std::string& host) {
    // Only one lookup per name runs at a time; a second `Start` for that name is a no-op.
    if (running_.count(host)) return;
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(lookup);
        // Example: with 1 idle worker and 2 queued lookups, a new thread is started if
        // `maxThreads` allows it.
        if (static_cast<std::size_t>(shared_->idle) < shared_->queue.size() &&
            shared_->threads < options_.maxThreads) {
            try {
                std::thread([shared = shared_] { shared->Serve(); }).detach();
                ++shared_->threads;
            } catch (const std::system_error&) {
                // No new thread: a running one takes the lookup in its turn; with none, the
                // name counts as not resolved.
                if (shared_->threads == 0) {
                    // The lock has been held since the push, so the back of the queue is still
                    // this lookup.
                    shared_->queue.pop_back();
                    Keep(host, {});
                    return;
                }
            }
        }
    }
    shared_->queued.notify_one();
    running_[host] = std::move(lookup);
}

int HostResolver::WakeFd() const {
    return shared_->wake.get();
}

// Returns -1 when nothing is running, and 0 when a deadline has already passed.
int HostResolver::MsToNextDeadline() const {
    if (running_.empty()) return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [host, lookup] : running_) first = std::min(first, lookup->deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

void HostResolver::Finish(Lookup& lookup) {
    std::vector<std::uint32_t> addresses;
    {
        std::lock_guard lock(shared_->mutex);
        if (lookup.ended) {
            addresses = std::move(lookup.addresses);
        } else {
            // Out of time: the name counts as not resolved. One still waiting for a thread is
            // not looked up at all; one running ends in its thread.
            auto& queue = shared_->queue;
            // Only a lookup still in the queue is removed; a running one cannot be stopped and
            // ends in its worker.
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [&](const auto& l) { return l.get() == &lookup; }),
                        queue.end());
        }
    }
    // An overdue lookup reaches `Keep` with no addresses and is cached as a failure.
    Keep(lookup.host, std::move(addresses));
}

std::vector<std::string> HostResolver::Collect() {
    // Emptied before looking: a lookup that ends after the look makes the next poll return.
    std::uint64_t count;
    if (shared_->wake.valid()) {
        // The eventfd is non-blocking, so when the counter is zero this read fails at once instead
        // of waiting.
        [[maybe_unused]] ssize_t n = ::read(shared_->wake.get(), &count, sizeof count);
    }
    std::vector<std::string> ended;
    const Clock::time_point now = Clock::now();
    for (auto it = running_.begin(); it != running_.end();) {
        Lookup& lookup = *it->second;
        bool done;
        {
            std::lock_guard lock(shared_->mutex);
            done = lookup.ended;
        }
        // A lookup that has not ended and is still within its deadline stays in `running_`.
        if (!done && now < lookup.deadline) {
            ++it;
            continue;
        }
        ended.push_back(lookup.host);
        Finish(lookup);
        it = running_.erase(it);
    }
    return ended;
}

std::vector<std::uint32_t> HostResolver::ResolveNow(const std::string& host) {
    std::vector<std::uint32_t> addresses;
    if (Cached(host, addresses)) return addresses;
    Start(host);
    // No entry means `Start` could not start any worker; it has already cached a failure, which
    // the `Cached` call below returns as empty.
    if (auto it = running_.find(host); it != running_.end()) {
        const std::shared_ptr<Lookup> lookup = it->second;
        {
            std::unique_lock lock(shared_->mutex);
            // Blocks the caller for up to `timeoutMs`; if a lookup for the name was already
            // running, the wait is on that lookup and its earlier deadline.
            shared_->ended.wait_until(lock, lookup->deadline, [&] { return lookup->ended; });
        }
        Finish(*lookup);
        running_.erase(host);
    }
    // The result is always read back from the cache, which `Finish` has just filled.
    Cached(host, addresses);
    return addresses;
}

}  // namespace filter
