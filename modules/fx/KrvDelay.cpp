/*
 * Plays a stereo feedback delay whose lines are sized on the main thread and read and written by
 * the voices. A change of time, tempo, sync, rate or settings leads to reserveLines, which
 * measures the longest time and lengthens every voice's lines if they fall short. The voices
 * meanwhile just flag that a length is stale, and the next render recomputes it within the room
 * the line has. A voice that needs more room raises askedSeconds_ and posts a notice, which comes
 * back on the main thread as parametersChangedOnAudioThread. The atomics reservedSamples_,
 * refusedSamples_ and askedSeconds_ are what the two sides share.
 */
#include "modules/fx/KrvDelay.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/host/PluginDescription.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/NumberText.h"
#include "framework/thread/MainThread.h"
#include "modules/fx/ModuleValues.h"
#include "modules/fx/VoiceLineGrowth.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Krv {

// ---------------------------------------------------------------------------------------------
// Settings

void KrvDelay::DelaySettings::reset()
{
    *this = DelaySettings();
}

// The keys must stay the same as those in read, or saved settings would not come back.
void KrvDelay::DelaySettings::write(picojson::value& v)
{
    picojson::object o;
    o["minDelayTime"] = picojson::value(static_cast<double>(minDelayTime));
    o["maxDelayTime"] = picojson::value(static_cast<double>(maxDelayTime));
    o["dryWetDezipperTime"] = picojson::value(static_cast<double>(dryWetDezipperTime));
    v = picojson::value(std::move(o));
}

// Out-of-range values are moved to a limit rather than refused, so the result is true for whatever
// input. Starting from the defaults keeps the previous settings from showing through where a key
// sets nothing.
bool KrvDelay::DelaySettings::read(const picojson::value& v)
{
    reset();
    EffectSettings::readNumber(v, "minDelayTime", minDelayTime);
    EffectSettings::readNumber(v, "maxDelayTime", maxDelayTime);
    EffectSettings::readNumber(v, "dryWetDezipperTime", dryWetDezipperTime);
    // Written so that a value that is not a number lands on the limit.
    if (!(minDelayTime > kMinDelayFloor))
        minDelayTime = kMinDelayFloor;
    // The minimum is settled before the maximum is compared with it, which keeps min <= max. A
    // preset with 40000 and 10 ends as 30000 and 30000.
    minDelayTime = std::min(minDelayTime, kMaxDelayCeiling);
    if (!(maxDelayTime >= minDelayTime))
        maxDelayTime = minDelayTime;
    maxDelayTime = std::min(maxDelayTime, kMaxDelayCeiling);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& KrvDelay::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Delay");
    return row;
}

KrvDelay::KrvDelay(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvEffect(registry, uid) {}

void KrvDelay::attachToEvents(Sunfold::LocalEvents* hub)
{
    Sunfold::PluginDescription* description = nullptr;
    if (hub && hub->getHostPlugin())
        description = hub->getHostPlugin()->getPluginDescription();
    // Without a hub, a host plug-in or a description the flag falls back to false.
    flipped_.store(description && description->getBool("flipTempoSyncTimes", false), std::memory_order_relaxed);
    KrvEffect::attachToEvents(hub);
}

const ParameterRow KrvDelay::kParameterRows[] = {
    {"Left delay", 0.5f, shownBy<&KrvDelay::delayText>},
    {"Right delay", 0.5f, shownBy<&KrvDelay::delayText>},
    {"Feedback", 0.25f},
    {"Damping", 0.5f},
    {"Filter Type", 0.0f, shownBy<&KrvDelay::filterTypeText>},
    {"Cross-mix", 0.0f, shownBy<&KrvDelay::formatOnOff>},
    {"Post-Fb filter", 0.0f, shownBy<&KrvDelay::formatOnOff>},
};
// The rows are found by their offset from kLeftDelay, so their order must follow the index
// constants: 12 - 5 gives seven rows. The assert catches a missing row but not two swapped ones.
static_assert(std::size(KrvDelay::kParameterRows) == KrvDelay::kNumParameters - KrvDelay::kLeftDelay);

const ParameterRow* KrvDelay::parameterRow(int index) const
{
    return rowAt(kParameterRows, kLeftDelay, index, KrvEffect::parameterRow(index));
}

std::string KrvDelay::delayText(float value)
{
    if (isTempoSynced())
        return getSyncedDivisionName(value);
    return formatTime(delayTime(value));
}

std::string KrvDelay::filterTypeText(float value)
{
    return value < 0.5f ? "LowPass" : "HiPass";
}

Sunfold::IVoiceManager* KrvDelay::createVoiceManager()
{
    // Measured before the voices are made, each of which works out its own room in its
    // constructor.
    const std::int32_t room = lineCapacity();
    Sunfold::IVoiceManager* manager = makeVoiceManager<Voice>();
    // Each new voice reserved that room as it was made. Voices made ahead of a level change join
    // the voices that play on until the change: the figure holds for both meanwhile.
    const std::int32_t held = reservedSamples_.load(std::memory_order_relaxed);
    // With older voices still playing, the smaller figure is the one that holds for all of them:
    // 12000 held and 15000 new gives 12000. Too low a figure costs at most an extra growth, while
    // too high a one would make reserveLines skip a growth that is needed.
    reservedSamples_.store(getVoiceManager() != nullptr ? std::min(held, room) : room, std::memory_order_relaxed);
    return manager;
}

// One beat at 120 bpm lasts 0.5 s, and at 96 bpm 0.625 s. Without a host the tempo counts as 120.
float KrvDelay::heldSyncedTime(float v) const
{
    const float beats = getTimeDivisions().getDivisionValue(v, flipped_.load(std::memory_order_relaxed));
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    const float bpm = heldTempo(host ? host->getTempo() : 120.0f);
    return beats * 60.0f / bpm;
}

float KrvDelay::delayTime(float v)
{
    if (isTempoSynced())
        return heldSyncedTime(v);
    const DelaySettings& s = delaySettings();
    // The settings are in ms and the result in seconds. With the default 1 and 500 ms, a value of
    // 0.5 gives 250.5 ms, so 0.2505 s.
    return ((s.maxDelayTime - s.minDelayTime) * v + s.minDelayTime) * 0.001f;
}

std::int32_t KrvDelay::lineCapacity()
{
    // The extra quarter is spare room: 0.2505 s at 48000 Hz needs 12024 samples and reserves about
    // 15030.
    return lineRoom(1.25);
}

std::size_t KrvDelay::rateBoundBytes(float moduleRate)
{
    // What lineCapacity gives at that rate.
    const auto samples = static_cast<std::size_t>(
        std::max<std::int32_t>(1, Sunfold::Dsp::VariableDelay::samplesFor(1.25 * longestTime(), moduleRate)));
    // Two lines per voice: 15030 samples come to 120240 bytes for each voice with four-byte
    // floats. The rate is passed in, so the cost of a rate can be known before the module runs at
    // it.
    return samples * 2 * sizeof(float) * static_cast<std::size_t>(voicesToMake());
}

double KrvDelay::longestTime()
{
    // Written so that a time that is not a number counts as none.
    double longest = static_cast<double>(askedSeconds_.load(std::memory_order_relaxed));
    for (const int index : {kLeftDelay, kRightDelay}) {
        const double t = delayTime(getParameter(index));
        if (t > longest)
            longest = t;
    }
    return longest;
}

std::int32_t KrvDelay::lineRoom(double share)
{
    return std::max<std::int32_t>(1, Sunfold::Dsp::VariableDelay::samplesFor(share * longestTime(), getSampleRate()));
}

void KrvDelay::askMainThread() noexcept
{
    // The index is just a marker: the handler ignores which parameter was posted and measures both
    // times again.
    roomNotice_.post(kLeftDelay);
    if (KrvInstrument* instrument = getInstrument())
        instrument->awaitRoom();
}

void KrvDelay::reserveLines()
{
    // Only the main thread grows the lines: the audio thread allocates nothing, and a host thread
    // that applies a host's value would race the main thread's edits. The lines keep their room
    // until the main thread hears.
    if (!Sunfold::MainThread::isMainThread()) {
        askMainThread();
        return;
    }
    // Grow only when the lines cannot hold the longest time now. The quarter more they are given
    // then keeps a tempo up to a fifth slower (or a change of time, rate or settings as small)
    // from growing them again.
    const std::int32_t held = reservedSamples_.load(std::memory_order_relaxed);
    // Compared without the extra quarter. With 15030 samples held at 48000 Hz, 0.31 s needs 14880
    // and changes nothing, while 0.35 s needs 16800 and grows the lines to about 21000.
    if (lineRoom(1.0) <= held)
        return;
    const std::int32_t samples = lineCapacity();
    // Refused already: said once, and asked again only for more.
    if (samples <= refusedSamples_.load(std::memory_order_relaxed))
        return;
    bool grown = false;
    try {
        // The new lines are offered for both channels of a voice together, and each voice then
        // marks its lengths stale. The last callback runs the whole check again, so it works from
        // the times and tempo of that later moment.
        grown = growVoiceLines<Voice>(
            *this,
            [samples](Voice& voice, auto&& add) {
                add(voice.leftLine, samples);
                add(voice.rightLine, samples);
            },
            [](Voice& voice) { voice.roomGrown(); },
            [this] { reserveLinesOrSay(); });
    } catch (const std::bad_alloc&) {
        // Nothing was swapped in: the voices play on with the lines they have.
        refusedSamples_.store(samples, std::memory_order_relaxed);
        // Passed on so that a caller such as loadState can fail; reserveLinesOrSay is the variant
        // that turns it into a message.
        throw;
    }
    // Without a completed growth the old figure stays, since the audio thread trusts it to be room
    // the lines really have. A success also clears the refusal, so larger sizes can be tried
    // afresh.
    if (grown) {
        reservedSamples_.store(samples, std::memory_order_relaxed);
        refusedSamples_.store(0, std::memory_order_relaxed);
    }
}

void KrvDelay::reserveLinesOrSay()
{
    // Taken before the attempt, for the message to name the room the voices go on with.
    const std::int32_t held = reservedSamples_.load(std::memory_order_relaxed);
    try {
        reserveLines();
    } catch (const std::bad_alloc&) {
        const double rate = getSampleRate();
        const std::int32_t asked = refusedSamples_.load(std::memory_order_relaxed);
        Sunfold::messageBox(
            "Error",
            Sunfold::formatText("The %s \"%s\" could not lengthen its lines to %.2f s: there is not enough "
                                "memory for them. Its times are held at %.2f s, the length its lines have.",
                                getPluginName().c_str(),
                                getUid().c_str(),
                                rate > 0.0 ? asked / rate : 0.0,
                                rate > 0.0 ? held / rate : 0.0));
    }
}

bool KrvDelay::linesLackRoom()
{
    // The base class is asked first and its answer kept, whatever the lines here need.
    bool lacking = KrvEffect::linesLackRoom();
    // Room already refused does not count as lacking, or an offline block would be told to wait
    // for memory that is not coming.
    if (lineRoom(1.0) > reservedSamples_.load(std::memory_order_relaxed) &&
        lineCapacity() > refusedSamples_.load(std::memory_order_relaxed)) {
        // Again: a notice the main-ward ring had no room for is not lost.
        roomNotice_.post(kLeftDelay);
        lacking = true;
    }
    return lacking;
}

void KrvDelay::askForRoom(float seconds) noexcept
{
    float asked = askedSeconds_.load(std::memory_order_relaxed);
    // An atomic maximum: a failed exchange reloads asked, and the loop ends once the stored time
    // is at least as long. A shorter ask from one voice therefore cannot overwrite a longer one
    // from another.
    while (seconds > asked)
        if (askedSeconds_.compare_exchange_weak(asked, seconds, std::memory_order_relaxed))
            break;
    askMainThread();
}

void KrvDelay::parametersChangedOnAudioThread(std::uint64_t)
{
    reserveLinesOrSay();
}

void KrvDelay::setParameter(int index, float value)
{
    // The value goes in first because longestTime reads the parameters back.
    KrvEffect::setParameter(index, value);
    if (index == kLeftDelay || index == kRightDelay)
        reserveLinesOrSay();
}

void KrvDelay::setSampleRate(float)
{
    // The argument is unused: the sizes come from getSampleRate(), which must already give the new
    // rate here. Refused memory leaves as std::bad_alloc.
    reserveLines();
}

bool KrvDelay::loadState(const picojson::value& state, bool fullRead)
{
    const bool result = KrvEffect::loadState(state, fullRead);
    reserveLines();
    return result;
}

void KrvDelay::settingsChanged()
{
    // Runs before the base class hears of the change, so refused memory throws before that call is
    // made.
    reserveLines();
    KrvEffect::settingsChanged();
}

void KrvDelay::tempoChanged(float)
{
    // The tempo is read from the host again in heldSyncedTime, not taken from the argument.
    reserveLinesOrSay();
}

void KrvDelay::tempoSyncChanged()
{
    reserveLinesOrSay();
}

bool KrvDelay::tempoNeedsMainThread()
{
    return lineRoom(1.0) > reservedSamples_.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvDelay::Voice::Voice(Sunfold::InternalSynth* module) : VoiceWithDryWetDezipper(module)
{
    leftFilter.reset();
    rightFilter.reset();
    // The room must be reserved before applyCapacity sizes the lines within it.
    reserve(delay()->lineCapacity());
    applyCapacity();
}

void KrvDelay::Voice::reserve(std::int32_t samples)
{
    leftLine.reserve(samples);
    rightLine.reserve(samples);
}

void KrvDelay::Voice::roomGrown()
{
    // The lengths asked for meanwhile were held at the room the lines had.
    leftTimeChanged.store(true, std::memory_order_relaxed);
    rightTimeChanged.store(true, std::memory_order_relaxed);
}

void KrvDelay::Voice::applyCapacity()
{
    const std::int32_t c = delay()->lineCapacity();
    // The two lines are sized as a pair, so the left one's capacity speaks for both. They are
    // lengthened here but not shortened.
    if (leftLine.capacity() < c) {
        leftLine.resize(c);
        rightLine.resize(c);
    }
}

void KrvDelay::Voice::reset()
{
    leftFilter.clearStates();
    rightFilter.clearStates();
    leftLine.clear();
    rightLine.clear();
    applyCapacity();
}

void KrvDelay::Voice::start()
{
    // Clears the echoes of the last note, which would otherwise sound at the start of this one.
    reset();
    VoiceWithDryWetDezipper::start();
    setupDezipper(delay()->delaySettings().dryWetDezipperTime);
}

void KrvDelay::Voice::settingsChanged()
{
    setupDezipper(delay()->delaySettings().dryWetDezipperTime);
}

void KrvDelay::Voice::setBypassed(bool bypassed)
{
    VoiceWithDryWetDezipper::setBypassed(bypassed);
    // Cleared on the way into bypass, so that old echoes do not return when the effect is switched
    // on again.
    if (bypassed) {
        reset();
        setupDezipper(delay()->delaySettings().dryWetDezipperTime);
    }
}

void KrvDelay::Voice::tempoChanged(float)
{
    leftTimeChanged.store(true, std::memory_order_relaxed);
    rightTimeChanged.store(true, std::memory_order_relaxed);
}

void KrvDelay::Voice::tempoSyncChanged(bool)
{
    leftTimeChanged.store(true, std::memory_order_relaxed);
    rightTimeChanged.store(true, std::memory_order_relaxed);
}

void KrvDelay::Voice::parameterChanged(int index, float v)
{
    switch (index) {
    case kLeftDelay:
        // The length itself waits for the next render; asking for room now gives the main thread a
        // head start.
        leftTimeChanged.store(true, std::memory_order_relaxed);
        askRoomFor(leftLine, v);
        break;
    case kRightDelay:
        rightTimeChanged.store(true, std::memory_order_relaxed);
        askRoomFor(rightLine, v);
        break;
    case kFeedback:
        // Maps 0..1 to -0.98..0.98, with no feedback at 0.5 and inverted feedback below it. The
        // default 0.25 gives -0.49. Staying under 1 lets the echoes die away.
        feedback = (2.0f * v - 1.0f) * 0.98f;
        break;
    case kDamping: {
        // A higher value lets more through in either mode: the low-pass cutoff rises from about
        // 1.4 to 12.5 kHz, the high-pass cutoff falls from about 12.5 kHz to 74 Hz.
        const float d = filterType == 0 ? 0.7f + 0.3f * v : 0.3f + 0.7f * (1.0f - v);
        // 127 * d is a MIDI note number, 69 being the A at 440 Hz, and the factor is ln(2) / 12,
        // one semitone. A low-pass value of 0.5 gives d = 0.85, 38.95 semitones up, about 4174 Hz.
        const float f = 440.0f * std::exp((127.0f * d - 69.0f) * 0.057762265f);
        const float c = 0.5f * std::min(0.5f, std::max(0.0f, f / getModule()->getSampleRate()));
        leftFilter.setCutoffAndResonance(c, 0.0f);
        rightFilter.setCutoffAndResonance(c, 0.0f);
        break;
    }
    case kFilterType:
        filterType = v >= 0.5f ? 1 : 0;
        leftFilter.setMode(filterType);
        rightFilter.setMode(filterType);
        // The cutoff's range depends on filterType, so it is worked out again after the type has
        // changed.
        parameterChanged(kDamping, getModulatedValue(kDamping));
        break;
    case kCrossMix:
        crossMix = v > 0.5f;
        break;
    case kPostFbFilter:
        // Nothing to store: render reads this value itself for each block.
        break;
    default:
        VoiceWithDryWetDezipper::parameterChanged(index, v);
        break;
    }
}

std::int32_t KrvDelay::Voice::lengthFor(float value, float& seconds)
{
    seconds = delay()->delayTime(value);
    // In float, as the time itself: 0.2505 s at 48000 Hz is 12024 samples.
    const float samples = seconds * getModule()->getSampleRate();
    // Checked before the cast, because converting a float too large for the integer type is
    // undefined. A time that is not a number fails both comparisons and gives 1 sample.
    if (samples >= static_cast<float>(Sunfold::Dsp::VariableDelay::kMaxSamples))
        return Sunfold::Dsp::VariableDelay::kMaxSamples;
    return samples >= 1.0f ? static_cast<std::int32_t>(samples) : 1;
}

void KrvDelay::Voice::askRoomFor(const Sunfold::Dsp::VariableDelay& line, float value)
{
    float t = 0.0f;
    if (lengthFor(value, t) > line.reserved())
        delay()->askForRoom(t);
}

void KrvDelay::Voice::updateLength(Sunfold::Dsp::VariableDelay& line, int index)
{
    float t = 0.0f;
    // The modulated value is used, which may ask for a longer time than the parameter itself.
    const std::int32_t n = lengthFor(getModulatedValue(index), t);
    // Held at the room until the main thread has grown it (roomGrown comes back here).
    if (n > line.reserved())
        delay()->askForRoom(t);
    line.setLength(n);
}

// Both switches are template arguments, so the per-sample loop carries no branch for them.
template <bool PostFilter, bool Cross>
void KrvDelay::Voice::renderFrames(const float* inL, const float* inR, float* outL, float* outR, int count)
{
    Sunfold::IVoice* fbVoice = getFeedbackVoice();
    KrvPlugin* fbModule = getModule()->getCustomFeedbackPlugin();
    // A bypassed feedback plug-in is left out of the loop, and the delayed signal goes straight to
    // the filters.
    if (fbVoice && (!fbModule || fbModule->isBypassed()))
        fbVoice = nullptr;
    const float fb = feedback;
    for (int i = 0; i < count; ++i) {
        const float w = dryWet.next();
        // Both inputs are copied before an output is written, so the output buffers may be the
        // input buffers.
        const float xL = inL[i], xR = inR[i];
        float dL = leftLine.readNext();
        float dR = rightLine.readNext();
        if constexpr (PostFilter) {
            // Taken here because the feedback plug-in below overwrites dL and dR in place: the
            // listener hears the bare line, and plug-in and filter shape just the repeats. A w of
            // 0 gives the dry input, 1 the delayed signal.
            outL[i] = (dL - xL) * w + xL;
            outR[i] = (dR - xR) * w + xR;
        }
        if (fbVoice) {
            float* frame[2] = {&dL, &dR};
            // One frame at a time, since what goes into the line now may be read back on the very
            // next frame when the delay is one sample long.
            fbVoice->render(frame, frame, 0, 1);
        }
        const float yL = leftFilter.tickLeftBounded(dL);
        const float yR = rightFilter.tickLeftBounded(dR);
        if constexpr (Cross) {
            // Each line takes the other channel's filtered signal, so echoes bounce between the
            // sides. The clamp bounds what circulates: 1.8 * 0.98 + 0.9 is 2.664 and is stored as
            // 2.
            leftLine.write(std::clamp(yR * fb + xL, -2.0f, 2.0f));
            rightLine.write(std::clamp(yL * fb + xR, -2.0f, 2.0f));
        } else {
            leftLine.write(std::clamp(yL * fb + xL, -2.0f, 2.0f));
            rightLine.write(std::clamp(yR * fb + xR, -2.0f, 2.0f));
        }
        if constexpr (!PostFilter) {
            outL[i] = (yL - xL) * w + xL;
            outR[i] = (yR - xR) * w + xR;
        }
    }
}

bool KrvDelay::Voice::render(float** inputs, float** outputs, int offset, int count)
{
    // The flag is cleared before the length is worked out, so a change arriving in between sets it
    // again and is picked up by the next block.
    if (leftTimeChanged.exchange(false, std::memory_order_relaxed))
        updateLength(leftLine, kLeftDelay);
    if (rightTimeChanged.exchange(false, std::memory_order_relaxed))
        updateLength(rightLine, kRightDelay);
    const bool post = getModulatedValue(kPostFbFilter) != 0.0f;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (post) {
        if (crossMix)
            renderFrames<true, true>(inL, inR, outL, outR, count);
        else
            renderFrames<true, false>(inL, inR, outL, outR, count);
    } else if (crossMix) {
        renderFrames<false, true>(inL, inR, outL, outR, count);
    } else {
        renderFrames<false, false>(inL, inR, outL, outR, count);
    }
    return true;
}

} // namespace Krv
