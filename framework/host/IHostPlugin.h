#pragma once

// What an instance's event hub and the objects attached to it read from the plug-in
// that owns the hub. The VST 2 shell implements it.

#include "framework/queue/SimpleAsyncRunnableQueue.h"

#include <cstdint>
#include <exception>

class VuMeterProvider;

namespace Sunfold
{

class Configuration;
class InternalPlugin;
class PluginDescription;

class IHostPlugin
{
public:
    virtual ~IHostPlugin() = default;

    // The instance's deferred-call rings: toward the audio thread (256 slots, drained at the
    // start of every block) and toward the main thread (10240 slots, drained by a main-timer
    // entry while the plug-in is resumed). Null when the host has no audio side (tests, tools):
    // calls meant for the audio thread then run at once.
    virtual AudioThreadRunnableQueue* getAudioThreadQueue() { return nullptr; }
    virtual MainThreadRunnableQueue* getMainThreadQueue() { return nullptr; }

    // Any thread, the audio thread included: a module's block driver kept an exception from the
    // host. The host counts it (no allocation, no lock) and reports the count on its main thread.
    virtual void countKeptException() noexcept {}

    // The host's sample rate in Hz (without oversampling).
    virtual float getSampleRate() const = 0;

    // The host's block size in frames (without oversampling).
    virtual std::uint32_t getBlockSize() const = 0;

    // A power of two; modules run at getSampleRate() * getOversamplingFactor().
    virtual float getOversamplingFactor() const = 0;

    // Beats per minute.
    virtual float getTempo() const = 0;

    // The following have neutral defaults so that small hosts (tests, tools) need not write them;
    // the VST 2 shell overrides every one.

    // 1 / tempo, set together with the tempo.
    virtual float getInverseTempo() const
    {
        const float tempo = getTempo();
        return tempo != 0.0f ? 1.0f / tempo : 0.0f;
    }

    // Whether the host renders offline (faster than real time, as a bounce or an export does), as
    // it said at the current block's start or as that block's pace showed (RenderPace); readers of
    // streamed data may then wait for it.
    virtual bool isRenderingOffline() const { return false; }
    // Audio thread, during a block rendered offline: whether a reader of streamed data may (go on)
    // wait(ing) now. A render judged offline by its pace waits only while it is ahead of real time
    // (RenderPace::mayWaitAt). The default: while isRenderingOffline().
    virtual bool offlineWaitMayGoOn() const noexcept { return isRenderingOffline(); }

    // Audio thread, during a block: whether the block may (go on) wait(ing) for work of the main
    // thread instead of rendering without it (framework/thread/OfflineWait.h). Never in real time;
    // judged offline by the pace, only while the render is further ahead of real time than a host
    // that plays live renders ahead (RenderPace::mayWaitForMainThreadAt); offline, false at once
    // while the main thread waits for something the block holds, so the two never wait for each
    // other. The default never waits.
    virtual bool blockMayWait() const noexcept { return false; }
    // Audio thread, offline: waits, while blockMayWait(), until the main thread has raised the
    // tempo event for the tempo this block gave; true when it has (the default: there is none).
    virtual bool waitForTempoEvent() noexcept { return true; }

    // The plug-in description of the product ("pluginDescription.json"); null when there is none.
    virtual PluginDescription* getPluginDescription() const { return nullptr; }

    // The instance's configuration ("config.properties"); may be null.
    virtual Configuration* getConfiguration() const { return nullptr; }

    // The output level meter, one channel per output; only when the description asks for one.
    virtual VuMeterProvider* getOutputVuMeter() const { return nullptr; }
    // The plug-in's input level source; may be null.
    virtual VuMeterProvider* getInputVuMeter() const { return nullptr; }

    // Main thread: the active instrument's wheels, 0..1 (the modulation wheel 0 and the pitch
    // bend 0.5 without an instrument).
    virtual float currentModWheel() const { return 0.0f; }
    virtual float currentPitchBend() const { return 0.5f; }

    // Main thread: whether the host renders the instrument's blocks now (the one it plays, and
    // those still fading out after a swap). An instrument it does not render is a spare that reads
    // a patch before it plays again. The default renders every instrument.
    virtual bool rendersInstrument(const InternalPlugin& instrument)
    {
        (void)instrument;
        return true;
    }

    // Main thread, from a handler of the hub's rate or block-size event: a rebuild for the new rate
    // or size failed (what it threw: std::bad_alloc for memory refused), and its instrument has
    // let go of what it made. True when the host takes the failure, to act on it once every
    // handler has had the event (the one that failed then returns as if it had not); false, the
    // default, when the handler is to throw it on.
    virtual bool keepRebuildFailure(std::exception_ptr failure)
    {
        (void)failure;
        return false;
    }
};

} // namespace Sunfold
