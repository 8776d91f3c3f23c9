/*
 * Copies a sample's frames into memory in one load, so that later lookups are array reads times
 * one scale factor.
 */
#include "sampler/engine/RawSampleProvider.h"

#include "sampler/content/KrvExpansion.h"

#include <algorithm>

namespace Krv {

void RawSampleProvider::load(const KrvExpansion* content, const std::string& descriptionPath)
{
    // Reset first, so that the early return below leaves an empty provider, not the previous
    // sample's values.
    values_.clear();
    scale_ = 1.0f;
    file_.setup(content, descriptionPath);
    const SampleMetaData* d = file_.getMetaData();
    if (!d || !content || !file_.open(content->getFileSystem()))
        return;
    // A peak of 0.5 gives a scale of 2; the test for a positive peak avoids dividing by zero.
    if (d->normalize && d->peak > 0.0f)
        scale_ = 1.0f / d->peak;
    const auto channels = static_cast<uint32_t>(std::max(d->channels, 1));
    // Read in blocks: the description's length is only believed as far as the data goes.
    constexpr uint32_t kBlockFrames = 4096;
    uint32_t left = d->length;
    while (left > 0) {
        const uint32_t want = std::min(left, kBlockFrames);
        const std::size_t at = values_.size();
        values_.resize(at + static_cast<std::size_t>(want) * channels);
        const uint32_t got = file_.readFrames(values_.data() + at, want);
        // Trims the unfilled tail: if stereo data ends after 5000 frames, the second block gets
        // 904 and 10000 floats remain.
        values_.resize(at + static_cast<std::size_t>(got) * channels);
        if (got < want)
            break;
        left -= got;
    }
    file_.close();
}

float RawSampleProvider::getSample(std::int64_t index)
{
    if (index < 0 || index >= getLength())
        return 0.0f;
    return values_[static_cast<std::size_t>(index)] * scale_;
}

std::int32_t RawSampleProvider::getNumChannels()
{
    const SampleMetaData* d = file_.getMetaData();
    return d ? d->channels : 0;
}

} // namespace Krv
