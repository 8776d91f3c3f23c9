/*
 * Converts seconds to the nearest frame index, halves rounding away from zero.
 */
#include "hosts/minihost/MidiSequence.h"

#include <cmath>

namespace Minihost {

int64_t frameAt(double seconds, double sampleRate)
{
    return static_cast<int64_t>(std::llround(seconds * sampleRate));
}

} // namespace Minihost
