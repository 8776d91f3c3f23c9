/*
 * Gives effects their parameter rows, their requests for another processing level, and a bypass
 * that engages after a countdown. A level change has two halves: requestProcessingLevel only
 * raises an event on the hub, and setProcessingLevel later makes the change and tells the
 * modulators. The countdown is shared too: setBypassed starts it and controlTick takes ticks off
 * it. With a ramp length above 0, both change target and ticks together by compare-exchange on one
 * word, so neither overwrites a ramp it has not seen.
 */
#include "engine/effect/KrvEffect.h"

#include "engine/events/PluginEvents.h"
#include "engine/modulator/KrvModulator.h"

namespace Krv {

// Position is numbering: entry 0 is parameter 3 (kDryWet) and entry 1 is parameter 4, which makes
// the 5 - 3 = 2 rows asserted below.
const ParameterRow KrvEffect::kParameterRows[] = {
    {"Dry/Wet", 1.0f},
    {"unused", 0.0f},
};
static_assert(std::size(KrvEffect::kParameterRows) ==
              KrvEffect::kNumEffectParameters - KrvEffect::kNumCommonParameters);

const ParameterRow* KrvEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kDryWet, index, KrvPlugin::parameterRow(index));
}

bool KrvEffect::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    return processAdding(inputs, outputs, offset, frames);
}

// A request for an unsupported level, or one made without a hub, is dropped without notice to the
// caller.
void KrvEffect::requestProcessingLevel(int level)
{
    // An effect that cannot run at that level never gets there: a large effect would otherwise run
    // once per voice.
    if (!supportsProcessingLevel(level))
        return;
    if (PluginEvents* engine = getEngineEvents())
        engine->effectLevelRequest.notify(this, PluginEvents::LevelRequest(getUid(), static_cast<ProcessingLevel>(level)));
}

void KrvEffect::setProcessingLevel(int level)
{
    KrvPlugin::setProcessingLevel(level);
    KrvModulator::announceProcessingLevel(this);
}

// ---------------------------------------------------------------------------------------------
// Smoothed mute

KrvEffectWithSmoothedMute::KrvEffectWithSmoothedMute(Sunfold::InternalPluginRegistry* registry, const std::string& uid,
                                                     int rampLength)
    : KrvEffect(registry, uid), muteRampLength_(rampLength > 0 ? rampLength : 0), ramp_(rampWord(true, 0))
{
}

KrvEffectWithSmoothedMute::~KrvEffectWithSmoothedMute() = default;

float KrvEffectWithSmoothedMute::stepFor(bool towardsOne) const
{
    // Length 0 has to answer before the division; a length of 4 gives 0.25 towards 1 and -0.25
    // towards 0.
    if (muteRampLength_ == 0)
        return 0.0f;
    const float step = 1.0f / static_cast<float>(muteRampLength_);
    return towardsOne ? step : -step;
}

// The answer tells whether this call wrote the bypass flag, so a switch-on that merely starts the
// countdown answers false.
bool KrvEffectWithSmoothedMute::setBypassed(bool bypassed)
{
    for (;;) {
        if (bypassed == isBypassed())
            return false;
        if (muteRampLength_ == 0) {
            // Nothing to count down: the switch takes effect at once either way.
            ramp_.store(rampWord(!bypassed, 0));
            muteValue_.store(bypassed ? 0.0f : 1.0f, std::memory_order_relaxed);
            KrvEffect::setBypassed(bypassed);
            return true;
        }
        std::uint64_t word = ramp_.load();
        const bool running = ticksOf(word) != 0;
        if (bypassed) {
            // A repeated switch-on keeps the running countdown, since starting again would put the
            // bypass off each time.
            if (running && !targetOf(word))
                return false;
            if (ramp_.compare_exchange_strong(word, rampWord(false, muteRampLength_))) {
                muteValue_.store(1.0f, std::memory_order_relaxed);
                muteStep_.store(stepFor(false), std::memory_order_relaxed);
                return false;
            }
        } else {
            if (running && targetOf(word))
                return false;
            if (ramp_.compare_exchange_strong(word, rampWord(true, muteRampLength_))) {
                muteValue_.store(0.0f, std::memory_order_relaxed);
                muteStep_.store(stepFor(true), std::memory_order_relaxed);
                KrvEffect::setBypassed(false);
                return true;
            }
        }
        // The audio thread moved the ramp meanwhile: decide again on what it left.
    }
}

void KrvEffectWithSmoothedMute::controlTick()
{
    KrvEffect::controlTick();
    // A failed exchange reloads word, so the ticks are counted again from what the other thread
    // left; after success word still holds the ramp this tick advanced, target included.
    std::uint64_t word = ramp_.load();
    int left;
    do {
        const int ticks = ticksOf(word);
        if (ticks == 0)
            return;
        left = ticks - 1;
    } while (!ramp_.compare_exchange_weak(word, rampWord(targetOf(word), left)));
    const bool towardsOne = targetOf(word);
    // Worked back from the end of the ramp, so no rounding error adds up: with length 4 and 3
    // ticks left, switching on gives 0 + 3 * 0.25 = 0.75 and switching off gives 1 - 0.75 = 0.25.
    const float value = (towardsOne ? 1.0f : 0.0f) - static_cast<float>(left) * stepFor(towardsOne);
    muteValue_.store(value, std::memory_order_relaxed);
    if (value != 0.0f)
        return;
    KrvEffect::setBypassed(true);
    forEachActiveVoice([](KrvVoice* v) { v->setBypassed(true); });
    // A switch-off that came in while the ramp ended wins: it found the flag clear and cleared it
    // before this tick set it.
    if (targetOf(ramp_.load()))
        KrvEffect::setBypassed(false);
    requestRefresh();
}

} // namespace Krv
