#include "plugin/clavinet/MyNote.h"

#include "plugin/clavinet/ClavinetTables.h"
#include "plugin/clavinet/MyVsti.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace {

constexpr float kDispersion = -0.75f;
constexpr std::int32_t kQuickReleaseSamples = 100;
constexpr double kBendGlideSeconds = 0.003; // time constant of the glide to a new bend factor

// The shortest string: a loop just over two samples keeps the read position behind the write
// position (lower rates ask for shorter strings on the highest notes).
constexpr float kMinLoopLength = 2.05f;

// The envelope moves by (level + offset) * rate each sample, so level + offset changes by the
// factor 1 + rate: this rate brings the level from where it is to silence in
// exactly the given number of samples, whatever level the fade starts from (the trigger-time
// release does the same from the top of the attack). A fade that ended above 0 would end in a
// step, an audible click.
float rateToSilence(float level, std::int32_t samples, float offset)
{
    if (!(level > 0.0f) || samples <= 0)
        return 0.0f;
    const double ratio = offset / (static_cast<double>(level) + offset);
    return static_cast<float>(std::pow(ratio, 1.0 / samples) - 1.0);
}

// The envelope's state for one sample's step.
struct EnvelopeStep {
    std::int32_t& stage;
    std::int32_t& counter;
    std::int32_t& step;
    float& level;
    float& rate;
    bool& releasing;
    bool& finished;
};

// One sample of the envelope and of the voice's lifecycle: the stage's counter runs on (or holds,
// in a sustain) and the level moves by its rate; a stage that has run out gives way to the next.
// The release's count decides when the voice is releasing and when it has finished.
inline void stepEnvelope(const EnvelopeStep& e, const std::int32_t (&counts)[3], const float (&rates)[3], bool sustains)
{
    std::int32_t n = 0; // counts the release down; 0 outside it
    if (e.stage == 2) {
        if (e.counter == 0) {
            e.level = 0;
        } else {
            e.counter += e.step;
            e.level = (e.level + MyNote::kEnvelopeOffset) * e.rate + e.level;
            n = e.counter;
        }
    } else if (e.counter == 0) {
        e.stage += 1;
        e.counter = counts[e.stage];
        e.rate = rates[e.stage];
        e.step = e.stage == 1 && sustains ? 0 : -1;
    } else {
        e.counter += e.step;
        e.level = (e.level + MyNote::kEnvelopeOffset) * e.rate + e.level;
    }
    if (!e.releasing)
        e.releasing = n != 0;
    else
        e.finished = n == 0;
}

// Adds the denormal guard in double precision, as the filter states need.
inline float guarded(float x, double guard)
{
    return static_cast<float>(static_cast<double>(x) + guard);
}

// The same, without the conversions where they change nothing (the usual case, predicted).
inline float guardedQuick(float x, double guard)
{
    return std::fabs(x) >= MyNote::kGuardExactAbove ? x : guarded(x, guard);
}

inline float saturate(float x)
{
    return (3.0f - x * x) * (x * 0.5f);
}

struct LoopCoefficients {
    float tuning, dispersion, a2, b2, oneMinusBlend, blend;
};

// The string loop's filters on one sample read off the ring: the tuning all-pass, the dispersion
// all-pass and the low-pass, the last two blended into what goes back into the ring. Each filter's
// input is the output of the one before, so four values hold their state.
inline float filterLoop(float x, const LoopCoefficients& c, float& tx1, float& ty1, float& dy1, float& ly1)
{
    const float y = (x - ty1) * c.tuning + tx1;
    const float z = guardedQuick((y - dy1) * c.dispersion + ty1, MyNote::kDenormalGuard);
    tx1 = x;
    ty1 = y;
    const float w = guardedQuick((z + dy1) * c.b2 + c.a2 * ly1, -MyNote::kDenormalGuard);
    dy1 = z;
    ly1 = w;
    return c.oneMinusBlend * w + c.blend * z;
}

// The pickups and the output of a span whose string samples are written: out holds each sample's
// envelope level on entry and decay the sum of its decays.
void outputSpan(const float* __restrict string, const float* __restrict fromA, const float* __restrict fromB,
                const float* __restrict decay, float* __restrict out, int span, float gainA, float gainB)
{
    for (int k = 0; k < span; ++k) {
        const float s = saturate(string[k]);
        const float a = saturate(fromA[k]);
        const float b = saturate(fromB[k]);
        out[k] = ((s - b) * gainB + (s - a) * gainA) * out[k] * decay[k];
    }
}

} // namespace

MyNote::MyNote(MyVsti* owner) : Note(owner), bendFactor(owner->getBendFactorPointer()) {}

void MyNote::attachStorage(float* ring, int capacity)
{
    string = ring;
    stringCapacity = capacity;
    freeBuffers();
}

// ---- Trigger ------------------------------------------------------------------------------------

void MyNote::trigger(std::uint8_t newNote, std::uint8_t newVelocity) noexcept
{
    Note::trigger(newNote, newVelocity);
    const float sampleRate = owner->getSampleRate();
    tuneString(sampleRate);
    setLoopFilter();
    sizeRing();
    setBend(sampleRate);
    placePickups();
    setExcitationFilter();
    startFill();
    startDecay();
    startEnvelope(sampleRate);
}

// String length: four periods of the note's table frequency, less the filters' delay; the read
// position and the tuning all-pass's fraction. The fraction stays in [0.1, 1.1) except for the
// shortest strings, where moving the read position on would leave no delay at all.
void MyNote::tuneString(const float sampleRate) noexcept
{
    loopLength = std::max(ClavinetTables::loopLength(sampleRate, note), kMinLoopLength);
    tuningX1 = 0;
    tuningY1 = 0;
    stringSize = static_cast<int>(loopLength) + 1;

    const float d = 2.0f + static_cast<float>(stringSize) - loopLength;
    int r = static_cast<int>(std::floor(d));
    float fraction = static_cast<float>(r) + 1.0f - d;
    if (fraction < 0.1f && r + 1 < stringSize) {
        r += 1;
        fraction += 1.0f;
    }
    delay = stringSize - r;
    tuningFraction = fraction;
    tuningCoefficient = (1.0f - fraction) / (1.0f + fraction);
    dispersionY1 = 0;
    dispersionCoefficient = kDispersion;
}

// Loop low-pass and blend, and the delay they add to the loop (which a bend does not scale).
void MyNote::setLoopFilter() noexcept
{
    const float k2 = std::atan(std::numbers::pi_v<float> * owner->getVoiceParameters().dampingFactor);
    lowpassA2 = (1.0f - k2) / (1.0f + k2);
    lowpassB2 = (1.0f - lowpassA2) * 0.5f;
    lowpassY1 = 0;
    blend = std::min(static_cast<float>(note) * 0.0078125f + 0.24f, 0.99f);
    fixedLoopDelay = std::min(7.0f + (1.0f - blend) * (0.5f + lowpassA2 / (1.0f - lowpassA2)),
                              ClavinetTables::kMaxFixedLoopDelay);
}

// The ring holds the longest loop a full bend down can ask for.
void MyNote::sizeRing() noexcept
{
    const double longestLoop =
        (delay + tuningFraction + fixedLoopDelay) / ClavinetTables::bendFactors[0] - fixedLoopDelay;
    ringLength = std::min(static_cast<int>(longestLoop) + 3, stringCapacity);
    stringSize = std::min(stringSize, ringLength);
    delay = std::clamp(delay, 1, ringLength - 1);
    writeIndex = 0;
}

void MyNote::setBend(float sampleRate) noexcept
{
    applyBend(*bendFactor);
    bendGlide = 1.0 - std::exp(-1.0 / (kBendGlideSeconds * sampleRate));
}

// Pickup combs: each starts empty and then gives the string's saturated sample delay - 1 ago.
void MyNote::placePickups() noexcept
{
    const MyVsti::VoiceParameters& p = owner->getVoiceParameters();
    const int maxDelay = std::max(2, ringLength);
    pickupADelay = std::clamp(static_cast<int>(p.pickupAFactor * loopLength), 2, maxDelay);
    pickupBDelay = std::clamp(static_cast<int>(p.pickupBFactor * loopLength), 2, maxDelay);
    pickupAWait = pickupADelay - 1;
    pickupBWait = pickupBDelay - 1;
}

// Excitation low-pass: brighter for harder strokes.
void MyNote::setExcitationFilter() noexcept
{
    const float velocityFactor = (static_cast<float>(velocity) + 1.0f) * 0.0078125f;
    const float x = velocityFactor * velocityFactor * owner->getVoiceParameters().brightnessFactor;
    const float k1 = std::atan(std::numbers::pi_v<float> * x);
    excitationA1 = (1.0f - k1) / (1.0f + k1);
    excitationB1 = (1.0f - excitationA1) * 0.5f;
}

// The filtered pluck fills the string's last stringSize entries: entry i lands where the loop
// reads it after (i - (stringSize - delay)) samples. The ring before it is cleared for bends that
// lengthen the loop. The pluck itself is filled as the string comes to read it (fillTo): a chord
// then costs its strings' first block, not their whole length at once.
void MyNote::startFill() noexcept
{
    const int fillStart = ringLength - stringSize;
    std::memset(string, 0, sizeof(float) * static_cast<std::size_t>(fillStart));
    filled = 0;
    fillRead = stringSize - delay;
    fillStep = static_cast<float>(ClavinetTables::kExcitationSize - 1) / loopLength;
    fillPosition = 0;
    fillE1 = 0;
    fillY1 = 0;
    fillY1Prev = 0;
    fillY2 = 0;
}

void MyNote::startDecay() noexcept
{
    slowDecay = 0.5f;
    fastDecay = 0.5f;
}

// Envelope: attack, sustain while the key is held, release.
void MyNote::startEnvelope(float sampleRate) noexcept
{
    const MyVsti::VoiceParameters& p = owner->getVoiceParameters();
    const std::int32_t attackSamples = std::max(1, static_cast<std::int32_t>(sampleRate * p.attackTime));
    const std::int32_t releaseSamples = std::max(2, static_cast<std::int32_t>(sampleRate * p.releaseTime));
    stageCounts[0] = attackSamples;
    stageCounts[1] = 1;
    stageCounts[2] = releaseSamples;
    stageRates[0] = 0.99f / static_cast<float>(attackSamples);
    stageRates[1] = 0;
    stageRates[2] = -0.99f / static_cast<float>(releaseSamples);
    level = 0;
    stage = 0;
    counter = attackSamples;
    counterStep = -1;
    rate = stageRates[0];
}

void MyNote::fillTo(int count) noexcept
{
    count = std::min(count, stringSize);
    if (filled >= count)
        return;
    const auto& t = ClavinetTables::pluckExcitation;
    constexpr int kLast = ClavinetTables::kExcitationSize - 1;
    float* const target = string + (ringLength - stringSize);
    float position = fillPosition;
    float e1 = fillE1;
    float y1 = fillY1;
    float y1Prev = fillY1Prev;
    float y2 = fillY2;
    for (int i = filled; i < count; ++i) {
        const int j = static_cast<int>(position);
        const float e = j >= kLast ? t[kLast] : t[j] + (t[j + 1] - t[j]) * (position - static_cast<float>(j));
        y1 = guarded((e + e1) * excitationB1 + excitationA1 * y1, kDenormalGuard);
        e1 = e;
        y2 = guarded((y1 + y1Prev) * excitationB1 + excitationA1 * y2, -kDenormalGuard);
        y1Prev = y1;
        target[i] = y2;
        position += fillStep;
    }
    filled = count;
    fillPosition = position;
    fillE1 = e1;
    fillY1 = y1;
    fillY1Prev = y1Prev;
    fillY2 = y2;
}

// ---- Bend ---------------------------------------------------------------------------------------

// Pitch bend scales the whole loop (delay line, tuning and the filters' delay); the string's read
// position takes up the difference, between two entries of the ring. The tuning all-pass keeps
// its coefficient: switching it between fractions makes a transient, a click at every step of
// the wheel. At no bend the loop is exactly the one tuned at trigger.
void MyNote::applyBend(double bend) noexcept
{
    appliedBend = bend;
    if (bend == 1.0) {
        bendDelay = 0;
        return;
    }
    const double loop = delay + static_cast<double>(tuningFraction) + fixedLoopDelay;
    const double longest = ringLength - 2.0; // the read position and the entry before it stay in the ring
    bendDelay = static_cast<float>(std::clamp(loop / bend - loop, 1.0 - delay, longest - delay));
}

// The wheel's factor moves in steps (one per message); jumping the loop by a step would jump the
// string's read position by several samples at once for low notes, a click at every message.
// The loop glides to each new factor instead, over a few milliseconds.
void MyNote::glideBend(float target) noexcept
{
    double next = appliedBend + (target - appliedBend) * bendGlide;
    if (std::fabs(target - next) < 1e-9)
        next = target;
    applyBend(next);
}

// ---- Rendering ----------------------------------------------------------------------------------

bool MyNote::prepareBlock(int frames) noexcept
{
    const bool plain = *bendFactor == appliedBend && bendDelay == 0.0f;
    if (!plain) {
        // A bent loop reads anywhere between its longest and shortest delay.
        fillTo(stringSize);
        return false;
    }
    if (filled < stringSize) {
        fillTo(fillRead + frames);
        fillRead = std::min(fillRead + frames, stringSize);
    }
    return true;
}

float MyNote::render() noexcept
{
    if (filled < stringSize)
        fillTo(stringSize);

    // 1. Envelope and lifecycle.
    stepEnvelope(
        {stage, counter, counterStep, level, rate, releasing, finished}, stageCounts, stageRates, origin == kKeyOrigin);

    // 2. String loop.
    if (*bendFactor != appliedBend)
        glideBend(*bendFactor);
    float x;
    if (bendDelay == 0.0f) {
        int readIndex = writeIndex - delay;
        if (readIndex < 0)
            readIndex += ringLength;
        x = string[readIndex];
    } else {
        const float position = static_cast<float>(delay) + bendDelay;
        const int whole = static_cast<int>(position);
        const float part = position - static_cast<float>(whole);
        int newer = writeIndex - whole;
        if (newer < 0)
            newer += ringLength;
        const int older = newer == 0 ? ringLength - 1 : newer - 1;
        x = string[newer] + (string[older] - string[newer]) * part;
    }
    const LoopCoefficients loop{tuningCoefficient, dispersionCoefficient, lowpassA2, lowpassB2, 1.0f - blend, blend};
    const float out = filterLoop(x, loop, tuningX1, tuningY1, dispersionY1, lowpassY1);
    const int written = writeIndex;
    string[writeIndex] = out;
    if (++writeIndex >= ringLength)
        writeIndex = 0;

    // 3. Saturator.
    const float s = saturate(out);

    // 4. Pickups: silent until their combs fill, then the saturated string sample delay - 1 ago.
    float a = 0;
    if (pickupAWait == 0) {
        const int i = written - (pickupADelay - 1);
        a = saturate(string[i < 0 ? i + ringLength : i]);
    } else {
        --pickupAWait;
    }
    float b = 0;
    if (pickupBWait == 0) {
        const int i = written - (pickupBDelay - 1);
        b = saturate(string[i < 0 ? i + ringLength : i]);
    } else {
        --pickupBWait;
    }

    // 5. Natural decay, fast and slow.
    slowDecay = guarded(slowDecay * kSlowDecay, kDenormalGuard);
    fastDecay = guarded(fastDecay * kFastDecay, kDenormalGuard);

    // 6. Output.
    const MyVsti::VoiceParameters& p = owner->getVoiceParameters();
    return ((s - b) * p.pickupBGain + (s - a) * p.pickupAGain) * level * (slowDecay + fastDecay);
}

int MyNote::renderSamples(float* out, int frames) noexcept
{
    int i = 0;
    while (i < frames && !finished)
        out[i++] = nextSample();
    return i;
}

int MyNote::renderBlock(float* out, int frames, float* scratch) noexcept
{
    // Most blocks of a voice change nothing but its samples: an attack or a release that runs on
    // past the block, a held key, pickups that already hear the string.
    const bool envelopeRunsOn =
        stage == 2 ? counter > frames : !releasing && (counterStep == 0 ? counter != 0 : counter >= frames);
    if (envelopeRunsOn && !finished && pickupAWait == 0 && pickupBWait == 0)
        return renderPlain<true>(out, frames, scratch);
    return renderPlain<false>(out, frames, nullptr);
}

// The plain loop of render with every state in a register for the whole block. The string and
// both pickups read at fixed lags behind the write position, so between two wraps of the ring all
// four positions move on together: the loop runs in spans that end where one of them wraps. The
// age is counted once for the whole block. kSteady: the envelope keeps its stage through the
// block (so the voice does not finish in it) and both pickups hear the string from its start.
template <bool kSteady>
int MyNote::renderPlain(float* out, int frames, float* scratch) noexcept
{
    const MyVsti::VoiceParameters& p = owner->getVoiceParameters();
    const float gainA = p.pickupAGain;
    const float gainB = p.pickupBGain;
    // Copies: the ring and out are written every sample, and the compiler cannot tell that they
    // leave the voice's own members alone.
    const LoopCoefficients loop{tuningCoefficient, dispersionCoefficient, lowpassA2, lowpassB2, 1.0f - blend, blend};
    const bool sustains = origin == kKeyOrigin;
    float* const ring = string;
    const int length = ringLength;
    // Pickup A is silent for the block's first silentA samples (its comb still fills), B likewise.
    const int silentA = pickupAWait;
    const int silentB = pickupBWait;

    float lvl = level;
    float rt = rate;
    std::int32_t count = counter;
    std::int32_t step = counterStep;
    std::int32_t stg = stage;
    bool isReleasing = releasing;
    bool isFinished = finished;
    const EnvelopeStep envelope{stg, count, step, lvl, rt, isReleasing, isFinished};
    int write = writeIndex;
    // Ring positions lag samples behind the write position, wrapped.
    const auto behindWrite = [&](int lag) { return write - lag < 0 ? write - lag + length : write - lag; };
    int read = behindWrite(delay);
    int readA = behindWrite(pickupADelay - 1);
    int readB = behindWrite(pickupBDelay - 1);
    float tx1 = tuningX1, ty1 = tuningY1, dy1 = dispersionY1, ly1 = lowpassY1;
    float slow = slowDecay, fast = fastDecay;
    // A decay that has come down to where the guard holds it (its next value is itself) stays.
    const bool slowSettled = std::bit_cast<std::uint32_t>(guardedQuick(slow * kSlowDecay, kDenormalGuard)) ==
                             std::bit_cast<std::uint32_t>(slow);
    const bool fastSettled = std::bit_cast<std::uint32_t>(guardedQuick(fast * kFastDecay, kDenormalGuard)) ==
                             std::bit_cast<std::uint32_t>(fast);
    const bool slowPlain = frames <= kDecayPlainFrames && slow >= kDecayPlainAbove;
    const bool fastPlain = frames <= kDecayPlainFrames && fast >= kDecayPlainAbove;

    // One sample of the string loop from the sample it reads: what it writes back.
    const auto stringStep = [&](float x) { return filterLoop(x, loop, tx1, ty1, dy1, ly1); };
    // One sample of both decays: their sum.
    const auto decayStep = [&]() {
        if (slowPlain)
            slow *= kSlowDecay;
        else if (!slowSettled)
            slow = guardedQuick(slow * kSlowDecay, kDenormalGuard);
        if (fastPlain)
            fast *= kFastDecay;
        else if (!fastSettled)
            fast = guardedQuick(fast * kFastDecay, kDenormalGuard);
        return slow + fast;
    };

    int i = 0;
    while (i < frames && (kSteady || !isFinished)) {
        // The samples up to the block's end or the next wrap of a ring position, whichever comes
        // first: over them every position moves on by one.
        const int span = std::min({frames - i, length - read, length - write, length - readA, length - readB});
        const float* const fromString = ring + read;
        float* const toString = ring + write;
        const float* const fromA = ring + readA;
        const float* const fromB = ring + readB;
        float* const to = out + i;
        // Where neither pickup reads an entry that a later sample of the span writes, the pickups
        // and the output need nothing of the string loop but what it has written: the span then
        // runs in two passes, the loop's recursions sample by sample, and the rest as one loop
        // over the span that the compiler vectorises.
        const auto untouched = [&](int from) { return from < write || from >= write + span; };
        int k = 0;
        if (kSteady && scratch != nullptr && untouched(readA) && untouched(readB)) {
            for (; k < span; ++k) {
                count += step;
                lvl = (lvl + kEnvelopeOffset) * rt + lvl;
                toString[k] = stringStep(fromString[k]);
                to[k] = lvl;
                scratch[k] = decayStep();
            }
            outputSpan(toString, fromA, fromB, scratch, to, span, gainA, gainB);
        } else {
            for (; k < span && (kSteady || !isFinished); ++k) {
                if constexpr (kSteady) {
                    count += step;
                    lvl = (lvl + kEnvelopeOffset) * rt + lvl;
                } else {
                    stepEnvelope(envelope, stageCounts, stageRates, sustains);
                }
                const float o = stringStep(fromString[k]);
                toString[k] = o;
                const float s = saturate(o);
                const float a = kSteady || i + k >= silentA ? saturate(fromA[k]) : 0.0f;
                const float b = kSteady || i + k >= silentB ? saturate(fromB[k]) : 0.0f;
                const float decay = decayStep();
                to[k] = ((s - b) * gainB + (s - a) * gainA) * lvl * decay;
            }
        }
        i += k;
        const auto moveOn = [&](int& position) { position = position + k == length ? 0 : position + k; };
        moveOn(read);
        moveOn(write);
        moveOn(readA);
        moveOn(readB);
    }
    // A release that runs on through a steady block: its counter stays above 0, and the voice is
    // releasing from its first sample on.
    if constexpr (kSteady)
        isReleasing = isReleasing || (stg == 2 && i > 0);

    level = lvl;
    rate = rt;
    counter = count;
    counterStep = step;
    stage = stg;
    releasing = isReleasing;
    finished = isFinished;
    countSamples(i);
    writeIndex = write;
    pickupAWait = std::max(0, silentA - i);
    pickupBWait = std::max(0, silentB - i);
    tuningX1 = tx1;
    tuningY1 = ty1;
    dispersionY1 = dy1;
    lowpassY1 = ly1;
    slowDecay = slow;
    fastDecay = fast;
    return i;
}

// ---- Release ------------------------------------------------------------------------------------

void MyNote::release() noexcept
{
    releasing = true;
    stage = 2;
    counterStep = -1;
    counter = stageCounts[2];
    rate = rateToSilence(level, counter, kEnvelopeOffset);

    if (origin != kKeyOrigin)
        return;
    // The key's release click: a soft, short pluck a little below the note.
    if (Note* click = owner->allocateVoice(MyVsti::kClickVoiceNote)) {
        const auto clickVelocity = static_cast<std::uint8_t>(owner->getVoiceParameters().clickLevel * 48.0f);
        click->trigger(note >= 3 ? static_cast<std::uint8_t>(note - 3) : note, clickVelocity);
        click->origin = note;
    }
}

void MyNote::quickRelease() noexcept
{
    releasing = false;
    stage = 2;
    counterStep = -1;
    counter = kQuickReleaseSamples;
    rate = rateToSilence(level, counter, kEnvelopeOffset);
}

void MyNote::freeBuffers() noexcept
{
    ringLength = 0;
    stringSize = 0;
    writeIndex = 0;
    filled = 0;
    fillRead = 0;
    pickupAWait = pickupBWait = 0;
}
