#pragma once
// "Matrix Reverb" (@OVERB): a rectangular room. From the room's three axes and the positions of a
// source and a microphone it finds the image sources, takes the 32 nearest reflections and builds a
// network of 16 recirculating delay lines whose lengths follow the room's axial and tangential
// modes. Reflections enter the lines at injection points, two taps per line feed the two ears of a
// head model of 16 azimuth sectors, and the line outputs recirculate through a 16 x 16 orthogonal
// matrix whose angle is "Diffusion". Two pre-delay lines feed the network, a one-pole low-pass in
// every line damps the highs, and a bass and a treble shelf colour the output.
//
// Distances are in samples whatever the rate (a room axis of 1 at full "Room Size" is 6000
// samples); only the shelves use the rate.
//
// One voice owns 18 lines of 131072 floats (about 9.4 MB), so the reverb never runs per voice: it
// is made at level 1, refuses level 0 from every path (a request, a stored state, a direct
// setProcessingLevel) and its voice manager holds a single voice at any level.
//
// Threads: parameters, settings, state and attach on the main thread; the voice renders, rebuilds
// and wipes on the audio thread, reading the module's parameters through their atomics.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Krv {

class KrvOrtoVerb : public KrvEffect {
public:
    enum Parameter {
        kRoomSize = 5,
        kDecayTime,
        kHfDamping,
        kDiffusion,
        kPreDelay,
        kBassEq,
        kTrebleEq,
        kColor,
        kSrcLeftRight,
        kSrcFrontBack,
        kSrcDownUp,
        kMicLeftRight,
        kMicFrontBack,
        kMicDownUp,
        kRoomLength,
        kRoomWidth,
        kRoomHeight,
        kReverbUnused,
        kDryLevel,
        kWetLevel,
        kNumReverbParameters
    };

    static constexpr int kNumPresets = 9;
    // Every line is a ring of this many floats, addressed by masking free-running counters.
    static constexpr int kRingSize = 131072;
    static constexpr std::uint32_t kRingMask = kRingSize - 1;
    // The longest distance a ring holds.
    static constexpr int kMaxDistance = kRingSize - 1;
    static constexpr int kNumNetworkLines = 16;
    static constexpr int kPreDelayLeft = 16;
    static constexpr int kPreDelayRight = 17;
    static constexpr int kNumLines = 18;
    static constexpr int kNumReflections = 32;
    static constexpr int kNumSectors = 16;
    // The wipe after a bypass clears this many floats per rendered frame (two lines per 128
    // frames), so that no block pays for all 9.4 MB.
    static constexpr int kWipeFloatsPerFrame = 2048;

    class ReverbSettings;
    class DelayLine;
    class Voice;

    // The descriptor row of the class.
    static const KrvPluginInfo& info();

    // Made at processing level 1 (global), never 0.
    KrvOrtoVerb(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    int getNumParameters() override { return kNumReverbParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override { return index >= kSrcLeftRight && index <= kMicDownUp; }
    // "Dry/Wet" v also stores 1 - v into "Dry Level" and v into "Wet Level"; direct sets of those
    // two are ignored.
    void setParameter(int index, float value) override;
    std::string getPluginKey() override { return info().id; }
    std::string getPluginName() override { return info().name; }
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    int getNumPresetParameters() override { return kNumPresets; }
    std::string getPresetParametersName(int index) override;
    std::string getPresetParametersJson(int index) override;
    // Level 0 is refused and the reverb stays where it is.
    void setProcessingLevel(int level) override;
    // A stored "processingLevel" of 0 counts as absent.
    bool read(const picojson::value& v) override;
    // The shelves follow the rate: the voice recomputes its tone.
    void setSampleRate(float sampleRate) override;
    void setBlockSize(unsigned) override {}

    ReverbSettings& getReverbSettings() { return *reverbSettings_; }
    // The single voice, or null while detached.
    Voice* getVoice() const;

private:
    // Made with the module, freed after its voices, which read it.
    OwnedSettings<ReverbSettings> reverbSettings_{this};
};

// The input gain in dB ("inputAttenuation", default -6) and its linear value, which the audio
// thread reads once per block.
class KrvOrtoVerb::ReverbSettings : public KrvPlugin::Settings {
public:
    static constexpr float kDefaultInputAttenuation = -6.0f;

    ReverbSettings() { reset(); }

    void reset() override { setInputAttenuation(kDefaultInputAttenuation); }
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    void setInputAttenuation(float dB);
    float getInputAttenuation() const { return inputAttenuation_.load(std::memory_order_relaxed); }
    // 10^(dB/20). Any thread.
    float getInputGain() const noexcept { return inputGain_.load(std::memory_order_relaxed); }

private:
    // ---- Any thread: atomics (written on the main thread) ----
    std::atomic<float> inputAttenuation_{kDefaultInputAttenuation};
    std::atomic<float> inputGain_{1.0f};
};

// One ring of 131072 floats with a main input and read position, two injection points and two
// output taps, each with a one-pole filter and a gain. Moving any of them silences the line for one
// pass (its length + 1 samples of zeros) instead of letting stale content through. A plain value on
// the audio thread (made on the main thread with its voice).
class KrvOrtoVerb::DelayLine {
public:
    // The ring allocated and zeroed; length 131071, injections at the head, taps at the far end.
    DelayLine();

    // One sample: writes the filtered input at the head, adds both injections, adds the taps into
    // sumA and sumB and returns the sample at the read position.
    float tick(float injectionA, float injectionB, float& sumA, float& sumB, float input) noexcept
    {
        float* const ring = buffer.get();
        if (muteCount != 0) {
            --muteCount;
            ++writePos;
            ++injectPosA;
            ++injectPosB;
            ++tapPosA;
            ++tapPosB;
            ++readPos;
            ring[writePos & kRingMask] = 0.0f;
            return 0.0f;
        }
        inputState = input * inputFilterGain + inputPole * inputState;
        ++writePos;
        ring[writePos & kRingMask] = inputState * inputGain;
        ++injectPosA;
        injectStateA = injectPoleA * injectStateA + injectionA * injectFilterGainA;
        ring[injectPosA & kRingMask] += injectStateA * injectGainA;
        ++injectPosB;
        injectStateB = injectPoleB * injectStateB + injectionB * injectFilterGainB;
        ring[injectPosB & kRingMask] += injectStateB * injectGainB;
        ++tapPosA;
        tapStateA = ring[tapPosA & kRingMask] * tapFilterGainA + tapPoleA * tapStateA;
        sumA += tapStateA * tapGainA;
        ++tapPosB;
        tapStateB = ring[tapPosB & kRingMask] * tapFilterGainB + tapPoleB * tapStateB;
        sumB += tapStateB * tapGainB;
        ++readPos;
        return ring[readPos & kRingMask];
    }

    // Each places its point that many samples behind the head (truncated, held within the ring).
    void setInjectDistanceA(float distance) noexcept { place(injectPosA, distance); }
    void setInjectDistanceB(float distance) noexcept { place(injectPosB, distance); }
    void setTapDistanceA(float distance) noexcept { place(tapPosA, distance); }
    void setTapDistanceB(float distance) noexcept { place(tapPosB, distance); }
    // The main length (the read position behind the head); muting for the old length + 1.
    void setLength(float length) noexcept;

    std::int32_t length() const noexcept { return static_cast<std::int32_t>((writePos - readPos) & kRingMask); }
    // How far a position lies behind the head.
    std::int32_t distanceOf(std::uint32_t pos) const noexcept { return static_cast<std::int32_t>((writePos - pos) & kRingMask); }

    // A distance as whole samples within the ring: truncated, 0 for anything not above 0 (NaN
    // included), at most 131071.
    static std::int32_t ringDistance(float distance) noexcept;

    std::unique_ptr<float[]> buffer;
    std::int32_t muteCount = 0;
    // Positions run on without bound and wrap (unsigned, so the wrap after 2^32 samples is defined).
    std::uint32_t readPos = 0;
    std::uint32_t writePos = kMaxDistance;
    float inputGain = 1.0f;
    float inputPole = 0.0f;
    float inputFilterGain = 1.0f;
    float inputState = 0.0f;
    std::uint32_t injectPosA = kMaxDistance;
    std::uint32_t injectPosB = kMaxDistance;
    float injectGainA = 1.0f;
    float injectGainB = 1.0f;
    float injectPoleA = 0.0f;
    float injectPoleB = 0.0f;
    float injectFilterGainA = 1.0f;
    float injectFilterGainB = 1.0f;
    float injectStateA = 0.0f;
    float injectStateB = 0.0f;
    std::uint32_t tapPosA = 0;
    std::uint32_t tapPosB = 0;
    float tapGainA = 1.0f;
    float tapGainB = 1.0f;
    float tapPoleA = 0.0f;
    float tapPoleB = 0.0f;
    float tapFilterGainA = 1.0f;
    float tapFilterGainB = 1.0f;
    float tapStateA = 0.0f;
    float tapStateB = 0.0f;

private:
    void place(std::uint32_t& pos, float distance) noexcept;
};

// The reverb's single voice: the 18 lines, the room model and the output shelves. Parameter changes
// only raise flags; the next render rebuilds the geometry (and then the tone) or the tone alone from
// the module's current values.
class KrvOrtoVerb::Voice : public KrvPlugin::KrvVoice {
public:
    // What the last geometry rebuild found, kept for inspection; rank k is the k-th nearest
    // reflection after the direct path.
    struct Room {
        float axisX = 0.0f, axisY = 0.0f, axisZ = 0.0f;
        float directDistance = 0.0f;
        int directSector = 0;
        float firstReflection = 0.0f;
        // Per rank: delay after the first reflection, gain, wall count, sector, slot.
        std::array<float, kNumReflections> delay{};
        std::array<float, kNumReflections> gain{};
        std::array<int, kNumReflections> count{};
        std::array<int, kNumReflections> sector{};
        std::array<int, kNumReflections> slot{};
        // Per network line: its injection distance C and its reflection delay da.
        std::array<float, kNumNetworkLines> injectDistance{};
        std::array<float, kNumNetworkLines> reflectionDelay{};
    };

    // The generator of the rebuild's random lengths, restarted at every rebuild.
    class Random {
    public:
        // The next draw in [0, 1): the low 16 bits of the next word / 65536.
        float next() noexcept;

    private:
        std::uint32_t s0_ = 17583, s1_ = 22299, s2_ = 46423;
    };

    // The lines, a geometry rebuild from the module's present values, a clear.
    explicit Voice(Sunfold::InternalSynth* module);
    ~Voice() override;

    int getNumOutputChannels() override { return 2; }
    // Writes (the racks process in place) the reverberated and the direct signal of count frames.
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;
    void parameterChanged(int index, float value) override;
    // A clear, then the base start (which applies every parameter and so raises both flags).
    void start() override;
    // Becoming bypassed asks for a wipe of the lines.
    void setBypassed(bool bypassed) override;

    // Every line sample, the shelf memories, the stored line inputs and pre-delay outputs := 0, at
    // once (the line filter states and mute counts stay).
    void clear() noexcept;
    // Raised from any thread; the next render recomputes the tone.
    void requestToneUpdate() noexcept { toneChanged_.store(true, std::memory_order_relaxed); }

    // ---- Inspection (tests, benchmarks); audio thread or a stopped voice ----
    DelayLine& line(int index) { return lines_[static_cast<std::size_t>(index)]; }
    const Room& room() const { return room_; }
    float getDirectGainA() const { return directGainA_; }
    float getDirectGainB() const { return directGainB_; }
    float getInitialGap() const { return initialGap_; }
    float getDirectLevel() const { return directLevel_; }
    float getLineInputGain() const { return lineInputGain_; }
    float getWetGain() const { return wetGain_; }
    float getTanTheta() const { return tanTheta_; }
    const std::array<float, 5>& getTrebleShelf() const { return treble_; }
    const std::array<float, 5>& getBassShelf() const { return bass_; }
    bool isWiping() const { return wipePos_ < kWipeTotal; }
    // The next input of each network line (the matrix output of the last frame).
    std::array<float, kNumNetworkLines>& nextInputs() { return nextInput_; }

    // The recirculation matrix: next[k] = sum over j of (-1)^popcount(j & ~P[k]) *
    // t^popcount(j ^ P[k]) * y[j], the fourfold Kronecker power of [[1, -t], [t, 1]] with its rows
    // permuted by P, computed as four butterfly stages.
    static void mixMatrix(const float* y, float t, float* next) noexcept;
    // The shelf level in dB of a "Bass EQ" or "Treble EQ" value: -48 .. 0 .. +18.
    static double shelfDecibels(float value) noexcept;
    // Normalised shelf coefficients b0, b1, b2, a1, a2 (a0 = 1).
    static std::array<float, 5> lowShelf(double dB, double frequency, double sampleRate) noexcept;
    static std::array<float, 5> highShelf(double dB, double frequency, double sampleRate) noexcept;

private:
    static constexpr std::int64_t kWipeTotal = std::int64_t(kNumLines) * kRingSize;

    // A module parameter as the main thread last stored it; a value that is not finite reads as
    // the default.
    float param(int index) const noexcept;
    void rebuildGeometry() noexcept;
    void findImages(float sizeScale) noexcept;
    void pickDirectPath() noexcept;
    void rankReflections() noexcept;
    void assignSlots() noexcept;
    void layOutLines() noexcept;
    void updateTone() noexcept;
    void updatePreDelay() noexcept;
    void updateLineDamping() noexcept;
    void updateShelves() noexcept;
    // Wipes the share of the requested clear that count frames pay for.
    void continueWipe(int count) noexcept;

    std::array<DelayLine, kNumLines> lines_;
    float directGainA_ = 1.0f;
    float directGainB_ = 1.0f;

    // ---- Any thread: raised by parameter changes and bypass, taken by the render ----
    std::atomic<bool> toneChanged_{true};
    std::atomic<bool> geometryChanged_{true};
    std::atomic<bool> clearRequested_{true};

    // ---- Audio thread only ----
    std::uint32_t noiseState_ = 0xA395946Fu;
    std::array<float, 5> treble_{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 5> bass_{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // Per channel: bass x1, x2, y1, y2, treble x1, x2, y1, y2.
    std::array<std::array<float, 8>, 2> shelfMemory_{};
    std::array<float, kNumNetworkLines> nextInput_{};
    std::array<float, 2> preDelayOutput_{};
    float matrixScale_ = 1.0f;
    float cosTheta_ = 1.0f;
    float tanTheta_ = 0.0f;
    float lineInputGain_ = 1.0f;
    float wetGain_ = 0.0f;
    float reflectionScale_ = 0.5f;
    float preDelayInjectionGain_ = 0.6f;
    float initialGap_ = 0.0f;
    float directLevel_ = 0.5f;
    // The wipe in progress: floats of the 18 rings cleared so far (kWipeTotal when none runs).
    std::int64_t wipePos_ = kWipeTotal;
    // Nothing was written to the rings since they were last zeroed (made zero, or cleared): a
    // start then has no 9 MB to clear, so a voice started under the instrument's lock (a level
    // change) costs it nothing.
    bool ringsZero_ = true;

    // The rebuild's working tables (kept here, not on the audio thread's stack).
    static constexpr int kNumImages = 1000;
    std::array<float, kNumImages> imageDistance_{};
    std::array<std::uint8_t, kNumImages> imageCount_{};
    std::array<std::uint8_t, kNumImages> imageSector_{};
    std::array<float, kNumNetworkLines> lineLength_{};
    Room room_;
};

} // namespace Krv
