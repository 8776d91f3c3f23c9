/*
 * Feeds SampleDataSource with frames from a SampleFile, turning frame positions into byte offsets.
 * prepare or assign chooses the sample, openData then opens its data, and readRaw advances
 * position_ along with the file.
 */
#include "sampler/sample/RawDataSource.h"

#include "sampler/content/KrvExpansion.h"

namespace Krv {

bool RawDataSource::prepare(const KrvExpansion* content, const std::string& path)
{
    position_ = 0;
    content_ = content;
    file_.close();
    file_.setup(content, path);
    const SampleMetaData* d = file_.getMetaData();
    setRange(0, d ? d->length : 0);
    return d && !d->dataPath.empty();
}

void RawDataSource::assign(const KrvExpansion* content, const SampleMetaData* description) noexcept
{
    position_ = 0;
    content_ = content;
    file_.setMetaData(description);
    setRange(0, description ? description->length : 0);
    setReverse(false);
    // A fade length of 0 switches the crossfade off, whatever mode is left from the last sample.
    loopStart_ = loopEnd_ = crossfadeLength_ = 0;
}

bool RawDataSource::openData()
{
    if (!getMetaData() || !content_)
        return false;
    if (!file_.open(content_->getFileSystem()))
        return false;
    // Seeks only now because the position may have been set while the data was closed.
    setPosition(position_);
    return true;
}

bool RawDataSource::open(const KrvExpansion* content, const std::string& path)
{
    // The result can be ignored: openData makes its own checks.
    prepare(content, path);
    return openData();
}

void RawDataSource::setPosition(int64_t frame)
{
    position_ = frame;
    if (const SampleMetaData* d = getMetaData())
        file_.seekBytes(frame * d->frameBytes(), FileSystem::SeekStart);
}

void RawDataSource::move(int64_t frames)
{
    if (const SampleMetaData* d = getMetaData())
        file_.seekBytes(frames * d->frameBytes(), FileSystem::SeekCurrent);
    position_ += frames;
}

uint32_t RawDataSource::readRaw(float* destination, uint32_t frames)
{
    const uint32_t read = file_.readFrames(destination, frames);
    // Counts the frames actually read, so a short read keeps position_ in step with the file.
    position_ += read;
    return read;
}

} // namespace Krv
