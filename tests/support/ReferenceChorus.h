#pragma once
// The vintage chorus ("@Chorus") as its design gives it, for tests to hold the module's output
// against: per channel a ring of length d (a delay line as the design has it: a length change keeps
// the samples and the write index), read at 1 + depth x delayScale x (1 +- g) samples behind the
// sample just written with linear interpolation, delayScale = (d - 1) / 2 - 1; the depth eased from
// 0 toward "Depth" / 2 with a 200 ms time constant; g the triangle LFO, stepped once a frame from
// phase 0. At Dry/Wet 1 and Cross-mix 0 each output is its own channel's tap. The arithmetic is
// single precision where the module's is, so the two agree to rounding. It notes the longest tap it
// took and counts the taps that lay outside the line (none, when the sweep follows the length).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KrvTest {

class ReferenceChorus {
public:
    struct Settings {
        float minDelayTime = 1.0f; // ms
        float maxDelayTime = 60.0f;
        float minLfoSpeed = 0.1f; // Hz
        float maxLfoSpeed = 20.0f;
    };

    ReferenceChorus(float sampleRate, const Settings& settings, float speed, float intensity, float depth)
        : rate_(sampleRate), settings_(settings)
    {
        depthA_ = std::exp(-6.2831855f / (rate_ * 0.2f));
        depthOneMinusA_ = 1.0f - depthA_;
        depthTarget_ = depth * 0.5f;
        const float h = speed * 0.5f;
        const float f = settings.minLfoSpeed + (settings.maxLfoSpeed - settings.minLfoSpeed) * (h * h * h * h);
        increment_ = 2.0f * std::min(f / rate_, 0.5f);
        setLength(lineLength(intensity));
    }

    // The line length "Intensity" gives: the truncated samples of the time, at least 1.
    std::int32_t lineLength(float intensity) const
    {
        const float ms = settings_.minDelayTime + (settings_.maxDelayTime - settings_.minDelayTime) * intensity;
        return std::max<std::int32_t>(1, static_cast<std::int32_t>(static_cast<double>(rate_ * 0.001f * ms)));
    }

    // The line's length from the next frame on (the samples and the write index stay), and the
    // sweep over it.
    void setLength(std::int32_t d)
    {
        length_ = d;
        if (write_ >= d)
            write_ %= d;
        delayScale_ = static_cast<float>(d - 1) * 0.5f - 1.0f;
    }
    float delayScale() const { return delayScale_; }
    double longestTap() const { return longestTap_; }
    // Taps longer than the line was at the time (they read 0 here).
    int outsideTaps() const { return outsideTaps_; }

    // Frames of a stereo input through the chorus, appended to the outputs.
    void process(const float* left, const float* right, std::size_t frames, std::vector<float>& outLeft,
                 std::vector<float>& outRight)
    {
        for (std::size_t i = 0; i < frames; ++i) {
            ringLeft_[static_cast<std::size_t>(write_)] = left[i];
            ringRight_[static_cast<std::size_t>(write_)] = right[i];
            write_ = write_ + 1 == length_ ? 0 : write_ + 1;
            depth_ = depthA_ * depth_ + depthOneMinusA_ * depthTarget_;
            const float g = std::abs(phase_);
            phase_ += increment_;
            if (phase_ >= 1.0f)
                phase_ -= 2.0f;
            const float sweep = depth_ * delayScale_;
            const float tapLeft = 1.0f + sweep * (1.0f + g);
            const float tapRight = 1.0f + sweep * (1.0f - g);
            longestTap_ = std::max<double>(longestTap_, std::max(tapLeft, tapRight));
            outLeft.push_back(tap(ringLeft_, tapLeft));
            outRight.push_back(tap(ringRight_, tapRight));
        }
    }

private:
    // Room for any line up to 2.7 s at 48 kHz.
    static constexpr std::int32_t kRing = 1 << 17;

    // The sample `delay` frames behind the write index (delay 1: the sample just written), within
    // one turn of the ring.
    float tap(const std::vector<float>& ring, float delay)
    {
        if (delay > static_cast<float>(length_)) {
            ++outsideTaps_;
            return 0.0f;
        }
        double p = static_cast<double>(write_) - static_cast<double>(delay);
        if (p < 0.0)
            p += length_;
        const auto i = static_cast<std::int32_t>(std::floor(p));
        const auto frac = static_cast<float>(p - i);
        const std::int32_t j = i + 1 < length_ ? i + 1 : i + 1 - length_;
        const float a = ring[static_cast<std::size_t>(i)];
        return (ring[static_cast<std::size_t>(j)] - a) * frac + a;
    }

    float rate_;
    Settings settings_;
    float depthA_ = 0.0f;
    float depthOneMinusA_ = 1.0f;
    float depthTarget_ = 0.0f;
    float depth_ = 0.0f;
    float increment_ = 0.0f;
    float phase_ = 0.0f;
    float delayScale_ = 0.0f;
    double longestTap_ = 0.0;
    std::int32_t length_ = 1;
    int outsideTaps_ = 0;
    std::int32_t write_ = 0;
    std::vector<float> ringLeft_ = std::vector<float>(kRing);
    std::vector<float> ringRight_ = std::vector<float>(kRing);
};

} // namespace KrvTest
