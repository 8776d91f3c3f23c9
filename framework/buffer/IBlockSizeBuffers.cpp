/*
 * Carves one float allocation into aligned channels and tracks how many leading frames of each are
 * still zero. resize comes first, as the pointer table is null until it runs. Writers then drop
 * the counts with clearCounts, and ensureClean zeroes a channel only when its count falls short.
 */
#include "framework/buffer/IBlockSizeBuffers.h"

#include <algorithm>
#include <cstdint>

namespace Sunfold {

IBlockSizeBuffers::IBlockSizeBuffers(int numChannels)
    : numChannels_(numChannels > 0 ? numChannels : 0),
      channels_(std::make_unique<float*[]>(static_cast<size_t>(numChannels_))),
      cleanCounts_(std::make_unique<int32_t[]>(static_cast<size_t>(numChannels_)))
{
}

void IBlockSizeBuffers::resize(int frames)
{
    frames = std::clamp(frames, 0, kMaxFrames);
    if (capacity_ < frames || !block_) {
        block_.reset();
        capacity_ = frames + kHeadroom;
        // Every channel holds the whole capacity and starts 16 bytes after a multiple of 4 floats.
        stride_ = (capacity_ + 3) & ~3;
        // The 4 spare floats absorb the alignment shift below: an address 4 bytes past a multiple
        // of 16 moves on by 3 floats.
        blockFloats_ = static_cast<size_t>(stride_) * static_cast<size_t>(numChannels_) + 4;
        block_ = std::make_unique<float[]>(blockFloats_);
        auto address = reinterpret_cast<uintptr_t>(block_.get());
        float* first = block_.get() + ((16 - (address & 15)) & 15) / sizeof(float);
        for (int ch = 0; ch < numChannels_; ++ch)
            channels_[ch] = first + static_cast<size_t>(stride_) * static_cast<size_t>(ch);
    }
    size_ = frames;
    std::fill(block_.get(), block_.get() + blockFloats_, 0.0f);
    // The fill reached the full capacity, headroom included, so the counts do too.
    for (int ch = 0; ch < numChannels_; ++ch)
        cleanCounts_[ch] = capacity_;
}

void IBlockSizeBuffers::clearCounts(int n)
{
    n = std::min(n, numChannels_);
    for (int ch = 0; ch < n; ++ch)
        cleanCounts_[ch] = 0;
}

void IBlockSizeBuffers::ensureClean(int channel, int frames)
{
    if (channel < 0 || channel >= numChannels_ || !block_)
        return;
    frames = std::min(frames, capacity_);
    // Counts are never negative, so negative frames stop here as well.
    if (cleanCounts_[channel] < frames) {
        std::fill(channels_[channel], channels_[channel] + frames, 0.0f);
        cleanCounts_[channel] = frames;
    }
}

} // namespace Sunfold
