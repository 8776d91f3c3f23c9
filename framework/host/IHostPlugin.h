#pragma once

// What an instance's event hub and the objects attached to it read from the plug-in
// that owns the hub. The VST 2 shell implements it.

#include <cstdint>

class VuMeterProvider;

namespace Sunfold
{

class Configuration;
class PluginDescription;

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

    // The following have neutral defaults so that small hosts (tests, tools) need not write them;
    // the VST 2 shell overrides every one.

    // 1 / tempo, set together with the tempo.
    virtual float getInverseTempo() const
    {
        const float tempo = getTempo();
        return tempo != 0.0f ? 1.0f / tempo : 0.0f;
    }

    // The plug-in description of the product ("pluginDescription.json"); null when there is none.
    virtual PluginDescription* getPluginDescription() const { return nullptr; }

    // The instance's configuration ("config.properties"); may be null.
    virtual Configuration* getConfiguration() const { return nullptr; }

    // The output level meter, one channel per output; only when the description asks for one.
    virtual VuMeterProvider* getOutputVuMeter() const { return nullptr; }
};

} // namespace Sunfold
