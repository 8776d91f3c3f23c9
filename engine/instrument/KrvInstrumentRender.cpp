// The instrument's block: the lock a block takes and what it waits for, the render of its pieces
// (layers, effects, the gain stage), the control ticks, and the MIDI the block driver hands it.
#include "engine/instrument/KrvInstrument.h"

#include "framework/dsp/Dsp.h"
#include "framework/host/IHostPlugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>
#include <utility>

namespace Krv {

namespace {

// A monotonic clock for the rendering window: every block reads it, and the window is half a
// second, so the coarse clock (a few milliseconds' resolution, no counter read) serves.
std::int64_t steadyNanos() noexcept
{
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
        return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
#endif
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The voices sounding in every instrument of the process (each instrument replaces its own share at
// its control ticks). Updated by compare-and-swap from several audio threads; never below 0.
std::atomic<std::int32_t> crossInstanceVoices{0};

} // namespace

// ---------------------------------------------------------------------------------------------
// Block

void KrvInstrument::processWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                                      int frames) noexcept
{
    processAddingWithEvents(events, inputs, outputs, frames);
}

void KrvInstrument::processAddingWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                                            int frames) noexcept
{
    blockThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    blockStartNanos_.store(steadyNanos(), std::memory_order_release);
    if (!lockForBlock()) {
        skippedBlocks_.fetch_add(1, std::memory_order_relaxed);
        keepEvents(events);
        return;
    }
    try {
        tempoAwaited_ = false;
        takeBlockTempo();
        if (tempoAwaited_ && !letMainThreadTakeTempo()) {
            // The lock went to the main thread and did not come back within the wait.
            skippedBlocks_.fetch_add(1, std::memory_order_relaxed);
            keepEvents(events);
            return;
        }
        // What skipped blocks were given plays first, at the start of this one.
        for (int i = 0; i < keptEvents_->size(); ++i)
            processMidiMessage(reinterpret_cast<const std::uint8_t*>((*keptEvents_)[i].midiData));
        keptEvents_->clear();
        Sunfold::InternalPlugin::processAddingWithEvents(events, inputs, outputs, frames);
    } catch (...) {
        keptEvents_->clear();
        countDroppedException();
    }
    if (std::exchange(blockGivenUp_, false)) {
        // The lock went to the main thread mid-block and did not come back within the wait.
        skippedBlocks_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    unlock();
}

Sunfold::IHostPlugin* KrvInstrument::hostPlugin() const noexcept
{
    Sunfold::LocalEvents* hub = getEvents();
    return hub ? hub->getHostPlugin() : nullptr;
}

bool KrvInstrument::lockForBlock() noexcept
{
    Sunfold::IHostPlugin* host = hostPlugin();
    return lockWait_.until([this] { return tryLock(); }, [host] { return host != nullptr && host->blockMayWait(); });
}

bool KrvInstrument::letMainThreadTakeTempo() noexcept
{
    Sunfold::IHostPlugin* host = hostPlugin();
    if (host == nullptr || !host->blockMayWait())
        return true;
    // The main thread makes the room under this lock (KrvDelay::reserveLines): the voices took
    // the tempo and play it from the first frame the block renders once they have it, the same
    // in every bounce.
    unlock();
    host->waitForTempoEvent();
    return lockForBlock();
}

bool KrvInstrument::letMainThreadMakeRoom() noexcept
{
    roomAwaited_.store(false, std::memory_order_relaxed);
    Sunfold::IHostPlugin* host = hostPlugin();
    // Only a block that holds the lock once can give it up (nothing of a block nests it).
    if (host == nullptr || !host->blockMayWait() || holdDepth_ != 1 || !linesLackRoom())
        return true;
    // The main thread makes the room under this lock (KrvDelay::reserveLines); the pieces
    // rendered so far are in the outputs, and the next one plays the times whole.
    unlock();
    const bool made = roomWait_.until(
        [this] {
            if (!tryLock())
                return false;
            if (!linesLackRoom())
                return true;
            unlock();
            return false;
        },
        [host] { return host->blockMayWait(); });
    return made || lockForBlock();
}

bool KrvInstrument::linesLackRoom() noexcept
{
    bool lacking = false;
    try {
        const auto ask = [&lacking](KrvPlugin* m) { lacking = m->linesLackRoom() || lacking; };
        layers_.forEach(ask);
        effects_.forEach(ask);
    } catch (...) {
        // A rack's lock failed: the block goes on as in real time.
        countDroppedException();
        return false;
    }
    return lacking;
}

void KrvInstrument::keepEvent(const std::uint8_t* bytes) noexcept
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.flags = 1;
    for (int i = 0; i < 4; ++i)
        event.midiData[i] = static_cast<char>(bytes[i]);
    keptEvents_->add(event);
}

void KrvInstrument::countDroppedException() noexcept
{
    droppedExceptions_.fetch_add(1, std::memory_order_relaxed);
    countKeptException();
}

void KrvInstrument::keepEvents(Sunfold::IMidiEventsSource* events) noexcept
{
    if (events == nullptr)
        return;
    events->rewind();
    for (VstMidiEvent* event = events->next(); event != nullptr; event = events->next())
        keptEvents_->add(*event);
}

void KrvInstrument::takeBlockTempo()
{
    Sunfold::IHostPlugin* host = hostPlugin();
    if (!host || !host->isRenderingOffline()) {
        blockTempo_ = 0.0f;
        return;
    }
    const float bpm = host->getTempo();
    if (bpm == blockTempo_)
        return;
    blockTempo_ = bpm;
    const auto take = [bpm](KrvPlugin* m) { m->takeBlockTempo(bpm); };
    modulators_.forEach(take);
    midiPlayers_.forEach(take);
    layers_.forEach(take);
    effects_.forEach(take);
}

bool KrvInstrument::isRenderedElsewhere() const noexcept
{
    const std::int64_t began = blockStartNanos_.load(std::memory_order_acquire);
    if (began == 0 || blockThread_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return false;
    return steadyNanos() - began < std::int64_t{kRenderingWindowMs} * 1000000;
}

bool KrvInstrument::processReplacing(float**, float**, int, int)
{
    return false;
}

bool KrvInstrument::processAdding(float** inputs, float** outputs, int offset, int frames)
{
    if (blockGivenUp_)
        return true;
    // Empty racks are passed by without their locks.
    const bool players = !midiPlayers_.isEmpty();
    if (players) {
        Poco::Mutex::ScopedLock lock(midiPlayers_.getLock());
        for (KrvMidiPlayer* player : midiPlayers_.modules())
            if (!player->isBypassed())
                player->processAdding(outputs, outputs, offset, frames);
    }
    int pos = 0;
    int rest = frames;
    bool zeroed = true;
    while (rest > 0) {
        VstMidiEvent event;
        int source = -1;
        if (midiPlayers_.nextEvent(&event, &source, frames)) {
            const int at = std::clamp(static_cast<int>(event.deltaFrames), pos, frames);
            zeroed = renderSubBlock(inputs, outputs, offset + pos, at - pos) && zeroed;
            if (blockGivenUp_)
                return true;
            rest -= at - pos;
            pos = at;
            dispatchMidiEvent(reinterpret_cast<const std::uint8_t*>(event.midiData));
        } else {
            zeroed = renderSubBlock(inputs, outputs, offset + pos, rest) && zeroed;
            if (blockGivenUp_)
                return true;
            rest = 0;
        }
    }
    if (players) {
        Poco::Mutex::ScopedLock lock(midiPlayers_.getLock());
        for (KrvMidiPlayer* player : midiPlayers_.modules())
            player->shiftEventTimes(frames);
    }
    applyGainStage(outputs, offset, frames, zeroed);
    return true;
}

namespace {

// Whether +0.0 times the gain is +0.0 (not for a negative, infinite or NaN gain).
bool keepsPositiveZero(float gain)
{
    return !std::signbit(gain) && gain < std::numeric_limits<float>::infinity();
}

} // namespace

void KrvInstrument::applyGainStage(float** outputs, int offset, int frames, bool zeroed) noexcept
{
    const float level = level_.load(std::memory_order_relaxed);
    left_.setTarget(level * panLeft_.load(std::memory_order_relaxed));
    right_.setTarget(level * panRight_.load(std::memory_order_relaxed));
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const bool active = active_.load(std::memory_order_acquire);
    if (!active)
        startRetireFade();
    const bool fading =
        !active && (idle_.load(std::memory_order_relaxed) || alwaysPlaying_.load(std::memory_order_relaxed));
    if (fading) {
        for (int i = 0; i < frames; ++i) {
            if (fade_.remaining > 0) {
                --fade_.remaining;
                fade_.current = fade_.target - static_cast<float>(fade_.remaining) * fade_.step;
            }
            left[i] *= left_.next() * fade_.current;
            right[i] *= right_.next() * fade_.current;
        }
        fadeRemaining_.store(fade_.remaining, std::memory_order_relaxed);
    } else if (left_.reached && right_.reached) {
        // Settled: a plain multiply by the targets, which leaves silence as it is.
        if (zeroed && keepsPositiveZero(left_.target) && keepsPositiveZero(right_.target))
            return;
        Sunfold::Dsp::scaleBuffer(left, frames, left_.target);
        Sunfold::Dsp::scaleBuffer(right, frames, right_.target);
    } else {
        for (int i = 0; i < frames; ++i) {
            left[i] *= left_.next();
            right[i] *= right_.next();
        }
    }
}

bool KrvInstrument::renderSubBlock(float** inputs, float** outputs, int offset, int frames) noexcept
{
    // A tick or an event before this piece may have set a time the lines lack the room for.
    if (roomAwaited_.load(std::memory_order_relaxed) && !letMainThreadMakeRoom()) {
        blockGivenUp_ = true;
        return false;
    }
    try {
        return renderPiece(inputs, outputs, offset, frames);
    } catch (...) {
        countDroppedException();
    }
    // What the piece left in the outputs is not known.
    return false;
}

bool KrvInstrument::renderPiece(float** inputs, float** outputs, int offset, int frames)
{
    if (frames <= 0)
        return true;
    // The layers render into the scratch pair: a piece longer than it is rendered in parts.
    const int capacity = scratch_.getCapacity();
    if (frames > capacity) {
        bool zeroed = true;
        for (int done = 0; done < frames; done += capacity)
            zeroed = renderSubBlock(inputs, outputs, offset + done, std::min(capacity, frames - done)) && zeroed;
        return zeroed;
    }
    for (KrvPlugin* bus : buses_)
        bus->beginBusBlock(inputs, outputs, offset, frames);
    if (!modulators_.isEmpty()) {
        Poco::Mutex::ScopedLock lock(modulators_.getLock());
        for (KrvModulator* modulator : modulators_.modules())
            if (!modulator->isBypassed())
                modulator->processAdding(outputs, outputs, offset, frames);
    }
    bool silent = true;
    if (KrvLayer* solo = soloLayer_.load(std::memory_order_relaxed)) {
        const bool skip =
            (solo->isBypassed() && dontRenderBypassedLayers_) || (!solo->isProducingSound() && dontRenderIdleLayers_);
        if (!skip) {
            renderLayer(solo, inputs, outputs, offset, frames, true);
            silent = false;
        }
    } else if (!layers_.isEmpty()) {
        const int soloCount = soloCount_.load(std::memory_order_relaxed);
        Poco::Mutex::ScopedLock lock(layers_.getLock());
        for (KrvLayer* layer : layers_.modules()) {
            const bool off = (soloCount > 0 && !isLayerSoloed(layer)) || layer->isBypassed();
            if ((off && dontRenderBypassedLayers_) || (!layer->isProducingSound() && dontRenderIdleLayers_))
                continue;
            renderLayer(layer, inputs, outputs, offset, frames, false);
            silent = false;
        }
    }
    if (silent && passInputThrough_.load(std::memory_order_relaxed) && inputs && inputs[0] && inputs[1]) {
        std::memcpy(outputs[0] + offset, inputs[0] + offset, sizeof(float) * static_cast<std::size_t>(frames));
        std::memcpy(outputs[1] + offset, inputs[1] + offset, sizeof(float) * static_cast<std::size_t>(frames));
    }
    bool zeroed = false;
    effects_.processInPlace(outputs, offset, frames, silent, &zeroed);
    return zeroed;
}

void KrvInstrument::renderLayer(KrvLayer* layer, float** inputs, float** outputs, int offset, int frames,
                                bool alwaysMix) noexcept
{
    float** scratch = scratch_.getBuffers();
    try {
        layer->processReplacing(inputs, scratch, 0, frames);
    } catch (...) {
        countDroppedException();
        return;
    }
    // A layer that fell idle in this piece is not mixed (its output is the silence it tested).
    if (!alwaysMix && !layer->isProducingSound() && dontRenderIdleLayers_)
        return;
    const int n = std::min(layer->getNumOutputs(), scratch_.getNumChannels());
    scratch_.clearCounts(n);
    for (int c = 0; c < n; ++c) {
        const float* from = scratch[c];
        float* to = outputs[c] + offset;
        for (int i = 0; i < frames; ++i)
            to[i] += from[i];
    }
}

void KrvInstrument::controlTick()
{
    if (blockGivenUp_)
        return;
    modulators_.tickAll();
    midiPlayers_.tickAll();
    bool idle = true;
    bool always = false;
    int notes = 0;
    auto tick = [&](KrvLayer* layer) {
        layer->controlTick();
        idle = false;
        always = always || layer->isAlwaysPlaying();
        notes += layer->getActiveVoices();
    };
    auto skipped = [this](KrvLayer* layer) {
        return (dontProcessModsOnBypassedLayers_ && layer->isBypassed()) ||
               (dontProcessModsOnIdleLayers_ && !layer->isProducingSound());
    };
    if (KrvLayer* solo = soloLayer_.load(std::memory_order_relaxed)) {
        if (!skipped(solo))
            tick(solo);
    } else if (!layers_.isEmpty()) {
        const int soloCount = soloCount_.load(std::memory_order_relaxed);
        Poco::Mutex::ScopedLock lock(layers_.getLock());
        for (KrvLayer* layer : layers_.modules())
            if (!skipped(layer) && !(soloCount > 0 && !isLayerSoloed(layer)))
                tick(layer);
    }
    idle_.store(idle, std::memory_order_relaxed);
    alwaysPlaying_.store(always, std::memory_order_relaxed);
    effects_.tickAll();
    updateCrossInstanceVoices(notes);
}

bool KrvInstrument::controlTicksChangeNothing() noexcept
{
    if (blockGivenUp_)
        return true;
    if (!modulators_.isEmpty() || !midiPlayers_.isEmpty() || !layers_.isEmpty() || !buses_.empty() ||
        soloLayer_.load(std::memory_order_relaxed) != nullptr)
        return false;
    if (!idle_.load(std::memory_order_relaxed) || alwaysPlaying_.load(std::memory_order_relaxed) || lastNoteCount_ != 0)
        return false;
    try {
        return effects_.ticksChangeNothing();
    } catch (...) {
        // The effect rack's lock failed: the ticks run as usual.
        countDroppedException();
        return false;
    }
}

std::int32_t KrvInstrument::getCrossInstanceVoices()
{
    return crossInstanceVoices.load(std::memory_order_relaxed);
}

void KrvInstrument::updateCrossInstanceVoices(int notes) noexcept
{
    const std::int32_t change = notes - lastNoteCount_;
    if (change == 0)
        return; // the count never goes below 0: it stays as it is
    lastNoteCount_ = notes;
    std::int32_t current = crossInstanceVoices.load(std::memory_order_relaxed);
    while (!crossInstanceVoices.compare_exchange_weak(
        current, std::max<std::int32_t>(0, current + change), std::memory_order_relaxed))
        ;
}

// ---------------------------------------------------------------------------------------------
// MIDI

void KrvInstrument::processMidiMessage(const std::uint8_t* bytes)
{
    if (blockGivenUp_) {
        keepEvent(bytes);
        return;
    }
    std::uint8_t message[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    const std::uint8_t status = message[0] & 0xF0;
    const std::uint8_t data1 = message[1] & 0x7F;
    const std::uint8_t data2 = message[2] & 0x7F;
    if (!active_.load(std::memory_order_relaxed)) {
        // A retired instrument ends its notes but starts nothing: note-ons and controllers other
        // than a sustain release are dropped.
        if (status == 0x90 && data2 > 0)
            return;
        if (status == 0xB0 && !(data1 == 64 && data2 < 64))
            return;
    }
    if (status == 0x90 && data2 == 0) {
        message[0] = static_cast<std::uint8_t>(0x80 | (message[0] & 0x0F));
        message[2] = 127;
    }
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.flags = 1;
    for (int i = 0; i < 4; ++i)
        event.midiData[i] = static_cast<char>(message[i]);
    if (midiPlayers_.offerEvent(event, nullptr))
        dispatchMidiEvent(message);
}

void KrvInstrument::dispatchMidiEvent(const std::uint8_t* bytes) noexcept
{
    try {
        dispatchToModules(bytes);
    } catch (...) {
        countDroppedException();
    }
}

void KrvInstrument::dispatchToModules(const std::uint8_t* bytes)
{
    Sunfold::MidiEventsProcessor::processMidiMessage(bytes);
    if (KrvLayer* solo = soloLayer_.load(std::memory_order_relaxed)) {
        solo->processMidiMessage(bytes);
    } else {
        const int soloCount = soloCount_.load(std::memory_order_relaxed);
        Poco::Mutex::ScopedLock lock(layers_.getLock());
        for (KrvLayer* layer : layers_.modules())
            if (!layer->isBypassed() && (soloCount <= 0 || isLayerSoloed(layer)))
                layer->processMidiMessage(bytes);
    }
    {
        Poco::Mutex::ScopedLock lock(effects_.getLock());
        for (KrvEffect* effect : effects_.modules())
            if (!effect->isBypassed())
                effect->processMidiMessage(bytes);
    }
    {
        Poco::Mutex::ScopedLock lock(modulators_.getLock());
        for (KrvModulator* modulator : modulators_.modules())
            if (!modulator->isBypassed())
                modulator->processMidiMessage(bytes);
    }
}

void KrvInstrument::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t)
{
    noteOnCount_.fetch_add(1, std::memory_order_relaxed);
    heldNotes_.noteOn(channel, note);
}

void KrvInstrument::noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t)
{
    heldNotes_.noteOff(channel, note);
}

void KrvInstrument::allNotesOff(std::uint8_t)
{
    heldNotes_.clear();
}

} // namespace Krv
