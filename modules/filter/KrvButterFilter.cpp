/*
 * Maps a cutoff setting to a frequency and moves Cutoff and Rez to new values in control-tick
 * steps. setParameter leaves a target and a raised request count in atomics; controlTick takes
 * them up and writes the base class's stored value step by step. With gliding off or no active
 * voice, setParameter stores the value at once.
 */
#include "modules/filter/KrvButterFilter.h"

#include "engine/factory/ModuleDescriptors.h"
#include "modules/fx/ModuleValues.h"

#include <cmath>

namespace Krv::KrvButterFilter {

float Engine::cutoffFrequency(float v)
{
    // The factor is ln 2 / 12, so v spans 127 semitones; v = 0.5 lies 5.5 semitones below 770 Hz,
    // about 560 Hz.
    return 1.75f * 440.0f * std::exp((127.0f * v - 69.0f) * 0.057762265f);
}

void Engine::attachToEvents(Sunfold::LocalEvents* hub)
{
    // Gliding stays off until both tick counts are stored; the release store below publishes them
    // with the flag.
    glideEnabled_.store(false, std::memory_order_relaxed);
    KrvEffect::attachToEvents(hub);
    const float p = getInverseControlPeriod();
    glides_[0].glideTicks.store(static_cast<std::int32_t>(2048.0f * p), std::memory_order_relaxed);
    glides_[1].glideTicks.store(static_cast<std::int32_t>(512.0f * p), std::memory_order_relaxed);
    glideEnabled_.store(true, std::memory_order_release);
}

namespace {

std::string cutoffText(float value)
{
    return frequencyText(Engine::cutoffFrequency(value));
}

} // namespace

// "Rez" shows as the plain number.
const ParameterRow Engine::kParameterRows[] = {
    {"Cutoff", 0.5f, shownBy<cutoffText>},
    {"Rez", 0.5f},
    {"HP", 0.0f, shownBy<&Engine::formatOnOff>},
};
// A parameter added from kCutoff on without its row here stops the build.
static_assert(std::size(Engine::kParameterRows) == Engine::kNumParameters - Engine::kCutoff);

const ParameterRow* Engine::parameterRow(int index) const
{
    return rowAt(kParameterRows, kCutoff, index, KrvEffect::parameterRow(index));
}

float Engine::getParameter(int index)
{
    // Reports where the glide is heading, not the moving value the base class holds.
    if ((index == kCutoff || index == kRez) && isGlideEnabled())
        return glides_[index - kCutoff].target.load(std::memory_order_relaxed);
    return KrvEffect::getParameter(index);
}

void Engine::setParameter(int index, float value)
{
    if (index != kCutoff && index != kRez) {
        KrvEffect::setParameter(index, value);
        return;
    }
    Glide& g = glides_[index - kCutoff];
    Sunfold::IVoiceManager* voices = getVoiceManager();
    const bool glide = isGlideEnabled() && voices && voices->getActiveCount() > 0;
    g.target.store(value, std::memory_order_relaxed);
    g.glide.store(glide, std::memory_order_relaxed);
    // Raised last, with release order, so a tick that sees the new count also sees its target and
    // flag. Several changes between ticks collapse into the latest.
    g.request.fetch_add(1, std::memory_order_release);
    if (!glide)
        KrvEffect::setParameter(index, value);
}

bool Engine::loadState(const picojson::value& state, bool fullRead)
{
    // While the flag is off, setParameter stores directly and getParameter reads the stored value.
    // The earlier state returns on both exits, including a throw.
    const bool wasEnabled = glideEnabled_.exchange(false, std::memory_order_relaxed);
    bool ok = false;
    try {
        ok = KrvEffect::loadState(state, fullRead);
    } catch (...) {
        glideEnabled_.store(wasEnabled, std::memory_order_relaxed);
        throw;
    }
    glideEnabled_.store(wasEnabled, std::memory_order_relaxed);
    return ok;
}

void Engine::tickGlide(Glide& g, int index)
{
    const std::uint32_t request = g.request.load(std::memory_order_acquire);
    if (request != g.seenRequest) {
        g.seenRequest = request;
        const float target = g.target.load(std::memory_order_relaxed);
        if (g.glide.load(std::memory_order_relaxed)) {
            // From the value the voices hear now: the last target reached, or where a glide stands.
            g.current = KrvEffect::getParameter(index);
            g.ticksLeft = g.glideTicks.load(std::memory_order_relaxed);
            g.step = g.ticksLeft != 0 ? (target - g.current) / static_cast<float>(g.ticksLeft) : 0.0f;
            if (g.ticksLeft == 0) {
                g.current = target;
                KrvEffect::setParameter(index, target);
            }
        } else {
            // Stored by setParameter already; a glide this tick might have crossed it is put right.
            if (g.ticksLeft > 0)
                KrvEffect::setParameter(index, target);
            g.current = target;
            g.ticksLeft = 0;
            g.step = 0.0f;
        }
    }
    if (g.ticksLeft > 0) {
        --g.ticksLeft;
        const float target = g.target.load(std::memory_order_relaxed);
        // Counted back from the target, so rounding does not build up and the last tick lands on
        // it exactly: 0.2 to 0.6 in 4 ticks gives 0.3, 0.4, 0.5, 0.6.
        g.current = target - static_cast<float>(g.ticksLeft) * g.step;
        KrvEffect::setParameter(index, g.current);
    }
}

void Engine::controlTick()
{
    KrvEffect::controlTick();
    // Requests made meanwhile stay counted and are taken up at the first tick with gliding on.
    if (!isGlideEnabled())
        return;
    tickGlide(glides_[0], kCutoff);
    tickGlide(glides_[1], kRez);
}

const KrvPluginInfo& ButterFilter12::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@TRF0");
    return row;
}

const KrvPluginInfo& ButterFilter24::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@TRF");
    return row;
}

} // namespace Krv::KrvButterFilter
