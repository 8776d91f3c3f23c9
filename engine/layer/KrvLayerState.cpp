// The state of a layer: its settings, and the writer and reader of its modules. Everything here
// runs on the main thread under the instrument's lock.
#include "engine/layer/KrvLayer.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/LayerVoiceManager.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/plugin/ModuleMessages.h"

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
    if (v.get(kLevelDezipperTimeMs).is<double>())
        levelDezipperTimeMs = static_cast<float>(v.get(kLevelDezipperTimeMs).get<double>());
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

bool KrvLayer::loadState(const picojson::value& state, bool partOfLargerLoad)
{
    KrvInstrument* instrument = getInstrument();
    KrvInstrument::ScopedLock lock(instrument);
    heldNoteCount_.store(0, std::memory_order_relaxed);
    if (partOfLargerLoad)
        return readLayer(state, true);
    if (LayerVoiceManager* manager = getLayerVoiceManager())
        manager->stopAllVoices(false);
    picojson::value copy = state;
    if (instrument)
        instrument->makeUidsUnique(copy);
    const bool result = readLayer(copy, false);
    auto finalize = [](ModulatorsStack& rack) {
        Poco::Mutex::ScopedLock rackLock(rack.getLock());
        for (KrvModulator* modulator : rack.modules())
            modulator->handleMessage(kFinalizeLoadState, nullptr);
    };
    finalize(voiceModulators_);
    finalize(globalModulators_);
    reserveVoiceResources();
    return result;
}

bool KrvLayer::readLayer(const picojson::value& state, bool partOfLargerLoad)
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

    KrvLayerModulationProcessor* processor = modulationProcessor_;
    modulationProcessor_ = nullptr;
    clearRacks(!partOfLargerLoad);
    modulationProcessor_ = processor;

    const picojson::value& global = state.get(kOscGlobalParameters);
    createGlobalOscParameters(global.is<picojson::object>() ? global : picojson::value());

    readMidiPlayersAndOscillators(state);
    readEffects(state);
    readModulators(state);

    if (state.get(kMainEnv).is<std::string>())
        mainEnvelope_ = voiceModulators_.findByUid(state.get(kMainEnv).get<std::string>());

    if (state.get(kPolyphony).is<std::int32_t>())
        layerSettings_.polyphony = state.get(kPolyphony).get<std::int32_t>();
    if (state.get(kExclusiveZone).is<std::int32_t>())
        layerSettings_.exclusiveZone = state.get(kExclusiveZone).get<std::int32_t>();

    setPolyphony(layerSettings_.polyphony);
    setupLevelDezipper();
    // The loaded Bypass parameter decides: a layer saved bypassed comes back bypassed.
    setBypassed(getParameter(kBypass) < 0.5f);
    getBypassProcessor()->setModulationEnabled(true);
    setupLevelDezipper();
    reserveVoiceResources();
    return true;
}

void KrvLayer::readMidiPlayersAndOscillators(const picojson::value& state)
{
    if (state.get(kMidiPlayers).is<picojson::array>()) {
        midiPlayers_.read(state.get(kMidiPlayers));
        midiPlayers_.forEach([this](KrvMidiPlayer* player) { player->setLayer(this); });
    }
    if (state.get(kOscs).is<picojson::array>()) {
        oscillators_.read(state.get(kOscs));
        oscillators_.forEach([this](KrvOsc* osc) { osc->setLayer(this); });
    }
}

// Older files kept the per-voice filters apart from the effects after the voices.
void KrvLayer::readEffects(const picojson::value& state)
{
    auto adoptEffect = [this](EffectsStack& rack, KrvEffect* effect) {
        effect->setLayer(this);
        effect->setOwnerRack(&rack);
    };
    if (state.contains(kFilters)) {
        if (state.contains(kFilters))
            voiceEffects_.read(state.get(kFilters));
        if (state.contains(kFxs))
            levelOneEffects_.read(state.get(kFxs));
        for (EffectsStack* rack : {&voiceEffects_, &levelOneEffects_}) {
            std::vector<KrvEffect*> list;
            rack->forEach([&list](KrvEffect* e) { list.push_back(e); });
            const int level = rack == &voiceEffects_ ? PerVoice : AfterVoices;
            for (KrvEffect* effect : list) {
                adoptEffect(*rack, effect);
                if (effect->getProcessingLevel() != level)
                    effect->setProcessingLevel(level);
                effects_.add(effect);
            }
        }
    } else if (state.contains(kFxs)) {
        effects_.read(state.get(kFxs));
        std::vector<KrvEffect*> list;
        effects_.forEach([&list](KrvEffect* e) { list.push_back(e); });
        for (KrvEffect* effect : list) {
            EffectsStack& rack = effectRackOfLevel(effect->getProcessingLevel());
            adoptEffect(rack, effect);
            rack.add(effect);
        }
    }
}

// Older files kept the global modulators under their own key.
void KrvLayer::readModulators(const picojson::value& state)
{
    if (state.contains(kGmods)) {
        if (state.get(kGmods).is<picojson::array>())
            globalModulators_.read(state.get(kGmods));
        if (state.get(kMods).is<picojson::array>())
            voiceModulators_.read(state.get(kMods));
        for (ModulatorsStack* rack : {&voiceModulators_, &globalModulators_}) {
            std::vector<KrvModulator*> list;
            rack->forEach([&list](KrvModulator* m) { list.push_back(m); });
            const bool perVoice = rack == &voiceModulators_;
            for (KrvModulator* modulator : list) {
                modulator->setLayer(this);
                // The rack decides where an old file's modulator runs.
                if ((modulator->getProcessingLevel() == PerVoice) != perVoice)
                    modulator->setProcessingLevel(perVoice ? PerVoice : AfterVoices);
                modulators_.add(modulator);
            }
        }
    } else if (state.get(kMods).is<picojson::array>()) {
        modulators_.read(state.get(kMods));
        std::vector<KrvModulator*> list;
        modulators_.forEach([&list](KrvModulator* m) { list.push_back(m); });
        for (KrvModulator* modulator : list) {
            modulator->setLayer(this);
            (modulator->getProcessingLevel() != PerVoice ? globalModulators_ : voiceModulators_).add(modulator);
        }
    }
}

} // namespace Krv
