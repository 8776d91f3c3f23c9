/*
 * Answers the plug-in's questions from one held JSON object. read() replaces that object, and the
 * getters look their keys up in it at each call, so a new description takes effect at once with
 * nothing cached. Typed lookups go through getValue() and fall back on the default written at the
 * call when the value is of another kind. The names are cut to byte limits before anyone sees
 * them, and getDataFolder() builds its path from those cut names.
 */
#include "plugin/description/JsonPluginDescription.h"

#include "framework/platform/DataFolder.h"

#include <Poco/Exception.h>

#include <cctype>

namespace Sunfold {
namespace {

// At most maxBytes bytes of the text, never ending inside a UTF-8 sequence.
std::string cut(std::string text, std::size_t maxBytes)
{
    // From here on maxBytes is below the size, so text[end] below is a valid index.
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // text[end] is the first byte dropped. While it is a continuation byte (10xxxxxx), its
    // character began earlier and must go whole. With bytes 61 62 C3 A9 and a limit of 3, A9 moves
    // end to 2, C3 stops the loop, and 61 62 remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// A name used as one level of a folder path must stay that one level.
void checkFolderName(const std::string& name)
{
    // The cast matters: std::isalpha is undefined for a negative char, which a UTF-8 byte can be.
    const bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before
    // it. An empty name passes, and getDataFolder() skips it.
    if (name == "." || name == ".." || drive || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw Poco::PathSyntaxException("not a plain folder name in the plug-in description", name);
}

} // namespace

const std::vector<std::string>& JsonPluginDescription::defaultCanDoList()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<std::string> list = {
        "receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",         "sendVstMidiEvent",
        "receiveVstTimeInfo", "conformsToWindowRules", "supportMiniHostExtensions"};
    return list;
}

std::vector<std::string> JsonPluginDescription::getCanDoList() const
{
    const picojson::value& canDo = getValue("canDo");
    // Only a value that is not an array brings the defaults: an empty array gives an empty list.
    if (!canDo.is<picojson::array>())
        return defaultCanDoList();
    std::vector<std::string> list;
    for (const auto& item : canDo.get<picojson::array>()) {
        // Items of another kind are skipped without rejecting the rest.
        if (item.is<std::string>())
            list.push_back(item.get<std::string>());
    }
    return list;
}

std::string JsonPluginDescription::getVstId() const { return getString("vstid", ""); }
bool JsonPluginDescription::isSynth() const { return getBool("isSynth", true); }
std::string JsonPluginDescription::getName() const { return cut(getString("name", ""), kMaxNameLength); }
std::string JsonPluginDescription::getProductName() const
{
    return cut(getString("productName", ""), kMaxProductNameLength);
}
std::string JsonPluginDescription::getVendorName() const
{
    return cut(getString("vendorName", ""), kMaxVendorNameLength);
}
int32_t JsonPluginDescription::getVendorVersion() const { return getInt("vendorVersion", 1); }
int32_t JsonPluginDescription::getPatchFormatVersion() const { return getInt("patchFormatVersion", 1); }
int32_t JsonPluginDescription::getNumInputs() const { return getInt("numInputs", 0); }
int32_t JsonPluginDescription::getNumOutputs() const { return getInt("numOutputs", 2); }
std::string JsonPluginDescription::getOutputPinName(int32_t index) const
{
    // Widened before adding, so the largest int32_t index does not overflow; index 0 gives "Out1".
    return "Out" + std::to_string(static_cast<int64_t>(index) + 1);
}
std::string JsonPluginDescription::getInputPinName(int32_t index) const
{
    return "In" + std::to_string(static_cast<int64_t>(index) + 1);
}
int32_t JsonPluginDescription::getNumPrograms() const { return getInt("numPrograms", 1); }
bool JsonPluginDescription::hasMidiOut() const { return getBool("hasMidiOut", true); }
int32_t JsonPluginDescription::getPluginCategory() const { return getInt("pluginCategory", 2); }
int32_t JsonPluginDescription::getTailSize() const { return getInt("tailSize", 0); }
int32_t JsonPluginDescription::getInitialDelay() const { return getInt("initialDelay", 0); }
bool JsonPluginDescription::hasInputVu() const { return getBool("hasInputVu", false); }
bool JsonPluginDescription::hasOutputVu() const { return getBool("hasOutputVu", false); }
int32_t JsonPluginDescription::getControlRate() const { return getModulatorsRate(); }
int32_t JsonPluginDescription::getNumDecimators() const { return getInt("numDecimators", 0); }
int32_t JsonPluginDescription::getEditorWidth() const { return getInt("editorWidth", 100); }
int32_t JsonPluginDescription::getEditorHeight() const { return getInt("editorHeight", 100); }
std::string JsonPluginDescription::getInitialPreset() const { return getString("initialPreset", ""); }
bool JsonPluginDescription::hasJavascriptSupport() const { return getBool("hasJavascriptSupport", false); }
bool JsonPluginDescription::hasOSCSupport() const { return getBool("hasOSCSupport", false); }

int32_t JsonPluginDescription::getModulatorsRate() const
{
    // "modulatorsRate" wins over "controlRate", and getControlRate() gives this same answer: with
    // only "controlRate" at 64 both return 64, with neither key 128.
    return getInt("modulatorsRate", getInt("controlRate", 128));
}

const picojson::value& JsonPluginDescription::getValue(const std::string& key) const
{
    return value_.get(key);
}

int32_t JsonPluginDescription::getInt(const std::string& key, int32_t defaultValue) const
{
    const picojson::value& v = getValue(key);
    return v.is<int32_t>() ? v.get<int32_t>() : defaultValue;
}

std::string JsonPluginDescription::getString(const std::string& key, const std::string& defaultValue) const
{
    const picojson::value& v = getValue(key);
    return v.is<std::string>() ? v.get<std::string>() : defaultValue;
}

bool JsonPluginDescription::getBool(const std::string& key, bool defaultValue) const
{
    const picojson::value& v = getValue(key);
    return v.is<bool>() ? v.get<bool>() : defaultValue;
}

float JsonPluginDescription::getFloat(const std::string& key, float defaultValue) const
{
    const picojson::value& v = getValue(key);
    return v.is_number() ? static_cast<float>(v.to_double()) : defaultValue;
}

int32_t JsonPluginDescription::getPitchBendRangeUp() const
{
    // The direction's own key wins over the shared one: "pitchBendRange" 2 with "pitchBendRangeUp"
    // 7 gives 7 up and 2 down.
    return getInt("pitchBendRangeUp", getInt("pitchBendRange", 12));
}

int32_t JsonPluginDescription::getPitchBendRangeDown() const
{
    return getInt("pitchBendRangeDown", getInt("pitchBendRange", 12));
}

int32_t JsonPluginDescription::getMaxCrossInstancesNotesCount() const
{
    return getInt("maxCrossInstancesNotesCount", 128);
}

float JsonPluginDescription::getInputLevelScaling() const { return getFloat("inputLevelScaling", 1.0f); }
float JsonPluginDescription::getOutputLevelScaling() const { return getFloat("outputLevelScaling", 1.0f); }

std::string JsonPluginDescription::getDataFolder() const
{
    std::string folder = Platform::allUsersFolder();
    // Each level is checked before it joins the path, vendor first. An empty one adds nothing, so
    // no doubled slash appears.
    for (const std::string& level : {getVendorName(), getName()}) {
        checkFolderName(level);
        if (!level.empty())
            folder += level + "/";
    }
    return folder;
}

bool JsonPluginDescription::read(const picojson::value& v)
{
    // Tested before the assignment, so a refused value leaves the previous description in force.
    if (!v.is<picojson::object>())
        return false;
    value_ = v;
    return true;
}

void JsonPluginDescription::write(picojson::value& v)
{
    // Hands out a copy, so changes to it do not reach the getters.
    v = value_;
}

} // namespace Sunfold
