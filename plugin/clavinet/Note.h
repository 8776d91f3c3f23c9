#pragma once
// One voice of the clavinet: the state the instrument's voice pool and its list of sounding
// voices work with. The sound itself comes from a subclass.

#include <cstdint>

class MyVsti;

class Note {
public:
    static constexpr std::uint8_t kKeyOrigin = 0xFF; // origin of a voice started by a key
    static constexpr std::int32_t kAgeTickSamples = 64;

    explicit Note(MyVsti* owner) : owner(owner) {}
    virtual ~Note() = default;

    // ---- Audio thread only (inside the owner's block), and the main thread while the owner
    // stops every voice (suspend, setSampleRate) ----

    // Stores the note, the velocity and resets the flags.
    virtual void trigger(std::uint8_t newNote, std::uint8_t newVelocity) noexcept;
    // Key up: held on while the owner's sustain pedal is down, else released.
    virtual void noteOff() noexcept;
    virtual void release() noexcept {}
    virtual void quickRelease() noexcept {}
    virtual float nextSample() noexcept;
    virtual float render() noexcept = 0;
    virtual void tickAge() noexcept = 0;
    virtual void freeBuffers() noexcept {}

    // ---- Owned by the thread that drives the voice (above); read by tests and meters ----
    MyVsti* owner;
    std::uint8_t note = 0;
    std::uint8_t origin = kKeyOrigin; // for a release click: the note whose release started it
    std::uint8_t velocity = 0;
    std::int32_t sampleCountdown = kAgeTickSamples;
    std::int32_t age = 0; // in units of 64 samples
    bool releasing = false;
    bool finished = false;
    bool keyDown = false;
    bool pendingRelease = false; // the key went up while the pedal was down
    Note* prev = nullptr;
    Note* next = nullptr;

    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;

protected:
    // The age count every sample goes through.
    void countSample() noexcept
    {
        if (--sampleCountdown == 0) {
            sampleCountdown = kAgeTickSamples;
            tickAge();
        }
    }
    // The age count after samples more samples at once, as countSample that many times.
    void countSamples(std::int32_t samples) noexcept
    {
        if (samples < sampleCountdown) {
            sampleCountdown -= samples;
            return;
        }
        const std::int32_t past = samples - sampleCountdown;
        age += 1 + past / kAgeTickSamples;
        sampleCountdown = kAgeTickSamples - past % kAgeTickSamples;
    }
};
