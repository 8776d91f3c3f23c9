#pragma once
// The clavinet as it rendered before its voices were rewritten for speed: kept unchanged as the
// reference the table test compares the instrument with, sample for sample. Do not "improve" it;
// it is the sound the instrument must keep. Its classes have names of their own (Frozen...), so
// that a search for a class of the instrument finds the instrument's alone.

#include "plugin/vst/AudioEffectX.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ReferenceClavinet {

// ---- FrozenVoice ----
// One voice of the clavinet: the state the instrument's voice pool and its list of sounding
// voices work with. The sound itself comes from a subclass.

class FrozenClavinet;

class FrozenVoice {
public:
    static constexpr std::uint8_t kKeyOrigin = 0xFF; // origin of a voice started by a key
    static constexpr std::int32_t kAgeTickSamples = 64;

    explicit FrozenVoice(FrozenClavinet* owner) : owner(owner) {}
    virtual ~FrozenVoice() = default;

    // Stores the note, the velocity and resets the flags.
    virtual void trigger(std::uint8_t newNote, std::uint8_t newVelocity);
    // Key up: held on while the owner's sustain pedal is down, else released.
    virtual void noteOff();
    virtual void release() {}
    virtual void quickRelease() {}
    virtual float nextSample();
    virtual float render() = 0;
    virtual void tickAge() = 0;
    virtual void freeBuffers() {}

    FrozenClavinet* owner;
    std::uint8_t note = 0;
    std::uint8_t origin = kKeyOrigin; // for a release click: the note whose release started it
    std::uint8_t velocity = 0;
    std::int32_t sampleCountdown = kAgeTickSamples;
    std::int32_t age = 0; // in units of 64 samples
    bool releasing = false;
    bool finished = false;
    bool keyDown = false;
    bool pendingRelease = false; // the key went up while the pedal was down
    FrozenVoice* prev = nullptr;
    FrozenVoice* next = nullptr;

    FrozenVoice(const FrozenVoice&) = delete;
    FrozenVoice& operator=(const FrozenVoice&) = delete;

protected:
    // The age count every sample goes through.
    void countSample()
    {
        if (--sampleCountdown == 0) {
            sampleCountdown = kAgeTickSamples;
            tickAge();
        }
    }
};

// ---- FrozenDelayLine ----
// A fixed delay over storage that the owner preallocates: each sample written comes back
// size - 1 samples later. Resizing never allocates; sizes are kept inside the storage.

class FrozenDelayLine {
public:
    void attach(float* storage, int storageCapacity)
    {
        buffer = storage;
        capacity = storageCapacity;
        clear();
    }

    // Zeroes the first n entries (n kept between 2 and the capacity) and restarts the indices.
    void resize(int n);

    // Back to empty: nothing may be written until the next resize.
    void clear()
    {
        size = 0;
        writeIndex = 0;
        readIndex = 1;
    }

    float process(float in)
    {
        buffer[writeIndex] = in;
        if (++writeIndex >= size)
            writeIndex = 0;
        const float out = buffer[readIndex];
        if (++readIndex >= size)
            readIndex = 0;
        return out;
    }

    int getSize() const { return size; }
    int getCapacity() const { return capacity; }

private:
    int size = 0;
    int writeIndex = 0;
    int readIndex = 1;
    float* buffer = nullptr;
    int capacity = 0;
};

// ---- FrozenClavinet ----
// The clavinet synthesizer: a self-contained VST 2 instrument with 16 parameters, up to 64
// sounding voices from a pool of 128, an optional wah and two output filters.
//
// Real-time behaviour: processReplacing allocates and frees nothing. Every voice's buffers come
// from one block of storage sized for the lowest note (fully bent down) at the current sample
// rate; the block is made at construction and remade only by setSampleRate when a higher rate
// needs more.

class FrozenNote;
class FrozenVoice;

class FrozenClavinet : public AudioEffectX {
public:
    enum Parameter : VstInt32 {
        kUnused,
        kLevel,
        kAttackTime,
        kReleaseTime,
        kBrightness,
        kDamping,
        kPickup1Distance,
        kPickup2Distance,
        kPickupModeAB,
        kPickupModeCD,
        kClickLevel,
        kWahMode,
        kWahRez,
        kWahLow,
        kWahRange,
        kWahManual,
        kNumParameters
    };

    static constexpr int kNumVoices = 128;
    static constexpr int kMaxSounding = 64;
    // The note a release click asks the pool for: it matches no sounding voice.
    static constexpr std::uint8_t kClickVoiceNote = 255;
    // Upper bound of the delay of a string loop's filters, in samples.
    static constexpr float kMaxFixedLoopDelay = 16.0f;
    static constexpr std::size_t kProgramNameLength = 24;

    // What the voices read of the instrument.
    struct VoiceParameters {
        float attackTime = 0; // seconds
        float releaseTime = 0; // seconds
        float brightnessFactor = 0;
        float dampingFactor = 0;
        float pickupAFactor = 0; // pickup positions as fractions of the string
        float pickupBFactor = 0;
        float pickupAGain = 0;
        float pickupBGain = 0;
        float clickLevel = 0;
    };

    explicit FrozenClavinet(audioMasterCallback audioMaster);
    ~FrozenClavinet() override;

    void suspend() override;
    void setSampleRate(float rate) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstInt32 processEvents(VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 canDo(char* text) override;
    bool updateDisplay() override;

    // One step of the parameter's resolution up or down; nothing when that leaves 0..1.
    void incrementParameter(VstInt32 index);
    void decrementParameter(VstInt32 index);

    // A free voice for a note, at the head of the sounding list, after fading any voice the same
    // key sounds; beyond 64 sounding voices another one is made to fade. Null when all 128 are
    // taken.
    FrozenVoice* allocateVoice(std::uint8_t note);

    const VoiceParameters& getVoiceParameters() const { return voice; }
    const float* getBendFactorPointer() const { return &bendFactor; }
    bool isSustainPedalDown() const { return sustainPedal; }

    // Inspection, for tests and meters.
    const FrozenVoice* getSoundingVoices() const { return sounding; }
    int getNumSoundingVoices() const { return used; }
    int getNumFreeVoices() const { return numFree; }
    VstInt32 getControlInterval() const { return controlInterval; }

private:
    struct Row;
    static const std::array<Row, kNumParameters> kRows;

    float setUnused(float x) { return x; }
    float setLevel(float x);
    float setAttackTime(float x);
    float setReleaseTime(float x);
    float setBrightness(float x);
    float setDamping(float x);
    float setPickup1Distance(float x);
    float setPickup2Distance(float x);
    float setPickupModeAB(float x);
    float setPickupModeCD(float x);
    float setClickLevel(float x);
    float setWahMode(float x);
    float setWahRez(float x);
    float setWahLow(float x);
    float setWahRange(float x);
    float setWahManual(float x);
    void updatePickupGains();
    void updateOutputFilters();

    void handleEvent(const VstEvent* event);
    void releaseKey(std::uint8_t note);
    void releasePendingVoices();
    void allNotesOff();
    void renderPiece(float* left, float* right, VstInt32 begin, VstInt32 end);
    float applyWah(float u);
    void freeVoice(FrozenNote* voice);
    void ensureVoiceStorage(float rate);

    std::mutex lock; // held for the whole of processReplacing
    char programName[kProgramNameLength + 1];
    float values[kNumParameters];
    bool sustainPedal = false;
    float bendFactor;
    VstEvents* events = nullptr; // the list for the next block only
    float T; // 0.5 / sample rate
    float level = 1;

    // Wah: state-variable filter, envelope follower and LFO.
    float q = 0.5f;
    float f = 0;
    float svfLow = 0;
    float svfBand = 0;
    float svfHigh = 0;
    float followerEnvelope = 0;
    double lfoK = 0;
    float lfoCos = 1;
    float lfoSin = 0;
    float followSensitivity = 0;
    float wahLow = 0;
    float wahRange = 0;

    // Output filters: 3000 Hz low-pass and 400 Hz high-pass.
    float lowpassGain = 0;
    float lowpassMemory = 0;
    float lowpassState = 0;
    float highpassCoefficient = 0;
    float highpassInput = 0;
    float highpassOutput = 0;

    VoiceParameters voice;
    bool pickupAB = false;
    bool pickupCD = false;
    std::int32_t wahMode = 0; // 0 off, 1 auto, 2 follow, 3 manual
    float leftGain;
    float rightGain;
    std::int32_t controlCountdown = 64;
    std::int32_t controlInterval = 64;

    // Voices: the pool, the stack of free ones and the list of sounding ones (newest first).
    std::array<std::unique_ptr<FrozenNote>, kNumVoices> voices;
    std::array<FrozenNote*, kNumVoices> freeStack{};
    int numFree = 0;
    int used = 0;
    FrozenVoice* sounding = nullptr;

    // Storage of every voice's string and pickup buffers.
    struct FreeStorage {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], FreeStorage> storage;
    int stringCapacity = 0; // floats per voice
    int pickupACapacity = 0;
    int pickupBCapacity = 0;
};

// ---- FrozenNote ----
// The clavinet voice: a plucked string (a delay loop pre-filled with a filtered pluck, tuned by
// an all-pass, made inharmonic by a second all-pass and damped by a low-pass), a soft saturator,
// two pickups that comb the string's sound, a three-stage envelope and a two-rate decay.
//
// The voice never allocates: its string and pickup buffers are carved from storage the
// instrument preallocates for the longest string at the current sample rate (attachStorage).

class FrozenNote final : public FrozenVoice {
public:
    explicit FrozenNote(FrozenClavinet* owner);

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
    FrozenDelayLine pickupA;
    FrozenDelayLine pickupB;

    // Decay
    float slowDecay = 0;
    float fastDecay = 0;

    // Excitation low-pass (only used while filling the string)
    float excitationA1 = 0;
    float excitationB1 = 0;
};

} // namespace ReferenceClavinet
