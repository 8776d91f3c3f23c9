#pragma once
// The static facts of the plug-in: its VST identity, names, channel counts, flags, rates, editor
// size and optional features. Header only, so that any part of the system can ask them.
#include "framework/json/Json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sunfold {

class PluginDescription {
public:
    // The host's text buffers: effect name 32 bytes, vendor and product strings 64 bytes, each
    // with its terminating zero.
    static constexpr std::size_t kMaxNameLength = 31;
    static constexpr std::size_t kMaxVendorNameLength = 63;
    static constexpr std::size_t kMaxProductNameLength = 63;

    virtual ~PluginDescription() = default;

    virtual std::vector<std::string> getCanDoList() const = 0;
    virtual std::string getVstId() const = 0;
    virtual bool isSynth() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getProductName() const = 0;
    virtual std::string getVendorName() const = 0;
    virtual int32_t getVendorVersion() const = 0;
    virtual int32_t getPatchFormatVersion() const = 0;
    virtual int32_t getNumInputs() const = 0;
    virtual int32_t getNumOutputs() const = 0;
    virtual std::string getOutputPinName(int32_t index) const = 0;
    virtual std::string getInputPinName(int32_t index) const = 0;
    virtual int32_t getNumPrograms() const = 0;
    virtual bool hasMidiOut() const = 0;
    virtual int32_t getPluginCategory() const = 0;
    virtual int32_t getTailSize() const = 0;
    virtual int32_t getInitialDelay() const = 0;
    virtual bool hasInputVu() const = 0;
    virtual bool hasOutputVu() const = 0;
    virtual int32_t getControlRate() const = 0;
    // Oversampling exponent: the engine runs at 2 to this power times the host rate.
    virtual int32_t getNumDecimators() const { return 0; }
    virtual int32_t getEditorWidth() const = 0;
    virtual int32_t getEditorHeight() const = 0;
    virtual std::string getInitialPreset() const = 0;
    virtual bool hasJavascriptSupport() const = 0;
    virtual bool hasOSCSupport() const = 0;
    virtual int32_t getModulatorsRate() const = 0;
    // The value of any key, or a null value.
    virtual const picojson::value& getValue(const std::string& key) const = 0;
    virtual int32_t getInt(const std::string& key, int32_t defaultValue) const = 0;
    virtual std::string getString(const std::string& key, const std::string& defaultValue) const = 0;
    virtual bool getBool(const std::string& key, bool defaultValue) const = 0;
    virtual int32_t getPitchBendRangeUp() const = 0;
    virtual int32_t getPitchBendRangeDown() const = 0;
    virtual int32_t getMaxCrossInstancesNotesCount() const = 0;
    virtual float getInputLevelScaling() const { return 1.0f; }
    virtual float getOutputLevelScaling() const { return 1.0f; }
};

// The VST unique id: the first four characters of the VST id, the first in the highest byte;
// 0 when the id is shorter than four characters.
inline int32_t uniqueIdFromDescription(const PluginDescription& description)
{
    const std::string id = description.getVstId();
    if (id.size() < 4)
        return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(id[static_cast<std::size_t>(i)]);
    return static_cast<int32_t>(value);
}

} // namespace Sunfold
