/*
 * Renders one layer of an instrument: its voices, the effects and modulators at layer level, and a
 * stereo gain and pan between the two effect racks that follow the voices. A block is cut at the
 * MIDI events of the layer's players, and each piece runs modulators, voices and effects in turn,
 * while controlTick advances glides and modulation. Modules sit in racks by processing level; the
 * racks change under the instrument's lock. A separate oscillator module carries layer-wide pitch
 * settings to the playing voices.
 */
#include "engine/layer/KrvLayer.h"

#include "engine/events/PluginEvents.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/LayerVoiceManager.h"
#include "engine/layer/Voice.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/BalanceText.h"
#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/dsp/Dsp.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/NumberText.h"
#include "framework/queue/GlobalEventsQueue.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>
#include <utility>

namespace Krv {

namespace {

// ln(2) / 12: a semitone as an exponent of e.
constexpr float kSemitoneExponent = 0.057762265f;
// The pitch-bend range of a layer without an instrument.
constexpr int kDefaultBendRange = 3;

} // namespace

// ---------------------------------------------------------------------------------------------
// Modulation processor

KrvLayer::KrvLayerModulationProcessor::KrvLayerModulationProcessor(KrvLayer* layer) : layer_(layer)
{
    // One slot per layer parameter, so a parameter's number is also the index of its modulated
    // value.
    resizeValues(kNumParameters, 0.0f);
}

float KrvLayer::KrvLayerModulationProcessor::getBaseValue(int index)
{
    return layer_->getParameter(index);
}

bool KrvLayer::KrvLayerModulationProcessor::isBipolar(int index)
{
    return layer_->isParameterBipolar(index);
}

// ---------------------------------------------------------------------------------------------
// Global oscillator parameters

bool KrvLayer::LayerGlobalOscParameters::Voice::render(float**, float**, int, int)
{
    // Nothing is written to the buffers: this voice exists to hold pitch settings, and it reports
    // itself as sounding for as long as its gate is open.
    return gate;
}

void KrvLayer::LayerGlobalOscParameters::Voice::parameterChanged(int index, float value)
{
    if (index != kPitch && index != kTune && index != kPitchShift) {
        // The bypass follows the module voice rule; the other oscillator parameters mean nothing
        // layer-wide.
        KrvVoice::parameterChanged(index, value);
        return;
    }
    // The oscillator voices of the owning layer voice read this voice's Pitch, Tune and Pitch
    // Shift: they recompute theirs. While this voice starts, its layer voice does not point to it
    // yet and its oscillator voices are still to come, so there is nothing to walk.
    auto* layerVoice = dynamic_cast<Krv::Voice*>(owner);
    if (!layerVoice || layerVoice->globalOscVoice != this)
        return;
    for (KrvPlugin::KrvVoice* voice : layerVoice->oscillatorVoices) {
        // Only KrvOsc voices have a pitch to recompute. An entry of another type, or a null one,
        // fails the cast and is passed over.
        auto* osc = dynamic_cast<KrvOsc::OscVoice*>(voice);
        if (!osc)
            continue;
        // Pitch and Tune share one recomputation, while Pitch Shift has its own, so a change
        // redoes only the part it affects.
        if (index == kPitchShift)
            osc->updatePitchShift(true);
        else
            osc->updatePitch(true);
    }
}

// The uid is derived from the layer's, which is why onUidChanged has to rename this module
// whenever the layer is renamed.
KrvLayer::LayerGlobalOscParameters::LayerGlobalOscParameters(Sunfold::InternalPluginRegistry* registry, KrvLayer* layer)
    : KrvOsc(registry, layer->getUid() + kUidSuffix), owner_(layer)
{
}

KrvLayer::LayerGlobalOscParameters::~LayerGlobalOscParameters()
{
    // Covers a module destroyed while still subscribed, since the delegate holds this object's
    // address. After a detach the flag is already off and the call does nothing.
    subscribeUidChanges(false);
}

const KrvPluginInfo* KrvLayer::LayerGlobalOscParameters::getPluginInfo()
{
    return findModuleDescriptor("@LayerGlobalOscParameters");
}

Sunfold::IVoiceManager* KrvLayer::LayerGlobalOscParameters::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
}

// Attaching and detaching mirror each other: the uid subscription is added after the base has
// attached and dropped before the base detaches.
void KrvLayer::LayerGlobalOscParameters::attachToEvents(Sunfold::LocalEvents* hub)
{
    KrvOsc::attachToEvents(hub);
    subscribeUidChanges(true);
}

void KrvLayer::LayerGlobalOscParameters::detachFromEvents()
{
    subscribeUidChanges(false);
    KrvOsc::detachFromEvents();
}

void KrvLayer::LayerGlobalOscParameters::subscribeUidChanges(bool on)
{
    PluginEvents* engine = getEngineEvents();
    // The flag makes repeated calls harmless: the delegate is neither added twice nor removed when
    // it was not there. Without engine events nothing changes, and the flag keeps its old value.
    if (!engine || on == uidSubscribed_)
        return;
    if (on)
        engine->moduleUidChanged += Sunfold::mainThreadDelegate(this, &LayerGlobalOscParameters::onUidChanged);
    else
        engine->moduleUidChanged -= Sunfold::mainThreadDelegate(this, &LayerGlobalOscParameters::onUidChanged);
    uidSubscribed_ = on;
}

void KrvLayer::LayerGlobalOscParameters::onUidChanged(const void*, const Poco::Tuple<std::string, std::string>& change)
{
    // Named after the layer's old uid: follow it.
    if (change.get<0>() + kUidSuffix != uid_)
        return;
    // With a layer renamed from "A" to "B", this module goes from "A" + kUidSuffix to "B" +
    // kUidSuffix. The old name is copied because the registry and the announcement below still
    // need it once uid_ is overwritten.
    const std::string oldUid = uid_;
    const std::string newUid = change.get<1>() + kUidSuffix;
    if (uidRegistry_) {
        uidRegistry_->remove(oldUid, this);
        uidRegistry_->add(newUid, this);
    }
    // Set before the announcement, so a listener that asks this module for its uid gets the new
    // one.
    uid_ = newUid;
    if (PluginEvents* engine = getEngineEvents())
        engine->moduleUidChanged.notify(this, PluginEvents::UidChange(oldUid, newUid));
}

void KrvLayer::LayerGlobalOscParameters::valueChanged(VSTGUI::CControl* control)
{
    // The two ControlOperations entries are function pointers that may be unset; without them the
    // control cannot be read and the change is dropped. The control's tag is used directly as the
    // parameter index.
    if (!control || !VSTGUI::ControlOperations::getTag || !VSTGUI::ControlOperations::getValue)
        return;
    setParameter(VSTGUI::ControlOperations::getTag(control), VSTGUI::ControlOperations::getValue(control));
}

// ---------------------------------------------------------------------------------------------
// Construction

KrvLayer::KrvLayer(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvPlugin(registry, uid),
      oscillators_(registry, this),
      effects_(registry, this),
      modulators_(registry, this),
      levelOneEffects_(registry, this),
      levelTwoEffects_(registry, this),
      voiceEffects_(registry, this),
      voiceModulators_(registry, this),
      globalModulators_(registry, this),
      midiPlayers_(registry, this),
      vuMeter_(2, kVuWindowMs)
{
    modulationProcessor_ = new KrvLayerModulationProcessor(this);
    // A default picojson value is null, not an object, so no state is read and the parameters keep
    // their initial values.
    createGlobalOscParameters(picojson::value());
    setInstanceName("Layer");
}

KrvLayer::~KrvLayer()
{
    // Unsubscribed first, so that no module event is delivered to a layer that is being taken
    // apart.
    subscribe(false);
    // The layer voices hold voices of the racks' modules: they go first.
    stopLayerVoices();
    voiceManager_.reset();
    // Nothing is announced from the destructor: the racks are emptied without moduleRemoved
    // events.
    clearRacks(false);
}

const KrvPluginInfo* KrvLayer::getPluginInfo()
{
    return findModuleDescriptor("@Layer");
}

Sunfold::IVoiceManager* KrvLayer::createVoiceManager()
{
    auto* manager = new LayerVoiceManager(this, getNumOutputs(), kVoicesPerModule);
    // The stored setting is applied at creation, so a manager made after setPolyphony was called
    // still gets the right limit.
    manager->setPolyphony(managerPolyphony(layerSettings_->polyphony));
    return manager;
}

KrvLayer::LayerVoiceManager* KrvLayer::getLayerVoiceManager() const
{
    // The static_cast holds because createVoiceManager makes no other kind of manager. The result
    // may be null when there is no manager yet, and the callers test for that.
    return static_cast<LayerVoiceManager*>(getVoiceManager());
}

void KrvLayer::stopLayerVoices()
{
    if (LayerVoiceManager* manager = getLayerVoiceManager()) {
        manager->releaseListedVoices();
        manager->stopVoices(true);
    }
}

void KrvLayer::stopAllVoices(bool fade)
{
    // The lock keeps a block from rendering the voices while they are being stopped from another
    // thread.
    KrvInstrument::ScopedLock lock(getInstrument());
    if (LayerVoiceManager* manager = getLayerVoiceManager())
        manager->stopAllVoices(fade);
}

// Counts the link rows that one note can need: those of the layer's per-voice and global
// modulators, of the instrument's modulators and of modulators nested in other modules. With 6, 1,
// 2 and 0 rows the result is 9. The nested modules are appended to the caller's vector, which must
// come in empty, and the layer count is never below 1.
std::size_t KrvLayer::countNoteRows(std::vector<KrvPlugin*>& nested, std::size_t& layers)
{
    KrvInstrument* instrument = getInstrument();
    std::size_t rows = 0;
    voiceModulators_.forEach([&rows](KrvModulator* m) { rows += m->getNoteLinkRows().size(); });
    globalModulators_.forEach([&rows](KrvModulator* m) { rows += m->getNoteLinkRows().size(); });
    layers = 1;
    // The modules inside this layer's effect groups: the group voices make the note links of the
    // group's modulators from this pool too.
    if (instrument) {
        instrument->getModulators().forEach([&rows](KrvModulator* m) { rows += m->getNoteLinkRows().size(); });
        layers = std::max<std::size_t>(1, instrument->getLayers().size());
        instrument->getPluginsRegistry()->forEach([this, &nested](const std::string&, Sunfold::InternalPlugin* p) {
            auto* module = dynamic_cast<KrvPlugin*>(p);
            // A module counts as nested when it belongs to this layer but has a parent module; the
            // modules of the layer's own racks were counted above.
            if (module && module->getLayer() == this && module->getParentModule())
                nested.push_back(module);
        });
        for (KrvPlugin* module : nested)
            if (auto* m = dynamic_cast<KrvModulator*>(module))
                rows += m->getNoteLinkRows().size();
    }
    return rows;
}

void KrvLayer::reserveNewModuleVoices(KrvPlugin& module)
{
    // For a module not yet in a rack: room is given to the voices it already has, which no block
    // can reach.
    reserveLinkRoom(module, false);
}

void KrvLayer::reserveVoicesMadeAhead(KrvPlugin& module)
{
    // For a level change: room is given only to the voices prepared for the new level, while the
    // current ones go on playing untouched.
    reserveLinkRoom(module, true);
}

void KrvLayer::reserveLinkRoom(KrvPlugin& module, bool madeAhead)
{
    std::vector<KrvPlugin*> nested;
    std::size_t layers = 1;
    // Any row of a note could point at the same voice, so each target voice gets room for all of
    // them plus a spare margin.
    const std::size_t targetRoom = countNoteRows(nested, layers) + kSpareLinks;
    // The voices it has (no block reaches them yet), or those made ahead of a level change (the
    // ones it has play on): its feedback plug-in's too.
    const auto forEachOf = [madeAhead](KrvPlugin& m, auto&& f) {
        if (madeAhead)
            m.forEachVoiceMadeAhead(f);
        else
            m.forEachVoice([&f](KrvVoice* voice, bool) { f(voice); });
    };
    const auto reserveTargets = [&forEachOf, targetRoom](KrvPlugin& m) {
        forEachOf(m, [targetRoom](KrvVoice* voice) { voice->reserveLinks(targetRoom); });
    };
    reserveTargets(module);
    if (KrvPlugin* feedback = module.getCustomFeedbackPlugin())
        reserveTargets(*feedback);
    if (auto* modulator = dynamic_cast<KrvModulator*>(&module)) {
        const int level = madeAhead ? modulator->getLevelMadeAhead() : modulator->getProcessingLevel();
        // A per-voice modulator's voice feeds a single note, while one at another level feeds
        // every note of the layer. With 3 rows the first needs 3 links plus the spares, the second
        // 3 x kVoicesPerModule plus the spares.
        const std::size_t perRow = level == PerVoice ? 1 : kVoicesPerModule;
        const std::size_t room = modulator->getNoteLinkRows().size() * perRow + kSpareLinks;
        forEachOf(*modulator, [room](KrvVoice* voice) {
            // A modulator voice is both a target and a source of links, with separate room for
            // each. The cast selects the source side's reserveLinks, as the loop above served the
            // target side.
            if (auto* source = dynamic_cast<KrvModulator::ModulatorVoice*>(voice))
                static_cast<Sunfold::ModulationSource*>(source)->reserveLinks(room);
        });
    }
}

// Sizes the link pool, the link lists of the voices and the sub-voice lists for the worst case, so
// that starting a note need not grow them. It has to run again after a change to the modules,
// because the sizes follow the racks and their rows. Callers may already hold the instrument's
// lock, so that lock must be re-entrant.
void KrvLayer::reserveVoiceResources()
{
    KrvInstrument* instrument = getInstrument();
    KrvInstrument::ScopedLock lock(instrument);
    std::vector<KrvPlugin*> nested;
    std::size_t layers = 1;
    const std::size_t perNote = countNoteRows(nested, layers);
    const std::size_t voices = kVoicesPerModule;
    // Each note takes its own links from the pool: 9 rows per note make room for 9 x
    // kVoicesPerModule links.
    linkPool_.reserve(voices * perNote);

    // Every sub-voice may be the target of every row of a note; modulator voices are sources too.
    const std::size_t targetRoom = perNote + kSpareLinks;
    auto reserveTargets = [targetRoom](auto& rack) {
        rack.forEach([targetRoom](KrvPlugin* module) {
            module->forEachVoice([targetRoom](KrvVoice* voice, bool) { voice->reserveLinks(targetRoom); });
        });
    };
    reserveTargets(oscillators_);
    reserveTargets(voiceEffects_);
    reserveTargets(voiceModulators_);
    for (KrvPlugin* module : nested)
        module->forEachVoice([targetRoom](KrvVoice* voice, bool) { voice->reserveLinks(targetRoom); });
    if (globalOscParameters_)
        globalOscParameters_->forEachVoice([targetRoom](KrvVoice* voice, bool) { voice->reserveLinks(targetRoom); });
    // perRow is the number of links that one row can have at the same time from a single source
    // voice.
    auto reserveSources = [](ModulatorsStack& rack, std::size_t perRow) {
        rack.forEach([perRow](KrvModulator* m) {
            const std::size_t room = m->getNoteLinkRows().size() * perRow + kSpareLinks;
            m->forEachVoice([room](KrvVoice* voice, bool) {
                if (auto* source = dynamic_cast<KrvModulator::ModulatorVoice*>(voice))
                    static_cast<Sunfold::ModulationSource*>(source)->reserveLinks(room);
            });
        });
    };
    // The factor grows with a source's reach: a per-voice modulator's voice serves one note, a
    // global modulator's serves all notes of this layer, and an instrument modulator's serves all
    // notes of all layers.
    reserveSources(voiceModulators_, 1);
    for (KrvPlugin* module : nested) {
        if (auto* m = dynamic_cast<KrvModulator*>(module)) {
            const std::size_t room = m->getNoteLinkRows().size() + kSpareLinks;
            m->forEachVoice([room](KrvVoice* voice, bool) {
                if (auto* source = dynamic_cast<KrvModulator::ModulatorVoice*>(voice))
                    static_cast<Sunfold::ModulationSource*>(source)->reserveLinks(room);
            });
        }
    }
    reserveSources(globalModulators_, voices);
    if (instrument)
        reserveSources(instrument->getModulators(), voices * layers);

    // A release-trigger oscillator may add a voice per note-off on top of the started ones.
    const std::size_t oscs = 2 * oscillators_.size() + 4;
    const std::size_t fxs = voiceEffects_.size();
    const std::size_t mods = voiceModulators_.size();
    // Three oscillators give each layer voice room for 2 x 3 + 4 = 10 oscillator voices. Effects
    // and modulators need one place per module, as they start no extra voices on a note-off.
    if (Sunfold::IVoiceManager* manager = getVoiceManager())
        manager->forEachVoice([=](Sunfold::IVoice* voice, bool) { static_cast<Voice*>(voice)->reserveSubVoices(oscs, fxs, mods); });
}

// ---------------------------------------------------------------------------------------------
// Attach and detach

template <class F>
void KrvLayer::forEachRack(F&& f)
{
    // These racks hold the modules by level. effects_ and modulators_ list the same effects and
    // modulators a second time, in order, and are left out here: including them would visit those
    // modules twice.
    f(oscillators_);
    f(voiceEffects_);
    f(levelOneEffects_);
    f(levelTwoEffects_);
    f(voiceModulators_);
    f(globalModulators_);
    f(midiPlayers_);
}

void KrvLayer::attachToEvents(Sunfold::LocalEvents* hub)
{
    KrvInstrument::ScopedLock lock(getInstrument());
    // Notes held before the attach mean nothing to the new hub; a stale entry would also keep the
    // next note from counting as the start of a phrase in noteOn.
    heldNotes_.clear();
    KrvPlugin::attachToEvents(hub);
    if (globalOscParameters_)
        globalOscParameters_->attachToEvents(hub);
    forEachRack([hub](auto& rack) { rack.attachAll(hub); });
    // The ordered lists only take the hub. Their modules were attached through the level racks
    // just above.
    modulators_.setEvents(hub);
    effects_.setEvents(hub);
    subscribe(true);
    setupLevelDezipper();
    // Last, because attaching makes the modules' voices and only voices that exist can be given
    // room.
    reserveVoiceResources();
}

void KrvLayer::detachFromEvents()
{
    KrvInstrument::ScopedLock lock(getInstrument());
    subscribe(false);
    // The layer voices hold voices of the modules in the racks, so they are stopped before any
    // rack detaches its modules.
    stopLayerVoices();
    voiceModulators_.detachAll();
    globalModulators_.detachAll();
    if (globalOscParameters_)
        globalOscParameters_->detachFromEvents();
    oscillators_.detachAll();
    voiceEffects_.detachAll();
    levelOneEffects_.detachAll();
    levelTwoEffects_.detachAll();
    midiPlayers_.detachAll();
    modulators_.setEvents(nullptr);
    effects_.setEvents(nullptr);
    KrvPlugin::detachFromEvents();
}

void KrvLayer::subscribe(bool on)
{
    PluginEvents* engine = getEngineEvents();
    if (!engine || on == subscribed_)
        return;
    // One delegate object serves for adding and for removing, so both use the same priority.
    auto removed = Sunfold::mainThreadPriorityDelegate(this, &KrvLayer::onModuleRemoved, PluginEvents::kRemovedPriorityLayer);
    if (on) {
        engine->moduleRemoved += removed;
        engine->effectLevelRequest += Sunfold::mainThreadDelegate(this, &KrvLayer::onEffectLevelRequest);
        engine->modulatorLevelRequest += Sunfold::mainThreadDelegate(this, &KrvLayer::onModulatorLevelRequest);
    } else {
        engine->moduleRemoved -= removed;
        engine->effectLevelRequest -= Sunfold::mainThreadDelegate(this, &KrvLayer::onEffectLevelRequest);
        engine->modulatorLevelRequest -= Sunfold::mainThreadDelegate(this, &KrvLayer::onModulatorLevelRequest);
    }
    subscribed_ = on;
}

void KrvLayer::notify(int code)
{
    // Only the oscillators are told; the other racks do not receive these codes.
    oscillators_.notifyAll(code);
}

void KrvLayer::setSampleRate(float sampleRate)
{
    forEachRack([sampleRate](auto& rack) { rack.forEach([sampleRate](auto* m) { m->setSampleRate(sampleRate); }); });
    // The meter measures over a window given in milliseconds, so it needs the rate to turn that
    // into samples.
    vuMeter_.setSampleRate(sampleRate);
}

void KrvLayer::setBlockSize(unsigned blockSize)
{
    forEachRack([blockSize](auto& rack) { rack.forEach([blockSize](auto* m) { m->setBlockSize(blockSize); }); });
}

void KrvLayer::setSealed(bool sealed)
{
    KrvPlugin::setSealed(sealed);
    midiPlayers_.forEach([sealed](KrvMidiPlayer* m) { m->setSealed(sealed); });
    oscillators_.forEach([sealed](KrvOsc* m) { m->setSealed(sealed); });
    levelOneEffects_.forEach([sealed](KrvEffect* m) { m->setSealed(sealed); });
    levelTwoEffects_.forEach([sealed](KrvEffect* m) { m->setSealed(sealed); });
    voiceEffects_.forEach([sealed](KrvEffect* m) { m->setSealed(sealed); });
    globalModulators_.forEach([sealed](KrvModulator* m) { m->setSealed(sealed); });
    voiceModulators_.forEach([](KrvModulator* m) { m->setSealed(false); });
}

// Bypass is modulated through the base's own processor and the other common parameters not at all.
// From kNumCommonParameters on, one processor serves all layer parameters; it is null once
// clearRacks has taken it away.
Sunfold::ModulationTarget* KrvLayer::getModulationProcessor(int index)
{
    if (index == kBypass)
        return KrvPlugin::getModulationProcessor(index);
    if (index < kNumCommonParameters)
        return nullptr;
    return modulationProcessor_;
}

// ---------------------------------------------------------------------------------------------
// Parameters

// Parameters 7 to 14 are unused; every row but "Pan" shows as the plain number.
const ParameterRow KrvLayer::kParameterRows[] = {
    {"Level", 1.0f},
    {"Pan", 0.5f, shownBy<formatBalance>},
    {"Solo", 0.0f},
    {"Global Pitch", 0.5f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
};
// The rows are matched to parameters by position, starting at kLevel. A parameter added without a
// row, or a row without a parameter, stops the build here instead of shifting the names.
static_assert(std::size(KrvLayer::kParameterRows) == KrvLayer::kNumParameters - KrvLayer::kLevel);

const ParameterRow* KrvLayer::parameterRow(int index) const
{
    // Indices outside the layer's own table fall back to the row the base class has for them.
    return rowAt(kParameterRows, kLevel, index, KrvPlugin::parameterRow(index));
}

void KrvLayer::setParameter(int index, float value)
{
    // Read before the base stores the new value, so that only a real switch is announced. Going
    // from 0.2 to 0.4 stays off and raises nothing; going from 0.4 to 0.6 crosses 0.5 and raises
    // the event once.
    const bool wasSolo = getParameter(kSolo) >= 0.5f;
    KrvPlugin::setParameter(index, value);
    if (index == kSolo) {
        const bool solo = getParameter(kSolo) >= 0.5f;
        PluginEvents* engine = getEngineEvents();
        if (solo != wasSolo && engine) {
            // Raised on the main thread: at once there, posted from any other thread.
            PluginEvents::LayerSolo announcement(this, solo);
            Sunfold::GlobalEventsQueue::instance()->notify(engine->layerSoloChanged, this, announcement);
        }
    }
    // A parameter without an active link gets no updates from modulation, so its modulated value
    // is set here; applyGainPan reads that value, not the parameter. With an active link the value
    // is left to applyModulations. The links lock keeps a link from appearing between the test and
    // the write.
    if (index >= 0 && index < kNumParameters && modulationProcessor_) {
        std::lock_guard<std::recursive_mutex> lock(modulationProcessor_->getLinksLock());
        if (!modulationProcessor_->hasActiveLink(index))
            modulationProcessor_->setModulatedValue(index, getParameter(index));
    }
}

void KrvLayer::didSetParameter(int, float*)
{
    // Layer voices take the layer's parameters when they start, and read level and pan from the
    // layer while they play: a change walks no voice (the change may come from the main thread
    // while the audio thread plays).
}

// ---------------------------------------------------------------------------------------------
// Settings and commands

void KrvLayer::setPolyphony(int polyphony)
{
    KrvInstrument::ScopedLock lock(getInstrument());
    // The setting is stored as given and only the manager gets the translated count, so
    // getPolyphony reports -1 after setPolyphony was given -1.
    layerSettings_->polyphony = polyphony;
    if (LayerVoiceManager* manager = getLayerVoiceManager())
        manager->setPolyphony(managerPolyphony(polyphony));
}

std::uint64_t KrvLayer::managerPolyphony(int polyphony)
{
    // Read as unsigned, a negative count lies above the pool: every voice. A count of 0 would
    // leave no room for a single note; it plays mono.
    if (polyphony == 0)
        return 1;
    // -1 becomes 4294967295 as a 32-bit unsigned number and is cut to kVoicesPerModule. A count of
    // 4 stays 4 as long as the pool has at least that many voices.
    return std::min<std::uint64_t>(static_cast<std::uint32_t>(polyphony), kVoicesPerModule);
}

std::string KrvLayer::executeCommand(const std::string& command, const std::vector<std::string>& args)
{
    int n = 0;
    // Reads the leading integer of the first argument, so "12x" counts as 12. Commands that need a
    // number fall through to the base class when there is none.
    const bool number = !args.empty() && std::sscanf(args[0].c_str(), "%d", &n) == 1;
    if (command == "getPolyphony") {
        char text[32];
        std::snprintf(text, sizeof text, "%d", layerSettings_->polyphony);
        return text;
    }
    if (command == "setPolyphony" && number) {
        setPolyphony(n);
        return {};
    }
    if (command == "solo" && !args.empty()) {
        // Only the exact text "0" switches solo off; any other argument, even "0.0", switches it
        // on.
        setParameter(kSolo, args[0] == "0" ? 0.0f : 1.0f);
        return {};
    }
    if ((command == "findMidiPlayer" || command == "findOsc") && !args.empty()) {
        std::string found;
        auto match = [&found, &args](KrvPlugin* m) {
            const KrvPluginInfo* info = m->getPluginInfo();
            // The first module whose type id matches wins, as later ones find the text already
            // filled. Without a match the answer is an empty string.
            if (found.empty() && info && info->id == args[0])
                found = m->getReferenceText();
        };
        if (command == "findOsc")
            oscillators_.forEach(match);
        else
            midiPlayers_.forEach(match);
        return found;
    }
    if (command == "setExclusiveZone" && number) {
        KrvInstrument::ScopedLock lock(getInstrument());
        layerSettings_->exclusiveZone = n;
        return {};
    }
    return KrvPlugin::executeCommand(command, args);
}

void KrvLayer::setMainEnvelope(KrvModulator* envelope)
{
    {
        // The inner scope lets go of the lock before the event is raised, so listeners do not run
        // while rendering is held up. The envelope is not owned: onModuleRemoved and clearRacks
        // reset the pointer when the module goes.
        KrvInstrument::ScopedLock lock(getInstrument());
        mainEnvelope_ = envelope;
    }
    if (PluginEvents* engine = getEngineEvents())
        engine->mainEnvelopeSet.notify(this, PluginEvents::MainEnvelope(this, envelope));
}

void KrvLayer::setupLevelDezipper()
{
    const float rate = getSampleRate();
    levelLeft_.setCoefficient(layerSettings_->levelDezipperTimeMs, rate);
    levelRight_.setCoefficient(layerSettings_->levelDezipperTimeMs, rate);
    // The gains start where level and pan are, so the first note does not fade in.
    float level = 0.0f;
    // Without a modulation processor the level is 0, so the layer is silent whatever the pan is.
    float pan = 0.5f;
    if (modulationProcessor_) {
        level = modulationProcessor_->getModulatedValue(kLevel);
        pan = modulationProcessor_->getModulatedValue(kPan);
    }
    // The same formula as in applyGainPan. If the two differed, the first piece would glide from
    // this gain to the other one.
    levelLeft_.target = level * Sunfold::Dsp::fastSin5(1.0f - pan);
    levelRight_.target = level * Sunfold::Dsp::fastSin5(pan);
    levelLeft_.jump();
    levelRight_.jump();
}

// ---------------------------------------------------------------------------------------------
// Module management

EffectsStack& KrvLayer::effectRackOfLevel(int level)
{
    // PerVoice effects run inside the voices, AfterVoices ones on the voices' sum before level and
    // pan. Any other value selects the rack that runs after level and pan.
    if (level == PerVoice)
        return voiceEffects_;
    if (level == AfterVoices)
        return levelOneEffects_;
    return levelTwoEffects_;
}

KrvOsc* KrvLayer::addOscillator(const std::string& typeId, const std::string& uid)
{
    KrvInstrument* instrument = getInstrument();
    // An empty uid asks for a fresh one from the instrument; without an instrument it is passed on
    // empty.
    const std::string newUid = uid.empty() && instrument ? instrument->makeUniqueUid() : uid;
    // Made, with its voices, before the lock: no block reaches it until the rack holds it, and no
    // other thread finds it by its uid until it is in place.
    Sunfold::InternalPluginRegistry::Build build(getUidRegistry());
    KrvOsc* osc = oscillators_.createModule(typeId, newUid);
    // A null result returns before the lock is taken and before any rack has changed.
    if (!osc)
        return nullptr;
    osc->setInstanceName(osc->getPluginName());
    osc->setLayer(this);
    reserveNewModuleVoices(*osc);
    // Declared after build, the lock is let go first when the function returns, and the registry's
    // build scope ends after it.
    KrvInstrument::ScopedLock lock(instrument);
    oscillators_.add(osc);
    reserveVoiceResources();
    return osc;
}

void KrvLayer::addEffect(KrvEffect* effect)
{
    if (!effect)
        return;
    // Attached (its voices made) and given room before the lock: no block reaches it yet.
    effect->setLayer(this);
    // Attaching is skipped when the effect already listens to this hub.
    if (Sunfold::LocalEvents* hub = getEvents(); hub && effect->getEvents() != hub)
        effect->attachToEvents(hub);
    reserveNewModuleVoices(*effect);
    KrvInstrument::ScopedLock lock(getInstrument());
    // An effect is held twice: in effects_, which keeps the overall order and is searched by uid,
    // and in the rack of its level, which renders it. The two must stay in step.
    effects_.add(effect);
    EffectsStack& rack = effectRackOfLevel(effect->getProcessingLevel());
    effect->setOwnerRack(&rack);
    rack.add(effect);
    reserveVoiceResources();
}

void KrvLayer::addModulator(KrvModulator* modulator)
{
    if (!modulator)
        return;
    reserveNewModuleVoices(*modulator);
    KrvInstrument::ScopedLock lock(getInstrument());
    modulator->setLayer(this);
    // Unlike in addEffect, a modulator that is not on this hub yet is attached under the lock. Its
    // voices get their room from reserveVoiceResources below.
    if (Sunfold::LocalEvents* hub = getEvents(); hub && modulator->getEvents() != hub)
        modulator->attachToEvents(hub);
    modulators_.add(modulator);
    (modulator->getProcessingLevel() == PerVoice ? voiceModulators_ : globalModulators_).add(modulator);
    reserveVoiceResources();
}

void KrvLayer::createGlobalOscParameters(const picojson::value& state)
{
    KrvInstrument::ScopedLock lock(getInstrument());
    globalOscParameters_ = makeGlobalOscParameters(state);
}

// Builds the module and passes it to the caller, who puts it in place. It is attached before any
// state is read, and a state that is not a JSON object is ignored.
KrvLayer::LayerGlobalOscParameters* KrvLayer::makeGlobalOscParameters(const picojson::value& state)
{
    auto* parameters = new LayerGlobalOscParameters(getUidRegistry(), this);
    if (Sunfold::LocalEvents* hub = getEvents())
        parameters->attachToEvents(hub);
    if (state.is<picojson::object>())
        parameters->read(state);
    parameters->setLayer(this);
    parameters->setParentModule(this);
    return parameters;
}

// Empties the layer in a fixed order: collect the uids, clear the ordered lists, take the modules
// out of the racks, announce them, then release them. Afterwards the layer has no main envelope,
// no global oscillator parameters and no modulation processor, so code that reads these must test
// for null.
void KrvLayer::clearRacks(bool announce)
{
    KrvInstrument* instrument = getInstrument();
    KrvLayerModulationProcessor* processor = nullptr;
    {
        KrvInstrument::ScopedLock lock(instrument);
        std::vector<std::string> uids;
        // The uids are gathered while the racks are still full, because takeAll below leaves
        // nothing to ask.
        if (announce) {
            oscillators_.collectUids(uids);
            levelOneEffects_.collectUids(uids);
            levelTwoEffects_.collectUids(uids);
            voiceEffects_.collectUids(uids);
            voiceModulators_.collectUids(uids);
            globalModulators_.collectUids(uids);
            midiPlayers_.collectUids(uids);
        }
        mainEnvelope_ = nullptr;
        // The ordered lists first: they must never point to a module that is gone.
        effects_.clear(false, 0);
        modulators_.clear(false, 0);
        std::vector<KrvPlugin*> removed;
        forEachRack([&removed](auto& rack) {
            for (KrvPlugin* module : rack.takeAll())
                removed.push_back(module);
        });
        // The pointers are emptied under the lock, so a block that starts later sees null rather
        // than an object about to be deleted.
        processor = std::exchange(modulationProcessor_, nullptr);
        if (LayerGlobalOscParameters* parameters = std::exchange(globalOscParameters_, nullptr)) {
            if (announce)
                uids.push_back(parameters->getUid());
            removed.push_back(parameters);
        }
        // Announced while nothing renders and the modules still live, so that whatever links to
        // them lets go first.
        if (isAttached())
            if (PluginEvents* engine = getEngineEvents())
                for (const std::string& uid : uids)
                    engine->moduleRemoved.notify(this, uid);
        // Destroyed once the lock is let go (or now without an instrument), in rack order.
        for (KrvPlugin* module : removed)
            releaseRemoved(instrument, module);
    }
    // Deleted outside the lock, when nothing in the layer points to it any more; deleting null
    // does nothing.
    delete processor;
}

void KrvLayer::releaseRemoved(KrvInstrument* instrument, KrvPlugin* module)
{
    // The layer voices let go of its voices now, as of voices that stop, so that destroying them
    // later touches no voice a block plays.
    if (Sunfold::IVoiceManager* manager = module->getVoiceManager())
        manager->stopVoices(true);
    // With an instrument the module is handed over and destroyed after the lock is let go. Without
    // one it is taken down at once: view first, then events, then the reference.
    if (instrument) {
        instrument->releaseUnlocked(module);
        return;
    }
    module->detachView();
    module->detachFromEvents();
    module->release();
}

void KrvLayer::onModuleRemoved(const void*, const std::string& uid)
{
    KrvInstrument* instrument = getInstrument();
    KrvInstrument::ScopedLock lock(instrument);
    // The main envelope is dropped before its module is released, since the pointer does not keep
    // the module alive.
    if (mainEnvelope_ && mainEnvelope_->getUid() == uid)
        mainEnvelope_ = nullptr;
    KrvPlugin* removed = nullptr;
    // The ordered list tells which kind of module the uid names and so which racks to search.
    // Players and oscillators have no such list and are looked up directly.
    if (effects_.removeByUid(uid, false)) {
        removed = levelOneEffects_.takeOutByUid(uid);
        if (!removed)
            removed = levelTwoEffects_.takeOutByUid(uid);
        if (!removed)
            removed = voiceEffects_.takeOutByUid(uid);
    } else if (modulators_.removeByUid(uid, false)) {
        removed = voiceModulators_.takeOutByUid(uid);
        if (!removed)
            removed = globalModulators_.takeOutByUid(uid);
    } else {
        removed = midiPlayers_.takeOutByUid(uid);
        if (!removed)
            removed = oscillators_.takeOutByUid(uid);
    }
    // The event reaches this layer for modules of other layers too, and for those clearRacks has
    // already taken out. Neither is found, and nothing is released a second time.
    if (!removed)
        return;
    releaseRemoved(instrument, removed);
    reserveVoiceResources();
}

namespace {

// Where a level puts a module, in a message's words.
const char* levelWords(int level)
{
    switch (level) {
    case PerVoice:
        return "per voice";
    case AfterVoices:
        return "after the voices";
    default:
        return "after the layer's level";
    }
}

} // namespace

// Makes the voices for a new level ahead of the switch. When memory runs out, what was made is
// thrown away, the module stays at its old level and the user is told. Call it without the
// instrument's lock, because a message box would hold up rendering until it is closed.
bool KrvLayer::prepareLevel(KrvPlugin& module, int level)
{
    try {
        module.prepareProcessingLevel(level);
        reserveVoicesMadeAhead(module);
        return true;
    } catch (const std::bad_alloc&) {
        module.forgetVoicesMadeAhead();
        Sunfold::messageBox("Error",
                            Sunfold::formatText("The %s \"%s\" stays %s: there is not enough memory for its voices %s.",
                                                module.getPluginName().c_str(),
                                                module.getUid().c_str(),
                                                levelWords(module.getProcessingLevel()),
                                                levelWords(level)));
        return false;
    }
}

void KrvLayer::onEffectLevelRequest(const void*, const Poco::Tuple<std::string, ProcessingLevel>& request)
{
    const std::string& uid = request.get<0>();
    const int level = request.get<1>();
    KrvEffect* effect = effects_.findByUid(uid);
    // Covers both a uid that belongs to another layer and a request for the level the effect
    // already has.
    if (!effect || effect->getProcessingLevel() == level)
        return;
    // Its voices for the new level are made, with room for their links, while blocks go on; the
    // lock only swaps them in.
    if (!prepareLevel(*effect, level))
        return;
    KrvInstrument::ScopedLock lock(getInstrument());
    EffectsStack& target = effectRackOfLevel(level);
    // The old rack is found through the effect's current level, so the move must come before
    // setProcessingLevel changes it.
    effectRackOfLevel(effect->getProcessingLevel()).moveByUid(uid, target);
    effect->setOwnerRack(&target);
    effect->setProcessingLevel(level);
    reserveVoiceResources();
}

void KrvLayer::onModulatorLevelRequest(const void*, const Poco::Tuple<std::string, ProcessingLevel>& request)
{
    const std::string& uid = request.get<0>();
    const int level = request.get<1>();
    // The source is the rack the modulator has to leave. If it is already on the requested side,
    // or belongs to another layer, the source does not hold it and nothing is moved.
    ModulatorsStack& source = level != PerVoice ? voiceModulators_ : globalModulators_;
    ModulatorsStack& target = level != PerVoice ? globalModulators_ : voiceModulators_;
    // Its voices for the new level are made, with room for their links, while blocks go on; the
    // lock only swaps them in.
    if (KrvModulator* modulator = source.findByUid(uid)) {
        if (!prepareLevel(*modulator, level))
            return;
    }
    KrvInstrument::ScopedLock lock(getInstrument());
    // Searched again under the lock, so a modulator that has left the rack since the preparation
    // is simply not moved.
    if (KrvModulator* modulator = source.moveByUid(uid, target))
        modulator->setProcessingLevel(level);
    reserveVoiceResources();
}

// ---------------------------------------------------------------------------------------------
// Render

bool KrvLayer::processReplacing(float** inputs, float** outputs, int offset, int count)
{
    // Starts at true for a layer set to play always; it then never reports itself idle.
    bool sounding = layerSettings_->alwaysPlaying;
    {
        // The players' lock covers only this loop and is let go before the voices render.
        Poco::Mutex::ScopedLock lock(midiPlayers_.getLock());
        for (KrvMidiPlayer* player : midiPlayers_.modules()) {
            if (player->isBypassed())
                continue;
            player->processAdding(outputs, outputs, offset, count);
            sounding = player->isPlaying() || sounding;
        }
    }
    int pos = 0;
    // Cuts the block at each player event, so that the event takes effect at its own sample. With
    // 64 samples and events at 10 and 40, the pieces are 10, 30 and 24 samples long. The piece
    // after the last event runs to the end of the block.
    for (;;) {
        VstMidiEvent event;
        int source = -1;
        if (!midiPlayers_.nextEvent(&event, &source, count)) {
            // The render call stands on the left of the || so that it is made even when the layer
            // already counts as sounding.
            sounding = renderSubBlock(inputs, outputs, offset + pos, count - pos) || sounding;
            break;
        }
        // An event earlier than the current position is played there and one beyond the block at
        // its end, so no piece has a negative length. Events at the same position give empty
        // pieces between them.
        const int at = std::clamp(static_cast<int>(event.deltaFrames), pos, count);
        sounding = renderSubBlock(inputs, outputs, offset + pos, at - pos) || sounding;
        pos = at;
        // Called on the base directly: the layer's own processMidiMessage would offer the event to
        // the players again.
        Sunfold::MidiEventsProcessor::processMidiMessage(reinterpret_cast<const std::uint8_t*>(event.midiData));
    }
    {
        Poco::Mutex::ScopedLock lock(midiPlayers_.getLock());
        // Event times count from the start of a block, so whatever is still queued moves back by
        // the length just rendered.
        for (KrvMidiPlayer* player : midiPlayers_.modules())
            player->shiftEventTimes(count);
    }
    vuMeter_.process(outputs, offset, count);
    producingSound_.store(sounding, std::memory_order_relaxed);
    return sounding;
}

bool KrvLayer::renderSubBlock(float** inputs, float** outputs, int offset, int count) noexcept
{
    try {
        const bool sounds = renderPiece(inputs, outputs, offset, count);
        // An audition ended now still sounds its release: the layer stays awake.
        return playEndedAuditions() || sounds;
    } catch (...) {
        countKeptException();
    }
    // What the piece had written is not heard. The layer still counts as sounding, so that one
    // failed piece does not make it idle (a tail would end there): its next pieces decide.
    for (int c = 0; c < 2; ++c) // the layer's stereo pair
        if (outputs[c])
            std::fill(outputs[c] + offset, outputs[c] + offset + count, 0.0f);
    return true;
}

bool KrvLayer::renderPiece(float** inputs, float** outputs, int offset, int count)
{
    {
        Poco::Mutex::ScopedLock lock(globalModulators_.getLock());
        // Global modulators run before the voices, so the voices of this piece work with their
        // current output.
        for (KrvModulator* modulator : globalModulators_.modules())
            if (!modulator->isBypassed())
                modulator->processAdding(outputs, outputs, offset, count);
    }
    bool voices = false;
    // The last voices ended within the piece: what they wrote before ending is tested for silence
    // like an effect tail, with the layer's level and pan.
    bool ended = false;
    if (Sunfold::IVoiceManager* manager = getVoiceManager()) {
        // Taken before rendering, since the render may end voices. Comparing it with the result
        // tells a piece in which the last voice stopped from one that had none at all.
        const bool active = manager->getActiveCount() > 0;
        voices = manager->renderReplacing(inputs, outputs, offset, count);
        ended = active && !voices;
    }
    bool sounds = levelOneEffects_.processInPlace(outputs, offset, count, !voices && !ended);
    // Level and pan are skipped when the first rack reports no sound, and the second rack is then
    // told that its input is silent.
    if (sounds)
        applyGainPan(outputs, offset, count);
    sounds = levelTwoEffects_.processInPlace(outputs, offset, count, !sounds);
    // With no voice left only an effect tail can sound, and it is probed with eight samples taken
    // alternately from the left and right channels. The length test keeps those reads inside the
    // piece. Below the threshold the layer reports silence, so the tail can end.
    if (sounds && !voices && count > 8) {
        const float* l = outputs[0] + offset;
        const float* r = outputs[1] + offset;
        const float energy = l[0] * l[0] + r[1] * r[1] + l[2] * l[2] + r[3] * r[3] + l[4] * l[4] + r[5] * r[5] +
                             l[6] * l[6] + r[7] * r[7];
        if (energy < kSilenceThreshold)
            sounds = false;
    }
    return sounds;
}

void KrvLayer::applyGainPan(float** outputs, int offset, int count) noexcept
{
    float level = 0.0f;
    float pan = 0.5f;
    if (modulationProcessor_) {
        level = modulationProcessor_->getModulatedValue(kLevel);
        pan = modulationProcessor_->getModulatedValue(kPan);
    }
    // Left and right use the same curve with mirrored arguments, so a pan of 0.5 gives both sides
    // the same gain. The smoothers then move towards these targets instead of jumping, which
    // avoids clicks.
    levelLeft_.setTarget(level * Sunfold::Dsp::fastSin5(1.0f - pan));
    levelRight_.setTarget(level * Sunfold::Dsp::fastSin5(pan));
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Both sides must have settled: the loop below advances the two smoothers together, sample by
    // sample.
    if (levelLeft_.settled && levelRight_.settled) {
        // Settled: a plain multiply by the levels.
        Sunfold::Dsp::scaleBuffer(left, count, levelLeft_.current);
        Sunfold::Dsp::scaleBuffer(right, count, levelRight_.current);
        return;
    }
    for (int i = 0; i < count; ++i) {
        left[i] *= levelLeft_.next();
        right[i] *= levelRight_.next();
    }
}

bool KrvLayer::processAdding(float** inputs, float** outputs, int offset, int count)
{
    Sunfold::IVoiceManager* manager = getVoiceManager();
    // Adds the bare voices only: no racks, no level and pan, and no cutting at player events.
    // Without a voice manager there is no sound.
    return manager ? manager->renderAdding(inputs, outputs, offset, count) : false;
}

void KrvLayer::takeBlockTempo(float bpm)
{
    KrvPlugin::takeBlockTempo(bpm);
    forEachRack([bpm](auto& rack) { rack.forEach([bpm](KrvPlugin* m) { m->takeBlockTempo(bpm); }); });
}

bool KrvLayer::linesLackRoom()
{
    bool lacking = KrvPlugin::linesLackRoom();
    forEachRack([&lacking](auto& rack) {
        // Each module is asked even after one has reported a lack, since the call stands on the
        // left of the ||.
        rack.forEach([&lacking](KrvPlugin* m) { lacking = m->linesLackRoom() || lacking; });
    });
    return lacking;
}

void KrvLayer::controlTick()
{
    if (globalOscParameters_)
        globalOscParameters_->controlTick();
    if (glideTicksLeft_ > 0) {
        --glideTicksLeft_;
        // Counted back from the target, so the last tick lands on it exactly, without summed
        // rounding errors. Going from 1.0 to 1.2 over N ticks, the first tick gives 1.0 + 0.2 / N
        // and the last gives 1.2.
        glideCurrent_ = glideTarget_ - static_cast<float>(glideTicksLeft_) * glideStep_;
        const float ratio = glideCurrent_;
        forEachActiveVoice([ratio](KrvVoice* voice) { voice->setPitchBendRatio(ratio); });
    }
    // Each rack is ticked once. The ordered lists effects_ and modulators_ are not ticked as well,
    // because that would advance their modules twice.
    globalModulators_.tickAll();
    levelOneEffects_.tickAll();
    levelTwoEffects_.tickAll();
    midiPlayers_.tickAll();
    voiceModulators_.tickAll();
    oscillators_.tickAll();
    voiceEffects_.tickAll();
    if (Sunfold::IVoiceManager* manager = getVoiceManager()) {
        const int n = manager->getActiveCount();
        for (int i = 0; i < n; ++i)
            manager->getActiveVoice(i)->controlTick();
    }
    // Modulation is applied last, after the modulators and voices have ticked, so bypass, level
    // and pan follow the values of this tick.
    if (getBypassProcessor()->isModulationEnabled())
        getBypassProcessor()->applyModulations();
    if (modulationProcessor_)
        modulationProcessor_->applyModulations();
}

// ---------------------------------------------------------------------------------------------
// MIDI

void KrvLayer::processMidiMessage(const std::uint8_t* bytes)
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = 0;
    event.flags = 1;
    // Four bytes are read whatever the message's length, so the caller's buffer must hold at least
    // four.
    for (int i = 0; i < 4; ++i)
        event.midiData[i] = static_cast<char>(bytes[i]);
    bool playing = false;
    // The players see the message first. When offerEvent returns true it goes on to the layer's
    // voices as well; otherwise only the playing flag counts. In both cases the layer is marked as
    // sounding before the next block.
    if (midiPlayers_.offerEvent(event, &playing)) {
        Sunfold::MidiEventsProcessor::processMidiMessage(bytes);
        producingSound_.store(true, std::memory_order_relaxed);
    } else if (playing) {
        producingSound_.store(true, std::memory_order_relaxed);
    }
}

void KrvLayer::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    // Tested before the note is added, otherwise the count would never be 0 here. While other
    // notes are held, a running glide goes on for the new note too.
    if (heldNotes_.count() == 0) {
        // A new phrase starts at the current bend without a glide.
        glideTicksLeft_ = 0;
        glideCurrent_ = glideTarget_;
        glideStep_ = 0.0f;
    }
    heldNotes_.noteOn(channel, note);
    KrvPlugin::noteOn(channel, note, velocity);
}

void KrvLayer::noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    // The note still counts as held while the base class handles the note-off, and leaves the list
    // only afterwards.
    KrvPlugin::noteOff(channel, note, velocity);
    heldNotes_.noteOff(channel, note);
}

void KrvLayer::allNotesOff(std::uint8_t channel)
{
    // Set around the whole operation, so code called from it can tell this from single note-offs.
    allNotesOffInProgress_ = true;
    KrvPlugin::allNotesOff(channel);
    // The auditions' notes are on no MIDI channel: any channel's all-notes-off ends them.
    if (channel != Sunfold::IVoiceManager::kAllChannels && channel != kAuditionChannel)
        KrvPlugin::allNotesOff(kAuditionChannel);
    heldNotes_.clear();
    // The auditions have been ended above, so requests still waiting would only send further
    // note-offs for the same keys.
    endedAuditionCount_ = 0;
    allNotesOffInProgress_ = false;
}

void KrvLayer::startAudition(std::uint8_t key, std::uint8_t velocity)
{
    // An ended audition of the key whose release still waits for its piece goes now: the waiting
    // request would otherwise end the new note.
    endAudition(key);
    KrvPlugin::noteOn(kAuditionChannel, key, velocity);
}

void KrvLayer::endAudition(std::uint8_t key)
{
    // The waiting request is removed before the note-off, so the key is not ended a second time
    // after the next piece.
    dropEndedAudition(key);
    // The layer voice of the audition knows its channel and starts no release voices.
    KrvPlugin::noteOff(kAuditionChannel, key, 0);
}

void KrvLayer::endAuditionAfterPiece(std::uint8_t key) noexcept
{
    // Only stores the key; playEndedAuditions sends the note-off after the piece. The fixed array
    // needs no allocation, and a request that finds it full is not stored.
    if (endedAuditionCount_ < kMaxEndedAuditions)
        endedAuditions_[static_cast<std::size_t>(endedAuditionCount_++)] = key;
}

void KrvLayer::dropEndedAudition(std::uint8_t key) noexcept
{
    for (int i = 0; i < endedAuditionCount_;) {
        // The last entry fills the gap and i stays put, because the moved key must be tested too.
        // Dropping 60 from 60, 64, 60 gives 60, 64 and then 64.
        if (endedAuditions_[static_cast<std::size_t>(i)] == key)
            endedAuditions_[static_cast<std::size_t>(i)] =
                endedAuditions_[static_cast<std::size_t>(--endedAuditionCount_)];
        else
            ++i;
    }
}

bool KrvLayer::playEndedAuditions()
{
    if (endedAuditionCount_ == 0)
        return false;
    // A note-off may end voices whose modules ask again: those wait for the next piece.
    const int count = std::exchange(endedAuditionCount_, 0);
    // Keys are copied because a new request made during the loop is written from the start of
    // endedAuditions_ again, over entries not yet played.
    const std::array<std::uint8_t, kMaxEndedAuditions> keys = endedAuditions_;
    for (int i = 0; i < count; ++i)
        KrvPlugin::noteOff(kAuditionChannel, keys[static_cast<std::size_t>(i)], 0);
    return true;
}

void KrvLayer::sustainPedal(std::uint8_t channel, bool down)
{
    KrvPlugin::sustainPedal(channel, down);
}

template <class F>
void KrvLayer::forEachMidiModule(F&& f)
{
    auto walk = [&f](auto& rack) {
        Poco::Mutex::ScopedLock lock(rack.getLock());
        for (auto* module : rack.modules()) {
            const KrvPluginInfo* info = module->getPluginInfo();
            // Only modules whose descriptor asks for MIDI controllers are called. Oscillators and
            // players are not walked at all.
            if (info && info->has(KrvPluginInfo::kMidiControllers))
                f(module);
        }
    };
    walk(voiceModulators_);
    walk(globalModulators_);
    // The ordered list covers the effects of all three levels in one walk.
    walk(effects_);
}

void KrvLayer::controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value)
{
    Sunfold::MidiEventsProcessor::controlChange(channel, controller, value);
    forEachMidiModule([=](KrvPlugin* m) { m->controlChange(channel, controller, value); });
}

void KrvLayer::channelPressure(std::uint8_t channel, std::uint8_t value)
{
    forEachMidiModule([=](KrvPlugin* m) { m->channelPressure(channel, value); });
}

void KrvLayer::pitchBend(std::uint8_t channel, float value)
{
    forEachMidiModule([=](KrvPlugin* m) { m->pitchBend(channel, value); });
    const KrvInstrument* instrument = getInstrument();
    int range = kDefaultBendRange;
    // The upper half of the wheel uses the up range, and the centre and below the down range. At
    // exactly 0.5 the choice does not matter, as the exponent is 0.
    if (instrument)
        range = value > 0.5f ? instrument->getPitchBendRangeUp() : instrument->getPitchBendRangeDown();
    // Turns a wheel position from 0 to 1 into a frequency ratio. With a range of 3, a value of 1
    // gives exp(3 x 0.0578), about 1.189 or three semitones up; 0.5 gives 1 and 0 gives about
    // 0.841.
    glideTarget_ = std::exp((2.0f * value - 1.0f) * static_cast<float>(range) * kSemitoneExponent);
    glideTicksLeft_ = kGlideLength;
    // Measured from the current ratio, so a bend that arrives during a glide continues from where
    // the pitch is and again takes kGlideLength ticks.
    glideStep_ = (glideTarget_ - glideCurrent_) / static_cast<float>(kGlideLength);
}

} // namespace Krv
