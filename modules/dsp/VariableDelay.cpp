#include "modules/dsp/VariableDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Sunfold::Dsp {

std::int32_t VariableDelay::samplesFor(double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;
    if (!(samples > 0.0))
        return 0;
    if (samples >= static_cast<double>(kMaxSamples))
        return kMaxSamples;
    return static_cast<std::int32_t>(samples);
}

VariableDelay::~VariableDelay()
{
    if (storage_ != &inline_) {
        delete[] storage_;
        delete[] stamps_;
    }
}

void VariableDelay::reserve(std::int32_t samples)
{
    samples = std::min(samples, kMaxSamples);
    if (samples <= reserved_)
        return;
    const std::int32_t chunks = chunksFor(samples);
    const std::int32_t oldChunks = chunksFor(reserved_);
    auto grown = std::make_unique<float[]>(static_cast<std::size_t>(samples));
    auto grownStamps = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(chunks));
    // The new room is zero, so its chunks hold what they should in any generation.
    std::memcpy(grown.get(), storage_, static_cast<std::size_t>(reserved_) * sizeof(float));
    std::memcpy(grownStamps.get(), stamps_, static_cast<std::size_t>(oldChunks) * sizeof(std::uint32_t));
    std::fill(grownStamps.get() + oldChunks, grownStamps.get() + chunks, generation_);
    if (storage_ != &inline_) {
        delete[] storage_;
        delete[] stamps_;
    }
    storage_ = grown.release();
    stamps_ = grownStamps.release();
    reserved_ = samples;
}

// A new generation: every chunk reads as 0 until the write index enters it again.
void VariableDelay::wipe() noexcept
{
    if (++generation_ == 0) {
        // After 2^32 wipes a stamp could match again: zero everything once and start over.
        std::memset(storage_, 0, static_cast<std::size_t>(reserved_) * sizeof(float));
        std::fill(stamps_, stamps_ + chunksFor(reserved_), 1u);
        generation_ = 1;
    }
}

// The chunk under the write index holds the current generation, and nextCheck_ marks where the
// write index leaves it (or the ring ends).
void VariableDelay::validateWriteChunk() noexcept
{
    const std::int32_t chunk = writeIndex_ >> kChunkShift;
    if (stamps_[chunk] != generation_) {
        const std::int32_t first = chunk << kChunkShift;
        const std::int32_t count = std::min(kChunk, reserved_ - first);
        std::memset(storage_ + first, 0, static_cast<std::size_t>(count) * sizeof(float));
        stamps_[chunk] = generation_;
    }
    nextCheck_ = std::min(length_, (chunk + 1) << kChunkShift);
}

void VariableDelay::enterWriteChunk() noexcept
{
    if (writeIndex_ >= length_)
        writeIndex_ = 0;
    validateWriteChunk();
}

void VariableDelay::resize(std::int32_t n) noexcept
{
    n = std::clamp(n, 1, reserved_);
    if (n != capacity_) {
        capacity_ = n;
        length_ = std::min(length_, n);
    }
    wipe();
    writeIndex_ = 0;
    // One slot ahead of the write index; the inline sample has no second slot.
    readIndex_ = capacity_ > 1 ? 1 : 0;
    validateWriteChunk();
}

void VariableDelay::setLength(std::int32_t n) noexcept
{
    n = std::clamp(n, 1, kMaxSamples);
    if (n == length_)
        return;
    if (capacity_ < n && capacity_ < reserved_) {
        const std::int64_t grown = static_cast<std::int64_t>(n) + (n >> 1);
        resize(static_cast<std::int32_t>(std::min<std::int64_t>(grown, reserved_)));
    }
    n = std::min(n, capacity_);
    if (n == length_)
        return;
    length_ = n;
    if (writeIndex_ >= n)
        writeIndex_ %= n;
    if (readIndex_ >= n)
        readIndex_ %= n;
    validateWriteChunk();
}

void VariableDelay::clear() noexcept
{
    wipe();
    validateWriteChunk();
}

} // namespace Sunfold::Dsp
