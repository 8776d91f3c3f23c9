#pragma once
// The plug-in's side of the mini host's configuration exchange: the queries of the MIDI input
// list ('krv1'), the audio device list ('krv3') and the current configuration ('krv4'), and the
// configuration sent back whole ('krv5'). Each is one synchronous audioMasterVendorSpecific call
// with index 'KRV?'; the answers are JSON texts that stay the host's.
//
// GUI thread only (the I/O panel's widgets call these), one request at a time. Nothing here
// throws or asserts on what the host sends: an unhandled request, a 'KRV!' with a null text and a
// text that does not parse all count as no answer.
#include "framework/json/Json.h"

#include <cstdint>
#include <string>

class AudioEffectX;

namespace Krv {

class IoConfigExchange {
public:
    // Asks the host for one of the three texts and parses it into target. False, and target
    // untouched, when the host did not answer 'KRV!' with a text; a text that does not parse
    // leaves target untouched too and puts the parser's message into *error (cleared otherwise).
    static bool query(AudioEffectX& plugin, std::int32_t code, picojson::value& target, std::string* error = nullptr);

    // Whether the host answers the capability question "isKrvHost" with a non-zero value.
    static bool isMiniHost(AudioEffectX& plugin);
    // The panel's own question for the configuration ('krv4'), parsed into target as query() does:
    // true when answered, with the parser's message (empty when it parsed) in error.
    static bool queryConfigInto(AudioEffectX& plugin, picojson::value& target, std::string& error);
    // The MIDI input list as parsed, or null when the request was not handled.
    static picojson::value queryMidiInputs(AudioEffectX& plugin);
    // Parses the audio device list into deviceList; an unhandled request keeps its previous value.
    static bool queryAudioDevices(AudioEffectX& plugin, picojson::value& deviceList);
    // The current configuration, or an empty object when the request was not handled or the
    // answer is not an object.
    static picojson::value queryConfig(AudioEffectX& plugin);
    // Writes the configuration with the framework's JSON writer and sends it; the answer is unused.
    static void applyConfig(AudioEffectX& plugin, const picojson::value& config);
    // "Reset Audio Engine": the current configuration sent back unchanged.
    static void resetAudioEngine(AudioEffectX& plugin);
};

} // namespace Krv
