#pragma once
// A module that produces MIDI events of its own inside a block (an arpeggiator, a sequence player)
// and may swallow incoming MIDI. Its owner (a layer or the instrument) lets it run over a block,
// then cuts the block at the pending events of all its players and dispatches each at its frame.
//
// Pending events wait in a fixed ring, front first; deltaFrames counts frames from the start of the
// owner's current block. Everything here runs on the audio thread: nothing allocates.

#include "engine/plugin/KrvPlugin.h"
#include "framework/midi/VstEvents.h"

#include <array>

namespace Krv {

class KrvMidiPlayer : public KrvPlugin {
public:
    static constexpr int kQueueCapacity = 256;

    using KrvPlugin::KrvPlugin;

    // An incoming or merged event; false means the player consumed it.
    virtual bool passEvent(const VstMidiEvent& event)
    {
        (void)event;
        return true;
    }
    // Whether the player is producing events (its owner is then not idle).
    virtual bool isPlaying() { return false; }

    // Moves every pending event earlier by frames; times below 0 become 0.
    void shiftEventTimes(int frames);

    // Appends an event; false (and the event is dropped) when the ring is full.
    bool pushEvent(const VstMidiEvent& event);
    // The next event, or null when none is pending.
    const VstMidiEvent* frontEvent() const { return count_ > 0 ? &queue_[static_cast<std::size_t>(start_)] : nullptr; }
    void popEvent();
    int getNumPendingEvents() const { return count_; }

private:
    std::array<VstMidiEvent, kQueueCapacity> queue_{};
    int start_ = 0;
    int count_ = 0;
};

} // namespace Krv
