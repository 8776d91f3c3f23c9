#pragma once
// Grows the delay lines of every voice of a module while blocks may render them. The room is made
// for each line where allocating is allowed and without the instrument's lock; the lines take it
// under the lock in one pass (a pointer swap and a copy of one stamp per chunk each) and keep what
// they hold; what they let go of is freed after the lock. Asked for while this thread holds the
// lock (settings or a state that an edit reads under it), the growth waits until the lock is let
// go, so that the edit never holds the instrument for the allocation. Only the main thread grows
// lines: asked for on another thread (a host thread applying a host's value under the lock; never
// the audio thread, which allocates nothing), the growth is handed to the main thread
// (KrvInstrument::runUnlocked).
//
// Main thread (any thread but the audio thread hands it over).

#include "engine/instrument/KrvInstrument.h"
#include "engine/plugin/KrvPlugin.h"
#include "framework/thread/MainThread.h"
#include "framework/voice/IVoiceManager.h"
#include "modules/dsp/VariableDelay.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Krv {

// Voice: the module's voice class (its voice manager a Sunfold::VoiceManager<Voice>).
// lines(voice, add): calls add(line, samples) for each line of the voice with the room it needs.
// grown(voice): under the lock, once every line took its room (what must follow the room).
// again: the module's own growth, run once the lock is let go when this thread holds it now, or
// on the main thread when this is another.
// True when the lines have their room now, false when the growth waits for the lock or the main
// thread (or, with no instrument to hand it to, another thread's growth is not made).
template <class Voice, class Lines, class Grown>
bool growVoiceLines(KrvPlugin& module, Lines&& lines, Grown&& grown, std::function<void()> again)
{
    KrvInstrument* instrument = module.getInstrument();
    const bool main = Sunfold::MainThread::isMainThread();
    if (!main || (instrument != nullptr && instrument->isHeldByThisThread())) {
        if (instrument != nullptr)
            instrument->runUnlocked(&module, std::move(again));
        return false;
    }
    auto* manager = dynamic_cast<Sunfold::VoiceManager<Voice>*>(module.getVoiceManager());
    if (manager == nullptr)
        return true;
    // The voices as they were made: the pool's own order changes as blocks take and free voices.
    std::vector<std::pair<Sunfold::Dsp::VariableDelay*, Sunfold::Dsp::VariableDelay::Growth>> growths;
    for (Voice* voice : manager->madeVoices()) {
        lines(*voice, [&growths](Sunfold::Dsp::VariableDelay& line, std::int32_t samples) {
            Sunfold::Dsp::VariableDelay::Growth growth = line.prepareGrowth(samples);
            if (!growth.empty())
                growths.emplace_back(&line, std::move(growth));
        });
    }
    if (growths.empty())
        return true;
    KrvInstrument::ScopedLock lock(instrument);
    for (auto& [line, growth] : growths)
        line->grow(growth);
    for (Voice* voice : manager->madeVoices())
        grown(*voice);
    return true;
}

} // namespace Krv
