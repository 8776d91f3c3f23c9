#pragma once
// The MIDI players of a layer or of the instrument, and the merge of their pending events: the
// owner takes the earliest pending event of all players (ties go to the player first in the rack),
// renders up to it and dispatches it, until none is left before the end of the block. A merged or
// incoming event is offered to the players after its source, any of which may consume it.

#include "engine/midi/KrvMidiPlayer.h"
#include "engine/rack/KrvPluginRack.h"

namespace Krv {

class KrvMidiPlayersStack : public KrvPluginRack<KrvMidiPlayer> {
public:
    using KrvPluginRack<KrvMidiPlayer>::KrvPluginRack;

    // A player leaves the rack destroyed.
    bool removeByUid(const std::string& uid, bool destroy = true)
    {
        (void)destroy;
        return KrvPluginRack<KrvMidiPlayer>::removeByUid(uid, true);
    }

    // Offers an incoming event to every player; false when one consumed it. anyPlaying (when
    // given) tells whether a player is producing events.
    bool offerEvent(const VstMidiEvent& event, bool* anyPlaying);
    // Offers the event to the players from index first on (bypassed players neither see it nor
    // count as playing).
    bool passThrough(const VstMidiEvent& event, int first, bool* anyPlaying);
    // Takes the earliest pending event before bound into out and sets sourceIndex to its player
    // (-1 when there is none). True when an event was taken and no later player consumed it.
    bool nextEvent(VstMidiEvent* out, int* sourceIndex, int bound);
};

} // namespace Krv
