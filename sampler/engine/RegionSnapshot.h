#pragma once
// What the audio thread plays: an immutable copy of the sampler module's multisample (regions,
// round-robin groups, crossfade switches, single-key override, base-key mode), with everything a
// trigger needs resolved on the main thread beforehand (each region's sample description and
// package), and the storage the audio thread and the players write while it is current (region
// play positions, the round-robin tracker, the selection buckets and lists).
//
// The module builds a snapshot on the main thread and publishes it by one atomic pointer swap.
// Players and the module's audio side count their uses; a retired snapshot is deleted on the main
// thread once none is left (Sampler::Engine).
//
// Threads: the immutable part is read by any thread; the scratch and the tracker belong to the
// audio thread of the module's instrument; play positions are atomics any player writes.
#include "sampler/engine/RoundRobinTracker.h"
#include "sampler/multisample/Region.h"
#include "sampler/stream/SamplePreloader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Krv {

class KrvExpansion;
class MultiSample;
class SampleMetaData;

namespace Sampler {

struct SnapshotRegion {
    Region region;
    // The sample's registered description, none when the sample is missing.
    const SampleMetaData* metaData = nullptr;
    // The package the sample is read from.
    const KrvExpansion* content = nullptr;
    // The region's preloaded head for its own direction (a counted handle); a region without one
    // is skipped at trigger.
    SamplePreloader::Head head;
    // Its head for the other direction, while the module's Reverse may turn notes round; a note
    // turned round without it streams from nothing.
    SamplePreloader::Head turnedHead;
    // Index of the region's group in the snapshot's group table.
    uint32_t group = 0;
    // Where the newest player of the region reports its frame (for displays).
    std::atomic<uint32_t> playPosition{0};
};

struct SnapshotGroup {
    std::string name;
    int32_t mode = 0;
    // "None" and the empty name play every region; any other group rotates.
    bool rotates = false;
};

// One region chosen for a note, with its crossfade gain.
struct ChosenRegion {
    uint32_t region = 0;
    float gain = 1.0f;
};

class RegionSnapshot {
public:
    // Main thread: copies the multisample and makes the scratch for it. `serial` names the
    // multisample the regions came from (a new one when another multisample is loaded).
    RegionSnapshot(const MultiSample& multiSample, int32_t singleKeyOverride, bool playAtBaseKey, uint64_t serial);
    RegionSnapshot(const RegionSnapshot&) = delete;
    RegionSnapshot& operator=(const RegionSnapshot&) = delete;

    uint32_t regionCount() const noexcept { return regionCount_; }
    SnapshotRegion& region(uint32_t i) const noexcept { return regions_[i]; }
    uint32_t groupCount() const noexcept { return static_cast<uint32_t>(groups_.size()); }
    const SnapshotGroup& group(uint32_t g) const noexcept { return groups_[g]; }
    // The group index of a name, or groupCount() when there is none.
    uint32_t findGroup(const std::string& name) const noexcept;

    // Audio thread: the regions of that trigger kind for the note and velocity, after round robin,
    // with their crossfade gains, into `out` (room for regionCount()); returns how many.
    // `pingPongForward` is the module's flag.
    uint32_t select(int32_t note, int32_t velocity, int32_t kind, bool& pingPongForward, ChosenRegion* out) const noexcept;

    // Audio thread: the tracker takes over the last regions of the groups of the same names from
    // another snapshot of the same multisample.
    void carryTrackerFrom(const RegionSnapshot& previous) noexcept;
    RoundRobinTracker& tracker() const noexcept { return tracker_; }
    ChosenRegion* chosenScratch() const noexcept { return chosen_.get(); }

    // Main thread: every region's head goes (before the snapshot is retired for good).
    void dropHeads();

    const uint64_t serial;
    const int32_t singleKeyOverride;
    const bool playAtBaseKey;
    const bool crossfadeVelocities;
    const bool crossfadeNotes;
    const bool hasNoteOffRegions;

    // Uses by the module's audio side and by players; deleted (main thread) at 0 once retired.
    std::atomic<int32_t> users{0};

private:
    void applyCrossfades(ChosenRegion* chosen, uint32_t count, int32_t value, bool notes) const noexcept;

    uint32_t regionCount_ = 0;
    std::unique_ptr<SnapshotRegion[]> regions_;
    std::vector<SnapshotGroup> groups_;
    // ---- audio thread ----
    mutable RoundRobinTracker tracker_;
    mutable RoundRobinSortedList sorted_;
    std::unique_ptr<ChosenRegion[]> chosen_;
};

// The gain share of the upper of two partly overlapping ranges at value: the squared quarter sine
// of the position across the overlap (0 at the upper range's low end, 1 at the lower one's high
// end).
float crossfadeShare(int32_t value, int32_t upperLow, int32_t lowerHigh) noexcept;

} // namespace Sampler
} // namespace Krv
