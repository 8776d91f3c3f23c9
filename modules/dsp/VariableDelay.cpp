#include "modules/dsp/VariableDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    if (storage_ != &inline_)
        delete[] storage_;
}

void VariableDelay::reserve(std::int32_t samples)
{
    samples = std::min(samples, kMaxSamples);
    if (samples <= reserved_)
        return;
    auto* grown = new float[static_cast<std::size_t>(samples)]();
    const std::int32_t used = std::max(written_, writeIndex_);
    std::memcpy(grown, storage_, static_cast<std::size_t>(used) * sizeof(float));
    if (storage_ != &inline_)
        delete[] storage_;
    storage_ = grown;
    reserved_ = samples;
}

void VariableDelay::wipe() noexcept
{
    const std::int32_t used = std::max(written_, writeIndex_);
    std::memset(storage_, 0, static_cast<std::size_t>(used) * sizeof(float));
    written_ = 0;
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
    if (writeIndex_ >= n) {
        written_ = std::max(written_, writeIndex_);
        writeIndex_ %= n;
    }
    if (readIndex_ >= n)
        readIndex_ %= n;
}

void VariableDelay::clear() noexcept
{
    wipe();
}

} // namespace Sunfold::Dsp
