/*
 * Spreads one note over the modules of three racks and keeps the resulting voices in three
 * vectors. Starting fills the vectors, then links modulator voices to targets found by uid in
 * those same vectors, and only then tells the voices they have started. Rendering walks the
 * oscillator vector into the scratch pair and runs the effect voices over the result. Stopping
 * goes the other way: links are removed first, then the voices are finished. Finishing or stopping
 * a voice can call back into removeChild, so the loops that finish voices take each one out of its
 * vector beforehand.
 */
#include "engine/layer/MacroVoiceBase.h"

#include "engine/effect/KrvEffect.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/osc/KrvOsc.h"
#include "engine/rack/EffectsStack.h"
#include "engine/rack/ModulatorsStack.h"
#include "engine/rack/OscsStack.h"
#include "framework/modulation/ModulationLink.h"

#include <algorithm>
#include <cstring>

namespace Krv {

namespace {

// Starts a voice of every module of the rack that takes part and appends it to the vector.
template <class Rack, class VoiceT>
void startRackVoices(Rack* rack, std::vector<VoiceT*>& into, std::uint8_t channel, std::uint8_t note,
                     std::uint8_t velocity, Sunfold::IVoice* self)
{
    // Done before the null check, so a macro voice without this rack ends up with an empty vector.
    // Only the pointers are dropped, without finishing the voices, while the capacity made by
    // reserveSubVoices stays.
    into.clear();
    if (!rack)
        return;
    Poco::Mutex::ScopedLock lock(rack->getLock());
    for (auto* module : rack->modules()) {
        if (module->isBypassed() && !module->getParentModule())
            continue;
        // The order here is note, velocity, channel, whereas the methods of this class pass
        // channel first.
        Sunfold::IVoice* voice = module->startVoice(note, velocity, channel, self);
        if (!voice)
            continue;
        if (auto* typed = dynamic_cast<VoiceT*>(voice))
            into.push_back(typed);
    }
}

template <class VoiceT>
void eraseAll(std::vector<VoiceT*>& voices, Sunfold::IVoice* child)
{
    // Compared as IVoice pointers because the callbacks know the child only by that base. The
    // remaining voices keep their order, and a child that is not listed changes nothing.
    voices.erase(std::remove_if(voices.begin(), voices.end(),
                                [child](VoiceT* v) { return static_cast<Sunfold::IVoice*>(v) == child; }),
                 voices.end());
}

template <class VoiceT>
void finishAll(std::vector<VoiceT*>& voices)
{
    // One at a time from the back: a finishing voice tells this macro voice, which finds it gone.
    while (!voices.empty()) {
        VoiceT* voice = voices.back();
        voices.pop_back();
        voice->finish();
    }
}

} // namespace

void MacroVoiceBase::startSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self)
{
    // All three racks are started before any linking, because a link target is looked up in the
    // vectors and a voice not yet listed would be missed.
    startRackVoices(getModulatorRack(), modulatorVoices, channel, note, velocity, self);
    startRackVoices(getOscillatorRack(), oscillatorVoices, channel, note, velocity, self);
    startRackVoices(getEffectRack(), effectVoices, channel, note, velocity, self);
    // Runs before the subVoiceStarted calls, so that each voice hears of its start with its links
    // made and its modulations applied.
    linkSubVoices();
    for (KrvModulator::ModulatorVoice* voice : modulatorVoices)
        voice->subVoiceStarted();
    for (KrvPlugin::KrvVoice* voice : effectVoices)
        voice->subVoiceStarted();
    for (KrvPlugin::KrvVoice* voice : oscillatorVoices)
        voice->subVoiceStarted();
}

void MacroVoiceBase::noteOffSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self)
{
    // By index: a voice may leave the vector while it hears its note-off.
    for (std::size_t i = 0; i < oscillatorVoices.size(); ++i)
        oscillatorVoices[i]->noteOff(channel, note, velocity);
    // These voices are started after the loop above, so they do not receive the very note-off that
    // triggered them.
    if (startsReleaseVoices()) {
        if (OscsStack* rack = getOscillatorRack()) {
            // The release velocity is the negated velocity in two's complement: 100 becomes -100,
            // which is stored as 156. Read as a signed byte it is negative, which sets it apart
            // from a note-on velocity of 1 to 127. A velocity of 0 stays 0.
            const auto releaseVelocity = static_cast<std::uint8_t>(static_cast<std::int8_t>(-static_cast<int>(velocity)));
            Poco::Mutex::ScopedLock lock(rack->getLock());
            for (KrvOsc* osc : rack->modules()) {
                if (osc->isBypassed() || !osc->triggersOnRelease())
                    continue;
                if (auto* voice = dynamic_cast<KrvPlugin::KrvVoice*>(osc->startVoice(note, releaseVelocity, channel, self)))
                    oscillatorVoices.push_back(voice);
            }
        }
    }
    for (std::size_t i = 0; i < modulatorVoices.size(); ++i)
        modulatorVoices[i]->noteOff(channel, note, velocity);
}

void MacroVoiceBase::releaseSubVoices(std::uint8_t, std::uint8_t, std::uint8_t)
{
    // Must come before the finishing: unlinking walks the vectors, which finishAll leaves empty.
    unlinkSubVoices();
    finishAll(oscillatorVoices);
    finishAll(effectVoices);
    finishAll(modulatorVoices);
}

void MacroVoiceBase::unlinkSubVoices()
{
    for (KrvModulator::ModulatorVoice* voice : modulatorVoices)
        voice->removeAllLinks();
    for (KrvPlugin::KrvVoice* voice : oscillatorVoices)
        voice->removeAllLinks();
    for (KrvPlugin::KrvVoice* voice : effectVoices)
        voice->removeAllLinks();
    // The links to module processors are not filed at a sub-voice: they go back from the list.
    if (noteLinks_.head) {
        // The whole list goes back through the pool of its first link, which relies on every link
        // in it coming from one pool.
        if (Sunfold::ModulationLinkPool* pool = noteLinks_.head->pool)
            pool->releaseAll(noteLinks_);
    }
}

void MacroVoiceBase::linkSubVoices()
{
    for (std::size_t i = 0; i < modulatorVoices.size(); ++i)
        linkModulatorVoice(modulatorVoices[i]);
    // A macro voice started by another one (a group voice under a layer voice) leaves the
    // layer-wide and instrument modulators to that one, which reaches this voice's sub-voices too:
    // linking them here as well would apply each of their rows twice.
    const auto* self = dynamic_cast<const Sunfold::IVoice*>(this);
    // A voice without an owner is not nested, since the cast of a null pointer gives null.
    const bool nested = self && dynamic_cast<MacroVoiceBase*>(self->owner);
    // The pointer is also null when the owner is not a layer; then only the note's own modulators
    // are linked.
    if (auto* layer = nested ? nullptr : dynamic_cast<KrvLayer*>(getOwner())) {
        auto linkRack = [this](ModulatorsStack& rack) {
            Poco::Mutex::ScopedLock lock(rack.getLock());
            for (KrvModulator* modulator : rack.modules()) {
                Sunfold::IVoiceManager* manager = modulator->getVoiceManager();
                if (!manager)
                    continue;
                const int n = manager->getActiveCount();
                // One sounding voice of a shared modulator is linked to the sub-voices of this
                // note in addition to those of other notes. Rows aimed at modules without a
                // sub-voice here are passed over in linkModulatorVoice.
                for (int i = 0; i < n; ++i)
                    if (auto* voice = dynamic_cast<KrvModulator::ModulatorVoice*>(manager->getActiveVoice(i)))
                        linkModulatorVoice(voice);
            }
        };
        linkRack(layer->getGlobalModulators());
        if (KrvInstrument* instrument = layer->getInstrument())
            linkRack(instrument->getModulators());
    }
    // Applied only once all links exist, so no voice computes its values from a partial set.
    for (KrvModulator::ModulatorVoice* voice : modulatorVoices)
        voice->applyModulations();
    for (KrvPlugin::KrvVoice* voice : oscillatorVoices)
        voice->applyModulations();
    for (KrvPlugin::KrvVoice* voice : effectVoices)
        voice->applyModulations();
}

KrvPlugin::KrvVoice* MacroVoiceBase::findSubVoiceOf(const std::string& uid)
{
    for (KrvModulator::ModulatorVoice* voice : modulatorVoices)
        if (voice->getModule()->getUid() == uid)
            return voice;
    for (KrvPlugin::KrvVoice* voice : oscillatorVoices)
        if (voice->getModule()->getUid() == uid)
            return voice;
    for (KrvPlugin::KrvVoice* voice : effectVoices)
        if (voice->getModule()->getUid() == uid)
            return voice;
    // A second pass, so that a direct effect voice wins over one nested in a group. The call is
    // virtual and recursive, so each nested macro voice searches by its own rules.
    for (KrvPlugin::KrvVoice* voice : effectVoices)
        if (auto* macro = dynamic_cast<MacroVoiceBase*>(voice))
            if (KrvPlugin::KrvVoice* found = macro->findSubVoiceOf(uid))
                return found;
    return nullptr;
}

Sunfold::ModulationTarget* MacroVoiceBase::findSubVoice(const std::string& uid)
{
    return findSubVoiceOf(uid);
}

void MacroVoiceBase::linkModulatorVoice(KrvModulator::ModulatorVoice* modulatorVoice)
{
    if (!modulatorVoice)
        return;
    Sunfold::ModulationLinkPool* pool = getLinkPool();
    // Each row yields at most one link per call, to the first sub-voice that findSubVoiceOf
    // returns.
    for (const KrvModulator::NoteLinkRow& row : modulatorVoice->getModulator()->getNoteLinkRows()) {
        KrvPlugin::KrvVoice* target = findSubVoiceOf(row.targetUid);
        if (!target)
            continue;
        Sunfold::ModulationTarget* processor = target->getModule()->getModulationProcessor(row.parameter);
        // Taking from the pool also files the link in noteLinks_, from where unlinkSubVoices gives
        // it back.
        Sunfold::ModulationLink* link = pool ? pool->take(noteLinks_) : new Sunfold::ModulationLink();
        if (!link)
            continue;
        // Every field is filled in before connect, as a pooled link may have served an earlier
        // note.
        link->source = modulatorVoice;
        link->target = processor ? processor : static_cast<Sunfold::ModulationTarget*>(target);
        link->parameter = static_cast<std::uint32_t>(row.parameter);
        link->output = row.output;
        link->settings = row.settings;
        link->connect();
    }
}

void MacroVoiceBase::reserveSubVoices(std::size_t oscillators, std::size_t effects, std::size_t modulators)
{
    // Room ahead: a module added to a playing layer (up to two sub-voices a note) then finds it
    // made, since its reservation runs under the instrument's lock.
    const auto reserve = [](auto& voices, std::size_t n) {
        constexpr std::size_t kNextModule = 2;
        constexpr std::size_t kAhead = 8;
        // With n = 4 a capacity of 5 is below 6, so room is made for 4 + max(2, 8) = 12; with n =
        // 20 and too little room it is 20 + 10 = 30. A capacity that suffices is left alone, and
        // it is never reduced.
        if (voices.capacity() < n + kNextModule)
            voices.reserve(n + std::max(n / 2, kAhead));
    };
    reserve(oscillatorVoices, oscillators);
    reserve(effectVoices, effects);
    reserve(modulatorVoices, modulators);
}

void MacroVoiceBase::removeChild(Sunfold::IVoice* child)
{
    // The pointer does not tell which kind of voice it is, so all three vectors are searched.
    eraseAll(oscillatorVoices, child);
    eraseAll(effectVoices, child);
    eraseAll(modulatorVoices, child);
}

void MacroVoiceBase::renderSubVoices(int n)
{
    // n must not exceed kChunk, the size of the scratch buffers; nothing here checks it.
    std::memset(scratchLeft, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(scratchRight, 0, sizeof(float) * static_cast<std::size_t>(n));
    float* pair[2] = {scratchLeft, scratchRight};
    for (std::size_t i = 0; i < oscillatorVoices.size();) {
        KrvPlugin::KrvVoice* voice = oscillatorVoices[i];
        auto* osc = static_cast<KrvOsc*>(voice->getModule());
        // A skipped voice stays listed but does not advance, so it cannot report its end during
        // this chunk.
        if (voice->getModulatedValue(KrvOsc::kLevel) == 0.0f && osc->getOscSettings().skipRenderingIfZeroLevel) {
            ++i;
            continue;
        }
        bool alive;
        if (voice->getNumOutputChannels() == 1) {
            // Cleared for each voice because the buffer is shared by all mono voices. Both channel
            // pointers lead to it, so there is a valid second output too.
            std::memset(scratchMono, 0, sizeof(float) * static_cast<std::size_t>(n));
            float* mono[2] = {scratchMono, scratchMono};
            alive = voice->render(mono, mono, 0, n);
            for (int j = 0; j < n; ++j) {
                scratchLeft[j] += scratchMono[j];
                scratchRight[j] += scratchMono[j];
            }
        } else {
            // The pair already holds the earlier voices, so a stereo voice has to add to it rather
            // than overwrite it.
            alive = voice->render(pair, pair, 0, n);
        }
        if (alive) {
            ++i;
            continue;
        }
        // The last entry takes its place and is examined next.
        oscillatorVoices[i] = oscillatorVoices.back();
        // With A, B, C listed and A ended, the vector becomes C, B and i stays 0. The voice is out
        // before finish, so a callback to removeChild finds nothing to erase under this loop. Its
        // last samples are already in the mix.
        oscillatorVoices.pop_back();
        voice->finish();
    }
    // Effects work in place, each on the output of the one before, so the vector order is the
    // chain order. Their return value is not used: an effect voice does not leave the vector for
    // reporting its end here.
    for (std::size_t i = 0; i < effectVoices.size(); ++i)
        effectVoices[i]->render(pair, pair, 0, n);
}

} // namespace Krv
