#pragma once
// The heads of all regions: for every region of every attached sampler module, the first 8192
// frames a player of it plays, read once on the main thread, so that a note sounds at once while
// the worker streams the rest.
//
// A head holds what the region's source delivers, not raw file frames: run through its loop and
// loop crossfade, or backwards for a reversed region. It is keyed by what decides those frames:
// the sample, the frame the read starts from (the region's start, or its end when reversed), the
// direction and, forwards, the loop with its crossfade. Regions with the same key share one head;
// a player takes from it as many frames as its region has and streams on from the source position
// the head ends at. A sampler module whose Reverse may turn its regions round also holds every
// region's head for the other direction (Sampler::Engine).
//
// Heads are counted objects. The map holds one handle per head and counts the regions that use
// it; a region's release drops the count and the last one removes the map's handle. Whoever holds
// a handle (a module's published snapshot of its regions) keeps the head alive after that, so the
// audio thread copies from it without ever searching the map.
//
// Threads: everything here runs on the main thread (preload, release, lookups for snapshots).
// Handles may be copied and dropped on any thread; the last drop frees the head, so a snapshot
// that holds handles is retired on the main thread.
#include "sampler/multisample/Region.h"

#include <Poco/AutoPtr.h>
#include <Poco/RefCountedObject.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace Krv {

class KrvExpansion;
class KrvProject;
class SampleDataSource;
class SampleMetaData;

class SamplePreloader {
public:
    static constexpr uint32_t kHeadFrames = 8192;

    // What decides the frames of a head. Loop members are 0 for a read without a loop (and for a
    // reversed read, which plays no loop).
    struct HeadKey {
        const SampleMetaData* metaData = nullptr;
        int32_t origin = 0; // the region's start frame, or its end frame when reversed
        bool reverse = false;
        uint32_t loopStart = 0;
        uint32_t loopEnd = 0;
        uint32_t crossfadeLength = 0;
        int32_t crossfadeMode = 0;

        bool looped() const noexcept { return loopStart != loopEnd; }
        bool operator==(const HeadKey&) const = default;
    };

    // The head of one key: up to 8192 frames as the source delivers them from the origin on (in
    // the direction of play, interleaved), and the source position after them.
    class PreloadedData : public Poco::RefCountedObject {
    public:
        // Reads the head through the source, which must hold the key's sample with its data open
        // (its range, direction and loop are set here).
        PreloadedData(SampleDataSource& source, const HeadKey& key);
        PreloadedData(const PreloadedData&) = delete;
        PreloadedData& operator=(const PreloadedData&) = delete;

        const HeadKey& getKey() const { return key_; }
        const SampleMetaData* getMetaData() const { return key_.metaData; }
        int32_t getStartFrame() const { return key_.origin; }
        uint32_t getFrames() const { return frames_; }
        uint32_t getChannels() const { return channels_; }
        const float* getData() const { return data_.get(); }
        // The source position after the head's frames: where a player that used them all streams on.
        int64_t getEndPosition() const { return endPosition_; }

        // The frames a head of the key holds: 8192 for a loop; else what lies between the origin
        // and the sample's end (forwards) or its first frame (backwards), at most 8192.
        static uint32_t framesFor(const HeadKey& key, uint32_t sampleLength);

    protected:
        ~PreloadedData() override;

    private:
        HeadKey key_;
        uint32_t frames_ = 0;
        uint32_t channels_ = 1;
        int64_t endPosition_ = 0;
        std::unique_ptr<float[]> data_;
    };

    // A counted reference to a head; null when the region has none.
    using Head = Poco::AutoPtr<PreloadedData>;

    SamplePreloader();
    ~SamplePreloader();
    SamplePreloader(const SamplePreloader&) = delete;
    SamplePreloader& operator=(const SamplePreloader&) = delete;

    // The process-wide preloader, made on first use.
    static SamplePreloader& instance();

    // Sets a source of the region's sample up as a player of the region plays it: its bounds
    // (an end at the start meaning up to the sample's end), the direction and the region's loop.
    // Touches no file and allocates nothing.
    static void setUpSource(SampleDataSource& source, const SampleMetaData& metaData, const Region& region,
                            bool reverse) noexcept;
    // The key of the head a set-up source starts with.
    static HeadKey keyOf(const SampleDataSource& source) noexcept;
    // The key of a region's head in one direction.
    static HeadKey keyOf(const Region& region, const SampleMetaData& metaData, bool reverse);

    // Counts the region as a user of its head in that direction (its own direction when not
    // given), reading the head when it is the first, and gives the head (null when the sample is
    // missing or its data cannot be read). A region with `sampleStart` and `sampleEnd` 0 first
    // gets the sample's length as its end (and `modified`).
    Head preloadRegion(KrvProject& project, Region& region);
    Head preloadRegion(KrvProject& project, Region& region, bool reverse);
    // Drops the region's use of its head in that direction; the last use removes it from the map.
    // Loads nothing: a sample that was never read has no head.
    void releaseRegion(KrvProject& project, const Region& region);
    void releaseRegion(KrvProject& project, const Region& region, bool reverse);
    // The head the region uses in that direction, without counting a use (for a module's snapshot
    // of its regions).
    Head findHead(KrvProject& project, const Region& region) const;
    Head findHead(KrvProject& project, const Region& region, bool reverse) const;

    Head find(const HeadKey& key) const;
    // The head of a read without a loop from origin on, or null.
    Head find(const SampleMetaData* metaData, int32_t origin, bool reverse = false) const;
    // The regions that use the head; 0 without one.
    int useCount(const HeadKey& key) const;
    int useCount(const SampleMetaData* metaData, int32_t origin, bool reverse = false) const;
    std::size_t size() const;
    // The memory the heads hold, in bytes.
    std::size_t bytes() const;

    // The frame a player of the region starts its read from: the first frame it plays (its
    // bounds for that sample: its slices of a sliced sample, kept inside the sample), or when
    // reversed the end it reads backwards from.
    static int32_t headStart(const Region& region, const SampleMetaData& metaData);
    static int32_t headStart(const Region& region, const SampleMetaData& metaData, bool reverse);

private:
    struct KeyHash {
        std::size_t operator()(const HeadKey& key) const noexcept;
    };
    struct Entry {
        Head head;
        int uses = 0;
    };
    struct Resolved {
        KrvExpansion* content = nullptr;
        std::string descriptionPath;
    };

    // The content and description path of a region's sample; none for an empty path, a path no
    // content holds, or a path that would leave the package.
    static std::optional<Resolved> resolve(KrvProject& project, const Region& region);
    // The registered description of a resolved sample, loading nothing; null when none.
    static const SampleMetaData* registered(const Resolved& resolved);

    mutable std::mutex mutex_;
    std::unordered_map<HeadKey, Entry, KeyHash> heads_;
    // Heads per sample: the first head of a sample reads its whole file once, so that later
    // refills of every region of it come from the system's file cache.
    std::unordered_map<const SampleMetaData*, int> samples_;
};

} // namespace Krv
