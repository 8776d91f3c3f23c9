#pragma once
// The clavinet voice: a plucked string (a delay loop pre-filled with a filtered pluck, tuned by
// an all-pass, made inharmonic by a second all-pass and damped by a low-pass), a soft saturator,
// two pickups that comb the string's sound, a three-stage envelope and a two-rate decay.
//
// The voice never allocates: its string and pickup buffers are carved from storage the
// instrument preallocates for the longest string at the current sample rate (attachStorage).

#include "plugin/clavinet/DelayLine.h"
#include "plugin/clavinet/Note.h"

class MyNote final : public Note {
public:
    explicit MyNote(MyVsti* owner);

    // The voice's share of the instrument's storage; the voice must not be sounding.
    void attachStorage(float* stringStorage, int stringCapacity, float* pickupAStorage, int pickupACapacity,
                       float* pickupBStorage, int pickupBCapacity);

    void trigger(std::uint8_t newNote, std::uint8_t newVelocity) override;
    void release() override;
    void quickRelease() override;
    float nextSample() override
    {
        countSample();
        return render();
    }
    float render() override;
    void tickAge() override { ++age; }
    void freeBuffers() override;

    // Adds up to frames samples into mix; stops after the sample that finishes the voice.
    void renderAdd(float* mix, int frames)
    {
        for (int i = 0; i < frames && !finished; ++i)
            mix[i] += nextSample();
    }

    // The length of the string loop in samples (its delay line plus the tuning all-pass), and
    // the entries of the string buffer in use; for tests and meters.
    float getLoopDelay() const { return static_cast<float>(delay) + tuningFraction + bendDelay; }
    int getStringSize() const { return stringSize; }
    // The envelope level of the last sample rendered.
    float getEnvelopeLevel() const { return level; }

private:
    void applyBend(double bend);
    void glideBend(float target);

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
    float tuningX1 = 0;
    float tuningY1 = 0;
    float dispersionCoefficient = -0.75f;
    float dispersionX1 = 0;
    float dispersionY1 = 0;
    float lowpassA2 = 0;
    float lowpassB2 = 0;
    float lowpassX1 = 0;
    float lowpassY1 = 0;
    float blend = 0; // v

    // Pitch bend: the owner's factor, the factor the loop is set for and the delay it adds to the
    // loop tuned at trigger (negative when bent up).
    const float* bendFactor;
    double appliedBend = 1.0;
    double bendGlide = 1.0; // share of the way to a new factor covered each sample
    float bendDelay = 0;
    float fixedLoopDelay = 0; // delay of the loop's filters, which a bend does not scale

    // Pickups
    DelayLine pickupA;
    DelayLine pickupB;

    // Decay
    float slowDecay = 0;
    float fastDecay = 0;

    // Excitation low-pass (only used while filling the string)
    float excitationA1 = 0;
    float excitationB1 = 0;
};
