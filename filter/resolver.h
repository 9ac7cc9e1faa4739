// Names the databases do not know, resolved with the system resolver without holding up
// the caller: lookups run in worker threads of the resolver's own (getaddrinfo), and one
// that has not ended within the time limit is given up (the decision then rests on names
// alone). The caller learns that a lookup ended from a descriptor it can poll beside its
// other input, or waits for one name; nothing waits in fixed steps. Answers, and failures,
// are kept for a while. Only IPv4 addresses count.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace filter {

struct ResolverOptions {
    int timeoutMs = 2000;
    int keepSeconds = 300;        // an answer
    int keepFailureSeconds = 60;  // a name that did not resolve
    std::size_t maxNames = 10000;
    int maxThreads = 20;  // lookups beyond that many wait for a free thread
};

class HostResolver {
  public:
    explicit HostResolver(ResolverOptions options = {});
    // Does not wait for lookups still running: their threads end on their own.
    ~HostResolver();
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // A kept answer (possibly "no addresses"); false when the name is not known.
    bool Cached(const std::string& host, std::vector<std::uint32_t>& addresses);
    // Starts a lookup unless one for the name runs already.
    void Start(const std::string& host);
    bool Pending() const { return !running_.empty(); }
    // Readable when a lookup may have ended (then call Collect); -1 when the system gave
    // no descriptor, and the caller must look by itself.
    int WakeFd() const;
    // Milliseconds until the first running lookup runs out of time (-1 with none).
    int MsToNextDeadline() const;
    // The lookups that ended or ran out of time since the last call; their answers are kept.
    std::vector<std::string> Collect();
    // Resolves one name and waits for it (at most the time limit); other lookups are left
    // for Collect.
    std::vector<std::uint32_t> ResolveNow(const std::string& host);

  private:
    using Clock = std::chrono::steady_clock;
    struct Lookup;
    struct Shared;
    struct Kept {
        std::vector<std::uint32_t> addresses;
        Clock::time_point until;
    };
    void Keep(const std::string& host, std::vector<std::uint32_t> addresses);
    // Keeps the answer of a lookup that ended, or a failure for one out of time.
    void Finish(Lookup& lookup);

    ResolverOptions options_;
    std::map<std::string, Kept> kept_;
    std::map<std::string, std::shared_ptr<Lookup>> running_;
    std::shared_ptr<Shared> shared_;  // with the worker threads
};

}  // namespace filter
