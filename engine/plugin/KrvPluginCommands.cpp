// The module text commands, reference texts, panel presets and display formatters of KrvPlugin.

#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/KrvPlugin.h"
#include "engine/script/ScriptHooks.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/host/PluginDescription.h"
#include "framework/json/JsonWriter.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/NumberText.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/FileSystem.h"

#include <algorithm>
#include <cmath>

namespace Krv {

namespace {

// Answers a module's text commands, saves and loads its panel presets as JSON, and turns parameter
// values into display text. A command is a name plus string arguments, most of which end in a
// parameter read or write; a command that does not apply yields an empty string, not an error.
// Preset folders are built from the plugin key and a subfolder and must pass relativePath before
// use. Loading a preset runs between two script notifications, with the instrument locked just
// while the parsed state is applied.
const std::string kPanelPresets = "panelPresets/";

// The normal form of a content-relative path, or nothing when it may not be used.
std::optional<std::string> relativePath(const std::string& path)
{
    return ContentPath::normalize(path);
}

} // namespace

std::string KrvPlugin::getReferenceText() const
{
    return "[" + getUid() + "]";
}

std::string KrvPlugin::executeCommand(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "bypass") {
        // No argument counts as "1"; other text, such as "true", switches the bypass off.
        const bool bypass = args.empty() || args[0] == "1";
        // The parameter is inverted: 0 means bypassed and 1 means active, matching the voice,
        // which treats values below 0.5 as bypassed.
        setParameter(kBypass, bypass ? 0.0f : 1.0f);
        return std::string();
    }
    if (command == "isBypassed")
        return args.empty() ? (isBypassed() ? "1" : "0") : std::string();
    if (command == "isEnabled")
        return args.empty() ? (isBypassed() ? "0" : "1") : std::string();
    if (command == "setParameter") {
        int index = 0;
        float value = 0.0f;
        // Both scans must succeed and the index must name an existing parameter, otherwise nothing
        // is set. The value is passed on as scanned.
        if (args.size() == 2 && Sunfold::scanLeadingNumber(args[0], index) &&
            Sunfold::scanLeadingNumber(args[1], value) && index >= 0 && index < getNumParameters())
            setParameter(index, value);
        return std::string();
    }
    if (command == "getParameter") {
        int index = 0;
        // The reply is rounded to two decimals, so a stored 0.126 reads back as 0.13.
        if (args.size() == 1 && Sunfold::scanLeadingNumber(args[0], index) && index >= 0 && index < getNumParameters())
            return Sunfold::formatText("%.2f", static_cast<double>(getParameter(index)));
        return std::string();
    }
    if (command == "sync") {
        if (supportsTempoSync()) {
            const bool on = args.empty() || args[0] == "1";
            setParameter(kTempoSync, on ? 1.0f : 0.0f);
        }
        return std::string();
    }
    if (command == "applyPresetParameters") {
        int index = 0;
        if (args.size() == 1 && Sunfold::scanLeadingNumber(args[0], index))
            applyPresetParameters(index);
        return std::string();
    }
    if (command == "getLayer")
        return args.empty() && layer_ ? layer_->getReferenceText() : std::string();
    // An unknown command gives the same empty string as a completed setter, so callers cannot tell
    // them apart by the result.
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// Panel presets

std::vector<std::string> KrvPlugin::listPanelPresets(const std::string& subfolder, FileSystem& fileSystem)
{
    std::vector<std::string> names;
    const auto folder = relativePath(kPanelPresets + getPluginKey() + "/" + subfolder);
    if (!folder)
        return names;
    try {
        fileSystem.enumerate(
            [&names](const std::string& entry) {
                if (ContentPath::extension(entry) != "json")
                    return;
                // Drops the five characters of ".json", since setPanelPreset appends them again:
                // "warm.json" is listed as "warm".
                std::string name = entry.substr(0, entry.size() - 5);
                std::replace(name.begin(), name.end(), '\\', '/');
                names.push_back(std::move(name));
            },
            *folder, -1);
    } catch (...) {
        // A listing that fails lists nothing.
    }
    return names;
}

void KrvPlugin::saveUserPanelPreset(const std::string& subfolder, FileSystem& fileSystem)
{
    const auto folder = relativePath(kPanelPresets + getPluginKey() + "/" + subfolder);
    if (!folder)
        return;
    // The program name is one file name: its separators go.
    std::string fileName = getProgramName();
    // Dropping separators keeps the file directly inside the folder: "A/B" is saved as AB.json.
    fileName.erase(std::remove_if(fileName.begin(), fileName.end(),
                                  [](char c) { return c == '/' || c == '\\' || c == '\0'; }),
                   fileName.end());
    picojson::value state(picojson::object_type);
    // This runs outside the try block, so an exception from saveState reaches the caller, while
    // file errors below do not.
    saveState(state);
    try {
        fileSystem.createDirectories(*folder);
        fileSystem.saveFile(*folder + "/" + fileName + ".json", Sunfold::toJsonText(state));
    } catch (...) {
        // A preset that cannot be written is not reported.
    }
}

void KrvPlugin::setPanelPreset(const std::string& name, FileSystem& fileSystem, std::size_t maxBytes)
{
    // Sent before the path is checked, so scripts get this hook even when no preset is loaded in
    // the end.
    notifyScript("beforePanelPresetChanged");
    std::string text;
    const auto path = relativePath(kPanelPresets + getPluginKey() + "/" + name + ".json");
    // An empty name would otherwise look for a file called just ".json".
    if (path && !name.empty()) {
        std::string damage;
        std::string refusal;
        try {
            switch (fileSystem.loadFileUpTo(*path, maxBytes, text, &damage)) {
            case FileSystem::BoundedRead::read:
            case FileSystem::BoundedRead::missing:
                break;
            case FileSystem::BoundedRead::damaged:
                refusal = "it cannot be read (" + damage + ")";
                break;
            case FileSystem::BoundedRead::tooLarge:
                refusal = "it is larger than " + std::to_string(maxBytes) + " bytes";
                break;
            }
        } catch (...) {
            // A read that throws may have filled part of the text; clearing it makes the steps
            // below skip parsing and loading.
            text.clear();
        }
        if (!refusal.empty()) {
            const std::string where = fileSystem.where();
            Sunfold::messageBox("Error",
                                "The panel preset " + *path + (where.empty() ? "" : " of " + where) +
                                    " was not loaded: " + refusal + ".");
        }
    }
    // Parsed before the instrument is held: its lock covers the module reading the state.
    picojson::value state;
    // Empty text is not parsed, because picojson would report it as a syntax error. A non-empty
    // result is the error message, and the module then keeps its current state.
    const std::string error = text.empty() ? std::string() : picojson::parse(state, text);
    if (!error.empty()) {
        jonParseError(error);
    } else if (!text.empty()) {
        // Held to the end of this branch, so it is released before the script hook and the view
        // refresh.
        KrvInstrument::ScopedLock lock(instrument_);
        loadState(state);
    }
    notifyScript("whenPanelPresetChanged");
    refreshView();
}

void KrvPlugin::notifyScript(const char* method)
{
    Sunfold::LocalEvents* hub = getEvents();
    if (!hub)
        return;
    // A null host plugin also gives null here, so one test covers both no host and a host without
    // script support.
    auto* host = dynamic_cast<IScriptContextHost*>(hub->getHostPlugin());
    if (!host)
        return;
    try {
        if (IScriptBinding* script = host->getScriptBinding())
            script->callMethod(hub->getHostPlugin(), method, getUid().c_str());
    } catch (...) {
        // A failing hook does not stop the preset.
    }
}

// ---------------------------------------------------------------------------------------------
// Display formatters

std::string KrvPlugin::formatRateFactor(float x)
{
    static const char* const factors[] = {"/16", "/8", "/4", "/2", "x1", "x2", "x4", "x8", "x16"};
    // Maps 0..1 onto nine positions, with 0.5 added to round to the nearest: 0.5 gives 4.5, index
    // 4, "x1"; 0.3 gives 2.9, index 2, "/4".
    float position = x * 8.0f + 0.5f;
    // The negated test also catches NaN, which shows as "/16" like a negative position.
    if (!(position >= 0.0f))
        position = 0.0f;
    // Limited before the cast, because converting a float too large for int is undefined.
    const int index = std::min(8, static_cast<int>(std::min(position, 8.0f)));
    return factors[index];
}

std::string KrvPlugin::formatTime(float seconds)
{
    // For example, 0.25 shows as "250.00 ms" and 1.5 as "1.50 s".
    if (seconds < 1.0f)
        return Sunfold::formatText("%.2f ms", static_cast<double>(seconds * 1000.0f));
    return Sunfold::formatText("%.2f s", static_cast<double>(seconds));
}

std::string KrvPlugin::formatOnOff(float value)
{
    return value != 0.0f ? "ON" : "OFF";
}

std::string KrvPlugin::formatDecibels(float gain)
{
    // 0.001 is -60 dB. Stopping there also keeps zero and negative gains away from log10; a gain
    // of 0.5 shows as "-6.0 dB".
    if (gain < 0.001f)
        return "-oo";
    return Sunfold::formatText("%.1f dB", static_cast<double>(20.0f * std::log10(gain)));
}

std::string KrvPlugin::formatNoteName(std::uint8_t note)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    int offset = 0;
    if (Sunfold::PluginDescription* description = getPluginDescription())
        offset = description->getInt("midiNoteDisplayOffset", 0);
    // The offset shifts the octave number alone: note 61 is "C#5" with offset 0 and "C#3" with
    // offset -2.
    return Sunfold::formatText("%s%d", names[note % 12], note / 12 + offset);
}

} // namespace Krv
