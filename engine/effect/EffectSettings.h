#pragma once
// What the effects' settings objects share: the decibel conversion of their levels (with the
// -96 dB floor of the gain-like levels) and the readers of their JSON keys.
//
// Settings are written with reals and bools, but hand-written presets and description overrides
// often hold integers ("maxGain": 6): a number key takes either kind.

#include "framework/json/Json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace Krv::EffectSettings {

// ln(10) / 20 as a float: g = exp(dB * kDecibelsToLog) = 10^(dB / 20).
inline constexpr float kDecibelsToLog = 0.115129255f;
// 20 / ln(10): the level in dB of a natural logarithm.
inline constexpr float kLogToDecibels = 8.685889f;
// Levels below this many dB are silence.
inline constexpr float kSilenceFloorDb = -96.0f;

inline float gainOfDecibels(float dB) { return std::exp(dB * kDecibelsToLog); }

// 0 below the -96 dB floor, else the linear gain.
inline float flooredGainOfDecibels(float dB) { return dB < kSilenceFloorDb ? 0.0f : gainOfDecibels(dB); }

// The key's number (a real or an integer) as a float; false, leaving out alone, when the key is
// absent or of another kind.
inline bool readNumber(const picojson::value& settings, const std::string& key, float& out)
{
    const picojson::value& v = settings.get(key);
    if (v.is<double>()) {
        // A number beyond float range would arrive as infinity and reach the audio as NaN: such a
        // value is not read.
        const double d = v.get<double>();
        if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
            return false;
        out = static_cast<float>(d);
        return true;
    }
    if (v.is<std::int32_t>()) {
        out = static_cast<float>(v.get<std::int32_t>());
        return true;
    }
    return false;
}

inline bool readBool(const picojson::value& settings, const std::string& key, bool& out)
{
    const picojson::value& v = settings.get(key);
    if (!v.is<bool>())
        return false;
    out = v.get<bool>();
    return true;
}

// The object the keys are written into: v itself when it is one, else a new empty object.
inline picojson::object& objectOf(picojson::value& v)
{
    if (!v.is<picojson::object>())
        v = picojson::value(picojson::object_type);
    return v.get<picojson::object>();
}

inline void writeNumber(picojson::object& o, const std::string& key, float value)
{
    o[key] = picojson::value(static_cast<double>(value));
}

} // namespace Krv::EffectSettings
