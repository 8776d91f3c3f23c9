#pragma once
// Round robin of the sampler: which region of a rotating group plays next.
//
// `RoundRobinTracker` remembers, per group, the region played last in it. Its storage is made on
// the main thread with the region snapshot it belongs to (one slot per group of the snapshot), so
// the audio thread records and looks up without allocating. `RoundRobinSortedList` gathers, for
// one selection, the matching regions of every group in group-name order, each group as a
// `RoundRobinRegionList` (a view of region indices in region-list order); its storage too belongs
// to the snapshot.
//
// Threads: audio thread only, once made.
#include <cstdint>
#include <memory>

namespace Krv::Sampler {

class RoundRobinTracker {
public:
    static constexpr int32_t kNone = -1;

    RoundRobinTracker() = default;
    explicit RoundRobinTracker(uint32_t groups);

    uint32_t size() const noexcept { return size_; }
    // The region played last in the group, kNone when there is none.
    int32_t last(uint32_t group) const noexcept { return group < size_ ? last_[group] : kNone; }
    void record(uint32_t group, int32_t region) noexcept
    {
        if (group < size_)
            last_[group] = region;
    }
    // Every group back to "none played".
    void clear() noexcept;

private:
    std::unique_ptr<int32_t[]> last_;
    uint32_t size_ = 0;
};

// The regions of one group that match a note, in region-list order.
struct RoundRobinRegionList {
    const int32_t* regions = nullptr;
    uint32_t count = 0;
    // The working direction of a ping-pong step; starts forward.
    bool forward = true;
};

// Per-selection buckets: the matching regions of every group, groups in name order.
class RoundRobinSortedList {
public:
    RoundRobinSortedList() = default;
    RoundRobinSortedList(uint32_t groups, uint32_t regions);

    // Audio thread: empties every bucket; then add the matching regions in list order and call
    // seal once before reading the groups.
    void clear() noexcept;
    void count(uint32_t group) noexcept { ++counts_[group]; }
    void seal() noexcept;
    void add(uint32_t group, int32_t region) noexcept { items_[fill_[group]++] = region; }
    RoundRobinRegionList group(uint32_t g) const noexcept
    {
        return {items_.get() + offsets_[g], counts_[g], true};
    }
    uint32_t groups() const noexcept { return groups_; }

private:
    uint32_t groups_ = 0;
    std::unique_ptr<uint32_t[]> counts_;
    std::unique_ptr<uint32_t[]> offsets_;
    std::unique_ptr<uint32_t[]> fill_;
    std::unique_ptr<int32_t[]> items_;
};

// The index within a rotating group of n > 1 regions to play next: `last` is the index of the
// region played last among them (-1 none); `mode` the group's mode; `pingPongForward` the
// module's one ping-pong flag, which takes the working direction. The random mode draws from the
// process-wide generator. n = 1 always gives 0 without touching anything.
uint32_t chooseRoundRobin(int32_t mode, uint32_t n, int32_t last, bool& pingPongForward) noexcept;

} // namespace Krv::Sampler
