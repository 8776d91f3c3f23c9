/*
 * Keeps pending events in a ring where start_ marks the front and count_ tells a full ring from an
 * empty one.
 */
#include "engine/midi/KrvMidiPlayer.h"

namespace Krv {

void KrvMidiPlayer::shiftEventTimes(int frames)
{
    for (int i = 0; i < count_; ++i) {
        VstMidiEvent& e = queue_[static_cast<std::size_t>((start_ + i) % kQueueCapacity)];
        // Shifting by 64 turns a time of 100 into 36 and one of 40 into 0.
        e.deltaFrames = e.deltaFrames > frames ? e.deltaFrames - frames : 0;
    }
}

bool KrvMidiPlayer::pushEvent(const VstMidiEvent& event)
{
    if (count_ >= kQueueCapacity)
        return false;
    queue_[static_cast<std::size_t>((start_ + count_) % kQueueCapacity)] = event;
    ++count_;
    return true;
}

void KrvMidiPlayer::popEvent()
{
    if (count_ == 0)
        return;
    --count_;
    start_ = count_ == 0 ? 0 : (start_ + 1) % kQueueCapacity;
}

} // namespace Krv
