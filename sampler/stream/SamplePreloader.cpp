#include "sampler/stream/SamplePreloader.h"

#include "engine/project/KrvProject.h"
#include "framework/core/Executionner.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/sample/SampleFile.h"
#include "sampler/sample/SampleMetaData.h"
#include "sampler/sample/SampleMetaDataRegistry.h"

#include <algorithm>
#include <functional>

namespace Krv {

SamplePreloader::PreloadedData::PreloadedData(SampleFile& file, int32_t startFrame)
    : metaData_(file.getMetaData()), startFrame_(startFrame), frames_(0), channels_(1)
{
    if (metaData_) {
        channels_ = static_cast<uint32_t>(std::max(metaData_->channels, 1));
        frames_ = std::min<uint32_t>(kHeadFrames, metaData_->length);
    }
    data_.reset(new float[static_cast<std::size_t>(frames_) * channels_]());
    if (!metaData_ || frames_ == 0)
        return;
    file.seekBytes(static_cast<int64_t>(startFrame) * metaData_->frameBytes(), FileSystem::SeekStart);
    file.readFrames(data_.get(), frames_);
    // Read the rest once and throw it away: later refills of every region of this sample then
    // come from the file cache.
    float scratch[1024];
    const uint32_t blockFrames = 1024 / channels_;
    while (file.readFrames(scratch, blockFrames) == blockFrames) {
    }
}

SamplePreloader::PreloadedData::~PreloadedData() = default;

std::size_t SamplePreloader::KeyHash::operator()(const Key& key) const noexcept
{
    return std::hash<const void*>()(key.first) * 31u + std::hash<int32_t>()(key.second);
}

SamplePreloader::SamplePreloader() = default;

SamplePreloader::~SamplePreloader() = default;

SamplePreloader& SamplePreloader::instance()
{
    return *Executionner<SamplePreloader>::instance(false);
}

int32_t SamplePreloader::headStart(const Region& region, const SampleMetaData& metaData)
{
    // The frames a player of the region reads, as the module sets its source up: an end at the
    // start means up to the sample's end.
    uint32_t start = 0;
    uint32_t end = 0;
    region.getSampleBounds(metaData, start, end);
    if (end == start)
        end = metaData.length;
    if (!region.reverse)
        return static_cast<int32_t>(start);
    return end < kHeadFrames ? 0 : static_cast<int32_t>(end - kHeadFrames);
}

std::optional<SamplePreloader::Resolved> SamplePreloader::resolve(KrvProject& project, const Region& region)
{
    if (region.samplePath.empty())
        return std::nullopt;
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
    const auto resolved = resolve(project, region);
    if (!resolved)
        return {};
    SampleFile file;
    file.setup(resolved->content, resolved->descriptionPath);
    const SampleMetaData* metaData = file.getMetaData();
    // A missing sample gets the registry's shared default, which has no data: its length says
    // nothing about the region, so the region keeps its bounds.
    if (!metaData || metaData->dataPath.empty())
        return {};
    if (region.sampleStart == 0 && region.sampleEnd == 0) {
        region.sampleEnd = static_cast<int32_t>(metaData->length);
        region.modified = true;
    }
    const Key key{metaData, headStart(region, *metaData)};
    {
        std::lock_guard lock(mutex_);
        auto it = heads_.find(key);
        if (it != heads_.end()) {
            ++it->second.uses;
            return it->second.head;
        }
    }
    if (!file.open(resolved->content->getFileSystem()))
        return {};
    Head head(new PreloadedData(file, key.second));
    file.close();
    std::lock_guard lock(mutex_);
    Entry& entry = heads_[key];
    if (!entry.head)
        entry.head = head;
    ++entry.uses;
    return entry.head;
}

void SamplePreloader::releaseRegion(KrvProject& project, const Region& region)
{
    const auto resolved = resolve(project, region);
    if (!resolved)
        return;
    const SampleMetaData* metaData = registered(*resolved);
    if (!metaData)
        return;
    std::lock_guard lock(mutex_);
    auto it = heads_.find(Key{metaData, headStart(region, *metaData)});
    if (it == heads_.end())
        return;
    if (--it->second.uses <= 0)
        heads_.erase(it);
}

SamplePreloader::Head SamplePreloader::findHead(KrvProject& project, const Region& region) const
{
    const auto resolved = resolve(project, region);
    if (!resolved)
        return {};
    const SampleMetaData* metaData = registered(*resolved);
    return metaData ? find(metaData, headStart(region, *metaData)) : Head();
}

SamplePreloader::Head SamplePreloader::find(const SampleMetaData* metaData, int32_t startFrame) const
{
    if (!metaData)
        return {};
    std::lock_guard lock(mutex_);
    auto it = heads_.find(Key{metaData, startFrame});
    return it == heads_.end() ? Head() : it->second.head;
}

int SamplePreloader::useCount(const SampleMetaData* metaData, int32_t startFrame) const
{
    std::lock_guard lock(mutex_);
    auto it = heads_.find(Key{metaData, startFrame});
    return it == heads_.end() ? 0 : it->second.uses;
}

std::size_t SamplePreloader::size() const
{
    std::lock_guard lock(mutex_);
    return heads_.size();
}

} // namespace Krv
