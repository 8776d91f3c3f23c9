#pragma once
// Small helpers the concrete effects and filters share: reading a settings key that holds a number
// (a JSON real or integer) or a bool, the frequency text of parameter displays, and the tempo a
// synced time is computed with.

#include "framework/json/Json.h"
#include "framework/platform/NumberText.h"

#include <cstdint>
#include <string>

namespace Krv {

// Takes key from a settings object when it holds a number (a real, or an integer written without a
// decimal point); otherwise leaves out as it is.
inline void readNumberSetting(const picojson::value& settings, const char* key, float& out)
{
    const picojson::value& v = settings.get(key);
    if (v.is<double>())
        out = static_cast<float>(v.get<double>());
    else if (v.is<std::int32_t>())
        out = static_cast<float>(v.get<std::int32_t>());
}

inline void readBoolSetting(const picojson::value& settings, const char* key, bool& out)
{
    const picojson::value& v = settings.get(key);
    if (v.is<bool>())
        out = v.get<bool>();
}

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
