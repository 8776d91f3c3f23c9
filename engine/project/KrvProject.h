#pragma once
// The project of an engine plug-in instance: the mounted contents (the product's own archive first,
// then the expansions of the user store), the user store with its user presets, the host-parameter
// map of "parameters.json" and the control period of every engine module. Modules and the
// instrument find it through the engine hub's project lookup when they attach.
//
// Threads: everything here belongs to the main thread. The module parameters the map writes are
// read by the audio thread without a lock (module parameters are atomics).

#include "framework/json/Serializable.h"
#include "framework/module/InternalPlugin.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Sunfold {
class PluginDescription;
} // namespace Sunfold

namespace Krv {

class KrvExpansion;
class PhysicalFileSystem;
class PluginEvents;

class KrvProject {
public:
    // The host-parameter map: each host parameter (an element of "parameters.json") drives module
    // parameters or modulation-link fields of the addressed instrument, found by uid in its registry.
    class Parameters : public Sunfold::Serializable {
    public:
        struct ParameterTarget {
            std::string module;
            std::int32_t index = 0;
            // A modulation link of the target modulator; below 0 a plain module parameter.
            std::int32_t link = -1;
            float low = 0.0f;
            float high = 1.0f;
            float x1 = 0.0f;
            float x2 = 1.0f;
            float slope = 1.0f;
            // The value the target takes for host value x.
            float moduleValue(float x) const
            {
                if (x < x1)
                    return low;
                if (x > x2)
                    return high;
                return (x - x1) * (high - low) * slope + low;
            }
            // The host value a target value reads back as (0..1); a target whose range is a
            // single value reads back as the start of its input range.
            float hostValue(float v) const
            {
                const float x = high == low ? x1 : (v - low) / (high - low) * (x2 - x1) + x1;
                return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
            }
        };

        struct ParameterDefinition {
            std::vector<ParameterTarget> targets;
            std::vector<std::string> dependentNames;
            std::vector<std::int32_t> dependents;
            bool canModifyOtherParams = false;
            std::string randomGroup;
            float defaultValue = -1.0f;
            std::string displayModule;
            std::int32_t displayParameter = 0;
        };

        // Parses "parameters.json" (an array of parameter objects, or an object whose "p" is one);
        // a text that does not parse shows "Error loading parameters.json" and leaves no parameters.
        void load(const std::string& text);
        bool jonParseError(const std::string& message) override;
        // {"p": parameters}.
        void write(picojson::value& v) override;
        // The parameter array as "parameters.json" gives it; false when there is none.
        bool read(const picojson::value& v) override;

        int getNumParameters() const { return static_cast<int>(definitions_.size()); }
        // The "id" of parameter i; "" out of range or without one.
        std::string getParameterId(int i) const;
        // The index of an id; -1 (and the message "Error looking up parameter") when absent.
        int findParameter(const std::string& id) const;
        const ParameterDefinition* getDefinition(int i) const;
        // The parameter object of i, or a null value.
        const picojson::value& getParameterObject(int i) const;

        // x is the host value 0..1. Indices out of range do nothing (read as 0, "").
        void setParameter(Sunfold::InternalPluginRegistry& registry, int i, float x);
        float getParameter(Sunfold::InternalPluginRegistry& registry, int i);
        float getParameterDefault(Sunfold::InternalPluginRegistry& registry, int i);
        std::string getParameterDisplay(Sunfold::InternalPluginRegistry& registry, int i);
        // The text parameter i would show at host value x, set or not (a change waiting to be
        // applied); a parameter shown through another module's value shows that value.
        std::string getParameterDisplay(Sunfold::InternalPluginRegistry& registry, int i, float x);
        // The cached host values from the modules (after a patch read, at the editor's opening). A
        // parameter whose modules the instrument lacks keeps its value: what the host or a script
        // set it to, with nothing to read it back from.
        void refreshValues(Sunfold::InternalPluginRegistry& registry);
        float getCachedValue(int i) const;

    private:
        void buildDefinitions();
        // The walks below visit each parameter at most once per call (mark = this call's stamp),
        // so dependents that form a cycle end.
        bool enter(int i);
        void setParameterOnce(Sunfold::InternalPluginRegistry& registry, int i, float x);
        int resolveFirst(int i, bool wantDefault);
        // The value parameter i reads back from its first target module found; false when the
        // instrument has none of its modules.
        bool readBack(Sunfold::InternalPluginRegistry& registry, int i, float& value);
        // The display text at the host value given, else at the parameter's present value.
        std::string displayOf(Sunfold::InternalPluginRegistry& registry, int i, const float* hostValue);

        picojson::value parameters_;
        std::vector<float> values_;
        std::vector<ParameterDefinition> definitions_;
        std::map<std::string, int> ids_;
        // Per parameter: the stamp of the last call that visited it.
        std::vector<std::uint32_t> marks_;
        std::uint32_t stamp_ = 0;
    };

    // The most folders and entries (files and folders) a listing of the user store visits: more
    // than any preset library holds. A presets folder linked to "/" would otherwise walk the whole
    // file system at every open; its listing stops there, and the user is told once.
    static constexpr int kMaxListedUserFolders = 2000;
    static constexpr int kMaxListedUserEntries = 20000;

    explicit KrvProject(PluginEvents* hub);
    virtual ~KrvProject();
    KrvProject(const KrvProject&) = delete;
    KrvProject& operator=(const KrvProject&) = delete;

    // Mounts the product archive of the data folder, the user store and the expansions made for
    // this plug-in, loads the host-parameter map and takes the control period.
    void loadProductContent();
    // Rebuilds the user store and its preset list from the product's "pluginDescription.json".
    // A listing that stops at its bound is reported the first time.
    void loadUserContent();
    // A content of the path; with an expected id, refused (null) without a file system or with
    // another "vstid".
    KrvExpansion* addContent(const std::string& path, const std::string& expectedId);
    KrvExpansion* findContent(const std::string& id) const;
    // "<abcd>/rest" names the content "abcd" and becomes "rest"; other paths the first content.
    KrvExpansion* getContentForPath(std::string& path) const;
    static std::string resolveSamplePath(const std::string& path);
    bool loadInitialPreset();
    // Writes "presets/<name>.krvp" into the user store (name already cleaned) and rescans it.
    void saveUserPreset(const std::string& name, const std::string& text);
    picojson::value overrideSettings(const std::string& typeId) const;
    // True the first time it is asked about that key in this instance, false after: a message
    // about something a state names (a multisample that is missing) is shown once, not again at
    // each rebuild that reads the state again or for each module that names it.
    bool firstNotice(const std::string& key);

    // The plug-in's data folder, "" when its vendor or name is not a plain folder name.
    std::string getDataFolder() const;

    int getControlPeriod() const { return controlPeriod_; }
    float getInverseControlPeriod() const { return inverseControlPeriod_; }
    void setControlPeriod(int period);

    const std::vector<KrvExpansion*>& getContents() const { return contents_; }
    PhysicalFileSystem* getUserStore() const { return userStore_.get(); }
    const std::vector<std::string>& getUserPresets() const { return userPresets_; }
    Parameters& getParameters() { return parameters_; }
    PluginEvents* getHub() const { return hub_; }

private:
    void provideSelf(const void* sender, KrvProject*& answer);
    void deleteContents();
    const Sunfold::PluginDescription* description() const;

    PluginEvents* hub_;
    std::vector<KrvExpansion*> contents_;
    std::unique_ptr<PhysicalFileSystem> userStore_;
    std::vector<std::string> userPresets_;
    // Whether the user was told that the listing of the presets stopped at its bound.
    bool toldListingStopped_ = false;
    // The keys of the notices given (firstNotice).
    std::set<std::string> notices_;
    Parameters parameters_;
    int controlPeriod_ = 128;
    float inverseControlPeriod_ = 1.0f / 128.0f;
};

} // namespace Krv
