#pragma once
// Small helpers the concrete effects and filters share: the frequency text of parameter displays
// and the tempo a synced time is computed with.

#include "framework/platform/NumberText.h"

#include <string>

namespace Krv {

// "%.2f Hz" below 1000 Hz, else "%.2f KHz" of the frequency in kHz.
inline std::string frequencyText(float hz)
{
    if (hz < 1000.0f)
        return Sunfold::formatText("%.2f Hz", static_cast<double>(hz));
    return Sunfold::formatText("%.2f KHz", static_cast<double>(hz / 1000.0f));
}

// The host tempo as synced times and line capacities use it: held within 20..1000 bpm (the shell
// passes the host's per-block tempo unchecked; near 0 a synced time would be unbounded).
inline float heldTempo(float bpm)
{
    constexpr float kMinTempo = 20.0f;
    constexpr float kMaxTempo = 1000.0f;
    if (!(bpm >= kMinTempo))
        return kMinTempo;
    return bpm > kMaxTempo ? kMaxTempo : bpm;
}

} // namespace Krv
