/*
 * Makes the product's widgets constructible from scripts and gives their prototypes the properties
 * and methods that scripts use. A class is set up by linking it to its base class, storing its
 * global constructor, and then adding its own members, if it has some. The members are small free
 * functions that take the widget pointer first and forward to the widget, so state stays in the
 * widget and none is kept here. Most of them pass values through unchanged; the exceptions narrow
 * 64-bit sample counts and check or attach the items handed to an XY pad. The base classes come
 * from the panel-item registration, which therefore has to run first on the same context.
 */
#include "gui/widgets/ProductWidgetScriptClasses.h"

#include "gui/widgets/CustomChannelVuMeter.h"
#include "gui/widgets/CustomKeyboard.h"
#include "gui/widgets/CustomMidiInputLed.h"
#include "gui/widgets/CustomMidiLearnButton.h"
#include "gui/widgets/CustomMidiWheels.h"
#include "gui/widgets/CustomPad.h"
#include "gui/widgets/CustomWaveformDisplayer.h"
#include "gui/widgets/CustomXYPad.h"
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
// The meters and lamps, the keyboard, the pads and the wheels (before "Waveform")

void registerVuLed(duk_context* ctx)
{
    // The same two steps as registerPlainItem: with no members added here, a script sees on this
    // item what the panel-item base offers.
    ScriptBinding::setBaseClass<Sunfold::CustomPanelItem, CustomChannelVuLed>(ctx);
    registerPanelItemConstructor<CustomChannelVuLed, std::string>(ctx, "VuLed");
}

using M = CustomChannelVuMeter;

// The channel is a plain field, so assigning it from a script stores the integer as given and
// triggers nothing else.
std::int32_t getChannel(M* meter) { return meter->channel; }
void setChannel(M* meter, std::int32_t channel) { meter->channel = channel; }
// Reading and writing take different routes: the getter asks the widget for its source name, while
// the setter goes through setProvider.
std::string getProvider(M* meter) { return meter->getSourceName(); }
void setProvider(M* meter, std::string name) { meter->setProvider(name); }

void registerVuMeter(duk_context* ctx)
{
    ScriptBinding::setBaseClass<Sunfold::CustomPanelItem, M>(ctx);
    registerPanelItemConstructor<M, std::string>(ctx, "VuMeter");
    registerProperty<M>(ctx, "channel", &getChannel, &setChannel);
    registerProperty<M>(ctx, "provider", &getProvider, &setProvider);
}

using K = CustomKeyboard;

// Also a plain field: the new value is simply there the next time the keyboard reads it.
bool getNotifyNotes(K* keyboard) { return keyboard->notifyNotes; }
void setNotifyNotes(K* keyboard, bool on) { keyboard->notifyNotes = on; }
std::string findPadByNote(K* keyboard, std::int32_t note) { return keyboard->findPadByNote(note); }

void registerKeyboard(duk_context* ctx)
{
    ScriptBinding::setBaseClass<Sunfold::CustomPanelItem, K>(ctx);
    registerPanelItemConstructor<K, std::string>(ctx, "Keyboard");
    registerProperty<K>(ctx, "notifyNotes", &getNotifyNotes, &setNotifyNotes);
    registerMethod<K>(ctx, "findPadByNote", &findPadByNote);
}

using P = CustomPad;

std::int32_t getNote(P* pad) { return pad->getNote(); }
void setNote(P* pad, std::int32_t note) { pad->setNote(note); }
std::string getInternalPad(P* pad) { return pad->getInternalPad(); }
void setInternalPad(P* pad, std::string name) { pad->setInternalPad(name); }
std::string getActiveBackground(P* pad) { return pad->getActiveBackground(); }
void setActiveBackground(P* pad, std::string key) { pad->setActiveBackground(key); }
bool getUseAlphaVelocity(P* pad) { return pad->getUseAlphaVelocity(); }
void setUseAlphaVelocity(P* pad, bool on) { pad->setUseAlphaVelocity(on); }

void registerPad(duk_context* ctx)
{
    // The base is the container class, not the plain panel item, so a script can also use a pad
    // through the container members.
    ScriptBinding::setBaseClass<Sunfold::CustomContainer, P>(ctx);
    registerPanelItemConstructor<P, std::string>(ctx, "Pad");
    registerProperty<P>(ctx, "note", &getNote, &setNote);
    registerProperty<P>(ctx, "internalPad", &getInternalPad, &setInternalPad);
    registerProperty<P>(ctx, "activeBackground", &getActiveBackground, &setActiveBackground);
    registerProperty<P>(ctx, "useAlphaVelocity", &getUseAlphaVelocity, &setUseAlphaVelocity);
}

// A product item whose members are all its base class's.
template <class Base, class T>
void registerPlainItem(duk_context* ctx, const char* name)
{
    // Base and T appear in no function parameter, so callers must spell out both, base first.
    ScriptBinding::setBaseClass<Base, T>(ctx);
    registerPanelItemConstructor<T, std::string>(ctx, name);
}

// ---------------------------------------------------------------------------------------------
// Krv::CustomWaveformDisplayer ("Waveform")

using W = CustomWaveformDisplayer;

// Sample counts beyond the int range read as its largest value.
std::int32_t toCount(std::int64_t value)
{
    // The comparison is made in 64 bits, before narrowing: 3000000000 gives 2147483647, where a
    // bare cast would give a negative count.
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    // A negative count reads as 0, so -1 becomes 0 while 48000 passes unchanged; scripts never see
    // a count below zero.
    return value < 0 ? 0 : static_cast<std::int32_t>(value);
}

std::string getSampleSource(W* view) { return view->getSampleSource(); }
void setSampleSource(W* view, std::string name) { view->setSampleSource(name); }
std::int32_t getNumWaveforms(W* view) { return view->scriptNumWaveforms(); }
// The index is forwarded as it came, so what an index outside the list yields is decided by
// scriptWaveformName.
std::string getWaveformName(W* view, std::int32_t index) { return view->scriptWaveformName(index); }
std::int32_t getCurrentWaveform(W* view) { return view->getCurrentWaveform(); }
void setCurrentWaveform(W* view, std::int32_t index) { view->setCurrentWaveform(index); }
std::int32_t getNumSamples(W* view) { return toCount(view->getNumSamples()); }
void setSample(W* view, std::int32_t channel, std::int32_t index, float value) { view->setSample(channel, index, value); }
// The shift has already happened when toCount runs; clamping alters just the number reported to
// the script, not the work done.
std::int32_t shiftSamples(W* view) { return toCount(view->shiftSamples()); }
// No range is applied to scroll or zoom at this level; a limit, if wanted for scripts and native
// callers alike, belongs in the widget's setters.
float getScroll(W* view) { return view->getScroll(); }
void setScroll(W* view, float x) { view->setScroll(x); }
float getZoom(W* view) { return view->getZoom(); }
void setZoom(W* view, float z) { view->setZoom(z); }
std::int32_t getActiveAreaStart(W* view) { return view->getActiveAreaStartSample(); }
// Positions are set as 32-bit sample numbers, unlike the total length, which the widget holds in
// 64 bits and toCount narrows.
void setActiveAreaStart(W* view, std::int32_t sample) { view->setActiveAreaStartSample(sample); }
std::int32_t getActiveAreaEnd(W* view) { return view->getActiveAreaEndSample(); }
void setActiveAreaEnd(W* view, std::int32_t sample) { view->setActiveAreaEndSample(sample); }
std::int32_t getPlayHead(W* view) { return view->getPlayHead(); }
void setPlayHead(W* view, std::int32_t sample) { view->setPlayHead(sample); }
std::int32_t getNumDeformers(W* view) { return view->scriptNumDeformers(); }
std::string getDeformerName(W* view, std::int32_t index) { return view->scriptDeformerName(index); }
std::int32_t getCurrentDeformer(W* view) { return view->scriptCurrentDeformer(); }
void setCurrentDeformer(W* view, std::int32_t index) { view->setScriptCurrentDeformer(index); }
// The three deform calls are forwarded one by one with their coordinates untouched. Nothing here
// remembers that a start was made, so the sequence is up to the calling script.
void deformStart(W* view, float x, float y) { view->deformStart(x, y); }
void deformMove(W* view, float x, float y) { view->deformMove(x, y); }
void deformEnd(W* view, float x, float y) { view->deformEnd(x, y); }

void registerWaveform(duk_context* ctx)
{
    ScriptBinding::setBaseClass<Sunfold::CustomPanelItem, W>(ctx);
    registerPanelItemConstructor<W, std::string>(ctx, "Waveform");
    registerProperty<W>(ctx, "sampleSource", &getSampleSource, &setSampleSource);
    // Passing nullptr as the setter leaves the property without one: the number follows from the
    // widget's content and is not a script's to assign. The same holds for numSamples and
    // numDeformers.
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

// ---------------------------------------------------------------------------------------------
// The XY pad and the lamps and learn button (after "Waveform")

using X = CustomXYPad;

Sunfold::CustomPanelItem* getHotspot(X* pad) { return pad->getHotspot(); }

// Attached like an item a container takes; a view the pad cannot hold is refused.
void setHotspot(X* pad, Sunfold::CustomPanelItem* item)
{
    // This check must precede the dereference below: for null it raises a script TypeError and
    // does not return. Assigning null therefore cannot clear the hotspot. The pad itself, one of
    // its ancestors or a plug-in UI is ignored without an error, and the old hotspot stays.
    if (!mayHoldItem(*pad, item))
        return;
    // Attaching comes before the hand-over so that the item has its root and parameter binding
    // when the pad receives it. If no root can be found, for instance while the pad is in no
    // plug-in UI yet, the item is still handed over, unattached.
    attachPanelItem(*pad, *item);
    pad->setHotspot(item);
}

float getValueX(X* pad) { return pad->getValueX(); }
void setValueX(X* pad, float value) { pad->setValueX(value); }
float getValueY(X* pad) { return pad->getValueY(); }
void setValueY(X* pad, float value) { pad->setValueY(value); }

void addVertex(X* pad, Sunfold::CustomPanelItem* item)
{
    if (!mayHoldItem(*pad, item))
        return;
    // As for the hotspot, a rootless item is attached before the pad takes it; one that already
    // has a root is left as it is.
    attachPanelItem(*pad, *item);
    pad->addVertex(item);
}

void removeVertex(X* pad, Sunfold::CustomPanelItem* item)
{
    // mayHoldItem is not used here because removal neither needs the item to be holdable nor
    // attaches it, so null has to be rejected separately.
    if (!item)
        throw ScriptBinding::ScriptError(DUK_ERR_TYPE_ERROR, "expected a panel item, got null");
    pad->removeVertex(item);
}

void registerXYPad(duk_context* ctx)
{
    ScriptBinding::setBaseClass<Sunfold::CustomContainer, X>(ctx);
    // Unlike the other widgets, whose constructors take one string, this one takes a string and
    // two integers, passed to the C++ constructor in that order.
    registerPanelItemConstructor<X, std::string, std::int32_t, std::int32_t>(ctx, "XYPad");
    registerProperty<X>(ctx, "hotspot", &getHotspot, &setHotspot);
    registerProperty<X>(ctx, "valueX", &getValueX, &setValueX);
    registerProperty<X>(ctx, "valueY", &getValueY, &setValueY);
    registerMethod<X>(ctx, "addVertex", &addVertex);
    registerMethod<X>(ctx, "removeVertex", &removeVertex);
}

} // namespace
} // namespace glue

// An error raised by one registration leaves through the caller's protected call, so the classes
// listed after it are then not registered.
void registerProductWidgetScriptClasses(duk_context* ctx)
{
    glue::registerVuLed(ctx);
    glue::registerVuMeter(ctx);
    glue::registerKeyboard(ctx);
    glue::registerPad(ctx);
    // The wheels build on the knob class and the last two items on the button class, so scripts
    // handle them through the knob and button members.
    glue::registerPlainItem<Sunfold::CustomKnob, CustomModWheel>(ctx, "Modwheel");
    glue::registerPlainItem<Sunfold::CustomKnob, CustomPitchWheel>(ctx, "Pitchwheel");
    glue::registerWaveform(ctx);
    glue::registerXYPad(ctx);
    glue::registerPlainItem<Sunfold::CustomButton, CustomMidiInputLed>(ctx, "MidiInputLed");
    glue::registerPlainItem<Sunfold::CustomButton, CustomMidiLearnButton>(ctx, "MidiLearnButton");
}

} // namespace Krv
