/*
 * Runs a set of child effects as one effect and blends their combined result with the dry input.
 * The module side owns the two child racks and passes on to them what reaches the group:
 * attachment, ticks, tempo, level changes, MIDI and saved state. The voice side takes each block
 * in chunks, picks a route from the mode, gathers the children's sound in the wet buffers and
 * mixes it over the input. Loading, removal and level changes hold the instrument's lock while
 * they change the racks. Parameter changes reach the render through two atomics and the modulated
 * values.
 */
#include "modules/fx/ParallelEffectChain.h"

#include "engine/events/PluginEvents.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/voice/IVoiceManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Krv {

namespace {

// Indexed by the number modeOf returns, so the order has to follow the Mode enum.
const char* const kModeNames[] = {"Parallel", "Feedback (//)", "Feedback (==)", "Serial"};

std::string percent(float value)
{
    // The cast drops the fraction toward zero, so 0.999 shows as 99 and only a full 1.0 shows as
    // 100.
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value * 100.0f));
    return text;
}

// A value of -1 .. 1 stored as 0 .. 1.
std::string bipolarPercent(float value)
{
    // 0.25 becomes -0.5 and shows as -50; 0.5 is the centre and shows as 0.
    return percent(2.0f * value - 1.0f);
}

std::string modeText(float value)
{
    // The clamp keeps the index inside the table for values outside 0 .. 1: 1.2 gives int(3.6 +
    // 0.5) = 4, which is read as 3.
    return kModeNames[std::clamp(ParallelEffectChain::modeOf(value), 0, 3)];
}

float clampUnit(float x)
{
    // Bounds what routeFeedback keeps for the next frame, so a loop at full feedback cannot grow
    // without limit.
    return std::clamp(x, -1.0f, 1.0f);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Module

ParallelEffectChain::ParallelEffectChain(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvEffect(registry, uid), effects_(registry, this), modulators_(registry, this)
{
}

ParallelEffectChain::~ParallelEffectChain()
{
    // The group's voices hold voices of the children: they go first.
    if (isAttached())
        ParallelEffectChain::detachFromEvents();
    modulators_.clear(true, 0);
    effects_.clear(true, 0);
}

const KrvPluginInfo* ParallelEffectChain::getPluginInfo()
{
    return findModuleDescriptor("@ParallelChain");
}

const ParameterRow ParallelEffectChain::kParameterRows[] = {
    {"Dry/Wet", 1.0f, shownBy<percent>},
    {"unused", 0.0f, shownBy<percent>},
    {"Mode", 0.0f, shownBy<modeText>},
    {"Feedback1", 0.0f, shownBy<bipolarPercent>},
    {"Feedback1 Mix", 0.0f, shownBy<bipolarPercent>},
    {"Feedback2", 0.0f, shownBy<bipolarPercent>},
    {"Feedback2 Mix", 1.0f, shownBy<bipolarPercent>},
    {"FX Mix", 0.5f, shownBy<bipolarPercent>},
    {"Silent Out", 0.0f, shownBy<percent>},
};
// The table begins at kDryWet and has one row per parameter up to the last; a parameter added
// without its row stops the build here.
static_assert(std::size(ParallelEffectChain::kParameterRows) ==
              ParallelEffectChain::kNumParameters - ParallelEffectChain::kDryWet);

const ParameterRow* ParallelEffectChain::parameterRow(int index) const
{
    return rowAt(kParameterRows, kDryWet, index, KrvEffect::parameterRow(index));
}

void ParallelEffectChain::attachToEvents(Sunfold::LocalEvents* hub)
{
    // A second attach first undoes the earlier one, so the removal handler is not subscribed
    // twice.
    if (isAttached())
        detachFromEvents();
    // Through a level change the children stay attached, with the voices they swapped in.
    if (!isReattachingForLevel()) {
        // Children are attached before the group, because the group's voices start and hold voices
        // of the children. detachFromEvents goes the other way round.
        effects_.attachAll(hub);
        modulators_.attachAll(hub);
    }
    KrvEffect::attachToEvents(hub);
    if (PluginEvents* engine = getEngineEvents()) {
        engine->moduleRemoved += Sunfold::mainThreadPriorityDelegate(this, &ParallelEffectChain::onModuleRemoved,
                                                                     PluginEvents::kRemovedPriorityModulator);
        // Remembers that the subscription was really made, since there may be no engine events at
        // attach time; detachFromEvents unsubscribes only when this is set.
        removedSubscribed_ = true;
    }
}

void ParallelEffectChain::detachFromEvents()
{
    if (removedSubscribed_) {
        if (PluginEvents* engine = getEngineEvents())
            engine->moduleRemoved -= Sunfold::mainThreadPriorityDelegate(
                this, &ParallelEffectChain::onModuleRemoved, PluginEvents::kRemovedPriorityModulator);
        removedSubscribed_ = false;
    }
    // The group lets go first, while the children's voices that its own voices hold still exist.
    KrvEffect::detachFromEvents();
    if (!isReattachingForLevel()) {
        modulators_.detachAll();
        effects_.detachAll();
    }
}

Sunfold::IVoiceManager* ParallelEffectChain::createVoiceManager()
{
    return makeGroupVoiceManager<Voice>();
}

void ParallelEffectChain::controlTick()
{
    // Modulators tick ahead of the effects, so an effect's tick follows the modulators' tick of
    // the same round.
    modulators_.tickAll();
    effects_.tickAll();
    KrvEffect::controlTick();
}

bool ParallelEffectChain::linesLackRoom()
{
    bool lacking = KrvEffect::linesLackRoom();
    // The child is asked before the flag is tested, so the || cannot skip the call: every child
    // gets asked even after one has reported a lack.
    effects_.forEach([&lacking](KrvEffect* e) { lacking = e->linesLackRoom() || lacking; });
    return lacking;
}

void ParallelEffectChain::takeBlockTempo(float bpm)
{
    KrvEffect::takeBlockTempo(bpm);
    modulators_.forEach([bpm](KrvModulator* m) { m->takeBlockTempo(bpm); });
    effects_.forEach([bpm](KrvEffect* e) { e->takeBlockTempo(bpm); });
}

void ParallelEffectChain::stopAllVoices(bool immediately)
{
    KrvEffect::stopAllVoices(immediately);
    modulators_.forEach([immediately](KrvModulator* m) { m->stopAllVoices(immediately); });
    effects_.forEach([immediately](KrvEffect* e) { e->stopAllVoices(immediately); });
}

void ParallelEffectChain::setLayer(KrvLayer* layer)
{
    KrvEffect::setLayer(layer);
    modulators_.forEach([layer](KrvModulator* m) { m->setLayer(layer); });
    effects_.forEach([layer](KrvEffect* e) { e->setLayer(layer); });
}

void ParallelEffectChain::setInstrument(KrvInstrument* instrument)
{
    modulators_.forEach([instrument](KrvModulator* m) { m->setInstrument(instrument); });
    effects_.forEach([instrument](KrvEffect* e) { e->setInstrument(instrument); });
    KrvEffect::setInstrument(instrument);
}

bool ParallelEffectChain::supportsProcessingLevel(int level)
{
    if (!KrvEffect::supportsProcessingLevel(level))
        return false;
    bool all = true;
    // Here the && does skip: after the first child that refuses, the rest are not asked. An empty
    // group supports whatever the base supports.
    effects_.forEach([&all, level](KrvEffect* e) { all = all && e->supportsProcessingLevel(level); });
    return all;
}

std::vector<KrvPlugin*> ParallelEffectChain::childrenToMove(int level)
{
    // The children are gathered into a list first, so that callers can work on them after the rack
    // walk has ended. A child already at the level is left out, which makes a repeated change to
    // the same level cheap.
    std::vector<KrvPlugin*> children;
    effects_.forEach([&children, level](KrvEffect* e) {
        if (e->getProcessingLevel() != level)
            children.push_back(e);
    });
    // Child modulators keep their level when the group goes per voice.
    if (level != PerVoice)
        modulators_.forEach([&children, level](KrvModulator* m) {
            if (m->getProcessingLevel() != level)
                children.push_back(m);
        });
    return children;
}

void ParallelEffectChain::prepareProcessingLevel(int level)
{
    // The same test as in setProcessingLevel, so nothing is prepared for a change that would then
    // be refused.
    if (level == PerVoice && !supportsProcessingLevel(PerVoice))
        return;
    // Outside the rack locks, which blocks take for every walk.
    for (KrvPlugin* child : childrenToMove(level))
        child->prepareProcessingLevel(level);
    KrvEffect::prepareProcessingLevel(level);
}

void ParallelEffectChain::setProcessingLevel(int level)
{
    // A child that never runs per voice (the reverb's voice holds megabytes) keeps the group where
    // it is, rather than leaving that child behind at another level.
    if (level == PerVoice && !supportsProcessingLevel(PerVoice))
        return;
    // Done before this method takes the lock, so that the building of voices does not keep renders
    // out. Only the switch itself runs under the lock.
    prepareProcessingLevel(level);
    // loadState gets here with the same lock already held, so the lock has to allow a second entry
    // by its own thread.
    KrvInstrument::ScopedLock lock(getInstrument());
    // Outside the rack locks: a level change re-attaches the child.
    for (KrvPlugin* child : childrenToMove(level))
        child->setProcessingLevel(level);
    // The group moves last, when its children are already at the new level.
    KrvEffect::setProcessingLevel(level);
}

void ParallelEffectChain::adoptChildren()
{
    // Run after the racks are read: gives the new children their parent, layer and instrument, and
    // makes room for them in the voices that already exist. The walks only set links and gather
    // pointers; the heavier calls follow once both walks are over.
    KrvLayer* layer = getLayer();
    KrvInstrument* instrument = getInstrument();
    std::vector<KrvPlugin*> children;
    effects_.forEach([&](KrvEffect* e) {
        e->setParentModule(this);
        e->setOwnerRack(&effects_);
        children.push_back(e);
    });
    modulators_.forEach([&](KrvModulator* m) {
        m->setParentModule(this);
        children.push_back(m);
    });
    // Notes start sub-voices without growing the voices' vectors.
    const std::size_t effects = effects_.size();
    const std::size_t modulators = modulators_.size();
    // Voices made before this load were sized for kMaxChildren of each kind; a group with, say, 70
    // effects needs the larger room before the next note.
    forEachVoice([effects, modulators](KrvVoice* voice, bool) {
        if (auto* group = dynamic_cast<Voice*>(voice))
            group->reserveSubVoices(0, effects, modulators);
    });
    for (KrvPlugin* child : children) {
        child->setLayer(layer);
        child->setInstrument(instrument);
        // A child made by the rack may have started a voice of its own before it had its parent:
        // only the group's voices start the children's. Stopped and pooled now (no block renders
        // a child itself to let a killed voice go), so that the group's voices find it free.
        if (Sunfold::IVoiceManager* manager = child->getVoiceManager())
            manager->stopVoices(true);
    }
}

void ParallelEffectChain::refuseChildrenNotPerVoice()
{
    // The uids are collected first and the children removed afterwards, since a removal inside the
    // walk would change the rack being walked.
    std::vector<std::string> refused;
    effects_.forEach([&refused](KrvEffect* e) {
        if (!e->supportsProcessingLevel(PerVoice))
            refused.push_back(e->getUid());
    });
    for (const std::string& uid : refused)
        effects_.removeByUid(uid, true);
}

void ParallelEffectChain::announceChildRemovals()
{
    PluginEvents* engine = getEngineEvents();
    if (!engine)
        return;
    // Copied out before the first notify, because a handler may take children out of the racks
    // meanwhile, as this class's own onModuleRemoved does.
    std::vector<std::string> uids;
    effects_.collectUids(uids);
    modulators_.collectUids(uids);
    for (const std::string& uid : uids)
        engine->moduleRemoved.notify(this, uid);
}

bool ParallelEffectChain::readGroup(const picojson::value& state, bool fullRead)
{
    // Must come before the racks are read: the uids are taken from the racks, and after the read
    // those would be the new children's.
    if (isAttached())
        announceChildRemovals();
    const bool effectsRead = state.contains("fxs") && effects_.read(state.get("fxs"));
    // A missing "mods" key yields a null value, which fails the array test, so the modulator rack
    // is not read and the result is false.
    const picojson::value& mods = state.get("mods");
    const bool modulatorsRead = mods.is<picojson::array>() && modulators_.read(mods);
    adoptChildren();
    // Runs even when a rack failed to read, so the group's own parameters are still restored; the
    // failure shows only in the returned value.
    const bool base = KrvEffect::loadState(state, fullRead);
    return effectsRead && modulatorsRead && base;
}

bool ParallelEffectChain::loadState(const picojson::value& state, bool fullRead)
{
    // Held for the whole load, so no block renders with half-read racks or with children not yet
    // adopted.
    KrvInstrument::ScopedLock lock(getInstrument());
    bool result;
    // A partial read can bring in uids that the instrument already uses, so they are made unique
    // in a copy and the caller's state stays as it was. A full read keeps the uids as stored.
    if (!fullRead && getInstrument()) {
        picojson::value copy = state;
        getInstrument()->makeUidsUnique(copy);
        result = readGroup(copy, fullRead);
    } else {
        result = readGroup(state, fullRead);
    }
    // Has to precede the level call below: with one unsupported child still in the rack,
    // setProcessingLevel would return at once and leave the other children at their old levels.
    if (getProcessingLevel() == PerVoice)
        refuseChildrenNotPerVoice();
    // Asks for the level the group already has, for the sake of the children: those just loaded at
    // another level are brought to the group's.
    setProcessingLevel(getProcessingLevel());
    modulators_.forEach([](KrvModulator* m) { m->handleMessage(kFinalizeLoadState, nullptr); });
    return result;
}

void ParallelEffectChain::saveState(picojson::value& state)
{
    KrvEffect::saveState(state);
    // The base must have left an object in state, since the children are added to it under the
    // same keys that readGroup looks up.
    picojson::object& o = state.get<picojson::object>();
    picojson::value effects;
    effects_.write(effects);
    o["fxs"] = std::move(effects);
    picojson::value modulators;
    modulators_.write(modulators);
    o["mods"] = std::move(modulators);
}

void ParallelEffectChain::onModuleRemoved(const void*, const std::string& uid)
{
    // When the group itself goes, its children go with it, so each is announced in turn; nothing
    // is taken out of the racks on this path.
    if (uid == getUid()) {
        announceChildRemovals();
        return;
    }
    if (!effects_.findByUid(uid) && !modulators_.findByUid(uid))
        return;
    // The voices are rebuilt without the child; renders stay out meanwhile.
    KrvInstrument::ScopedLock lock(getInstrument());
    // Read before the detach, because it is needed again to attach; a group that had no hub stays
    // detached.
    Sunfold::LocalEvents* hub = getEvents();
    detachFromEvents();
    // Effects are tried first, and the modulator rack only when the uid was not there.
    if (!effects_.removeByUid(uid, true))
        modulators_.removeByUid(uid, true);
    if (hub)
        attachToEvents(hub);
}

KrvPlugin* ParallelEffectChain::getModuleByName(const std::string& name)
{
    if (KrvEffect* effect = effects_.findByInstanceName(name))
        return effect;
    return modulators_.findByInstanceName(name);
}

void ParallelEffectChain::allNotesOff(std::uint8_t channel)
{
    // Unlike the controller messages below, this goes to every child, whether or not it declares
    // an interest in MIDI.
    modulators_.forEach([channel](KrvModulator* m) { m->allNotesOff(channel); });
    effects_.forEach([channel](KrvEffect* e) { e->allNotesOff(channel); });
    KrvEffect::allNotesOff(channel);
}

namespace {

template <class F>
void forMidiChildren(ModulatorsStack& modulators, EffectsStack& effects, F&& f)
{
    // A child without a descriptor, or whose descriptor lacks the MIDI controllers flag, is passed
    // over.
    auto wantsMidi = [](KrvPlugin* p) {
        const KrvPluginInfo* info = p->getPluginInfo();
        return info && info->has(KrvPluginInfo::kMidiControllers);
    };
    modulators.forEach([&](KrvModulator* m) {
        if (wantsMidi(m))
            f(m);
    });
    effects.forEach([&](KrvEffect* e) {
        if (wantsMidi(e))
            f(e);
    });
}

} // namespace

void ParallelEffectChain::controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value)
{
    forMidiChildren(modulators_, effects_, [=](KrvPlugin* p) { p->controlChange(channel, controller, value); });
    KrvEffect::controlChange(channel, controller, value);
}

void ParallelEffectChain::channelPressure(std::uint8_t channel, std::uint8_t pressure)
{
    forMidiChildren(modulators_, effects_, [=](KrvPlugin* p) { p->channelPressure(channel, pressure); });
}

void ParallelEffectChain::pitchBend(std::uint8_t channel, float value)
{
    forMidiChildren(modulators_, effects_, [=](KrvPlugin* p) { p->pitchBend(channel, value); });
    KrvEffect::pitchBend(channel, value);
}

void ParallelEffectChain::sustainPedal(std::uint8_t channel, bool down)
{
    forMidiChildren(modulators_, effects_, [=](KrvPlugin* p) { p->sustainPedal(channel, down); });
    KrvEffect::sustainPedal(channel, down);
}

// ---------------------------------------------------------------------------------------------
// Voice

ParallelEffectChain::Voice::Voice(Sunfold::InternalSynth* module) : MacroVoice(module)
{
    // Notes start sub-voices without growing the vectors.
    reserveSubVoices(0, kMaxChildren, kMaxChildren);
}

ParallelEffectChain::Voice::~Voice()
{
    // The children's voices must not report back to a voice that is gone.
    releaseSubVoices(channel, note, velocity);
}

KrvPlugin* ParallelEffectChain::Voice::getOwner()
{
    // Null for a group that sits outside a layer, which is why getLinkPool tests for it.
    return getModule()->getLayer();
}

Sunfold::ModulationLinkPool* ParallelEffectChain::Voice::getLinkPool()
{
    KrvLayer* layer = getModule()->getLayer();
    return layer ? &layer->getLinkPool() : nullptr;
}

EffectsStack* ParallelEffectChain::Voice::getEffectRack()
{
    // The cast relies on these voices being made only for a ParallelEffectChain, as
    // createVoiceManager does.
    return &static_cast<ParallelEffectChain*>(getModule())->getChildEffects();
}

ModulatorsStack* ParallelEffectChain::Voice::getModulatorRack()
{
    return &static_cast<ParallelEffectChain*>(getModule())->getChildModulators();
}

void ParallelEffectChain::Voice::clearFeedback()
{
    feedbackALeft_ = feedbackARight_ = feedbackBLeft_ = feedbackBRight_ = 0.0f;
}

void ParallelEffectChain::Voice::start()
{
    // A voice is reused from note to note; without this the first frame would carry the last
    // output of the previous note.
    clearFeedback();
    MacroVoice::start();
}

void ParallelEffectChain::Voice::setBypassed(bool bypassed)
{
    MacroVoice::setBypassed(bypassed);
    // Cleared on the way into bypass, so that switching the group back on does not replay an old
    // frame.
    if (bypassed)
        clearFeedback();
}

void ParallelEffectChain::Voice::parameterChanged(int index, float value)
{
    // These two settings are kept in atomics and do not reach the base. Relaxed order is enough,
    // as neither value announces other data.
    switch (index) {
    case kMode:
        mode_.store(modeOf(value), std::memory_order_relaxed);
        break;
    case kSilentOut:
        silentOut_.store(value >= 0.5f, std::memory_order_relaxed);
        break;
    default:
        MacroVoice::parameterChanged(index, value);
        break;
    }
}

bool ParallelEffectChain::Voice::childActive(KrvPlugin::KrvVoice* voice)
{
    return !voice->getModule()->isBypassed();
}

bool ParallelEffectChain::Voice::render(float** inputs, float** outputs, int offset, int count)
{
    // A group voice that is itself a sub-voice renders within its owner's chunk.
    auto* macro = dynamic_cast<MacroVoiceBase*>(owner);
    // Lets nested groups add up their positions: if the owner's chunk starts at frame 128, this
    // voice's offset 0 stands for frame 128 of the piece.
    pieceStart_ = macro ? macro->chunkStart : 0;
    for (int done = 0; done < count;) {
        // The wet buffers hold kChunk frames, so longer blocks are split: 300 frames run as 128,
        // 128 and 44.
        const int n = std::min(kChunk, count - done);
        if (!processChunk(inputs, outputs, offset + done, n))
            return false;
        done += n;
    }
    return true;
}

bool ParallelEffectChain::Voice::processChunk(float** inputs, float** outputs, int offset, int n)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Both settings are read once per chunk, so a change from another thread takes effect at a
    // chunk edge and not in the middle of a route.
    const bool silentOut = silentOut_.load(std::memory_order_relaxed);
    const std::int32_t mode = mode_.load(std::memory_order_relaxed);
    // False for an empty group as well as for one whose children are all bypassed; both pass the
    // input through unless Silent Out is set.
    const bool anyActive = std::any_of(effectVoices.begin(), effectVoices.end(), childActive);
    if (!anyActive) {
        if (silentOut) {
            std::memset(outL, 0, sizeof(float) * static_cast<std::size_t>(n));
            std::memset(outR, 0, sizeof(float) * static_cast<std::size_t>(n));
        } else if (inL != outL || inR != outR) {
            std::memmove(outL, inL, sizeof(float) * static_cast<std::size_t>(n));
            std::memmove(outR, inR, sizeof(float) * static_cast<std::size_t>(n));
        }
        return true;
    }
    // Needed for every mode: the parallel route adds into these buffers, and a route that does not
    // run, such as feedback without exactly two effects, must leave silence and not the last
    // chunk.
    std::fill_n(wetLeft_.begin(), n, 0.0f);
    std::fill_n(wetRight_.begin(), n, 0.0f);
    chunkStart = pieceStart_ + offset;
    switch (mode) {
    case Parallel:
        // With a single child there is nothing to sum, so it renders straight into the wet buffers
        // without the scratch pass. Bypassed children count towards the size.
        if (effectVoices.size() < 2)
            routeSerial(inL, inR, n);
        else
            routeParallel(inL, inR, n);
        break;
    case FeedbackParallel:
    case FeedbackSerial:
        if (effectVoices.size() == 2)
            routeFeedback(inL, inR, n, mode == FeedbackSerial);
        break;
    case Serial:
        routeSerial(inL, inR, n);
        break;
    default:
        break;
    }
    // Comes after the routing on purpose: the children have run and advanced their state, and only
    // the output is blanked.
    if (silentOut) {
        std::memset(outL, 0, sizeof(float) * static_cast<std::size_t>(n));
        std::memset(outR, 0, sizeof(float) * static_cast<std::size_t>(n));
        return true;
    }
    // Read once per chunk and held for its frames. With m = 0.25, a dry 0.8 and a wet 0.4 give 0.8
    // + 0.25 * (0.4 - 0.8) = 0.7.
    const float m = getModulatedValue(kDryWet);
    for (int i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, so rendering in place works.
        const float l = inL[i];
        const float r = inR[i];
        outL[i] = l + m * (wetLeft_[static_cast<std::size_t>(i)] - l);
        outR[i] = r + m * (wetRight_[static_cast<std::size_t>(i)] - r);
    }
    return true;
}

void ParallelEffectChain::Voice::routeParallel(const float* inL, const float* inR, int n)
{
    // The const is cast away only to fit the render signature. Children must not write to their
    // input: the next child and the final dry/wet mix read it again.
    float* in[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
    float* scratch[2] = {scratchLeft, scratchRight};
    for (KrvPlugin::KrvVoice* voice : effectVoices) {
        if (!childActive(voice))
            continue;
        // Cleared for each child, so that one which writes nothing adds silence and not the
        // previous child's sound.
        std::fill_n(scratchLeft, n, 0.0f);
        std::fill_n(scratchRight, n, 0.0f);
        voice->render(in, scratch, 0, n);
        for (int i = 0; i < n; ++i) {
            wetLeft_[static_cast<std::size_t>(i)] += scratchLeft[i];
            wetRight_[static_cast<std::size_t>(i)] += scratchRight[i];
        }
    }
}

void ParallelEffectChain::Voice::routeSerial(const float* inL, const float* inR, int n)
{
    float* source[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
    float* wet[2] = {wetLeft_.data(), wetRight_.data()};
    for (KrvPlugin::KrvVoice* voice : effectVoices) {
        if (!childActive(voice))
            continue;
        voice->render(source, wet, 0, n);
        // From the first active child on, the wet buffers are both source and target, so later
        // children render in place. With the second of three bypassed, the third takes the first
        // one's output.
        source[0] = wet[0];
        source[1] = wet[1];
    }
}

void ParallelEffectChain::Voice::routeFeedback(const float* inL, const float* inR, int n, bool serial)
{
    // processChunk calls this only with exactly two effect voices, which makes both indexes valid.
    KrvPlugin::KrvVoice* a = effectVoices[0];
    KrvPlugin::KrvVoice* b = effectVoices[1];
    const bool aOn = childActive(a);
    const bool bOn = childActive(b);
    // The amount runs from -1 to 1: a stored 0.75 gives 0.5, 0.5 gives no feedback, and values
    // below that invert it.
    const float f1 = 2.0f * getModulatedValue(kFeedback1) - 1.0f;
    const float k1 = getModulatedValue(kFeedback1Mix);
    const float f2 = 2.0f * getModulatedValue(kFeedback2) - 1.0f;
    const float k2 = getModulatedValue(kFeedback2Mix);
    const float x = getModulatedValue(kFxMix);
    float frameIn[2];
    float frameOut[2];
    float* in[2] = {&frameIn[0], &frameIn[1]};
    float* out[2] = {&frameOut[0], &frameOut[1]};
    const int start = chunkStart;
    for (int i = 0; i < n; ++i) {
        // Each frame is a render of its own, so the position has to advance with it; a nested
        // group reads it as the start of its piece.
        chunkStart = start + i;
        float aL = 0.0f;
        float aR = 0.0f;
        if (aOn) {
            // k1 blends whose last frame A hears: 1 is B's, 0 is its own. With k1 = 0.25, B at
            // 0.4, A at 0.8, f1 = 0.5 and an input of 0.1, A gets (0.1 + 0.6) * 0.5 + 0.1 = 0.45.
            frameIn[0] = (k1 * feedbackBLeft_ + (1.0f - k1) * feedbackALeft_) * f1 + inL[i];
            frameIn[1] = (k1 * feedbackBRight_ + (1.0f - k1) * feedbackARight_) * f1 + inR[i];
            frameOut[0] = frameOut[1] = 0.0f;
            a->render(in, out, 0, 1);
            aL = frameOut[0];
            aR = frameOut[1];
        }
        float bL = 0.0f;
        float bR = 0.0f;
        if (bOn) {
            // In series B takes A's output of this very frame; only the feedback part is one frame
            // old.
            const float sL = serial ? aL : inL[i];
            const float sR = serial ? aR : inR[i];
            // The blend is mirrored for B: k2 = 1 feeds back A's last frame, 0 its own.
            frameIn[0] = ((1.0f - k2) * feedbackBLeft_ + k2 * feedbackALeft_) * f2 + sL;
            frameIn[1] = ((1.0f - k2) * feedbackBRight_ + k2 * feedbackARight_) * f2 + sR;
            frameOut[0] = frameOut[1] = 0.0f;
            b->render(in, out, 0, 1);
            bL = frameOut[0];
            bR = frameOut[1];
        }
        wetLeft_[static_cast<std::size_t>(i)] = (1.0f - x) * aL + x * bL;
        wetRight_[static_cast<std::size_t>(i)] = (1.0f - x) * aR + x * bR;
        // Stored only after both children have run, so A and B work from the same previous frame.
        // The clamp touches the feedback alone; the wet signal above keeps its full level.
        feedbackALeft_ = clampUnit(aL);
        feedbackARight_ = clampUnit(aR);
        feedbackBLeft_ = clampUnit(bL);
        feedbackBRight_ = clampUnit(bR);
    }
}

} // namespace Krv
