#include "gui/widgets/ProductWidgetScriptClasses.h"

#include "gui/widgets/CustomWaveformDisplayer.h"
#include "gui/widgets/PanelItemScriptClasses.h"
#include "script/detail_method.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include <cstdint>
#include <limits>
#include <string>

namespace Krv {

using ScriptBinding::registerMethod;
using ScriptBinding::registerProperty;

namespace glue {
namespace {

// ---------------------------------------------------------------------------------------------
// Krv::CustomWaveformDisplayer ("Waveform")

using W = CustomWaveformDisplayer;

// Sample counts beyond the int range read as its largest value.
std::int32_t toCount(std::int64_t value)
{
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return value < 0 ? 0 : static_cast<std::int32_t>(value);
}

std::string getSampleSource(W* view) { return view->getSampleSource(); }
void setSampleSource(W* view, std::string name) { view->setSampleSource(name); }
std::int32_t getNumWaveforms(W* view) { return view->scriptNumWaveforms(); }
std::string getWaveformName(W* view, std::int32_t index) { return view->scriptWaveformName(index); }
std::int32_t getCurrentWaveform(W* view) { return view->getCurrentWaveform(); }
void setCurrentWaveform(W* view, std::int32_t index) { view->setCurrentWaveform(index); }
std::int32_t getNumSamples(W* view) { return toCount(view->getNumSamples()); }
void setSample(W* view, std::int32_t channel, std::int32_t index, float value) { view->setSample(channel, index, value); }
std::int32_t shiftSamples(W* view) { return toCount(view->shiftSamples()); }
float getScroll(W* view) { return view->getScroll(); }
void setScroll(W* view, float x) { view->setScroll(x); }
float getZoom(W* view) { return view->getZoom(); }
void setZoom(W* view, float z) { view->setZoom(z); }
std::int32_t getActiveAreaStart(W* view) { return view->getActiveAreaStartSample(); }
void setActiveAreaStart(W* view, std::int32_t sample) { view->setActiveAreaStartSample(sample); }
std::int32_t getActiveAreaEnd(W* view) { return view->getActiveAreaEndSample(); }
void setActiveAreaEnd(W* view, std::int32_t sample) { view->setActiveAreaEndSample(sample); }
std::int32_t getPlayHead(W* view) { return view->getPlayHead(); }
void setPlayHead(W* view, std::int32_t sample) { view->setPlayHead(sample); }
std::int32_t getNumDeformers(W* view) { return view->scriptNumDeformers(); }
std::string getDeformerName(W* view, std::int32_t index) { return view->scriptDeformerName(index); }
std::int32_t getCurrentDeformer(W* view) { return view->scriptCurrentDeformer(); }
void setCurrentDeformer(W* view, std::int32_t index) { view->setScriptCurrentDeformer(index); }
void deformStart(W* view, float x, float y) { view->deformStart(x, y); }
void deformMove(W* view, float x, float y) { view->deformMove(x, y); }
void deformEnd(W* view, float x, float y) { view->deformEnd(x, y); }

void registerWaveform(duk_context* ctx)
{
    ScriptBinding::setBaseClass<Sunfold::CustomPanelItem, W>(ctx);
    registerPanelItemConstructor<W, std::string>(ctx, "Waveform");
    registerProperty<W>(ctx, "sampleSource", &getSampleSource, &setSampleSource);
    registerProperty<W>(ctx, "numWaveforms", &getNumWaveforms, nullptr);
    registerMethod<W>(ctx, "getWaveformName", &getWaveformName);
    registerProperty<W>(ctx, "currentWaveform", &getCurrentWaveform, &setCurrentWaveform);
    registerProperty<W>(ctx, "numSamples", &getNumSamples, nullptr);
    registerMethod<W>(ctx, "setSample", &setSample);
    registerMethod<W>(ctx, "shiftSamples", &shiftSamples);
    registerProperty<W>(ctx, "scroll", &getScroll, &setScroll);
    registerProperty<W>(ctx, "zoom", &getZoom, &setZoom);
    registerProperty<W>(ctx, "activeAreaStart", &getActiveAreaStart, &setActiveAreaStart);
    registerProperty<W>(ctx, "activeAreaEnd", &getActiveAreaEnd, &setActiveAreaEnd);
    registerProperty<W>(ctx, "playHead", &getPlayHead, &setPlayHead);
    registerProperty<W>(ctx, "numDeformers", &getNumDeformers, nullptr);
    registerMethod<W>(ctx, "getDeformerName", &getDeformerName);
    registerProperty<W>(ctx, "currentDeformer", &getCurrentDeformer, &setCurrentDeformer);
    registerMethod<W>(ctx, "deformStart", &deformStart);
    registerMethod<W>(ctx, "deformMove", &deformMove);
    registerMethod<W>(ctx, "deformEnd", &deformEnd);
}

} // namespace
} // namespace glue

void registerProductWidgetScriptClasses(duk_context* ctx)
{
    // "VuLed", "VuMeter", "Keyboard", "Pad", "Modwheel" and "Pitchwheel" come first, in this
    // order, when their widgets join the editor.
    glue::registerWaveform(ctx);
    // "XYPad", "MidiInputLed" and "MidiLearnButton" follow, in this order.
}

} // namespace Krv
