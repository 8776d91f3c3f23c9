/*
 * Turns a region into a key and keeps one block of decoded frames per key. A region's path is
 * resolved to a package and description, a source is set up from its bounds, loop and direction,
 * and the key is read back off that source. Preloading, releasing and looking up go through the
 * same setup, so they agree on the key only while the region is unchanged. One mutex guards two
 * maps that change together: heads by key with their uses, and the number of heads per sample.
 */
#include "sampler/stream/SamplePreloader.h"

#include "engine/project/KrvProject.h"
#include "framework/core/Executionner.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/sample/SampleMetaData.h"
#include "sampler/sample/SampleMetaDataRegistry.h"

#include <algorithm>
#include <functional>

namespace Krv {

// The loop test comes first because a looped read goes round and fills the whole head however
// short the sample is. Otherwise, with 10000 frames, origin 4000 gives 6000 forwards and 4000
// reversed, while origin 1000 gives 8192 forwards.
uint32_t SamplePreloader::PreloadedData::framesFor(const HeadKey& key, uint32_t sampleLength)
{
    if (key.looped())
        return kHeadFrames;
    if (key.reverse)
        return static_cast<uint32_t>(std::clamp<int64_t>(key.origin, 0, kHeadFrames));
    // Signed 64-bit, so that an origin past the end goes negative and clamps to 0 (length 10000,
    // origin 12000: -2000) instead of wrapping to a huge count.
    const int64_t left = static_cast<int64_t>(sampleLength) - std::max<int64_t>(key.origin, 0);
    return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, kHeadFrames));
}

SamplePreloader::PreloadedData::PreloadedData(SampleDataSource& source, const HeadKey& key) : key_(key)
{
    const SampleMetaData* d = key.metaData;
    if (d) {
        channels_ = static_cast<uint32_t>(std::max(d->channels, 1));
        frames_ = framesFor(key, d->length);
    }
    // Every float is written by the read below (frames past the data as 0).
    data_.reset(new float[static_cast<std::size_t>(frames_) * channels_]);
    // Set before the early return, so that an empty head still reports a position: its own origin.
    endPosition_ = key.origin;
    if (!d || frames_ == 0)
        return;
    // The widest range of that origin: a region with a nearer bound plays a prefix of the same
    // frames, so regions that differ only there share the head.
    const auto origin = static_cast<uint32_t>(std::max(key.origin, 0));
    if (key.reverse)
        source.setRange(0, origin);
    else
        source.setRange(origin, d->length);
    source.setReverse(key.reverse);
    // The loop comes from the key, not from a region: a head may depend on nothing the key leaves
    // out, or regions sharing it would hear each other's settings.
    source.setLoop(key.loopStart, key.loopEnd, key.crossfadeLength, key.crossfadeMode);
    source.setPosition(origin);
    source.read(data_.get(), frames_);
    // Asked of the source rather than computed as origin plus frames, which would be wrong after a
    // loop has wrapped or in a reversed read.
    endPosition_ = source.getPosition();
}

SamplePreloader::PreloadedData::~PreloadedData() = default;

std::size_t SamplePreloader::KeyHash::operator()(const HeadKey& key) const noexcept
{
    std::size_t h = std::hash<const void*>()(key.metaData);
    // Every member that the key's equality compares goes in. Leaving one out would still find the
    // right head, but keys differing only there would collide.
    for (const uint64_t v : {static_cast<uint64_t>(static_cast<uint32_t>(key.origin)), static_cast<uint64_t>(key.reverse),
                             static_cast<uint64_t>(key.loopStart), static_cast<uint64_t>(key.loopEnd),
                             static_cast<uint64_t>(key.crossfadeLength),
                             static_cast<uint64_t>(static_cast<uint32_t>(key.crossfadeMode))})
        h = h * 1000003u ^ std::hash<uint64_t>()(v);
    return h;
}

SamplePreloader::SamplePreloader() = default;

SamplePreloader::~SamplePreloader() = default;

SamplePreloader& SamplePreloader::instance()
{
    return *Executionner<SamplePreloader>::instance(false);
}

void SamplePreloader::setUpSource(SampleDataSource& source, const SampleMetaData& metaData, const Region& region,
                                  bool reverse) noexcept
{
    // An end at the start means up to the sample's end.
    uint32_t start = 0;
    uint32_t end = 0;
    // Equal bounds are widened below: 1000 and 1000 in a sample of 50000 frames give the range
    // 1000 to 50000.
    region.getSampleBounds(metaData, start, end);
    source.setRange(start, end == start ? metaData.length : end);
    source.setReverse(reverse);
    source.setupLoop(region.loopIndex);
}

SamplePreloader::HeadKey SamplePreloader::keyOf(const SampleDataSource& source) noexcept
{
    // Members that do not affect the frames stay at their defaults, so sources that deliver the
    // same head get equal keys. A loop with a fade length of 64 in mode 5 has the same key as that
    // loop with no fade.
    HeadKey key;
    key.metaData = source.getMetaData();
    key.reverse = source.isReverse();
    key.origin = static_cast<int32_t>(key.reverse ? source.getRangeEnd() : source.getRangeStart());
    // A reversed read plays no loop; a fade of another mode fades nothing.
    if (!key.reverse && source.getLoopStart() != source.getLoopEnd()) {
        key.loopStart = source.getLoopStart();
        key.loopEnd = source.getLoopEnd();
        const int32_t mode = source.getCrossfadeMode();
        if (source.getCrossfadeLength() != 0 && (mode == 0 || mode == 1)) {
            key.crossfadeLength = source.getCrossfadeLength();
            key.crossfadeMode = mode;
        }
    }
    return key;
}

SamplePreloader::HeadKey SamplePreloader::keyOf(const Region& region, const SampleMetaData& metaData, bool reverse)
{
    // A temporary source whose data is never opened: going through setUpSource gives the key a
    // player's source would have, without repeating the bounds rules here.
    RawDataSource source;
    source.assign(nullptr, &metaData);
    setUpSource(source, metaData, region, reverse);
    return keyOf(source);
}

int32_t SamplePreloader::headStart(const Region& region, const SampleMetaData& metaData)
{
    return headStart(region, metaData, region.reverse);
}

int32_t SamplePreloader::headStart(const Region& region, const SampleMetaData& metaData, bool reverse)
{
    return keyOf(region, metaData, reverse).origin;
}

std::optional<SamplePreloader::Resolved> SamplePreloader::resolve(KrvProject& project, const Region& region)
{
    if (region.samplePath.empty())
        return std::nullopt;
    // A copy, so the region keeps its path as written; the normalizing below works on the copy as
    // the content lookup leaves it.
    std::string path = region.samplePath;
    KrvExpansion* content = project.getContentForPath(path);
    if (!content)
        return std::nullopt;
    // Sample paths come from content and presets: the package's path rule applies, so drive and
    // absolute paths are refused like "..", rather than read from outside the package.
    const auto normal = ContentPath::normalize(path);
    if (!normal || normal->empty())
        return std::nullopt;
    return Resolved{content, KrvExpansion::kSamplesFolder + "/" + *normal};
}

const SampleMetaData* SamplePreloader::registered(const Resolved& resolved)
{
    return SampleMetaDataRegistry::instance().find(
        SampleMetaDataRegistry::keyFor(resolved.content, resolved.descriptionPath));
}

SamplePreloader::Head SamplePreloader::preloadRegion(KrvProject& project, Region& region)
{
    return preloadRegion(project, region, region.reverse);
}

SamplePreloader::Head SamplePreloader::preloadRegion(KrvProject& project, Region& region, bool reverse)
{
    const auto resolved = resolve(project, region);
    if (!resolved)
        return {};
    RawDataSource source;
    // A missing sample gets the registry's shared default, which has no data: its length says
    // nothing about the region, so the region keeps its bounds.
    if (!source.prepare(resolved->content, resolved->descriptionPath))
        return {};
    const SampleMetaData* metaData = source.getMetaData();
    // Must come before the setup: the key is then built from the bounds the region keeps, which a
    // later release reads again.
    if (region.sampleStart == 0 && region.sampleEnd == 0) {
        region.sampleEnd = static_cast<int32_t>(metaData->length);
        region.modified = true;
    }
    setUpSource(source, *metaData, region, reverse);
    const HeadKey key = keyOf(source);
    bool firstOfSample = false;
    {
        // Held for the lookup only; the file is read unlocked, which is why the map is consulted
        // again before storing.
        std::lock_guard lock(mutex_);
        auto it = heads_.find(key);
        if (it != heads_.end()) {
            ++it->second.uses;
            return it->second.head;
        }
        firstOfSample = samples_.find(metaData) == samples_.end();
    }
    // Fails before anything is stored, so an unreadable sample leaves no entry and no use in
    // either map.
    if (!source.openData())
        return {};
    Head head(new PreloadedData(source, key));
    if (firstOfSample) {
        // Read the whole data once and throw it away: refills of every region of this sample
        // then come from the file cache.
        SampleFile& file = source.getFile();
        file.seekBytes(0, FileSystem::SeekStart);
        file.readThrough();
    }
    source.closeData();
    std::lock_guard lock(mutex_);
    // Creates an entry with a null head if there is none. If one was stored meanwhile, it is kept,
    // the head read here is dropped, and the sample's count stays as it is, since that counts
    // heads and not regions.
    Entry& entry = heads_[key];
    if (!entry.head) {
        entry.head = head;
        ++samples_[metaData];
    }
    ++entry.uses;
    return entry.head;
}

void SamplePreloader::releaseRegion(KrvProject& project, const Region& region)
{
    releaseRegion(project, region, region.reverse);
}

void SamplePreloader::releaseRegion(KrvProject& project, const Region& region, bool reverse)
{
    const auto resolved = resolve(project, region);
    if (!resolved)
        return;
    const SampleMetaData* metaData = registered(*resolved);
    if (!metaData)
        return;
    // Computed from the region as it is now: release it before changing its path, bounds, loop or
    // direction, or the use dropped is another key's, or none.
    const HeadKey key = keyOf(region, *metaData, reverse);
    std::lock_guard lock(mutex_);
    auto it = heads_.find(key);
    if (it == heads_.end())
        return;
    // With two regions on one key, the first release leaves 1 and the head stays; the second
    // reaches 0 and removes it.
    if (--it->second.uses > 0)
        return;
    heads_.erase(it);
    // A sample with heads at origins 0 and 4000 counts 2. When the last goes, so does its entry,
    // and the next preload reads the whole file through again.
    auto sample = samples_.find(metaData);
    if (sample != samples_.end() && --sample->second <= 0)
        samples_.erase(sample);
}

SamplePreloader::Head SamplePreloader::findHead(KrvProject& project, const Region& region) const
{
    return findHead(project, region, region.reverse);
}

SamplePreloader::Head SamplePreloader::findHead(KrvProject& project, const Region& region, bool reverse) const
{
    const auto resolved = resolve(project, region);
    if (!resolved)
        return {};
    const SampleMetaData* metaData = registered(*resolved);
    return metaData ? find(keyOf(region, *metaData, reverse)) : Head();
}

SamplePreloader::Head SamplePreloader::find(const HeadKey& key) const
{
    if (!key.metaData)
        return {};
    std::lock_guard lock(mutex_);
    auto it = heads_.find(key);
    // The handle is copied while the lock is held, so the head is already counted for the caller
    // before a release can drop the map's own.
    return it == heads_.end() ? Head() : it->second.head;
}

SamplePreloader::Head SamplePreloader::find(const SampleMetaData* metaData, int32_t origin, bool reverse) const
{
    HeadKey key;
    key.metaData = metaData;
    key.origin = origin;
    key.reverse = reverse;
    return find(key);
}

int SamplePreloader::useCount(const HeadKey& key) const
{
    std::lock_guard lock(mutex_);
    auto it = heads_.find(key);
    return it == heads_.end() ? 0 : it->second.uses;
}

int SamplePreloader::useCount(const SampleMetaData* metaData, int32_t origin, bool reverse) const
{
    HeadKey key;
    key.metaData = metaData;
    key.origin = origin;
    key.reverse = reverse;
    return useCount(key);
}

std::size_t SamplePreloader::size() const
{
    std::lock_guard lock(mutex_);
    return heads_.size();
}

std::size_t SamplePreloader::bytes() const
{
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    // Sample data only, without map overhead; a full stereo head adds 8192 * 2 * 4 = 65536 bytes.
    // Heads already released but still held by a handle elsewhere are not included.
    for (const auto& entry : heads_)
        total += static_cast<std::size_t>(entry.second.head->getFrames()) * entry.second.head->getChannels() * sizeof(float);
    return total;
}

} // namespace Krv
