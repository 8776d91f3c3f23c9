/*
 * Adds a scaled copy of a voice's input to the input buffers of an effects bus while the input
 * itself passes through unscaled. Parameter and settings changes only publish a gain target and a
 * reset flag; render picks both up at the start of a block and runs the smoother. The bus is found
 * by uid when a state is read, and the pointer is swapped under the instrument's lock. A removal
 * event for that bus clears the pointer and then announces the send's own removal.
 */
#include "modules/fx/BusSendEffect.h"

#include "engine/events/PluginEvents.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/MacroVoiceBase.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/voice/IVoiceManager.h"
#include "modules/fx/EffectsBus.h"

#include <cmath>
#include <cstring>

namespace Krv {

// ---------------------------------------------------------------------------------------------
// Settings

void BusSendEffect::BusSendSettings::update()
{
    // Decibels to a linear factor: the default 6 dB gives about 1.995. Has to run after every
    // change of gainScaleDb, because the voices read only the linear value.
    gainScaleLinear = std::exp(gainScaleDb * std::log(10.0f) / 20.0f);
}

void BusSendEffect::BusSendSettings::reset()
{
    gainScaleDb = 6.0f;
    dezipperMs = 0.0f;
    update();
}

void BusSendEffect::BusSendSettings::write(picojson::value& v)
{
    picojson::object o;
    o["gainScale"] = picojson::value(static_cast<double>(gainScaleDb));
    o["dezipper"] = picojson::value(static_cast<double>(dezipperMs));
    v = picojson::value(std::move(o));
}

bool BusSendEffect::BusSendSettings::read(const picojson::value& v)
{
    // Keys that are missing take their defaults.
    gainScaleDb = static_cast<float>(v.get("gainScale").to_double(6.0));
    dezipperMs = static_cast<float>(v.get("dezipper").to_double(0.0));
    // The linear factor is not stored in the state, so it is derived again from the decibels just
    // read.
    update();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

BusSendEffect::BusSendEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvEffect(registry, uid)
{
}

BusSendEffect::~BusSendEffect()
{
    // Unsubscribes while the members the handler uses still exist; they are gone once the base
    // destructor runs.
    if (isAttached())
        BusSendEffect::detachFromEvents();
}

const KrvPluginInfo* BusSendEffect::getPluginInfo()
{
    return findModuleDescriptor("@BusSend");
}

const ParameterRow BusSendEffect::kParameterRows[] = {
    {"Amount", 0.0f},
};
static_assert(std::size(BusSendEffect::kParameterRows) == BusSendEffect::kNumParameters - BusSendEffect::kAmount);

const ParameterRow* BusSendEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kAmount, index, KrvEffect::parameterRow(index));
}

std::string BusSendEffect::getParameterDisplay(int index, float value)
{
    return Sunfold::InternalPlugin::getParameterDisplay(index, value);
}

Sunfold::IVoiceManager* BusSendEffect::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

void BusSendEffect::attachToEvents(Sunfold::LocalEvents* hub)
{
    // Attaching again first drops the old subscription, so the handler is not registered twice.
    if (isAttached())
        detachFromEvents();
    KrvEffect::attachToEvents(hub);
    if (PluginEvents* engine = getEngineEvents()) {
        engine->moduleRemoved += Sunfold::mainThreadPriorityDelegate(this, &BusSendEffect::onModuleRemoved,
                                                                     PluginEvents::kRemovedPriorityBusSend);
        removedSubscribed_ = true;
    }
}

void BusSendEffect::detachFromEvents()
{
    if (removedSubscribed_) {
        // The delegate has to name the same object, method and priority as in attachToEvents to
        // match that subscription. This happens before the base detaches, in the reverse order of
        // attaching.
        if (PluginEvents* engine = getEngineEvents())
            engine->moduleRemoved -= Sunfold::mainThreadPriorityDelegate(this, &BusSendEffect::onModuleRemoved,
                                                                         PluginEvents::kRemovedPriorityBusSend);
        removedSubscribed_ = false;
    }
    KrvEffect::detachFromEvents();
}

void BusSendEffect::write(picojson::value& v)
{
    KrvEffect::write(v);
    // The base write has to leave an object in v, since the bus uid is added to it. A send without
    // a bus stores an empty string, which read turns back into no bus.
    v.get<picojson::object>()["bus"] = picojson::value(bus_ ? bus_->getUid() : std::string());
}

bool BusSendEffect::read(const picojson::value& v)
{
    const bool result = KrvEffect::read(v);
    std::string uid;
    const picojson::value& number = v.get("busNumber");
    // An integer "busNumber" wins over "bus" and counts from 0, so 0 becomes "Bus1". The sum is
    // made in 64 bits so that the largest 32-bit number does not overflow.
    if (number.is<std::int32_t>())
        uid = "Bus" + std::to_string(static_cast<std::int64_t>(number.get<std::int32_t>()) + 1);
    else if (v.get("bus").is<std::string>())
        uid = v.get("bus").get<std::string>();
    EffectsBus* bus = nullptr;
    // A uid that belongs to another kind of module fails the cast and leaves the send without a
    // bus, which then only passes its input on.
    if (!uid.empty() && uidRegistry_)
        bus = dynamic_cast<EffectsBus*>(uidRegistry_->find(uid));
    // Taken after the lookup, so the lock covers just the pointer swap that the rendering voices
    // must not see halfway.
    KrvInstrument::ScopedLock lock(getInstrument());
    bus_ = bus;
    return result;
}

void BusSendEffect::forgetBus(const EffectsBus* bus)
{
    if (bus_ == bus)
        bus_ = nullptr;
}

void BusSendEffect::onModuleRemoved(const void*, const std::string& uid)
{
    // Also ends the nested call: the notification below reaches this handler again with bus_
    // already null.
    if (!bus_ || uid != bus_->getUid())
        return;
    {
        KrvInstrument::ScopedLock lock(getInstrument());
        bus_ = nullptr;
    }
    // The owner of the send removes it too; nothing of this object is touched after the event.
    if (PluginEvents* engine = getEngineEvents()) {
        // A local copy of the uid, because listeners may destroy this object while the event is
        // still being delivered.
        const std::string own = getUid();
        engine->moduleRemoved.notify(this, own);
    }
}

// ---------------------------------------------------------------------------------------------
// Voice

void BusSendEffect::Voice::parameterChanged(int index, float value)
{
    if (index == kAmount) {
        auto* send = static_cast<BusSendEffect*>(getModule());
        // With the default scale an "Amount" of 0.5 gives a target of about 0.998.
        target_.store(value * send->sendSettings().gainScaleLinear, std::memory_order_relaxed);
    } else if (index == kBypass) {
        KrvVoice::parameterChanged(index, value);
    }
}

void BusSendEffect::Voice::start()
{
    KrvVoice::start();
    resetGain();
}

void BusSendEffect::Voice::settingsChanged()
{
    auto* send = static_cast<BusSendEffect*>(getModule());
    // The gain scale can change while "Amount" does not, so the target is worked out again here.
    target_.store(getModulatedValue(kAmount) * send->sendSettings().gainScaleLinear, std::memory_order_relaxed);
    resetGain();
}

void BusSendEffect::Voice::resetGain()
{
    // Pairs with the acquire in render, so settings written before the request are visible when
    // the dezipper time is read there.
    resetPending_.store(true, std::memory_order_release);
}

bool BusSendEffect::Voice::render(float** inputs, float** outputs, int offset, int count)
{
    auto* send = static_cast<BusSendEffect*>(getModule());
    const float target = target_.load(std::memory_order_relaxed);
    if (target != sendGain.target)
        sendGain.setTarget(target);
    // Takes the request once. The jump makes the block start at the target instead of gliding from
    // the gain of an earlier note.
    if (resetPending_.exchange(false, std::memory_order_acquire)) {
        sendGain.setCoefficient(send->sendSettings().dezipperMs, send->getSampleRate());
        sendGain.jump();
    }
    EffectsBus* bus = send->getBus();
    // Skipped only once the gain rests at 0; a gain still falling to 0 keeps feeding the bus until
    // it gets there.
    if (bus && !(sendGain.settled && sendGain.target == 0.0f)) {
        // As a sub-voice of a macro voice the offset counts from the chunk being rendered; the bus
        // input counts from the start of the piece.
        auto* macro = dynamic_cast<MacroVoiceBase*>(owner);
        const int shift = macro ? macro->chunkStart : 0;
        float* left = bus->getInputChannel(0) + shift;
        float* right = bus->getInputChannel(1) + shift;
        // Never past the bus input.
        const int end = std::min(offset + count, bus->getInputCapacity() - shift);
        // With a capacity of 512, a shift of 448, offset 0 and count 128, end is 64 and the last
        // frame written is 511. A shift beyond the capacity makes end negative and the loop does
        // not run.
        for (int i = offset; i < end; ++i) {
            const float g = sendGain.next();
            // Adds rather than stores, because other voices and sends may already have put their
            // share into the same bus input.
            left[i] += g * inputs[0][i];
            right[i] += g * inputs[1][i];
        }
    }
    // Channels processed in place need no copy; memmove also copes with buffers that partly
    // overlap.
    if (inputs != outputs) {
        for (int c = 0; c < 2; ++c)
            if (inputs[c] != outputs[c])
                std::memmove(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace Krv
