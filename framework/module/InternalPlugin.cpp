/*
 * Base behaviour of a built-in module: its uid registration, its link to an event hub, its
 * parameters, its saved state and its block processing. attachToEvents takes rate and block size
 * from the host, subscribes to their changes and creates the parameters on the first attach, so it
 * has to come before parameters are set or loaded. Both processing entry points run drive, which
 * cuts a block at MIDI events and control ticks. write and read wrap saveState and loadState with
 * the uid.
 */
#include "framework/module/InternalPlugin.h"

#include "framework/events/LocalEvents.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/host/IHostPlugin.h"
#include "framework/module/TimeStampUid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Sunfold {

InternalPlugin::InternalPlugin(InternalPluginRegistry* registry, const std::string& uid)
    : ObjectWithUID<InternalPlugin>(registry, uid.empty() ? makeTimeStampUid() : uid),
      ThrottledRefresh(kViewRefreshMs, true)
{
    if (uidRegistry_)
        uidRegistry_->add(uid_, this);
    // The uid serves as the instance name until a state brings another; loadState falls back to it
    // as well.
    instanceName_ = uid_;
}

InternalPlugin::~InternalPlugin()
{
    // The subscriptions hold this object's address, so they end before the object does; the call
    // does nothing if it is already detached.
    detachOwnSubscriptions();
    if (uidRegistry_)
        uidRegistry_->remove(uid_, this);
}

// Without a pool the object deletes itself, so the caller must not touch it afterwards. With one
// it lives on, and its view is taken off the screen before the pool gets it.
void InternalPlugin::release()
{
    IInternalPluginPool* pool = getOwnerPool();
    if (!pool) {
        delete this;
        return;
    }
    detachView();
    pool->returnToPool(this);
}

void InternalPlugin::attachToEvents(LocalEvents* hub)
{
    if (hub) {
        if (IHostPlugin* host = hub->getHostPlugin()) {
            // The module rate and size: with oversampling, the host's times the factor, as the
            // hub's rate and size events carry them.
            const float factor = host->getOversamplingFactor();
            // At 48000 Hz with blocks of 512 and a factor of 2, the module runs at 96000 Hz with
            // blocks of 1024.
            sampleRate_.store(host->getSampleRate() * factor, std::memory_order_relaxed);
            blockSize_.store(static_cast<unsigned>(float(host->getBlockSize()) * factor), std::memory_order_relaxed);
        }
    }
    // A period of 0 or less becomes 0, which makes drive run without control ticks.
    controlPeriod_ = std::max(0, getControlPeriod());
    controlCountdown_ = controlPeriod_;
    // Runs with a null hub too, using the values stored last, and before the parameter defaults,
    // so the hooks of setParameter find rate and size set.
    setSampleRate(sampleRate_.load(std::memory_order_relaxed));
    setBlockSize(blockSize_.load(std::memory_order_relaxed));
    // Leaves the earlier hub first; otherwise its events would still reach this module, and
    // attaching to the same hub again would subscribe twice.
    if (events_)
        detachFromEvents();
    events_ = hub;
    if (events_) {
        // Main-thread delegates: an instrument locks itself in these handlers and is detached while
        // it holds that lock, so a delegate mutex of its own would be taken in both orders.
        events_->sampleRateChanged += mainThreadDelegate(this, &InternalPlugin::onSampleRateEvent);
        events_->blockSizeChanged += mainThreadDelegate(this, &InternalPlugin::onBlockSizeEvent);
    }
    // Only the first attach creates the parameters; later ones keep their current values.
    if (!parameters_) {
        const int n = std::max(0, getNumParameters());
        parameters_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(n));
        // Every slot gets a value before the first default is set, because the hooks of
        // setParameter may read other parameters.
        for (int i = 0; i < n; ++i)
            parameters_[i].store(0.0f, std::memory_order_relaxed);
        // Must precede the defaults: setParameter checks the index against this count.
        numParameters_ = n;
        for (int i = 0; i < n; ++i)
            setParameter(i, getParameterDefault(i));
    }
}

void InternalPlugin::detachOwnSubscriptions()
{
    if (!events_)
        return;
    // The delegates are built again from the same object and method to match those that were
    // added. Clearing the pointer afterwards makes a second call harmless.
    events_->sampleRateChanged -= mainThreadDelegate(this, &InternalPlugin::onSampleRateEvent);
    events_->blockSizeChanged -= mainThreadDelegate(this, &InternalPlugin::onBlockSizeEvent);
    events_ = nullptr;
}

void InternalPlugin::detachFromEvents()
{
    detachOwnSubscriptions();
}

float InternalPlugin::getInverseControlPeriod()
{
    const int period = getControlPeriod();
    // A period of 64 gives 0.015625; a period of 0 gives 1 instead of a division by zero.
    return period != 0 ? 1.0f / float(period) : 1.0f;
}

void InternalPlugin::setProgramName(const std::string& name)
{
    // Stored before the notice, so a listener that looks at the module finds the new name. The
    // notice goes out on every call, even for an unchanged name.
    programName_ = name;
    if (events_)
        events_->programNameChanged.notify(this, LocalEvents::ProgramName(getUid(), name));
}

void InternalPlugin::processWithEvents(IMidiEventsSource* events, float** inputs, float** outputs, int frames) noexcept
{
    drive<false>(events, inputs, outputs, frames);
}

void InternalPlugin::processAddingWithEvents(IMidiEventsSource* events, float** inputs, float** outputs, int frames) noexcept
{
    drive<true>(events, inputs, outputs, frames);
}

void InternalPlugin::countKeptException() const noexcept
{
    if (events_)
        if (IHostPlugin* host = events_->getHostPlugin())
            host->countKeptException();
}

// Renders the block in pieces so that events and ticks fall on their exact frame. With 256 frames,
// an event at 100, a period of 64 and a full countdown, the pieces end at 64, 100, 128, 192 and
// 256, with a tick after each one but the second. The countdown carries over to the next block, so
// tick spacing does not depend on the block size.
template <bool Adding>
void InternalPlugin::drive(IMidiEventsSource* events, float** inputs, float** outputs, int frames)
{
    int pos = 0;
    try {
        VstMidiEvent* event = nullptr;
        if (events) {
            events->rewind();
            event = events->next();
        }
        while (pos < frames) {
            // Delivers all events due at this frame before its audio is rendered, including
            // several with one offset and any with a negative offset. Events at or past the
            // block's end are not delivered.
            while (event && event->deltaFrames <= pos) {
                processMidiMessage(reinterpret_cast<const uint8_t*>(event->midiData));
                event = events->next();
            }
            // Events up to pos are used up, so end lies beyond pos and the loop always moves on.
            const int end = (event && event->deltaFrames < frames) ? event->deltaFrames : frames;
            if (controlPeriod_ <= 0) {
                if constexpr (Adding)
                    processAdding(inputs, outputs, pos, end - pos);
                else
                    processReplacing(inputs, outputs, pos, end - pos);
                pos = end;
                continue;
            }
            while (pos < end) {
                // Brings a countdown outside 1..period back to a full period, so the piece below
                // is never empty.
                if (controlCountdown_ <= 0 || controlCountdown_ > controlPeriod_)
                    controlCountdown_ = controlPeriod_;
                if (controlCountdown_ <= end - pos && controlTicksChangeNothing()) {
                    // The ticks inside the piece are counted, not run.
                    const int n = end - pos;
                    if constexpr (Adding)
                        processAdding(inputs, outputs, pos, n);
                    else
                        processReplacing(inputs, outputs, pos, n);
                    // Leaves the countdown where the skipped ticks would have. With a period of
                    // 64, a countdown of 20 and 100 frames, ticks fall at 20 and 84 and 48 frames
                    // remain: 64 - 80 % 64. A tick exactly on the end gives a full 64, not 0.
                    controlCountdown_ = controlPeriod_ - (n - controlCountdown_) % controlPeriod_;
                    pos = end;
                    break;
                }
                const int n = std::min(controlCountdown_, end - pos);
                if constexpr (Adding)
                    processAdding(inputs, outputs, pos, n);
                else
                    processReplacing(inputs, outputs, pos, n);
                controlCountdown_ -= n;
                if (controlCountdown_ == 0) {
                    // Reset before the tick, so a tick that throws leaves a valid countdown for
                    // the next block.
                    controlCountdown_ = controlPeriod_;
                    controlTick();
                }
                // Moves on only when both the piece and its tick are done. If either throws, the
                // catch below clears from the start of this piece, while earlier pieces keep their
                // sound.
                pos += n;
            }
        }
    } catch (...) {
        // Nothing leaves the block, but the host hears of it: it counts what it kept and reports
        // the count on its main thread. A replacing block keeps no stale samples after the failure.
        countKeptException();
        // An adding block is left alone, since its buffers also hold what others mixed in before.
        if constexpr (!Adding) {
            if (outputs && pos < frames) {
                const int n = getNumOutputs();
                for (int ch = 0; ch < n; ++ch)
                    if (outputs[ch])
                        std::fill(outputs[ch] + pos, outputs[ch] + frames, 0.0f);
            }
        }
    }
}


bool InternalPlugin::setBypassed(bool bypassed)
{
    bypassed_.store(bypassed, std::memory_order_relaxed);
    return true;
}

float InternalPlugin::getParameter(int index)
{
    if (index < 0 || index >= numParameters_)
        return 0.0f;
    return parameters_[index].load(std::memory_order_relaxed);
}

void InternalPlugin::setParameter(int index, float value)
{
    if (index < 0 || index >= numParameters_)
        return;
    // Gets the address of the value before the store, so whatever it leaves there is what is
    // stored. didSetParameter runs after the store: a change made there would reach
    // parameterChanged but not the stored parameter.
    willSetParameter(index, &value);
    parameters_[index].store(value, std::memory_order_relaxed);
    didSetParameter(index, &value);
    parameterChanged(index, value);
    // Without an open view there is nothing to redraw, so automation of a closed editor asks for
    // no refresh.
    if (editorView_)
        requestRefresh();
}

std::string InternalPlugin::getParameterDisplay(int index, float value)
{
    // A value of 0.25 shows as 25, or as -50 when the parameter is bipolar. The cast cuts towards
    // zero, so 0.999 shows as 99.
    const float shown = isParameterBipolar(index) ? (2.0f * value - 1.0f) * 100.0f : value * 100.0f;
    char text[32];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(shown));
    return text;
}

void InternalPlugin::detachView()
{
    VSTGUI::CView* view = editorView_;
    if (!view)
        return;
    // Cleared before the view is removed: if the removal deletes the view, viewWillDelete no
    // longer recognises it and returns at once.
    editorView_ = nullptr;
    // The view operations are function pointers that may be unset, so each is tested before its
    // call.
    if (VSTGUI::ViewOperations::unregisterListener)
        VSTGUI::ViewOperations::unregisterListener(view, this);
    if (VSTGUI::ViewOperations::removeFromParent)
        VSTGUI::ViewOperations::removeFromParent(view);
}

void InternalPlugin::viewWillDelete(VSTGUI::CView* view)
{
    // Only the current editor view counts; a late notice from an earlier view must not clear the
    // pointer to a newer one.
    if (!view || view != editorView_)
        return;
    editorView_ = nullptr;
    if (VSTGUI::ViewOperations::unregisterListener)
        VSTGUI::ViewOperations::unregisterListener(view, this);
}

bool InternalPlugin::loadStateFromString(const std::string& text)
{
    if (text.empty())
        return false;
    picojson::value state;
    // picojson reports success as an empty message. On an error the module keeps its state, since
    // nothing has been applied yet.
    const std::string error = picojson::parse(state, text);
    if (!error.empty()) {
        jonParseError(error);
        return false;
    }
    return loadState(state);
}

// Missing or mistyped members do not keep their old values: the program becomes "Default", bypass
// goes off and the instance name becomes the uid. Parameters are the exception and stay when there
// is no array. The program name notice goes out before the parameters load, so its listeners may
// still see the old ones.
bool InternalPlugin::loadState(const picojson::value& state)
{
    if (!state.is<picojson::object>())
        return false;
    requestRefresh();
    const picojson::value& program = state.get("programName");
    setProgramName(program.is<std::string>() ? program.get<std::string>() : std::string("Default"));
    const picojson::value& parameters = state.get("parameters");
    if (parameters.is<picojson::array>())
        loadParameters(parameters.get<picojson::array>());
    const picojson::value& bypassed = state.get("bypassed");
    setBypassed(bypassed.is<bool>() && bypassed.get<bool>());
    const picojson::value& instanceName = state.get("instanceName");
    instanceName_ = instanceName.is<std::string>() ? instanceName.get<std::string>() : getUid();
    return true;
}

void InternalPlugin::saveParameters(picojson::object& state)
{
    const int n = getNumParameters();
    picojson::array values;
    values.reserve(static_cast<size_t>(std::max(0, n)));
    // getParameter answers 0 for an index without storage, so saving before the first attach
    // writes zeros.
    for (int i = 0; i < n; ++i)
        values.emplace_back(static_cast<double>(getParameter(i)));
    state["parameters"] = picojson::value(std::move(values));
}

void InternalPlugin::saveState(picojson::value& state)
{
    // An object passed in keeps its other members, so a caller can put its own keys in first;
    // anything else is replaced.
    if (!state.is<picojson::object>())
        state = picojson::value(picojson::object());
    picojson::object& o = state.get<picojson::object>();
    o["pluginName"] = picojson::value(getPluginName());
    o["path"] = picojson::value(getPluginKey());
    o["bypassed"] = picojson::value(isBypassed());
    o["instanceName"] = picojson::value(instanceName_);
    o["programName"] = picojson::value(programName_);
    if (savesParameters())
        saveParameters(o);
}

void InternalPlugin::write(picojson::value& v)
{
    if (!v.is<picojson::object>())
        v = picojson::value(picojson::object());
    saveState(v);
    // Taken only after saveState, which works on the same value, so the uid is written into the
    // finished object.
    picojson::object& o = v.get<picojson::object>();
    o["uid"] = picojson::value(getUid());
    if (savesParametersWithUid())
        saveParameters(o);
}

bool InternalPlugin::read(const picojson::value& v)
{
    if (!v.is<picojson::object>())
        return false;
    const picojson::value& uid = v.get("uid");
    // Refused before anything changes, so a state without a uid leaves both identity and
    // parameters as they were.
    if (!uid.is<std::string>())
        return false;
    const std::string& newUid = uid.get<std::string>();
    if (newUid != uid_) {
        if (uidRegistry_) {
            // The registry entry is removed under the old uid, which must happen while uid_ still
            // holds it. loadState runs last and so falls back to the new uid for the instance
            // name.
            uidRegistry_->remove(uid_, this);
            uidRegistry_->add(newUid, this);
        }
        uid_ = newUid;
    }
    return loadState(v);
}

// Entries are matched by position. A shorter array leaves the remaining parameters as they are,
// setParameter ignores surplus ones, and "-" asks for the default. Entries of another kind, such
// as null, change nothing.
void InternalPlugin::loadParameters(const picojson::array& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const picojson::value& v = values[i];
        const int index = static_cast<int>(i);
        if (v.is_number()) {
            // Parameters are normalised: a damaged or hand-edited state is held to 0..1, and a
            // value that is not a number takes the parameter's default. A whole number (0 and 1
            // as a script's JSON.stringify or a hand writes them) is the number it says.
            const float value = static_cast<float>(v.to_double());
            setParameter(index, std::isnan(value) ? getParameterDefault(index) : std::clamp(value, 0.0f, 1.0f));
        } else if (v.is<std::string>() && v.get<std::string>() == "-")
            setParameter(index, getParameterDefault(index));
    }
}

void InternalPlugin::blockSizeChanged(const unsigned& blockSize)
{
    // Stored before setBlockSize runs, so code called from there reads the new size;
    // sampleRateChanged keeps the same order.
    blockSize_.store(blockSize, std::memory_order_relaxed);
    setBlockSize(blockSize);
}

void InternalPlugin::sampleRateChanged(const float& sampleRate)
{
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    setSampleRate(sampleRate);
}

void InternalPlugin::onBlockSizeEvent(const void*, const Poco::UInt32& size)
{
    const unsigned value = size;
    blockSizeChanged(value);
}

void InternalPlugin::onSampleRateEvent(const void*, const float& rate)
{
    sampleRateChanged(rate);
}

float InternalPlugin::getSampleRate() const
{
    // Asks the host while attached, with the same product as attachToEvents, so the answer is
    // current even before a rate event arrives. The stored rate serves a module without hub or
    // host.
    if (events_) {
        if (IHostPlugin* host = events_->getHostPlugin())
            return host->getSampleRate() * host->getOversamplingFactor();
    }
    return sampleRate_.load(std::memory_order_relaxed);
}

} // namespace Sunfold
