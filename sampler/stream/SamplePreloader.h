#pragma once
// The heads of all regions: for every region of every attached sampler module, the first 8192
// frames it plays, read once on the main thread and shared by all regions that start at the same
// frame of the same sample, so that a note sounds at once while the worker streams the rest.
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
#include <utility>

namespace Krv {

class KrvExpansion;
class KrvProject;
class SampleFile;
class SampleMetaData;

class SamplePreloader {
public:
    static constexpr uint32_t kHeadFrames = 8192;

    // The head of one sample from one start frame: min(8192, sample length) frames, interleaved,
    // converted to floats as the sample file reads them (frames past the data are 0).
    class PreloadedData : public Poco::RefCountedObject {
    public:
        // Reads the head of the open file from startFrame on, then reads the rest of the file once
        // so that the whole sample passes through the system's file cache.
        PreloadedData(SampleFile& file, int32_t startFrame);
        PreloadedData(const PreloadedData&) = delete;
        PreloadedData& operator=(const PreloadedData&) = delete;

        const SampleMetaData* getMetaData() const { return metaData_; }
        int32_t getStartFrame() const { return startFrame_; }
        uint32_t getFrames() const { return frames_; }
        uint32_t getChannels() const { return channels_; }
        const float* getData() const { return data_.get(); }

    protected:
        ~PreloadedData() override;

    private:
        const SampleMetaData* metaData_;
        int32_t startFrame_;
        uint32_t frames_;
        uint32_t channels_;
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

    // Counts the region as a user of its head, reading the head when it is the first, and gives
    // the head (null when the sample is missing or its data cannot be read). A region with
    // `sampleStart` and `sampleEnd` 0 first gets the sample's length as its end (and `modified`).
    Head preloadRegion(KrvProject& project, Region& region);
    // Drops the region's use of its head; the last use removes it from the map. Loads nothing:
    // a sample that was never read has no head.
    void releaseRegion(KrvProject& project, const Region& region);
    // The head the region uses, without counting a use (for a module's snapshot of its regions).
    Head findHead(KrvProject& project, const Region& region) const;

    // The head keyed by (sample, start frame), or null.
    Head find(const SampleMetaData* metaData, int32_t startFrame) const;
    // The regions that use the head keyed by (sample, start frame); 0 without one.
    int useCount(const SampleMetaData* metaData, int32_t startFrame) const;
    std::size_t size() const;

    // The start frame of a region's head for its sample: the first frame a player of the region
    // reads (the region's bounds for that sample: its slices of a sliced sample, kept inside the
    // sample), or for a reversed region the frame 8192 before the end it reads from (0 when the
    // end is below that).
    static int32_t headStart(const Region& region, const SampleMetaData& metaData);

private:
    using Key = std::pair<const SampleMetaData*, int32_t>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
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
    std::unordered_map<Key, Entry, KeyHash> heads_;
};

} // namespace Krv
