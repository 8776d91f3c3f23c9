/*
 * Registers the sampler engine as an oscillator module, under the descriptor its info() returns.
 */
#include "sampler/engine/RegisterSampler.h"

#include "engine/factory/PluginFactory.h"
#include "sampler/engine/SamplerEngine.h"

namespace Krv {

void registerSamplerClasses()
{
    PluginFactory::instance();
    registerModule<Sampler::Engine, KrvOsc>(Sampler::Engine::info());
}

} // namespace Krv
