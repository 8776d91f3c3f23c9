/*
 * Ties a modulation source to a target and turns the source's output into changes of a running
 * scale and offset. connect() lists the link at both ends and apply() folds it in. disconnect()
 * must come before destroy(), which does not unlist the link from either end.
 */
#include "framework/modulation/ModulationLink.h"

#include "framework/modulation/ModulationLinkPool.h"
#include "framework/modulation/ModulationSource.h"
#include "framework/modulation/ModulationTarget.h"

namespace Sunfold {

void ModulationLink::connect()
{
    if (source)
        source->addLink(this);
    if (target)
        target->addLink(this);
}

void ModulationLink::disconnect()
{
    // This hold on the target's lock ends with the block, before the source's list is touched.
    if (target) {
        std::lock_guard<std::recursive_mutex> lock(target->getLinksLock());
        settings.enabled = false;
    } else {
        settings.enabled = false;
    }
    if (source)
        source->removeLink(this);
    if (target)
        target->removeLink(this);
    source = nullptr;
    target = nullptr;
}

void ModulationLink::updateSettings(const ModulationLinkSettings& newSettings)
{
    if (target) {
        std::lock_guard<std::recursive_mutex> lock(target->getLinksLock());
        settings = newSettings;
    } else {
        settings = newSettings;
    }
}

void ModulationLink::apply(float& scale, float& offset)
{
    float a = source->output(output);
    float d = source->depth();
    if (source->isDepthBipolar()) {
        // Depth 0.5 is neutral, and below it the output is inverted. With a = 0.5, d = 0.75 gives
        // d 0.5 and a 0.75; d = 0.25 gives d 0.5 and a 0.25.
        if (d >= 0.5f) {
            d = 2.0f * d - 1.0f;
            a = (a + 1.0f) * 0.5f;
        } else {
            d = 1.0f - 2.0f * d;
            a = (1.0f - a) * 0.5f;
        }
    }
    const float v = settings.min + (settings.max - settings.min) * a;
    const float w = d * settings.amount;
    switch (settings.mode) {
    case 0:
        scale *= (v - 1.0f) * w + 1.0f;
        break;
    case 1:
        offset += (2.0f * v - 1.0f) * w;
        break;
    case 2: {
        // Scales about 0.5: from scale 1 and offset 0, g = 0.5 gives 0.5 and 0.25, which map 0.5
        // to itself.
        const float g = w * v;
        scale *= g;
        offset += (1.0f - g) * 0.5f;
        break;
    }
    case 3: {
        const float g = w * v;
        scale *= g;
        offset += 1.0f - g;
        break;
    }
    default:
        break;
    }
    if (settings.once)
        settings.enabled = false;
}

void ModulationLink::destroy(ModulationLink* link)
{
    if (!link)
        return;
    if (link->pool)
        link->pool->giveBack(link);
    else
        delete link;
}

} // namespace Sunfold
