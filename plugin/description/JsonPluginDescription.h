#pragma once
// The plug-in description read from "pluginDescription.json": every answer comes from one JSON
// object, and a key that is absent (or not of its kind) gives a fixed default, so an empty
// object describes a working stereo synth.
#include "framework/host/PluginDescription.h"
#include "framework/json/Serializable.h"

namespace Sunfold {

class JsonPluginDescription : public PluginDescription, public Serializable {
public:
    JsonPluginDescription() = default;

    std::vector<std::string> getCanDoList() const override;
    std::string getVstId() const override;
    bool isSynth() const override;
    // Cut to kMaxNameLength bytes (at a character boundary).
    std::string getName() const override;
    // Cut to kMaxProductNameLength bytes.
    std::string getProductName() const override;
    // Cut to kMaxVendorNameLength bytes.
    std::string getVendorName() const override;
    int32_t getVendorVersion() const override;
    int32_t getPatchFormatVersion() const override;
    int32_t getNumInputs() const override;
    int32_t getNumOutputs() const override;
    std::string getOutputPinName(int32_t index) const override;
    std::string getInputPinName(int32_t index) const override;
    int32_t getNumPrograms() const override;
    bool hasMidiOut() const override;
    int32_t getPluginCategory() const override;
    int32_t getTailSize() const override;
    int32_t getInitialDelay() const override;
    bool hasInputVu() const override;
    bool hasOutputVu() const override;
    int32_t getControlRate() const override;
    int32_t getNumDecimators() const override;
    int32_t getEditorWidth() const override;
    int32_t getEditorHeight() const override;
    std::string getInitialPreset() const override;
    bool hasJavascriptSupport() const override;
    bool hasOSCSupport() const override;
    int32_t getModulatorsRate() const override;
    const picojson::value& getValue(const std::string& key) const override;
    int32_t getInt(const std::string& key, int32_t defaultValue) const override;
    std::string getString(const std::string& key, const std::string& defaultValue) const override;
    bool getBool(const std::string& key, bool defaultValue) const override;
    int32_t getPitchBendRangeUp() const override;
    int32_t getPitchBendRangeDown() const override;
    int32_t getMaxCrossInstancesNotesCount() const override;
    float getInputLevelScaling() const override;
    float getOutputLevelScaling() const override;

    // A float key: the JSON number, else the default.
    float getFloat(const std::string& key, float defaultValue) const;

    // The plug-in data folder, ending in "/": the all-users folder, the vendor name and the
    // effect name. Throws Poco::PathSyntaxException when either name is not a plain folder name.
    std::string getDataFolder() const;

    // Keeps a JSON object (true); any other value is refused (false) and changes nothing.
    bool read(const picojson::value& v) override;
    // The held object.
    void write(picojson::value& v) override;

    // The canDo answers of a description without "canDo".
    static const std::vector<std::string>& defaultCanDoList();

private:
    picojson::value value_;
};

} // namespace Sunfold
