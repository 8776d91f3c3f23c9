#include "plugin/clavinet/Note.h"

#include "plugin/clavinet/MyVsti.h"

void Note::trigger(std::uint8_t newNote, std::uint8_t newVelocity) noexcept
{
    note = newNote;
    velocity = newVelocity;
    origin = kKeyOrigin;
    sampleCountdown = kAgeTickSamples;
    age = 0;
    releasing = false;
    pendingRelease = false;
    finished = false;
    keyDown = true;
}

void Note::noteOff() noexcept
{
    keyDown = false;
    if (owner->isSustainPedalDown()) {
        pendingRelease = true;
        return;
    }
    // A voice is released once: a later pedal-up must not restart its release and click again.
    pendingRelease = false;
    release();
}

float Note::nextSample() noexcept
{
    countSample();
    return render();
}
