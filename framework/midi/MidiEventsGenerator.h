#pragma once
// Outgoing MIDI: events sent from any thread are collected in one of two lists; once per audio
// block the audio thread swaps the lists and plays (and sends to the host) the filled one.
//
// Each list has its own half of the record pool, so a list handed out by swapEvents() stays intact
// until the next swap: events sent meanwhile (on-screen keyboard, scripts) go into the other list
// and never overwrite records the current block is still reading.

#include "framework/midi/VstEvents.h"
#include "framework/pool/LockFreePool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Sunfold {

class IMidiEventsGenerator {
public:
    virtual ~IMidiEventsGenerator() = default;
    // False, and the event is lost, when the current list is full.
    virtual bool sendMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames) = 0;
};

class MidiEventsGenerator : public IMidiEventsGenerator {
public:
    static constexpr int kMaxEvents = 256;

    MidiEventsGenerator();
    ~MidiEventsGenerator() override;
    MidiEventsGenerator(const MidiEventsGenerator&) = delete;
    MidiEventsGenerator& operator=(const MidiEventsGenerator&) = delete;

    // Any thread. Takes the generator's lock for a few stores.
    bool sendMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames) override;

    // Audio thread, once per block: returns the filled list and starts filling the other one.
    // The returned list and its records stay valid and unchanged until the next call. With nothing
    // sent since the last call, an empty list of its own, without the lock.
    VstEvents* swapEvents();

private:
    struct List {
        std::unique_ptr<std::byte[]> storage; // a VstEvents with room for kMaxEvents pointers
        VstEvents* events = nullptr;
        LockFreePool<VstMidiEvent> records{kMaxEvents};
    };

    std::mutex lock_;
    std::atomic<int32_t> pending_{0}; // events in the current list, set under the lock
    const int32_t maxEvents_ = kMaxEvents;
    int32_t current_ = 0;
    List lists_[2];
};

} // namespace Sunfold
