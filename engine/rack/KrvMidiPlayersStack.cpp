/*
 * Passes MIDI events down a chain of players and merges the events those players have pending.
 * Incoming events enter at the first player, while a merged event enters just behind the player it
 * came from, and both take the same path through passThrough.
 */
#include "engine/rack/KrvMidiPlayersStack.h"

namespace Krv {

bool KrvMidiPlayersStack::offerEvent(const VstMidiEvent& event, bool* anyPlaying)
{
    if (isEmpty()) {
        if (anyPlaying)
            *anyPlaying = false;
        return true;
    }
    Poco::Mutex::ScopedLock lock(lock_);
    return passThrough(event, 0, anyPlaying);
}

bool KrvMidiPlayersStack::passThrough(const VstMidiEvent& event, int first, bool* anyPlaying)
{
    // The callers already hold lock_; this second lock works because Poco::Mutex is recursive.
    Poco::Mutex::ScopedLock lock(lock_);
    const int n = static_cast<int>(modules_.size());
    bool passed = true;
    for (int i = std::max(0, first); i < n; ++i) {
        KrvMidiPlayer* player = modules_[static_cast<std::size_t>(i)];
        if (!player->isBypassed() && !player->passEvent(event)) {
            passed = false;
            break;
        }
    }
    // Asked after the event was offered, so its effect on the players counts, even when one
    // consumed it.
    if (anyPlaying) {
        bool playing = false;
        for (int i = std::max(0, first); i < n && !playing; ++i) {
            KrvMidiPlayer* player = modules_[static_cast<std::size_t>(i)];
            playing = !player->isBypassed() && player->isPlaying();
        }
        *anyPlaying = playing;
    }
    return passed;
}

bool KrvMidiPlayersStack::nextEvent(VstMidiEvent* out, int* sourceIndex, int bound)
{
    if (isEmpty()) {
        if (sourceIndex)
            *sourceIndex = -1;
        return false;
    }
    Poco::Mutex::ScopedLock lock(lock_);
    int source = -1;
    int best = bound;
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        KrvMidiPlayer* player = modules_[i];
        if (player->isBypassed())
            continue;
        const VstMidiEvent* front = player->frontEvent();
        // Strictly less: with bound 64 and fronts at 10, 10 and 64, the first player wins and the
        // last event stays pending.
        if (front && front->deltaFrames < best) {
            best = front->deltaFrames;
            *out = *front;
            source = static_cast<int>(i);
        }
    }
    if (sourceIndex)
        *sourceIndex = source;
    if (source < 0)
        return false;
    modules_[static_cast<std::size_t>(source)]->popEvent();
    // False here still leaves sourceIndex at 0 or above, which tells a consumed event from an
    // exhausted queue.
    return passThrough(*out, source + 1, nullptr);
}

} // namespace Krv
