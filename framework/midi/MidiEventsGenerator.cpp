/*
 * Collects MIDI messages in one list while the audio thread reads the other. sendMidiEvent builds
 * the record before taking the lock, then appends it or leaves it to the carry; swapEvents resets
 * the list handed out earlier and refills it from the carry before new events can join.
 */
#include "framework/midi/MidiEventsGenerator.h"

#include <algorithm>
#include <new>

namespace Sunfold {

namespace {

// What swapEvents hands out when nothing was sent: never written.
VstEvents noEvents{};

} // namespace

MidiEventsGenerator::MidiEventsGenerator(int carry)
    : carry_(carry > 0 ? std::make_unique<BoundedMidiEvents>(carry) : nullptr)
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
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = deltaFrames;
    e.flags = kVstMidiEventIsRealtime;
    e.midiData[0] = static_cast<char>(b0);
    e.midiData[1] = static_cast<char>(b1);
    e.midiData[2] = static_cast<char>(b2);
    e.midiData[3] = static_cast<char>(b3);
    std::lock_guard<std::mutex> guard(lock_);
    List& list = lists_[current_];
    // Behind events already waiting, an event waits too: the order stays.
    const bool listHasRoom = list.events->numEvents < maxEvents_ && list.records.getFreeCount() > 0;
    // Note-on 60, note-off 60, note-on 64 sent in one block: the note-off goes to the carry, and
    // note-on 64 follows it there although the list has room.
    if (listHasRoom && (!carry_ || (carry_->empty() && !waitsForNextList(list, e)))) {
        append(list, e);
        return true;
    }
    return carry_ && carry_->add(e);
}

namespace {

// The key of a note-on (status 0x9n, velocity above 0), else -1.
int noteOnKey(const VstMidiEvent& event)
{
    const auto status = static_cast<std::uint8_t>(event.midiData[0]) & 0xF0;
    return status == 0x90 && (event.midiData[2] & 0x7F) != 0 ? event.midiData[1] & 0x7F : -1;
}

// The key of a note-off (0x8n, or 0x9n with velocity 0), else -1.
int noteOffKey(const VstMidiEvent& event)
{
    const auto status = static_cast<std::uint8_t>(event.midiData[0]) & 0xF0;
    const bool off = status == 0x80 || (status == 0x90 && (event.midiData[2] & 0x7F) == 0);
    return off ? event.midiData[1] & 0x7F : -1;
}

} // namespace

bool MidiEventsGenerator::waitsForNextList(const List& list, const VstMidiEvent& event) const
{
    const int key = noteOffKey(event);
    // One bit per key over two words: key 100 is bit 36 of word 1.
    return key >= 0 && (list.noteOnKeys[key / 64] >> (key % 64) & 1) != 0;
}

// Callers ensure a free slot and record: sendMidiEvent checks both, and swapEvents fills a list it
// has just reset with at most maxEvents_ events.
void MidiEventsGenerator::append(List& list, const VstMidiEvent& event)
{
    VstMidiEvent* record = list.records.take();
    *record = event;
    VstEvent** slots = list.events->events; // room for kMaxEvents
    slots[list.events->numEvents++] = reinterpret_cast<VstEvent*>(record);
    if (const int key = noteOnKey(event); key >= 0)
        list.noteOnKeys[key / 64] |= std::uint64_t{1} << (key % 64);
    pending_.store(list.events->numEvents, std::memory_order_release);
}

int MidiEventsGenerator::getNumCarried()
{
    std::lock_guard<std::mutex> guard(lock_);
    return carry_ ? carry_->size() : 0;
}

VstEvents* MidiEventsGenerator::swapEvents()
{
    // An event sent after this look waits in the current list for the next call.
    if (pending_.load(std::memory_order_acquire) == 0)
        return &noEvents;
    std::lock_guard<std::mutex> guard(lock_);
    // Zeroed before the refill, since append raises it again; carried events thus keep the next
    // call from returning early, even if nothing more is sent.
    pending_.store(0, std::memory_order_relaxed);
    List& filled = lists_[current_];
    current_ = 1 - current_;
    List& next = lists_[current_];
    next.events->numEvents = 0;
    next.records.reset();
    // A stale bit would hold back note-offs whose note-on is no longer in this list.
    next.noteOnKeys[0] = next.noteOnKeys[1] = 0;
    if (carry_ && !carry_->empty()) {
        const int most = std::min(carry_->size(), maxEvents_);
        int n = 0;
        // Stops at a note-off whose note-on this loop has just added. The key bits start clear, so
        // at least one event moves per swap and the carry cannot stall.
        for (; n < most && !waitsForNextList(next, (*carry_)[n]); ++n)
            append(next, (*carry_)[n]);
        // Removed after the loop, because the indices count from the carry's front.
        carry_->removeFront(n);
    }
    return filled.events;
}

} // namespace Sunfold
