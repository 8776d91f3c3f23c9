#pragma once
// The clavinet voice: a plucked string (a delay loop pre-filled with a filtered pluck, tuned by
// an all-pass, made inharmonic by a second all-pass and damped by a low-pass), a soft saturator,
// two pickups that comb the string's sound, a three-stage envelope and a two-rate decay.
//
// The voice never allocates: its string ring is carved from storage the instrument preallocates
// for the longest string at the current sample rate (attachStorage). The pickups read the string's
// own ring, which already holds every sample their combs delay.

#include "plugin/clavinet/Note.h"

class VoiceLanes;

class MyNote final : public Note {
public:
    explicit MyNote(MyVsti* owner);

    // ---- Main thread, while the audio thread is kept out (the instrument's storage lock) ----

    // The voice's share of the instrument's storage; the voice must not be sounding.
    void attachStorage(float* ring, int capacity);

    // ---- Audio thread only ----

    void trigger(std::uint8_t newNote, std::uint8_t newVelocity) noexcept override;
    void release() noexcept override;
    void quickRelease() noexcept override;
    float nextSample() noexcept override
    {
        countSample();
        return render();
    }
    // One sample, in full: the path of a voice whose loop bends.
    float render() noexcept override;
    void tickAge() noexcept override { ++age; }
    void freeBuffers() noexcept override;

    // Before a piece of frames: fills what the string will read of its pluck in that piece (all
    // of it when the loop bends) and answers whether the voice may render it as a plain loop (no
    // bend, no glide), the path renderBlock and the lanes of VoiceLanes take.
    bool prepareBlock(int frames) noexcept;
    // Writes up to frames samples to out, the plain loop's path; stops after the sample that
    // finishes the voice and answers how many samples it wrote. Bit for bit what nextSample
    // gives, sample after sample.
    // scratch: room for frames floats, or null (a slower loop).
    int renderBlock(float* out, int frames, float* scratch) noexcept;
    // The same, sample by sample through nextSample (any voice, bending or not).
    int renderSamples(float* out, int frames) noexcept;

    // ---- Any thread, for tests and meters ----

    // The length of the string loop in samples (its delay line plus the tuning all-pass), and
    // the entries of the string buffer in use.
    float getLoopDelay() const { return static_cast<float>(delay) + tuningFraction + bendDelay; }
    int getStringSize() const { return stringSize; }
    // The envelope level of the last sample rendered.
    float getEnvelopeLevel() const { return level; }
    // Entries of the pluck written into the string so far (the rest follow as the string reads).
    int getFilledEntries() const { return filled; }

    // The constants every path of the per-sample loop shares.
    static constexpr double kDenormalGuard = 1e-24; // added in double precision to filter states
    static constexpr float kEnvelopeOffset = 0.5819767f;
    static constexpr float kSlowDecay = 0.99999f; // per-sample factors of the natural decay
    static constexpr float kFastDecay = 0.9997f;
    // Adding the guard in double precision and rounding back leaves a float of this magnitude or
    // more exactly as it is: its neighbours lie more than 2^-65 away, the guard is 1e-24.
    static constexpr float kGuardExactAbove = 0x1p-40f;
    // A decay at or above this stays above kGuardExactAbove for kDecayPlainFrames samples (the
    // fast factor takes less than 15 % off over them): its guard then changes nothing, unchecked.
    static constexpr float kDecayPlainAbove = 0x1p-38f;
    static constexpr int kDecayPlainFrames = 512;

private:
    friend class VoiceLanes;

    // The steps of trigger.
    void tuneString(const float sampleRate) noexcept;
    void setLoopFilter() noexcept;
    void sizeRing() noexcept;
    void setBend(float sampleRate) noexcept;
    void placePickups() noexcept;
    void setExcitationFilter() noexcept;
    void startFill() noexcept;
    void startDecay() noexcept;
    void startEnvelope(float sampleRate) noexcept;

    // renderBlock's loop; kSteady leaves out what cannot happen in a block that changes no
    // envelope stage and whose pickups hear the string throughout.
    template <bool kSteady>
    int renderPlain(float* out, int frames, float* scratch) noexcept;

    // Fills the pluck into the string up to entry count (at most stringSize).
    void fillTo(int count) noexcept;
    void applyBend(double bend) noexcept;
    void glideBend(float target) noexcept;

    // Envelope
    float level = 0;
    float rate = 0;
    std::int32_t counter = 0;
    std::int32_t counterStep = -1;
    std::int32_t stage = 0; // 0 attack, 1 sustain, 2 release
    std::int32_t stageCounts[3] = {1, 1, 2};
    float stageRates[3] = {0, 0, 0};

    // String: a ring of ringLength entries inside the storage; each sample written is read back
    // `delay` samples later, and the tuning all-pass adds the fraction.
    float* string = nullptr;
    int stringCapacity = 0;
    int ringLength = 0;
    int stringSize = 0; // entries filled with the pluck at trigger
    int writeIndex = 0;
    int delay = 1;
    float loopLength = 0; // L
    float tuningCoefficient = 0;
    float tuningFraction = 0;
    // Each loop filter's input is the output of the one before: the dispersion all-pass's last
    // input is tuningY1, the low-pass's dispersionY1.
    float tuningX1 = 0;
    float tuningY1 = 0;
    float dispersionCoefficient = -0.75f;
    float dispersionY1 = 0;
    float lowpassA2 = 0;
    float lowpassB2 = 0;
    float lowpassY1 = 0;
    float blend = 0; // v

    // Pitch bend: the owner's factor, the factor the loop is set for and the delay it adds to the
    // loop tuned at trigger (negative when bent up).
    const float* bendFactor;
    double appliedBend = 1.0;
    double bendGlide = 1.0; // share of the way to a new factor covered each sample
    float bendDelay = 0;
    float fixedLoopDelay = 0; // delay of the loop's filters, which a bend does not scale

    // Pickups: comb delays in samples, and how many samples each still gives silence (its comb
    // starts empty; after that it reads the saturated string sample written delay - 1 ago).
    int pickupADelay = 2;
    int pickupBDelay = 2;
    int pickupAWait = 0;
    int pickupBWait = 0;

    // Decay
    float slowDecay = 0;
    float fastDecay = 0;

    // Excitation low-pass and the pluck fill it runs, entry by entry as the string reads them.
    float excitationA1 = 0;
    float excitationB1 = 0;
    int filled = 0; // entries of the pluck written so far
    int fillRead = 0; // the entry the string reads next, while it reads its pluck
    float fillPosition = 0;
    float fillStep = 0;
    float fillE1 = 0;
    float fillY1 = 0;
    float fillY1Prev = 0;
    float fillY2 = 0;
};
