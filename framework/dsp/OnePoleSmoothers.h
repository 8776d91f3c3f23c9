#pragma once
// The engine's three one-pole smoothers, side by side. Each steps current toward an aim that lies
// 1e-10 beyond its target, so that the approach crosses the target after finitely many steps and
// snaps onto it (a step too small to move the value in float snaps as well).
//
// Why three: their aims differ, and so does the float arithmetic each has always done. Dezipper
// glides an effect voice's parameters (dry/wet, a shaper's scale), with a time its module's
// settings give and a reset to any value when the voice starts. GainSmoother glides the
// instrument's output gains, with a coefficient and its complement the instrument sets itself, and
// says when it has reached its target so that a block can scale by a constant. LevelSmoother
// glides a layer's level gains, set again at every control tick: a target it has settled on
// already starts no new glide. Each form of the step (aim (1 - a) + a current, aim b + current a,
// aim + (current - aim) a) rounds differently, and every render depends on them bit for bit: keep
// each one's arithmetic and order of operations as it is.
//
// Threads: plain values of the thread that renders with them.

#include <cmath>
#include <numbers>

namespace Sunfold::Dsp {

// An effect voice's parameter smoother: current += (aim - current) * (1 - a) per step,
// a = exp(-2 pi / (sampleRate * timeMs / 1000)) in float; a time of 0 jumps on the next step.
class Dezipper {
public:
    static constexpr float kTwoPi = 6.2831855f;
    static constexpr float kOvershoot = 1e-10f;

    void setCoefficient(float timeMs, float sampleRate)
    {
        // A time below 0 (from settings) jumps as 0 does: a coefficient above 1 would run away.
        a = !(timeMs > 0.0f) ? 0.0f : std::exp(-kTwoPi / (sampleRate * timeMs * 0.001f));
        oneMinusA = 1.0f - a;
    }
    void setTarget(float v)
    {
        target = v;
        rising = v > current;
        overshootTarget = rising ? v + kOvershoot : v - kOvershoot;
        settled = v == current;
    }
    void jump()
    {
        current = target;
        overshootTarget = target;
        settled = true;
    }
    // Sets current, target and aim to v, settled.
    void reset(float v)
    {
        current = target = overshootTarget = v;
        settled = true;
    }
    float next()
    {
        if (settled)
            return target;
        const float previous = current;
        current = overshootTarget * oneMinusA + a * current;
        // In float the 1e-10 beyond a target of ordinary size rounds away, and the approach stalls
        // a few units in the last place short of it: a step that no longer moves lands as well.
        if ((rising ? current >= target : current <= target) || current == previous) {
            current = target;
            settled = true;
        }
        return current;
    }

    float a = 0.0f;
    float oneMinusA = 1.0f;
    float current = 0.0f;
    float target = 0.0f;
    float overshootTarget = 0.0f;
    bool rising = false;
    bool settled = true;
};

// The instrument's output-gain smoother: current = aim b + current a per step, with a and b = 1 - a
// set by the instrument. It starts at unity gain.
struct GainSmoother {
    static constexpr float kAim = 1e-10f;

    float a = 0.0f;
    float b = 1.0f;
    float current = 1.0f;
    float target = 1.0f;
    float aim = 1.0f;
    bool rising = false;
    bool reached = true;

    void setTarget(float t) noexcept
    {
        target = t;
        rising = t > current;
        aim = rising ? t + kAim : t - kAim;
        reached = (t == current);
    }
    void jump() noexcept
    {
        current = target;
        aim = target;
        reached = true;
    }
    float next() noexcept
    {
        if (reached)
            return target;
        const float previous = current;
        current = aim * b + current * a;
        // Past the target (the aim lies beyond it) or stalled by rounding: snap onto it.
        reached = (rising ? current >= target : current <= target) || current == previous;
        if (reached)
            current = target;
        return current;
    }
};

// A layer's level-gain smoother: current = aim + (current - aim) a per step,
// a = exp(-2 pi / (timeMs / 1000 * sampleRate)) in double; a time of 0 jumps on the next step. It
// starts at silence.
struct LevelSmoother {
    static constexpr float kAim = 1e-10f;

    float a = 0.0f;
    float current = 0.0f;
    float target = 0.0f;
    float aim = 0.0f;
    bool rising = false;
    bool settled = true;

    void setCoefficient(float timeMs, float sampleRate)
    {
        a = (timeMs > 0.0f && sampleRate > 0.0f)
                ? static_cast<float>(std::exp(-2.0 * std::numbers::pi / (double(timeMs) * 0.001 * double(sampleRate))))
                : 0.0f;
    }
    void setTarget(float t) noexcept
    {
        if (t == target && settled)
            return;
        target = t;
        rising = t > current;
        aim = rising ? t + kAim : t - kAim;
        settled = (t == current);
    }
    void jump() noexcept
    {
        current = target;
        aim = target;
        settled = true;
    }
    float next() noexcept
    {
        if (settled)
            return current;
        const float previous = current;
        current = aim + (current - aim) * a;
        // The aim lies beyond the target, so the target is crossed and snapped onto; a step too
        // small to move the value (the offset lost to rounding near large targets) snaps as well.
        if ((rising ? current >= target : current <= target) || current == previous) {
            current = target;
            settled = true;
        }
        return current;
    }
};

} // namespace Sunfold::Dsp
