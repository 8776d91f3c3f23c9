/*
 * Measures the peak of each channel over windows of a fixed number of frames. process gathers
 * running peaks, closeWindow merges a full window into the collected levels, and takeCollected
 * swaps those out. Only the collected levels are guarded by the lock; the running peaks and
 * position are not, so calls to process must not overlap.
 */
#include "framework/meter/VuMeterProcessor.h"

#include <algorithm>
#include <cmath>
#include <utility>

VuLevels::VuLevels(int n) : values(std::make_unique<float[]>(static_cast<size_t>(n > 0 ? n : 0))), count(n > 0 ? n : 0)
{
    clear();
}

void VuLevels::clear()
{
    std::fill(values.get(), values.get() + count, 0.0f);
    silent = true;
}

void VuLevels::swap(VuLevels& other) noexcept
{
    std::swap(values, other.values);
    std::swap(silent, other.silent);
    std::swap(count, other.count);
}

VuMeterProcessor::VuMeterProcessor(int numChannels, float windowMs)
    : windowMs_(windowMs), numChannels_(numChannels > 0 ? numChannels : 0), collected_(numChannels_),
      windowPeaks_(numChannels_)
{
}

void VuMeterProcessor::setSampleRate(float sampleRate)
{
    const double w = std::floor(double(sampleRate) * windowMs_ * 0.001);
    // At 48000 Hz a 10 ms window is 480 frames. A NaN, non-positive or too large result becomes 0,
    // which makes process return at once.
    const int32_t window = (w > 0 && w < 2147483647.0) ? static_cast<int32_t>(w) : 0;
    inverseWindow_.store(window > 0 ? 1.0f / float(window) : 1.0f, std::memory_order_relaxed);
    window_.store(window, std::memory_order_relaxed);
}

void VuMeterProcessor::closeWindow()
{
    position_ = 0;
    for (int ch = 0; ch < numChannels_; ++ch)
        if (windowPeaks_.values[ch] < kSilenceThreshold)
            windowPeaks_.values[ch] = 0.0f;
    {
        // Taking the maximum keeps the highest peak when several windows close before the levels
        // are taken.
        std::lock_guard<std::mutex> guard(lock_);
        for (int ch = 0; ch < numChannels_; ++ch) {
            float& c = collected_.values[ch];
            c = std::max(c, windowPeaks_.values[ch]);
            if (c != 0.0f)
                collected_.silent = false;
        }
    }
    windowPeaks_.clear();
}

void VuMeterProcessor::process(float** buffers, int offset, int frames)
{
    const int32_t window = window_.load(std::memory_order_relaxed);
    if (!enabled_.load(std::memory_order_relaxed) || numChannels_ == 0 || frames <= 0 || window <= 0 || !buffers)
        return;
    int done = 0;
    while (done < frames) {
        // A full window closes only when more frames arrive: with 480 frames per window, a first
        // block of 512 closes one and leaves position_ at 32. Checking here also keeps n positive
        // after the window shrinks.
        if (position_ >= window)
            closeWindow();
        const int n = std::min(window - position_, frames - done);
        for (int ch = 0; ch < numChannels_; ++ch) {
            const float* in = buffers[ch];
            if (!in)
                continue;
            in += offset + done;
            float peak = windowPeaks_.values[ch];
            for (int i = 0; i < n; ++i)
                peak = std::max(peak, std::fabs(in[i]));
            windowPeaks_.values[ch] = peak;
        }
        position_ += n;
        done += n;
    }
}

void VuMeterProcessor::takeCollected(VuLevels& into)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The caller's levels become the next accumulator, so they must come in cleared and with
    // numChannels_ channels.
    collected_.swap(into);
}

VuMeterProcessorWithData::VuMeterProcessorWithData(int numChannels, float windowMs)
    : VuMeterProcessor(numChannels, windowMs), published_(numChannels > 0 ? numChannels : 0)
{
}
