/*
 * Builds the region copy that notes are played from and picks the regions for one note. The
 * constructor sorts the group names into a table and ties each region to its index there. select
 * filters regions by kind, note and velocity, buckets them by group, takes one region from a
 * rotating group and all from the others, then applies the crossfades. It rewrites the tracker and
 * buckets although it is const, so two selections on one snapshot must not overlap.
 */
#include "sampler/engine/RegionSnapshot.h"

#include "sampler/multisample/MultiSample.h"

#include <algorithm>

namespace Krv::Sampler {

RegionSnapshot::RegionSnapshot(const MultiSample& multiSample, int32_t override, bool baseKey, uint64_t serialNumber)
    : serial(serialNumber),
      singleKeyOverride(override),
      playAtBaseKey(baseKey),
      crossfadeVelocities(multiSample.crossfadeVelocities),
      crossfadeNotes(multiSample.crossfadeNotes),
      hasNoteOffRegions(multiSample.hasNoteOffRegions),
      regionCount_(static_cast<uint32_t>(multiSample.regions.size())),
      regions_(std::make_unique<SnapshotRegion[]>(multiSample.regions.size()))
{
    // Groups in byte-wise name order: the order regions of different groups are chosen in.
    std::vector<std::string> names;
    for (const Region& r : multiSample.regions)
        names.push_back(r.roundRobinGroup);
    // Sorting serves both std::unique, which drops only neighbouring duplicates, and findGroup,
    // which bisects the finished table.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (std::string& name : names) {
        SnapshotGroup g;
        g.rotates = !name.empty() && name != Region::kNoRoundRobin;
        g.mode = multiSample.roundRobins.getMode(name);
        g.name = std::move(name);
        groups_.push_back(std::move(g));
    }
    for (uint32_t i = 0; i < regionCount_; ++i) {
        regions_[i].region = multiSample.regions[i];
        // The table must be complete here; it was built from these same names, so the lookup finds
        // a group.
        regions_[i].group = findGroup(multiSample.regions[i].roundRobinGroup);
        regions_[i].playPosition.store(multiSample.regions[i].playPosition, std::memory_order_relaxed);
    }
    tracker_ = RoundRobinTracker(groupCount());
    sorted_ = RoundRobinSortedList(groupCount(), regionCount_);
    chosen_ = std::make_unique<ChosenRegion[]>(std::max<uint32_t>(regionCount_, 1));
}

uint32_t RegionSnapshot::findGroup(const std::string& name) const noexcept
{
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), name,
                                     [](const SnapshotGroup& g, const std::string& n) { return g.name < n; });
    // lower_bound stops at the first name not less than the wanted one, which may be a different
    // name.
    if (it == groups_.end() || it->name != name)
        return groupCount();
    return static_cast<uint32_t>(it - groups_.begin());
}

void RegionSnapshot::dropHeads()
{
    for (uint32_t i = 0; i < regionCount_; ++i) {
        regions_[i].head = nullptr;
        regions_[i].turnedHead = nullptr;
    }
}

void RegionSnapshot::carryTrackerFrom(const RegionSnapshot& previous) noexcept
{
    tracker_.clear();
    for (uint32_t g = 0; g < groupCount(); ++g) {
        // A linear search: groups are few, and nothing here may allocate.
        for (uint32_t p = 0; p < previous.groupCount(); ++p) {
            if (previous.groups_[p].name != groups_[g].name)
                continue;
            const int32_t last = previous.tracker_.last(p);
            // Indices are carried unchanged, so one is kept only if it still exists and its region
            // is still in this group; otherwise the group starts with no last region.
            if (last >= 0 && static_cast<uint32_t>(last) < regionCount_ && regions_[last].group == g)
                tracker_.record(g, last);
            break;
        }
    }
}

float crossfadeShare(int32_t value, int32_t upperLow, int32_t lowerHigh) noexcept
{
    const float span = static_cast<float>(lowerHigh - upperLow);
    float x = span > 0.0f ? static_cast<float>(value - upperLow) / span : 1.0f;
    x = std::clamp(x, 0.0f, 1.0f);
    // A cubic close to the quarter sine: x = 0.5 gives 0.6875, squared about 0.473.
    const float s = (3.0f - x * x) * x * 0.5f;
    return s * s;
}

void RegionSnapshot::applyCrossfades(ChosenRegion* chosen, uint32_t count, int32_t value, bool notes) const noexcept
{
    auto low = [&](uint32_t i) {
        const Region& r = regions_[chosen[i].region].region;
        return notes ? r.lowNote.value : r.lowVelocity.value;
    };
    auto high = [&](uint32_t i) {
        const Region& r = regions_[chosen[i].region].region;
        return notes ? r.highNote.value : r.highVelocity.value;
    };
    // Each pair multiplies into the gains already there, so a region overlapping several others
    // ends with the product of its shares.
    for (uint32_t a = 0; a < count; ++a) {
        for (uint32_t b = a + 1; b < count; ++b) {
            uint32_t upper;
            uint32_t lower;
            // Only a strict partial overlap fades. Ranges 1-80 and 60-127 at value 70 give the
            // upper about 0.473 and the lower 0.527; nested ranges, or ranges sharing just one
            // value, keep their gains.
            if (low(a) < low(b) && low(b) < high(a) && high(a) < high(b)) {
                upper = b;
                lower = a;
            } else if (low(b) < low(a) && low(a) < high(b) && high(b) < high(a)) {
                upper = a;
                lower = b;
            } else {
                continue;
            }
            const float s = crossfadeShare(value, low(upper), high(lower));
            chosen[upper].gain *= s;
            chosen[lower].gain *= 1.0f - s;
        }
    }
}

uint32_t RegionSnapshot::select(int32_t note, int32_t velocity, int32_t kind, bool& pingPongForward,
                                ChosenRegion* out) const noexcept
{
    // A counting sort in two passes: the first sizes the buckets, seal places them, the second
    // fills them. Both passes must match the same regions, or one bucket would run into the next.
    sorted_.clear();
    auto matches = [&](const Region& r) {
        return r.triggerKind == kind && r.lowNote.value <= note && note <= r.highNote.value &&
               r.lowVelocity.value <= velocity && velocity <= r.highVelocity.value;
    };
    for (uint32_t i = 0; i < regionCount_; ++i)
        if (matches(regions_[i].region))
            sorted_.count(regions_[i].group);
    sorted_.seal();
    for (uint32_t i = 0; i < regionCount_; ++i)
        if (matches(regions_[i].region))
            sorted_.add(regions_[i].group, static_cast<int32_t>(i));

    uint32_t count = 0;
    for (uint32_t g = 0; g < groupCount(); ++g) {
        const RoundRobinRegionList list = sorted_.group(g);
        if (list.count == 0)
            continue;
        if (!groups_[g].rotates) {
            for (uint32_t k = 0; k < list.count; ++k)
                out[count++] = {static_cast<uint32_t>(list.regions[k]), 1.0f};
            continue;
        }
        // The last region's place among the group's matching regions (none when it does not match).
        int32_t lastIndex = -1;
        const int32_t last = tracker_.last(g);
        for (uint32_t k = 0; k < list.count; ++k)
            if (list.regions[k] == last)
                lastIndex = static_cast<int32_t>(k);
        // lastIndex is a place in the list, not a region index: if regions 4, 7 and 9 match and 7
        // played last, it is 1, and Next returns 2, region 9.
        const uint32_t k = chooseRoundRobin(groups_[g].mode, list.count, lastIndex, pingPongForward);
        tracker_.record(g, list.regions[k]);
        out[count++] = {static_cast<uint32_t>(list.regions[k]), 1.0f};
    }
    // Fading comes after round robin, so a region that was not chosen takes no gain from the
    // others. With both switches on, the two shares multiply.
    if (crossfadeVelocities)
        applyCrossfades(out, count, velocity, false);
    if (crossfadeNotes)
        applyCrossfades(out, count, note, true);
    return count;
}

} // namespace Krv::Sampler
