/*
 * Turns a modulated Bypass value into the module's bypass flag and passes each flip on to the
 * active voices.
 */
#include "engine/plugin/KrvBypassModulationProcessor.h"

#include "engine/plugin/KrvVoice.h"

namespace Krv {

KrvPlugin::KrvBypassModulationProcessor::KrvBypassModulationProcessor(KrvPlugin* module) : module_(module)
{
    resizeValues(1, 0.0f);
}

void KrvPlugin::KrvBypassModulationProcessor::setModulatedValue(int index, float value)
{
    if (index != kBypass)
        return;
    ModulationTarget::setModulatedValue(index, value);
    const bool bypassed = value < 0.5f;
    // Voices are walked on a flip, not on each modulated value.
    if (bypassed == module_->isBypassed())
        return;
    module_->setBypassed(bypassed);
    module_->forEachActiveVoice([bypassed](KrvVoice* v) { v->setBypassed(bypassed); });
}

float KrvPlugin::KrvBypassModulationProcessor::getBaseValue(int index)
{
    // Links start from the stored parameter, which modulation leaves alone.
    return module_->getParameter(index);
}

bool KrvPlugin::KrvBypassModulationProcessor::isBipolar(int)
{
    return true;
}

} // namespace Krv
