/*
 * Counts keys in at most `capacity` counters kept as a min-heap by count. nodes_ owns the counters
 * and heap_ orders their numbers by count. place_ maps a node number back to its heap position,
 * and index_ maps a key to its node. Swap keeps heap_ and place_ in step. Each count change is
 * followed by a sift, so heap_[0] is the smallest counter, the one a new key takes over when the
 * table is full.
 */
#include "reports/heavy_hitters.h"

#include <algorithm>

namespace reports {

// A capacity of 0 becomes 1, so a full table always has a heap_[0] to replace.
HeavyHitters::HeavyHitters(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    nodes_.reserve(capacity_);
    heap_.reserve(capacity_);
    place_.reserve(capacity_);
    index_.reserve(capacity_ * 2);
}

void HeavyHitters::Swap(std::size_t a, std::size_t b) {
    std::swap(heap_[a], heap_[b]);
    place_[heap_[a]] = static_cast<std::uint32_t>(a);
    place_[heap_[b]] = static_cast<std::uint32_t>(b);
}

void HeavyHitters::SiftDown(std::size_t at) {
    const std::size_t n = heap_.size();
    for (;;) {
        const std::size_t left = 2 * at + 1, right = left + 1;
        std::size_t least = at;
        if (left < n && nodes_[heap_[left]].count < nodes_[heap_[least]].count) least = left;
        if (right < n && nodes_[heap_[right]].count < nodes_[heap_[least]].count) least = right;
        if (least == at) return;
        Swap(at, least);
        at = least;
    }
}

void HeavyHitters::SiftUp(std::size_t at) {
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (nodes_[heap_[parent]].count <= nodes_[heap_[at]].count) return;
        Swap(at, parent);
        at = parent;
    }
}

void HeavyHitters::Add(std::string_view key, Mark mark) {
    const std::uint64_t marked = mark == Mark::kMarked ? 1 : 0;
    if (auto it = index_.find(key); it != index_.end()) {
        HeavyHitter& node = nodes_[it->second];
        ++node.count;
        node.marked += marked;
        // The count only grew, so in a min-heap the node can only move down.
        SiftDown(place_[it->second]);
        return;
    }
    if (nodes_.size() < capacity_) {
        const auto number = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back({std::string(key), 1, 0, marked});
        heap_.push_back(number);
        place_.push_back(static_cast<std::uint32_t>(heap_.size() - 1));
        index_.emplace(nodes_.back().key, number);
        // A new count of 1 moves up only past parents whose counts are larger.
        SiftUp(heap_.size() - 1);
        return;
    }
    // Full: the key takes the smallest counter over.
    const std::uint32_t number = heap_[0];
    HeavyHitter& node = nodes_[number];
    // The index entry views the old key's bytes, so it is removed before the key is overwritten
    // and added again afterwards.
    index_.erase(node.key);
    node.key.assign(key);
    // Example: the smallest counter holds 5 for "a". "b" takes it with count 6 and error 5, so b's
    // true count lies between 1 and 6. marked restarts with this addition.
    node.error = node.count;
    ++node.count;
    node.marked = marked;
    index_.emplace(node.key, number);
    ++replaced_;
    SiftDown(0);
}

std::vector<HeavyHitter> HeavyHitters::Top(std::size_t n) const {
    std::vector<const HeavyHitter*> all;
    all.reserve(nodes_.size());
    for (const HeavyHitter& node : nodes_) all.push_back(&node);
    const std::size_t k = std::min(n, all.size());
    auto larger = [](const HeavyHitter* a, const HeavyHitter* b) {
        return a->count != b->count ? a->count > b->count : a->key < b->key;
    };
    // Only the first k pointers are put in order; equal counts come out in key order.
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end(), larger);
    std::vector<HeavyHitter> top;
    top.reserve(k);
    for (std::size_t i = 0; i < k; ++i) top.push_back(*all[i]);
    return top;
}

}  // namespace reports
