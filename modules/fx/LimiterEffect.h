#pragma once
// "@Limiter": a memoryless soft limiter. Each sample is multiplied by a pre-gain, bent by a soft
// knee that approaches +-1 without reaching it, and multiplied by a post-gain; "Hardness" moves the
// knee between 0.75 and 1. The effect raises a clip indicator for the editor and supplies its
// transfer curve to the editor's curve display.
//
// Threads: parameters, attach and the curve provider on the main thread (the provider reads the
// stored "Hardness" on the caller's thread); voices render on the audio thread, where the clip
// indicator is an atomic flag and its view refresh a lock-free deferred main-timer request.

#include "engine/effect/KrvEffect.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/display/SampleProvider.h"

#include <atomic>
#include <vector>

namespace Krv {

class LimiterEffect : public KrvEffect, public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kPreGain = 5;
    static constexpr int kPostGain = 6;
    static constexpr int kHardness = 7;
    static constexpr int kNumParameters = 8;
    // The curve provider spans inputs 0 to just below this.
    static constexpr float kCurveRange = 1.25f;

    class Voice;
    class CurveProvider;

    static const KrvPluginInfo& info();
    // The gain of a "PreGain" or "PostGain" value: 4^(2 value - 1), 0.25 to 4 (-12 to +12 dB).
    static float gainOf(float value);
    // The upper knee of a "Hardness" value: 0.75 + 0.2499 value^2.
    static float kneeOf(float value) { return value * 0.2499f * value + 0.75f; }
    // The soft knee with upper knee k: the identity on [-k, k], bending towards +-1 beyond; sets
    // clipped when it bends.
    static float softKnee(float x, float k, bool& clipped)
    {
        const float b = -k;
        if (x > k) {
            clipped = true;
            return k + (x - k) * (1.0f - k) / (x + 1.0f - 2.0f * k);
        }
        if (x < b) {
            clipped = true;
            return b - (b - x) * (1.0f + b) / (1.0f - x + 2.0f * b);
        }
        return x;
    }

    using KrvEffect::KrvEffect;
    ~LimiterEffect() override;

    // Clears the clip indicator, then the module's attach.
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }

    // --- Sunfold::ISampleDataProviderInterface (main thread) ---
    // A new curve of `points` points over inputs 0 to just below 1.25 at the stored "Hardness";
    // the caller owns it.
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int index) override;

    // The clip indicator: set once a voice has bent a sample, cleared at attach. Any thread.
    bool isClipped() const { return clipped_.load(std::memory_order_relaxed); }
    // A voice clipped in the block it rendered: raises the indicator and asks for a view refresh
    // (lock-free and allocation-free off the main thread). Audio thread.
    void voiceClipped() noexcept;

private:
    // The display of "PreGain" and "PostGain": the gain in dB.
    std::string gainText(float value);

    // ---- Any thread: atomics ----
    std::atomic<bool> clipped_{false};
};

class LimiterEffect::Voice : public KrvPlugin::KrvVoice {
public:
    using KrvVoice::KrvVoice;

    int getNumOutputChannels() override { return 2; }
    void parameterChanged(int index, float value) override;
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;

    // ---- Audio thread (the render); set at start and by parameter and settings changes, which
    // reach the voice on the audio thread or under the instrument's lock ----
    float knee = 0.9f;
    float lowerKnee = -0.9f;
    // Whether the knee bent a sample in the block last rendered (cleared as each block begins, so
    // a quiet block after a loud one raises nothing).
    bool clipped = false;
    float preGain = 1.0f;
    float postGain = 1.0f;
};

// The limiter's transfer curve for the editor: n points of the knee from input 0 upwards in steps
// of 1.25 / n, without the pre- and post-gain. Display mode 2 (absolute value).
class LimiterEffect::CurveProvider : public Sunfold::SampleProvider {
public:
    CurveProvider(int points, float knee);

    std::int64_t getLength() override { return static_cast<std::int64_t>(points_.size()); }
    // Point index; throws std::out_of_range at or beyond size() (and below 0).
    float getSample(std::int64_t index) override;

private:
    std::vector<float> points_;
};

} // namespace Krv
