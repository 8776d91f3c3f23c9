// The instrument's text commands and its waveform provider (the history of the plug-in's output
// peaks for the editor's waveform widgets).
#include "engine/instrument/KrvInstrument.h"

#include "engine/instrument/OutputLevelProvider.h"
#include "framework/host/IHostPlugin.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace Krv {

namespace {

// Reads a leading integer only: "12abc" yields 12 and still succeeds. Empty or non-numeric text
// returns false and leaves value untouched, so callers initialise it first.
bool parseInt(const std::string& text, int& value)
{
    return std::sscanf(text.c_str(), "%d", &value) == 1;
}

bool parseFloat(const std::string& text, float& value)
{
    return std::sscanf(text.c_str(), "%f", &value) == 1;
}

} // namespace

// Dispatches on the exact command name. Unknown names and commands whose arguments don't fit yield
// an empty string, except findAll, which answers a wrong argument count with an empty list, "{}".
std::string KrvInstrument::executeCommand(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "getVersion")
        return "1.0.0.6380";
    if (command == "savePreset") {
        // The name is optional. It is set before saving, so the save runs with the new name
        // already in place; without an argument the current name stays.
        if (!args.empty())
            setProgramName(args.front());
        saveUserPreset();
        return std::string();
    }
    if (command == "sendMidiCC") {
        int channel = 0;
        int controller = 0;
        float value = 0.0f;
        // Controller and value are MIDI data bytes: anything past 127 would reach the host as a
        // status byte. The value is held to 0..1 (NaN as 0); other controllers are not sent.
        if (args.size() == 3 && parseInt(args[0], channel) && parseInt(args[1], controller) &&
            parseFloat(args[2], value) && controller >= 0 && controller <= 127) {
            if (Sunfold::LocalEvents* hub = getEvents()) {
                value = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
                // Adding 0.5 before truncation rounds to the nearest step: 0.5 gives 63.5 + 0.5 =
                // 64, while 1.0 gives 127.5, cut to 127.
                const auto scaled = static_cast<int>(value * 127.0f + 0.5f);
                hub->sendController.notify(nullptr, Sunfold::LocalEvents::MidiBytes(
                                                        static_cast<Poco::UInt8>(controller & 0xFF),
                                                        static_cast<Poco::UInt8>(scaled & 0xFF),
                                                        static_cast<Poco::UInt8>(channel & 0xFF)));
            }
        }
        return std::string();
    }
    if (command == "sendPitchBend") {
        float value = 0.0f;
        // Three arguments are required, but only the first is read; it is passed on as parsed,
        // without the scaling used for controllers.
        if (args.size() == 3 && parseFloat(args[0], value))
            if (Sunfold::LocalEvents* hub = getEvents())
                hub->sendPitchBend.notify(this, value);
        return std::string();
    }
    if (command == "setPitchBendRange") {
        int range = 0;
        // One number sets both directions, so the range stays symmetric when changed here.
        if (args.size() == 1 && parseInt(args[0], range)) {
            setPitchBendRangeUp(range);
            setPitchBendRangeDown(range);
        }
        return std::string();
    }
    if (command == "getAllLayers") {
        std::string text = "{";
        int count = 0;
        layers_.appendReferences(text, count);
        return text + "}";
    }
    if (command == "findAll") {
        if (args.size() != 1)
            return "{}";
        const std::string& pattern = args.front();
        // The map sorts by uid, so the output order doesn't depend on how the registry iterates.
        std::map<std::string, Sunfold::InternalPlugin*> uids;
        pluginsRegistry_.forEach([&uids](const std::string& uid, Sunfold::InternalPlugin* m) { uids.emplace(uid, m); });
        std::string text = "{";
        bool first = true;
        for (const auto& entry : uids) {
            const std::string& uid = entry.first;
            bool match;
            // A leading '*' means "ends with": "*Gain" matches "MyGain" by comparing its last four
            // characters. The size check keeps the unsigned subtraction from wrapping and requires
            // at least one character before the suffix, so "Gain" itself fails. A lone "*" matches
            // every non-empty uid. Without the star, the whole uid must be equal.
            if (!pattern.empty() && pattern[0] == '*')
                match = uid.size() >= pattern.size() &&
                        uid.compare(uid.size() - (pattern.size() - 1), pattern.size() - 1, pattern, 1) == 0;
            else
                match = uid == pattern;
            if (!match)
                continue;
            // Separates entries without a trailing comma, as in "{[a],[b]}".
            if (!first)
                text += ",";
            text += "[" + uid + "]";
            first = false;
        }
        return text + "}";
    }
    return std::string();
}

// Only the point count matters here. Each successful call allocates a new provider and keeps no
// pointer to it.
Sunfold::SampleProvider* KrvInstrument::getWaveformProvider(int, int points, int)
{
    if (points < 1)
        return nullptr;
    // With no event hub or no host, a provider is still returned, built with a null meter.
    Sunfold::IHostPlugin* host = getEvents() ? getEvents()->getHostPlugin() : nullptr;
    return new OutputLevelProvider(host ? host->getOutputVuMeter() : nullptr, points);
}

std::string KrvInstrument::getWaveformName(int index)
{
    if (index == 0)
        return "Left";
    if (index == 1)
        return "Right";
    return std::string();
}

} // namespace Krv
