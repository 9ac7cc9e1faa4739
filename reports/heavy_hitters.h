// The most frequent keys of a stream in bounded memory: the Space-Saving algorithm with a
// fixed number of counters. While the distinct keys fit, every count is exact. Past that, a
// new key takes the counter of the smallest count and starts from it: each count is then at
// most `error` above the key's true count (never below it), and every key whose true count is
// over (total / capacity) is in the table. Each counter also counts the additions that were
// marked (a client's blocked requests), since the key took the counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace reports {

struct HeavyHitter {
    std::string key;
    std::uint64_t count = 0;   // an upper bound of the true count; exact when error is 0
    std::uint64_t error = 0;   // how much of count may belong to keys it replaced
    std::uint64_t marked = 0;  // marked additions since the key took its counter
};

enum class Mark { kNone, kMarked };

class HeavyHitters {
  public:
    explicit HeavyHitters(std::size_t capacity);
    HeavyHitters(const HeavyHitters&) = delete;
    HeavyHitters& operator=(const HeavyHitters&) = delete;

    void Add(std::string_view key, Mark mark = Mark::kNone);
    // The `n` largest counts, largest first (ties by key).
    std::vector<HeavyHitter> Top(std::size_t n) const;
    // True while no key has been replaced: every count is exact.
    bool exact() const { return replaced_ == 0; }
    std::uint64_t replaced() const { return replaced_; }
    std::size_t size() const { return nodes_.size(); }
    std::size_t capacity() const { return capacity_; }

  private:
    void SiftDown(std::size_t at);
    void SiftUp(std::size_t at);
    void Swap(std::size_t a, std::size_t b);

    std::size_t capacity_;
    std::vector<HeavyHitter> nodes_;    // reserved to capacity: the index's views stay valid
    std::vector<std::uint32_t> heap_;   // node numbers, smallest count first
    std::vector<std::uint32_t> place_;  // node number -> its place in heap_
    std::unordered_map<std::string_view, std::uint32_t> index_;  // views into nodes_' keys
    std::uint64_t replaced_ = 0;
};

}  // namespace reports
