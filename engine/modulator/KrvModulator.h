#pragma once
// The base of every modulator: a module whose voices are modulation sources.
//
// The modulator owns its link rows (which module parameter each output drives, with amount, range,
// mode and flags), saves and loads them, and turns them into live links: at once for targets that
// run globally (one voice) and for module processors (the bypass processor of parameter 0); the
// layer's voices make the per-note links of per-voice targets from the same rows. It follows the
// engine hub's link events (create, remove, collect, module removed, uid changed, level changes)
// and keeps its rows and links consistent when it or a target changes processing level.
//
// Parameters: the module base's three, 3 "Mod amount" (scales every link; bipolar when the
// modulator's depth is), 4 "Freeze" (holds the outputs from 0.5), 5 and 6 "unused"; subclasses
// number theirs from 7.
//
// Rows read from a saved state wait in pendingLinks until the message "FinalizeLoadState" (sent
// once every module of a patch exists); only then do they become rows with live links.
//
// Threads: rows, pending rows and the hub handlers belong to the main thread. Live links are
// changed under their voice's source lock and applied on the audio thread under the target's lock.
// Rebuilding every link holds the instrument's lock, so a render never runs beside it.

#include "engine/plugin/KrvPlugin.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/modulation/ModulationLinkSettings.h"
#include "framework/modulation/ModulationLinksModel.h"
#include "framework/modulation/ModulationSource.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct duk_hthread; // a script context (duk_context)

namespace Sunfold {
struct ModulationLink;
struct ModulationLinkModel;
} // namespace Sunfold

namespace Krv {

class KrvModulator : public KrvPlugin {
public:
    static constexpr int kModAmount = 3;
    static constexpr int kFreeze = 4;
    static constexpr int kNumModulatorParameters = 7;

    class ModulatorVoice;

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    KrvModulator(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~KrvModulator() override;

    // --- KrvPlugin ---
    // The module base's attach, then the seven hub subscriptions; an envelope becomes the main
    // envelope of a layer that has none.
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    // "FinalizeLoadState" (by identity): the pending rows become rows and live links.
    void handleMessage(const char* message, void* argument) override;
    int getNumInputs() override { return 0; }
    // The number of modulation outputs.
    int getNumOutputs() override { return 1; }
    int getNumParameters() override { return kNumModulatorParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override;
    // Moves the modulator between per-voice and global: rows a per-voice modulator cannot drive are
    // dropped, the voices are rebuilt and the links made again.
    void setProcessingLevel(int level) override;
    // "enableModulationLink" (row, "1" or not) and "setModulationLinkAmount" (row, amount).
    std::string executeCommand(const std::string& command, const std::vector<std::string>& args) override;
    // Asks the hub to move the modulator (the layer that holds it moves it).
    void requestProcessingLevel(int level) override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // --- modulator operations ---
    virtual std::string getOutputName(int index);
    virtual float getDefaultOutputValue(int index);
    // The output of the first active voice, or the default output value without one.
    virtual float getModulatorOutput(int index);
    virtual bool isEnvelope() { return false; }
    virtual bool hasCustomOutputNames() { return false; }
    // Rows that target the old uid target the new one.
    virtual void renameLinkTargets(const std::string& oldUid, const std::string& newUid);
    // Drops every row (and its live links) that targets the module.
    virtual void removeLinksToModule(const std::string& uid);
    // A module with rows of this modulator moved to another level: the links to it are made again,
    // or (per-voice modulator, target leaving level 0) its rows go.
    virtual void onProcessingLevelChanged(const std::string& uid, int level);

    // Tells every modulator attached to the module's hub, in its registry, the level the module now
    // has. Called by effects and modulators after their level changed: the layer moves a module
    // when it hears its level request, and the modulators may hear the same request before that.
    static void announceProcessingLevel(KrvPlugin* module);

    // --- links (main thread) ---
    // A row and, for a global target or a processor, a live link from the first voice. A target
    // parameter or output outside the ranges changes nothing.
    void createLink(KrvPlugin* target, int parameter, int output);
    // Row i and its live links go; an index outside the rows changes nothing.
    void removeLinkRow(std::size_t index);
    // Appends the rows that target the module's parameter (-1: any parameter); while a state's
    // load has not finished, the rows it read.
    void collectLinks(const std::string& uid, int parameter, std::vector<Sunfold::ModulationLinkModel>& out);
    // After row i was edited: a global modulator's live links take its settings; a disabled row
    // returns the target parameter to its unmodulated value.
    void updateLink(std::size_t index);
    // Replaces every row and live link by those of the table (rows whose target is missing go).
    void recreateLinks(const Sunfold::ModulationLinksModel& rows);

    Sunfold::ModulationLinksModel& getLinks() { return links_; }
    bool hasPendingLinks() const { return pendingLinks_ != nullptr; }
    bool isBipolarDepth() const { return bipolarDepth_; }
    void setBipolarDepth(bool bipolar) { bipolarDepth_ = bipolar; }
    const std::vector<std::string>& getCustomOutputs() const { return customOutputs_; }
    void setCustomOutputs(std::vector<std::string> names) { customOutputs_ = std::move(names); }
    // The name of an output where scripts ask for it: a custom name when the class has them.
    std::string getDisplayedOutputName(int index);
    // Whether the modulator runs globally (its pool holds exactly one voice).
    bool runsGlobally();
    // The voice live links start from: entry 0 of the pool; null without voices.
    ModulatorVoice* getFirstVoice();

    // A row as the layer's voices read it at every note to make the per-note links.
    struct NoteLinkRow {
        std::string targetUid;
        int parameter = 0;
        int output = 0;
        Sunfold::ModulationLinkSettings settings;
    };
    // The rows, copied whenever they change (main thread; swapped under the instrument's lock, so
    // the audio thread reads them inside its try-lock).
    const std::vector<NoteLinkRow>& getNoteLinkRows() const { return noteLinkRows_; }
    void refreshNoteLinkRows();

private:
    using LinkCreation = Poco::Tuple<KrvModulator*, KrvPlugin*, int, int>;
    using LinkIndex = Poco::Tuple<KrvModulator*, Poco::UInt64>;
    using LevelRequest = Poco::Tuple<std::string, ProcessingLevel>;
    using LinkCollection = Poco::Tuple<std::string, int, std::vector<Sunfold::ModulationLinkModel>>;
    using UidChange = Poco::Tuple<std::string, std::string>;

    void onCreateLink(const void* sender, const LinkCreation& args);
    void onRemoveLink(const void* sender, const LinkIndex& args);
    void onModuleRemoved(const void* sender, const std::string& uid);
    void onEffectLevel(const void* sender, const LevelRequest& args);
    void onModulatorLevel(const void* sender, const LevelRequest& args);
    void onLevelRequest(const std::string& uid, int level);
    void onCollectLinks(const void* sender, LinkCollection& args);
    void onUidChanged(const void* sender, const UidChange& args);
    void subscribe(bool on);

    // The engine module of a uid in the modulator's registry, or null.
    KrvPlugin* findModule(const std::string& uid) const;
    // What a live link of a row drives: the target's processor for the parameter, else the one
    // voice of a target that runs globally; null when the row has no live link.
    static Sunfold::ModulationTarget* liveTargetOf(KrvPlugin* target, int parameter);
    // The live link of row i in a voice: the k-th link to the row's target, parameter and output,
    // where k counts the earlier rows with the same three. Null when it has none. The caller holds
    // the voice's source lock.
    Sunfold::ModulationLink* findRowLink(ModulatorVoice* voice, std::size_t index);
    // Every voice, active first, then free.
    template <class F>
    void forEachModulatorVoice(F&& f);
    // Removes every row and live link (through the remove-link event when attached).
    void removeAllLinkRows();
    // Rows whose target a per-voice modulator can drive.
    void dropRowsForPerVoice(Sunfold::ModulationLinksModel& rows);

    // ---- Main thread only ----
    Sunfold::ModulationLinksModel links_;
    std::unique_ptr<picojson::value> pendingLinks_;
    bool bipolarDepth_ = false;
    std::vector<std::string> customOutputs_;
    std::int32_t o_ = 0;
    bool subscribed_ = false;
    // Written under the instrument's lock; read by the audio thread.
    std::vector<NoteLinkRow> noteLinkRows_;
};

// A voice of a modulator: a modulation source whose outputs the subclass advances in sourceTick,
// and a module voice whose own parameters ("Mod amount", "Freeze") can be modulated.
class KrvModulator::ModulatorVoice : public Sunfold::ModulationSource, public KrvPlugin::KrvVoice {
public:
    explicit ModulatorVoice(Sunfold::InternalSynth* module);
    ~ModulatorVoice() override;

    KrvModulator* getModulator() const { return static_cast<KrvModulator*>(getModule()); }
    // The source side's lock and link count (the target side has its own).
    std::recursive_mutex& getSourceLock() { return ModulationSource::getLinksLock(); }
    std::size_t getNumSourceLinks() const { return ModulationSource::getNumLinks(); }

    // --- Sunfold::ModulationSource ---
    // No effect (0, or 0.5 when bipolar) while the modulator is bypassed; else the voice's
    // modulated "Mod amount".
    float depth() override;
    bool isDepthBipolar() override;

    // --- voice ---
    // Own links first, then sourceTick unless frozen.
    void controlTick() override;
    void start() override;
    void setBypassed(bool bypassed) override;
    // Modulator voices write no audio; they stay alive until the subclass says otherwise.
    int getNumOutputChannels() override { return 0; }
    bool render(float** inputs, float** outputs, int offset, int count) override;
};

// A side base for modules that are not modulators but offer extra modulation outputs (the
// compressor's "RMS"): values and names filled by the module's constructor.
class KrvKmodSource {
public:
    virtual ~KrvKmodSource() = default;

    std::vector<float> kmodOutputs;
    std::vector<std::string> kmodOutputNames;
};

} // namespace Krv
