/*
 * Collects what sends add, runs the child effects over it and mixes the result into the outputs.
 * In each piece beginBusBlock zeroes the input, then BusVoice::render processes that same buffer
 * and resets its counts. The input is attached to the hub together with the chain, and the
 * destructor undoes both and clears the pointers that sends and the instrument hold.
 */
#include "modules/fx/EffectsBus.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "modules/fx/BusSendEffect.h"

#include <algorithm>
#include <cstring>

namespace Krv {

EffectsBus::EffectsBus(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : ParallelEffectChain(registry, uid), input_(2, nullptr)
{
}

EffectsBus::~EffectsBus()
{
    // Held to the end of the body, so that the render, which runs inside the instrument's
    // try-lock, cannot meet a bus that is half taken apart.
    KrvInstrument::ScopedLock lock(getInstrument());
    if (isAttached())
        ParallelEffectChain::detachFromEvents();
    input_.attachTo(nullptr);
    // However the bus goes, no send keeps pointing at it.
    if (uidRegistry_)
        uidRegistry_->forEach([this](const std::string&, Sunfold::InternalPlugin* module) {
            if (auto* send = dynamic_cast<BusSendEffect*>(module))
                send->forgetBus(this);
        });
    if (getInstrument())
        getInstrument()->removeBus(this);
}

const KrvPluginInfo* EffectsBus::getPluginInfo()
{
    return findModuleDescriptor("@FxBus");
}

void EffectsBus::setProcessingLevel(int level)
{
    ParallelEffectChain::setProcessingLevel(level == PerVoice ? AfterVoices : level);
}

void EffectsBus::attachToEvents(Sunfold::LocalEvents* hub)
{
    ParallelEffectChain::attachToEvents(hub);
    input_.attachTo(hub);
}

Sunfold::IVoiceManager* EffectsBus::createVoiceManager()
{
    return makeGroupVoiceManager<BusVoice>();
}

void EffectsBus::beginBusBlock(float**, float**, int, int frames)
{
    // The lower limit matters too: a negative count cast to size_t below would become a huge
    // length.
    const int n = std::clamp(frames, 0, input_.getCapacity());
    input_.clearCounts(2);
    for (int c = 0; c < 2; ++c)
        std::memset(input_.getChannel(c), 0, sizeof(float) * static_cast<std::size_t>(n));
}

bool EffectsBus::loadBusEffects(const picojson::value& entry, const std::string& name)
{
    // Wraps the bare effect list in a full module state, so that read handles old entries too; the
    // modulator list is empty.
    picojson::object state;
    state["uid"] = picojson::value(name);
    state["fxs"] = entry;
    state["mods"] = picojson::value(picojson::array());
    state["instanceName"] = picojson::value(name);
    return read(picojson::value(std::move(state)));
}

void EffectsBus::BusVoice::parameterChanged(int index, float value)
{
    Voice::parameterChanged(index, value);
    // Overwrites whatever mode the base has just taken from the value.
    if (index == kMode)
        mode_.store(Serial, std::memory_order_relaxed);
}

bool EffectsBus::BusVoice::render(float**, float** outputs, int offset, int count)
{
    auto* bus = static_cast<EffectsBus*>(getModule());
    const int n = std::clamp(count, 0, bus->getInputCapacity());
    float** input = bus->getInput().getBuffers();
    // The input starts at frame 0 of the piece, so offset applies only to the outputs. On false
    // nothing is added.
    if (!Voice::render(input, input, 0, n))
        return false;
    bus->getInput().clearCounts(2);
    for (int c = 0; c < 2; ++c) {
        const float* from = input[c];
        float* to = outputs[c] + offset;
        for (int i = 0; i < n; ++i)
            to[i] += from[i];
    }
    return true;
}

} // namespace Krv
