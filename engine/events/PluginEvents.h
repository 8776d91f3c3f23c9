#pragma once
// The event hub of an engine plug-in instance: the framework hub plus the events through which the
// engine's objects find each other (project and active-instrument lookups), announce changes (uid
// changes, removals, module sets) and ask for work (presets, quick slots, script code, processing
// levels, modulation links).
//
// Lookups are raised with the address of a null pointer; after the notification the pointer holds
// the answer, or stays null when nobody answered. Priority events call their handlers in ascending
// priority value; a removed module's uid reaches bus sends first, then modulators, modules, layers
// and the instrument, so links to the module are dropped before the racks let go of it.

#include "engine/plugin/ProcessingLevel.h"
#include "framework/events/LocalEvents.h"
#include "framework/modulation/ModulationLinkSettings.h"

#include <Poco/BasicEvent.h>
#include <Poco/PriorityEvent.h>
#include <Poco/Tuple.h>
#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Sunfold {
class InternalPlugin;
} // namespace Sunfold

namespace Krv {

class KrvExpansion;
class KrvInstrument;
class KrvLayer;
class KrvModulator;
class KrvPlugin;
class KrvProject;

class PluginEvents : public Sunfold::LocalEvents {
public:
    // Priorities of the module-removed handlers.
    static constexpr int kRemovedPriorityBusSend = 0;
    static constexpr int kRemovedPriorityModulator = 10;
    static constexpr int kRemovedPriorityModule = 20;
    static constexpr int kRemovedPriorityLayer = 100;
    static constexpr int kRemovedPriorityInstrument = 200;

    // (uid, parameter index, value)
    using ModuleParameter = Poco::Tuple<std::string, int, float>;
    // (old uid, new uid)
    using UidChange = Poco::Tuple<std::string, std::string>;
    // (content, preset path)
    using ContentPreset = Poco::Tuple<const KrvExpansion*, const std::string>;
    // (module, flag)
    using ModuleFlag = Poco::Tuple<Sunfold::InternalPlugin*, bool>;
    // (layer, soloed)
    using LayerSolo = Poco::Tuple<KrvLayer*, bool>;
    // (modulator, target module, target parameter, modulator output)
    using LinkCreation = Poco::Tuple<KrvModulator*, KrvPlugin*, int, int>;
    // (modulator, link row)
    using LinkIndex = Poco::Tuple<KrvModulator*, Poco::UInt64>;
    // (module uid, level)
    using LevelRequest = Poco::Tuple<std::string, ProcessingLevel>;
    // (target uid, parameter index or -1 for any, the collected links, appended by value)
    using LinkCollection = Poco::Tuple<std::string, int, std::vector<Sunfold::ModulationLinkModel>>;
    // (layer, its main envelope)
    using MainEnvelope = Poco::Tuple<KrvLayer*, KrvModulator*>;
    // (character, text)
    using CharTextRequest = Poco::Tuple<char, std::string*>;
    // (name, value)
    using NamedValue = Poco::Tuple<std::string, float>;
    // (note, the pad's name: written by the subscriber that knows it)
    using PadLookup = Poco::Tuple<Poco::UInt8, std::string>;

    explicit PluginEvents(Sunfold::IHostPlugin* hostPlugin);
    ~PluginEvents() override;

    // Script code to evaluate in the instance's script context.
    Poco::BasicEvent<std::string> evaluateScript;
    // A layer announced itself (disabled while a patch is read).
    Poco::BasicEvent<const KrvLayer*> layerAnnounced;
    // The instrument's set of modules changed (disabled while a patch is read, raised once after).
    Poco::BasicEvent<KrvInstrument*> modulesChanged;
    // Project lookup: the project stores itself into the pointer.
    Poco::BasicEvent<KrvProject*> projectLookup;
    // The user preset list changed.
    Poco::BasicEvent<void*> userPresetsChanged;
    // An instrument became the active one.
    Poco::BasicEvent<KrvInstrument*> instrumentActivated;
    // Active-instrument lookup: the active instrument stores itself into the pointer.
    Poco::BasicEvent<KrvInstrument*> activeInstrumentLookup;
    // Sets a module parameter by module uid.
    Poco::BasicEvent<const ModuleParameter> setModuleParameter;
    // A module's uid changed.
    Poco::BasicEvent<const UidChange> moduleUidChanged;
    // Load a preset of a content.
    Poco::PriorityEvent<const ContentPreset> loadPresetFromContent;
    // Load a user preset by name.
    Poco::PriorityEvent<const std::string> loadUserPreset;
    // The preset changed (raised with a null argument), or the instrument read its own patch again
    // for a rate, block size or oversampling change (raised with rebuildNotice()): what holds the
    // instrument's modules (views, meters) takes the new ones at once, and the scripts hear of it
    // once the whole change has ended, in one preset change the engine plug-in raises then
    // (unless a preset hook asked for the change).
    Poco::BasicEvent<void*> presetChanged;
    static void* rebuildNotice() noexcept
    {
        static char notice;
        return &notice;
    }
    // Patch-format upgrade step: the version being upgraded to.
    Poco::BasicEvent<const int> patchFormatUpgrade;
    // A module was removed: its uid.
    Poco::PriorityEvent<const std::string> moduleRemoved;
    // A module flag announcement.
    Poco::BasicEvent<const ModuleFlag> moduleFlag;
    // A layer's solo changed.
    Poco::BasicEvent<const LayerSolo> layerSoloChanged;
    // Create a modulation link from a modulator to a module parameter.
    Poco::BasicEvent<const LinkCreation> createLink;
    // Remove link i of a modulator.
    Poco::BasicEvent<const LinkIndex> removeLink;
    // Link i of a modulator was removed.
    Poco::BasicEvent<const LinkIndex> linkRemoved;
    // An effect asks to move to another processing level.
    Poco::BasicEvent<const LevelRequest> effectLevelRequest;
    // A modulator asks to move between per-voice and global.
    Poco::BasicEvent<const LevelRequest> modulatorLevelRequest;
    // Collect the links that target a module parameter.
    Poco::BasicEvent<LinkCollection> collectLinks;
    // A layer's main envelope was set.
    Poco::BasicEvent<const MainEnvelope> mainEnvelopeSet;
    // Store the active instrument's state in the named quick slot.
    Poco::BasicEvent<const std::string> saveQuickSlotPreset;
    // Load the named quick-slot preset.
    Poco::BasicEvent<const std::string> loadQuickSlotPreset;
    // Note-filter lower and upper notes learned.
    Poco::BasicEvent<const std::string> noteFilterMinLearned;
    Poco::BasicEvent<const std::string> noteFilterMaxLearned;
    // A pad was learned.
    Poco::BasicEvent<const std::string> padLearned;
    // A character-and-text request.
    Poco::BasicEvent<const CharTextRequest> charTextRequest;
    // A named value for the engine plug-in.
    Poco::BasicEvent<const NamedValue> namedValue;
    // Which pad plays a note: a subscriber writes the pad's name (the last write wins).
    Poco::BasicEvent<PadLookup> padLookup;

    // Main thread: marks a run of a scripts' preset hook ("whenPresetChanged" of the plug-in or of
    // the front end's items) for its scope; a rebuild asked for meanwhile is not told to the hooks
    // again, so a hook that changes the oversampling does not run for its own change.
    class PresetHookRun {
    public:
        explicit PresetHookRun(PluginEvents& hub) : hub_(hub) { ++hub_.presetHookRuns_; }
        ~PresetHookRun() { --hub_.presetHookRuns_; }
        PresetHookRun(const PresetHookRun&) = delete;
        PresetHookRun& operator=(const PresetHookRun&) = delete;

    private:
        PluginEvents& hub_;
    };
    bool isPresetHookRunning() const { return presetHookRuns_ > 0; }

    // The project, or null when none answers the lookup.
    KrvProject* lookupProject();
    // The active instrument, or null when none answers the lookup.
    KrvInstrument* lookupActiveInstrument();
    // The pad of a note (its low byte), or "" when none answers or the event is disabled.
    std::string lookupPadByNote(int note);

private:
    // Main thread.
    int presetHookRuns_ = 0;
};

} // namespace Krv
