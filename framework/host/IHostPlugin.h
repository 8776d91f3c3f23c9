#pragma once

// What an instance's event hub and the objects attached to it read from the plug-in
// that owns the hub. The VST 2 shell implements it.

#include <cstdint>

namespace Sunfold
{

class IHostPlugin
{
public:
    virtual ~IHostPlugin() = default;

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
