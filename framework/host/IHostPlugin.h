#pragma once

// What an instance's event hub and the objects attached to it read from the plug-in
// that owns the hub. The VST 2 shell implements it.

#include "framework/queue/SimpleAsyncRunnableQueue.h"

#include <cstdint>

namespace Sunfold
{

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

    // The host's sample rate in Hz (without oversampling).
    virtual float getSampleRate() const = 0;

    // The host's block size in frames (without oversampling).
    virtual std::uint32_t getBlockSize() const = 0;

    // A power of two; modules run at getSampleRate() * getOversamplingFactor().
    virtual float getOversamplingFactor() const = 0;

    // Beats per minute.
    virtual float getTempo() const = 0;
};

} // namespace Sunfold
