#include "framework/midi/MidiEventsGenerator.h"

#include <new>

namespace Sunfold {

namespace {

// What swapEvents hands out when nothing was sent: never written.
VstEvents noEvents{};

} // namespace

MidiEventsGenerator::MidiEventsGenerator()
{
    for (auto& list : lists_) {
        const size_t bytes = offsetof(VstEvents, events) + sizeof(VstEvent*) * kMaxEvents;
        list.storage = std::make_unique<std::byte[]>(bytes);
        list.events = new (list.storage.get()) VstEvents{};
        list.events->numEvents = 0;
    }
}

MidiEventsGenerator::~MidiEventsGenerator() = default;

bool MidiEventsGenerator::sendMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames)
{
    std::lock_guard<std::mutex> guard(lock_);
    List& list = lists_[current_];
    if (list.events->numEvents >= maxEvents_)
        return false;
    VstMidiEvent* e = list.records.take();
    if (!e)
        return false;
    *e = VstMidiEvent{};
    e->type = kVstMidiType;
    e->byteSize = sizeof(VstMidiEvent);
    e->deltaFrames = deltaFrames;
    e->flags = kVstMidiEventIsRealtime;
    e->midiData[0] = static_cast<char>(b0);
    e->midiData[1] = static_cast<char>(b1);
    e->midiData[2] = static_cast<char>(b2);
    e->midiData[3] = static_cast<char>(b3);
    VstEvent** slots = list.events->events; // room for kMaxEvents
    slots[list.events->numEvents++] = reinterpret_cast<VstEvent*>(e);
    pending_.store(list.events->numEvents, std::memory_order_release);
    return true;
}

VstEvents* MidiEventsGenerator::swapEvents()
{
    // An event sent after this look waits in the current list for the next call.
    if (pending_.load(std::memory_order_acquire) == 0)
        return &noEvents;
    std::lock_guard<std::mutex> guard(lock_);
    pending_.store(0, std::memory_order_relaxed);
    List& filled = lists_[current_];
    current_ = 1 - current_;
    List& next = lists_[current_];
    next.events->numEvents = 0;
    next.records.reset();
    return filled.events;
}

} // namespace Sunfold
