// The state of a layer: its settings, and the writer and reader of its modules. Everything here
// runs on the main thread; a patch's reader holds the instrument's lock throughout, a state read
// while the layer plays only to take the old modules out and to put what it built in place.
#include "engine/layer/KrvLayer.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/LayerVoiceManager.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/pool/SampleRecycling.h"

#include <utility>

namespace Krv {

namespace {

const std::string kPolyphony = "polyphony";
const std::string kExclusiveZone = "exclusiveZone";
const std::string kGlobalPitchShiftRange = "globalPitchShiftRange";
const std::string kGlobalTransposeRange = "globalTransposeRange";
const std::string kAlwaysPlaying = "alwaysPlaying";
const std::string kLevelDezipperTimeMs = "levelDezipperTimeMs";
const std::string kOscs = "oscs";
const std::string kMidiPlayers = "midiPlayers";
const std::string kFxs = "fxs";
const std::string kFilters = "filters";
const std::string kMods = "mods";
const std::string kGmods = "gmods";
const std::string kMainEnv = "mainEnv";
const std::string kOscGlobalParameters = "oscGlobalParameters";

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void KrvLayer::LayerSettings::reset()
{
    polyphony = kDefaultPolyphony;
    exclusiveZone = 0;
    globalPitchShiftRange = 12;
    globalTransposeRange = 12;
    alwaysPlaying = false;
    levelDezipperTimeMs = 10.0f;
}

void KrvLayer::LayerSettings::write(picojson::value& v)
{
    picojson::object o;
    o[kPolyphony] = picojson::value(static_cast<std::int32_t>(polyphony));
    o[kExclusiveZone] = picojson::value(static_cast<std::int32_t>(exclusiveZone));
    o[kGlobalPitchShiftRange] = picojson::value(static_cast<std::int32_t>(globalPitchShiftRange));
    o[kGlobalTransposeRange] = picojson::value(static_cast<std::int32_t>(globalTransposeRange));
    o[kAlwaysPlaying] = picojson::value(alwaysPlaying);
    o[kLevelDezipperTimeMs] = picojson::value(static_cast<double>(levelDezipperTimeMs));
    v = picojson::value(std::move(o));
}

bool KrvLayer::LayerSettings::read(const picojson::value& v)
{
    reset();
    if (!v.is<picojson::object>())
        return false;
    auto readInt = [&v](const std::string& key, int& into) {
        if (v.get(key).is<std::int32_t>())
            into = v.get(key).get<std::int32_t>();
    };
    readInt(kPolyphony, polyphony);
    readInt(kExclusiveZone, exclusiveZone);
    readInt(kGlobalPitchShiftRange, globalPitchShiftRange);
    readInt(kGlobalTransposeRange, globalTransposeRange);
    if (v.get(kAlwaysPlaying).is<bool>())
        alwaysPlaying = v.get(kAlwaysPlaying).get<bool>();
    if (v.get(kLevelDezipperTimeMs).is_number())
        levelDezipperTimeMs = static_cast<float>(v.get(kLevelDezipperTimeMs).to_double());
    return true;
}

// ---------------------------------------------------------------------------------------------
// State

void KrvLayer::saveState(picojson::value& state)
{
    KrvPlugin::saveState(state);
    picojson::object& o = state.get<picojson::object>();
    const auto writeRack = [&o](const std::string& key, auto& rack) {
        picojson::value list;
        rack.write(list);
        o[key] = std::move(list);
    };
    writeRack(kOscs, oscillators_);
    writeRack(kMidiPlayers, midiPlayers_);
    writeRack(kFxs, effects_);
    writeRack(kMods, modulators_);
    o[kMainEnv] = picojson::value(mainEnvelope_ ? mainEnvelope_->getUid() : std::string());
    picojson::value global(picojson::object_type);
    if (globalOscParameters_)
        globalOscParameters_->write(global);
    o[kOscGlobalParameters] = std::move(global);
}

// The modules of a state read while the layer plays, before they are put in place: the racks of
// their own (the layer's registry and hub), and what they are destroyed with when a read fails.
class KrvLayer::BuiltModules {
public:
    explicit BuiltModules(KrvLayer* layer)
        : oscillators(layer->getUidRegistry(), layer), effects(layer->getUidRegistry(), layer),
          modulators(layer->getUidRegistry(), layer), levelOneEffects(layer->getUidRegistry(), layer),
          levelTwoEffects(layer->getUidRegistry(), layer), voiceEffects(layer->getUidRegistry(), layer),
          voiceModulators(layer->getUidRegistry(), layer), globalModulators(layer->getUidRegistry(), layer),
          midiPlayers(layer->getUidRegistry(), layer)
    {
        // Made in these racks, the modules attach to the layer's hub as its own do.
        Sunfold::LocalEvents* hub = layer->getEvents();
        oscillators.setEvents(hub);
        effects.setEvents(hub);
        modulators.setEvents(hub);
        levelOneEffects.setEvents(hub);
        levelTwoEffects.setEvents(hub);
        voiceEffects.setEvents(hub);
        voiceModulators.setEvents(hub);
        globalModulators.setEvents(hub);
        midiPlayers.setEvents(hub);
    }
    ~BuiltModules()
    {
        // What was not put in place: no block ever reached it.
        effects.clear(false, 0);
        modulators.clear(false, 0);
        oscillators.clear(true, 0);
        midiPlayers.clear(true, 0);
        levelOneEffects.clear(true, 0);
        levelTwoEffects.clear(true, 0);
        voiceEffects.clear(true, 0);
        voiceModulators.clear(true, 0);
        globalModulators.clear(true, 0);
        if (globalOscParameters) {
            globalOscParameters->detachFromEvents();
            globalOscParameters->release();
        }
    }
    BuiltModules(const BuiltModules&) = delete;
    BuiltModules& operator=(const BuiltModules&) = delete;

    Racks racks()
    {
        return {oscillators,
                effects,
                modulators,
                levelOneEffects,
                levelTwoEffects,
                voiceEffects,
                voiceModulators,
                globalModulators,
                midiPlayers};
    }

    OscsStack oscillators;
    EffectsStack effects;
    ModulatorsStack modulators;
    EffectsStack levelOneEffects;
    EffectsStack levelTwoEffects;
    EffectsStack voiceEffects;
    ModulatorsStack voiceModulators;
    ModulatorsStack globalModulators;
    KrvMidiPlayersStack midiPlayers;
    LayerGlobalOscParameters* globalOscParameters = nullptr;
};

KrvLayer::Racks KrvLayer::ownRacks()
{
    return {oscillators_,
            effects_,
            modulators_,
            levelOneEffects_,
            levelTwoEffects_,
            voiceEffects_,
            voiceModulators_,
            globalModulators_,
            midiPlayers_};
}

bool KrvLayer::loadState(const picojson::value& state, bool partOfLargerLoad)
{
    if (partOfLargerLoad) {
        KrvInstrument::ScopedLock lock(getInstrument());
        heldNotes_.clear();
        return readLayer(state, true);
    }
    picojson::value copy = state;
    if (KrvInstrument* instrument = getInstrument())
        instrument->makeUidsUnique(copy);
    return reloadLayer(copy);
}

bool KrvLayer::reloadLayer(const picojson::value& state)
{
    KrvInstrument* instrument = getInstrument();
    // The old modules go first, as a read of the layer's state empties its racks before it makes
    // the new modules: the lines of the old ones, destroyed once the lock is let go, are what the
    // new ones take (the same lines again, as a rule), where fresh memory would cost the main
    // thread a page fault for every page of them.
    Sunfold::SampleRecycling recycling;
    {
        KrvInstrument::ScopedLock lock(instrument);
        heldNotes_.clear();
        // Every note ends now, and lets go of the voices of the modules that go.
        stopLayerVoices();
        // The layer stays bypassed until the new modules are in place.
        if (!takeOutForRead(state, false))
            return false;
    }
    // Built, with their voices and lines, and read while blocks go on (the layer, bypassed,
    // renders nothing meanwhile): the lock only puts them in place. Other threads find them by
    // their uids once they are (the build ends after the lock is let go).
    Sunfold::InternalPluginRegistry::Build build(getUidRegistry());
    BuiltModules built(this);
    try {
        if (state.is<picojson::object>()) {
            const picojson::value& global = state.get(kOscGlobalParameters);
            built.globalOscParameters =
                makeGlobalOscParameters(global.is<picojson::object>() ? global : picojson::value());
            Racks into = built.racks();
            readMidiPlayersAndOscillators(state, into);
            readEffects(state, into);
            readModulators(state, into);
        }
    } catch (...) {
        // What was built goes with `built`; the layer sounds again, empty, as its state asks.
        KrvInstrument::ScopedLock lock(instrument);
        finishRead(state);
        throw;
    }
    KrvInstrument::ScopedLock lock(instrument);
    const auto putIn = [](auto& own, auto& from) {
        auto modules = from.takeAll();
        own.exchange(modules);
    };
    putIn(oscillators_, built.oscillators);
    putIn(midiPlayers_, built.midiPlayers);
    putIn(voiceEffects_, built.voiceEffects);
    putIn(levelOneEffects_, built.levelOneEffects);
    putIn(levelTwoEffects_, built.levelTwoEffects);
    putIn(effects_, built.effects);
    putIn(voiceModulators_, built.voiceModulators);
    putIn(globalModulators_, built.globalModulators);
    putIn(modulators_, built.modulators);
    globalOscParameters_ = std::exchange(built.globalOscParameters, nullptr);

    finishRead(state);
    auto finalize = [](ModulatorsStack& rack) {
        Poco::Mutex::ScopedLock rackLock(rack.getLock());
        for (KrvModulator* modulator : rack.modules())
            modulator->handleMessage(kFinalizeLoadState, nullptr);
    };
    finalize(voiceModulators_);
    finalize(globalModulators_);
    reserveVoiceResources();
    return true;
}

bool KrvLayer::takeOutForRead(const picojson::value& state, bool partOfLargerLoad)
{
    KrvInstrument::ScopedLock lock(getInstrument());
    const bool wasBypassed = isBypassed();
    setBypassed(true);
    getBypassProcessor()->setModulationEnabled(false);
    if (!KrvPlugin::loadState(state, partOfLargerLoad)) {
        // A failed read keeps the old modules and leaves the layer as audible as it was.
        setBypassed(wasBypassed);
        getBypassProcessor()->setModulationEnabled(true);
        return false;
    }
    KrvLayerModulationProcessor* processor = std::exchange(modulationProcessor_, nullptr);
    clearRacks(!partOfLargerLoad);
    modulationProcessor_ = processor;
    return true;
}

bool KrvLayer::readLayer(const picojson::value& state, bool partOfLargerLoad)
{
    KrvInstrument::ScopedLock lock(getInstrument());
    if (!takeOutForRead(state, partOfLargerLoad))
        return false;

    const picojson::value& global = state.get(kOscGlobalParameters);
    createGlobalOscParameters(global.is<picojson::object>() ? global : picojson::value());

    Racks own = ownRacks();
    readMidiPlayersAndOscillators(state, own);
    readEffects(state, own);
    readModulators(state, own);
    finishRead(state);
    return true;
}

void KrvLayer::finishRead(const picojson::value& state)
{
    if (state.get(kMainEnv).is<std::string>())
        mainEnvelope_ = voiceModulators_.findByUid(state.get(kMainEnv).get<std::string>());

    if (state.get(kPolyphony).is<std::int32_t>())
        layerSettings_->polyphony = state.get(kPolyphony).get<std::int32_t>();
    if (state.get(kExclusiveZone).is<std::int32_t>())
        layerSettings_->exclusiveZone = state.get(kExclusiveZone).get<std::int32_t>();

    setPolyphony(layerSettings_->polyphony);
    setupLevelDezipper();
    // The loaded Bypass parameter decides: a layer saved bypassed comes back bypassed.
    setBypassed(getParameter(kBypass) < 0.5f);
    getBypassProcessor()->setModulationEnabled(true);
    setupLevelDezipper();
    reserveVoiceResources();
}

void KrvLayer::readMidiPlayersAndOscillators(const picojson::value& state, Racks& into)
{
    if (state.get(kMidiPlayers).is<picojson::array>()) {
        into.midiPlayers.read(state.get(kMidiPlayers));
        into.midiPlayers.forEach([this](KrvMidiPlayer* player) { player->setLayer(this); });
    }
    if (state.get(kOscs).is<picojson::array>()) {
        into.oscillators.read(state.get(kOscs));
        into.oscillators.forEach([this](KrvOsc* osc) { osc->setLayer(this); });
    }
}

// Older files kept the per-voice filters apart from the effects after the voices.
void KrvLayer::readEffects(const picojson::value& state, Racks& into)
{
    // Each effect runs in this layer's rack of its level, whichever rack holds it for now.
    auto adoptEffect = [this](KrvEffect* effect, int level) {
        effect->setLayer(this);
        effect->setOwnerRack(&effectRackOfLevel(level));
    };
    if (state.contains(kFilters)) {
        if (state.contains(kFilters))
            into.voiceEffects.read(state.get(kFilters));
        if (state.contains(kFxs))
            into.levelOneEffects.read(state.get(kFxs));
        for (EffectsStack* rack : {&into.voiceEffects, &into.levelOneEffects}) {
            std::vector<KrvEffect*> list;
            rack->forEach([&list](KrvEffect* e) { list.push_back(e); });
            const int level = rack == &into.voiceEffects ? PerVoice : AfterVoices;
            for (KrvEffect* effect : list) {
                adoptEffect(effect, level);
                if (effect->getProcessingLevel() != level)
                    effect->setProcessingLevel(level);
                into.effects.add(effect);
            }
        }
    } else if (state.contains(kFxs)) {
        into.effects.read(state.get(kFxs));
        std::vector<KrvEffect*> list;
        into.effects.forEach([&list](KrvEffect* e) { list.push_back(e); });
        for (KrvEffect* effect : list) {
            adoptEffect(effect, effect->getProcessingLevel());
            into.ofLevel(effect->getProcessingLevel()).add(effect);
        }
    }
}

// Older files kept the global modulators under their own key.
void KrvLayer::readModulators(const picojson::value& state, Racks& into)
{
    if (state.contains(kGmods)) {
        if (state.get(kGmods).is<picojson::array>())
            into.globalModulators.read(state.get(kGmods));
        if (state.get(kMods).is<picojson::array>())
            into.voiceModulators.read(state.get(kMods));
        for (ModulatorsStack* rack : {&into.voiceModulators, &into.globalModulators}) {
            std::vector<KrvModulator*> list;
            rack->forEach([&list](KrvModulator* m) { list.push_back(m); });
            const bool perVoice = rack == &into.voiceModulators;
            for (KrvModulator* modulator : list) {
                modulator->setLayer(this);
                // The rack decides where an old file's modulator runs.
                if ((modulator->getProcessingLevel() == PerVoice) != perVoice)
                    modulator->setProcessingLevel(perVoice ? PerVoice : AfterVoices);
                into.modulators.add(modulator);
            }
        }
    } else if (state.get(kMods).is<picojson::array>()) {
        into.modulators.read(state.get(kMods));
        std::vector<KrvModulator*> list;
        into.modulators.forEach([&list](KrvModulator* m) { list.push_back(m); });
        for (KrvModulator* modulator : list) {
            modulator->setLayer(this);
            (modulator->getProcessingLevel() != PerVoice ? into.globalModulators : into.voiceModulators).add(modulator);
        }
    }
}

} // namespace Krv
