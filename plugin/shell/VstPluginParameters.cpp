// The shell's host parameters: values from the host (any thread) and from the editor (the hub's
// event, main thread) to the active instrument, automation back to the host, the names, labels
// and properties of the parameter description, and the display texts the modules share.
#include "plugin/shell/VstPlugin.h"

#include "framework/module/InternalPlugin.h"
#include "framework/platform/NumberText.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "gui/editor/VstEditor.h"
#include "plugin/description/ParametersDescription.h"
#include "plugin/vst/HostText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Sunfold {

bool VstPlugin::isOwnSender(const void* sender) const
{
    return sender == static_cast<const VstPlugin*>(this) || sender == dynamic_cast<const void*>(this);
}

void VstPlugin::setHostParameter(VstInt32 index, float value)
{
    InternalPlugin* instrument = getActiveInstrument();
    if (instrument != nullptr && index >= 0 && index < instrument->getNumParameters())
        instrument->setParameter(index, value);
}

void VstPlugin::setParameter(VstInt32 index, float value)
{
    // What the host reads back is always a number in 0..1: a NaN changes nothing, and infinities
    // and values beyond the ends are taken as the ends. Only a closed plug-in drops the value: the
    // blocks are disabled during an oversampling switch too, but automation written then is kept
    // (the engine holds it until the rebuilt patch can take it).
    if (isClosing() || getActiveInstrument() == nullptr || !takesHostParameters() || std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    setHostParameter(index, value);
    const LocalEvents::ParameterChange change(index, value);
    if (MainThread::isMainThread()) {
        hub_->parameterChanged.notify(this, change);
    } else if (MainThread::isAudioThread()) {
        // The main thread reads the value current when it gets to the message.
        mainThreadQueue_.post(&parameterDelegate_, this, reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
    } else {
        GlobalEventsQueue::instance()->notify(hub_->parameterChanged, this, change);
    }
}

float VstPlugin::getParameter(VstInt32 index)
{
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr ? instrument->getParameter(index) : 0.0f;
}

void VstPlugin::setParameterAutomated(VstInt32 index, float value)
{
    if (!canParameterBeAutomated(index)) {
        setParameter(index, value);
    } else if (MainThread::isServingWhileHostIdles()) {
        setParameter(index, value);
        deferHostCall(audioMasterAutomate, index, value);
    } else {
        AudioEffectX::setParameterAutomated(index, value);
    }
}

void VstPlugin::onParameterChanged(const void* sender, const LocalEvents::ParameterChange& change)
{
    if (isDisabled() || isOwnSender(sender))
        return;
    const int index = change.get<0>();
    // Editor controls may carry numbers outside 0..1 (a drop-down's entry numbers): the engine and
    // the host only ever get a normalised value, and a NaN becomes 0.
    const float raw = change.get<1>();
    const float value = std::isnan(raw) ? 0.0f : std::clamp(raw, 0.0f, 1.0f);
    setHostParameter(index, value);
    automateHost(index, value);
}

void VstPlugin::automateHost(VstInt32 index, float value)
{
    if (audioMaster == nullptr || !canParameterBeAutomated(index))
        return;
    if (deferHostCall(audioMasterAutomate, index, value))
        return;
    VstEditor* vstEditor = getVstEditor();
    if (vstEditor != nullptr && vstEditor->isDeferringHostCalls())
        vstEditor->deferAutomate(index, value);
    else
        callHost(audioMasterAutomate, index, 0, nullptr, value);
}

bool VstPlugin::beginEdit(VstInt32 index)
{
    if (isParameterIndex(index) && canParameterBeAutomated(index))
        return deferHostCall(audioMasterBeginEdit, index, 0.0f) || callHost(audioMasterBeginEdit, index) != 0;
    return true;
}

bool VstPlugin::endEdit(VstInt32 index)
{
    if (isParameterIndex(index) && canParameterBeAutomated(index))
        return deferHostCall(audioMasterEndEdit, index, 0.0f) || callHost(audioMasterEndEdit, index) != 0;
    return true;
}

bool VstPlugin::deferHostCall(VstInt32 opcode, VstInt32 index, float value)
{
    if (!MainThread::isServingWhileHostIdles())
        return false;
    if (deferredHostCalls_.size() < kMaxDeferredHostCalls)
        deferredHostCalls_.push_back({opcode, index, value});
    return true;
}

void VstPlugin::flushDeferredHostCalls()
{
    if (deferredHostCalls_.empty() || audioMaster == nullptr)
        return;
    std::vector<DeferredHostCall> calls;
    calls.swap(deferredHostCalls_);
    for (const DeferredHostCall& call : calls)
        callHost(call.opcode, call.index, 0, nullptr, call.value);
}

bool VstPlugin::canParameterBeAutomated(VstInt32 index)
{
    return parameters_->canBeAutomated(index);
}

void VstPlugin::getParameterName(VstInt32 index, char* text)
{
    parameters_->getParameterName(index, text, kHostParamTextSize - 1);
}

void VstPlugin::getParameterLabel(VstInt32 index, char* label)
{
    parameters_->getParameterLabel(index, label);
}

void VstPlugin::getParameterDisplay(VstInt32 index, char* text)
{
    const float scaled = std::clamp(getParameter(index) * 100.0f, -1.0e6f, 1.0e6f);
    formatTextInto(text, kHostParamTextSize, "%03d", std::isnan(scaled) ? 0 : static_cast<int>(scaled));
}

bool VstPlugin::getParameterProperties(VstInt32 index, VstParameterProperties* properties)
{
    return parameters_->getParameterProperties(index, properties);
}

void VstPlugin::formatOnOff(float value, char* text)
{
    std::strcpy(text, value < 0.5f ? "OFF" : "ON");
}

void VstPlugin::formatBalance(float value, char* text)
{
    const double scaled = static_cast<double>(value) * 100.0;
    const int a = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -1.0e6, 1.0e6)) : 0;
    if (a == 0)
        std::strcpy(text, "L");
    else if (a == 50)
        std::strcpy(text, "C");
    else if (a == 100)
        std::strcpy(text, "R");
    else
        formatTextInto(text, 32, "%02d:%02d", 100 - a, a);
}

void VstPlugin::formatTime(float seconds, char* text)
{
    if (seconds < 1.0f)
        formatTextInto(text, 32, "%.2f ms", static_cast<double>(seconds) * 1000.0);
    else
        formatTextInto(text, 32, "%.2f s", static_cast<double>(seconds));
}

void VstPlugin::formatFrequency(float hz, char* text)
{
    if (hz < 1000.0f)
        formatTextInto(text, 32, "%.2f Hz", static_cast<double>(hz));
    else
        formatTextInto(text, 32, "%.2f KHz", static_cast<double>(hz) * 0.001);
}

} // namespace Sunfold
