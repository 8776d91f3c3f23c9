#include "plugin/clavinet/MyNote.h"

#include "plugin/clavinet/ClavinetTables.h"
#include "plugin/clavinet/MyVsti.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kDenormalGuard = 1e-24;
constexpr float kEnvelopeOffset = 0.5819767f;
constexpr float kDispersion = -0.75f;
constexpr std::int32_t kQuickReleaseSamples = 100;
constexpr double kBendGlideSeconds = 0.003; // time constant of the glide to a new bend factor

// The shortest string: a loop just over two samples keeps the read position behind the write
// position (lower rates ask for shorter strings on the highest notes).
constexpr float kMinLoopLength = 2.05f;

// The envelope moves by (level + kEnvelopeOffset) * rate each sample, so level + kEnvelopeOffset
// changes by the factor 1 + rate: this rate brings the level from where it is to silence in
// exactly the given number of samples, whatever level the fade starts from (the trigger-time
// release does the same from the top of the attack). A fade that ended above 0 would end in a
// step, an audible click.
float rateToSilence(float level, std::int32_t samples)
{
    if (!(level > 0.0f) || samples <= 0)
        return 0.0f;
    const double ratio = kEnvelopeOffset / (static_cast<double>(level) + kEnvelopeOffset);
    return static_cast<float>(std::pow(ratio, 1.0 / samples) - 1.0);
}

// Adds the denormal guard in double precision, as the filter states need.
inline float guarded(float x, double guard)
{
    return static_cast<float>(static_cast<double>(x) + guard);
}

} // namespace

MyNote::MyNote(MyVsti* owner) : Note(owner), bendFactor(owner->getBendFactorPointer()) {}

void MyNote::attachStorage(float* stringStorage, int stringCapacityIn, float* pickupAStorage, int pickupACapacity,
                           float* pickupBStorage, int pickupBCapacity)
{
    string = stringStorage;
    stringCapacity = stringCapacityIn;
    ringLength = 0;
    stringSize = 0;
    pickupA.attach(pickupAStorage, pickupACapacity);
    pickupB.attach(pickupBStorage, pickupBCapacity);
}

void MyNote::trigger(std::uint8_t newNote, std::uint8_t newVelocity)
{
    Note::trigger(newNote, newVelocity);
    const MyVsti::VoiceParameters& p = owner->getVoiceParameters();
    const float sampleRate = owner->getSampleRate();

    // String length: four periods of the note's table frequency, less the filters' delay.
    const float period = sampleRate / ClavinetTables::noteFrequencies[note];
    loopLength = static_cast<float>((static_cast<double>(period * 4.0f) - 4.5) * 0.9973554);
    loopLength = std::max(loopLength, kMinLoopLength);
    tuningX1 = 0;
    tuningY1 = 0;
    stringSize = static_cast<int>(loopLength) + 1;

    // Read position and fractional tuning. The fraction stays in [0.1, 1.1) except for the
    // shortest strings, where moving the read position on would leave no delay at all.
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

    // Loop low-pass and blend (needed for the loop's fixed delay below).
    const float k2 = std::atan(std::numbers::pi_v<float> * p.dampingFactor);
    lowpassA2 = (1.0f - k2) / (1.0f + k2);
    lowpassB2 = (1.0f - lowpassA2) * 0.5f;
    lowpassX1 = 0;
    lowpassY1 = 0;
    blend = std::min(static_cast<float>(note) * 0.0078125f + 0.24f, 0.99f);
    fixedLoopDelay = std::min(7.0f + (1.0f - blend) * (0.5f + lowpassA2 / (1.0f - lowpassA2)),
                              MyVsti::kMaxFixedLoopDelay);

    // The ring holds the longest loop a full bend down can ask for.
    const double longestLoop =
        (delay + tuningFraction + fixedLoopDelay) / ClavinetTables::bendFactors[0] - fixedLoopDelay;
    ringLength = std::min(static_cast<int>(longestLoop) + 3, stringCapacity);
    stringSize = std::min(stringSize, ringLength);
    delay = std::clamp(delay, 1, ringLength - 1);
    writeIndex = 0;
    applyBend(*bendFactor);
    bendGlide = 1.0 - std::exp(-1.0 / (kBendGlideSeconds * sampleRate));

    // Pickup combs.
    pickupA.resize(std::max(2, static_cast<int>(p.pickupAFactor * loopLength)));
    pickupB.resize(std::max(2, static_cast<int>(p.pickupBFactor * loopLength)));

    // Excitation low-pass: brighter for harder strokes.
    const float velocityFactor = (static_cast<float>(velocity) + 1.0f) * 0.0078125f;
    const float x = velocityFactor * velocityFactor * p.brightnessFactor;
    const float k1 = std::atan(std::numbers::pi_v<float> * x);
    excitationA1 = (1.0f - k1) / (1.0f + k1);
    excitationB1 = (1.0f - excitationA1) * 0.5f;

    // Fill the string with the filtered pluck. Entry i of the pluck lands where the loop reads it
    // after (i - r) samples; the ring before it is cleared for bends that lengthen the loop.
    const auto& t = ClavinetTables::pluckExcitation;
    constexpr int kLast = ClavinetTables::kExcitationSize - 1;
    const int fillStart = ringLength - stringSize;
    std::fill(string, string + fillStart, 0.0f);
    const float step = static_cast<float>(kLast) / loopLength;
    float position = 0;
    float e1 = 0;
    float y1 = 0;
    float y1Prev = 0;
    float y2 = 0;
    for (int i = 0; i < stringSize; ++i) {
        const int j = static_cast<int>(position);
        const float e = j >= kLast ? t[kLast] : t[j] + (t[j + 1] - t[j]) * (position - static_cast<float>(j));
        y1 = guarded((e + e1) * excitationB1 + excitationA1 * y1, kDenormalGuard);
        e1 = e;
        y2 = guarded((y1 + y1Prev) * excitationB1 + excitationA1 * y2, -kDenormalGuard);
        y1Prev = y1;
        string[fillStart + i] = y2;
        position += step;
    }

    slowDecay = 0.5f;
    fastDecay = 0.5f;

    // Envelope: attack, sustain while the key is held, release.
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

    dispersionX1 = 0;
    dispersionY1 = 0;
    dispersionCoefficient = kDispersion;
}

// Pitch bend scales the whole loop (delay line, tuning and the filters' delay); the string's read
// position takes up the difference, between two entries of the ring. The tuning all-pass keeps
// its coefficient: switching it between fractions makes a transient, a click at every step of
// the wheel. At no bend the loop is exactly the one tuned at trigger.
void MyNote::applyBend(double bend)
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
void MyNote::glideBend(float target)
{
    double next = appliedBend + (target - appliedBend) * bendGlide;
    if (std::fabs(target - next) < 1e-9)
        next = target;
    applyBend(next);
}

float MyNote::render()
{
    // 1. Envelope; n counts the release down and is 0 outside it.
    std::int32_t n = 0;
    if (stage == 2) {
        if (counter == 0) {
            level = 0;
        } else {
            counter += counterStep;
            level = (level + kEnvelopeOffset) * rate + level;
            n = counter;
        }
    } else if (counter == 0) {
        stage += 1;
        counter = stageCounts[stage];
        rate = stageRates[stage];
        counterStep = stage == 1 && origin == kKeyOrigin ? 0 : -1;
    } else {
        counter += counterStep;
        level = (level + kEnvelopeOffset) * rate + level;
    }

    // 2. Lifecycle.
    if (!releasing)
        releasing = n != 0;
    else
        finished = n == 0;

    // 3. String loop.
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
    const float y = (x - tuningY1) * tuningCoefficient + tuningX1;
    tuningX1 = x;
    tuningY1 = y;
    const float z = guarded((y - dispersionY1) * dispersionCoefficient + dispersionX1, kDenormalGuard);
    dispersionX1 = y;
    dispersionY1 = z;
    const float w = guarded((z + lowpassX1) * lowpassB2 + lowpassA2 * lowpassY1, -kDenormalGuard);
    lowpassX1 = z;
    lowpassY1 = w;
    const float out = (1.0f - blend) * w + blend * z;
    string[writeIndex] = out;
    if (++writeIndex >= ringLength)
        writeIndex = 0;

    // 4. Saturator.
    const float s = (3.0f - out * out) * (out * 0.5f);

    // 5. Pickups.
    const float a = pickupA.process(s);
    const float b = pickupB.process(s);

    // 6. Natural decay, fast and slow.
    slowDecay = guarded(slowDecay * 0.99999f, kDenormalGuard);
    fastDecay = guarded(fastDecay * 0.9997f, kDenormalGuard);

    // 7. Output.
    const MyVsti::VoiceParameters& p = owner->getVoiceParameters();
    return ((s - b) * p.pickupBGain + (s - a) * p.pickupAGain) * level * (slowDecay + fastDecay);
}

void MyNote::release()
{
    releasing = true;
    stage = 2;
    counterStep = -1;
    counter = stageCounts[2];
    rate = rateToSilence(level, counter);

    if (origin != kKeyOrigin)
        return;
    // The key's release click: a soft, short pluck a little below the note.
    if (Note* click = owner->allocateVoice(MyVsti::kClickVoiceNote)) {
        const auto clickVelocity = static_cast<std::uint8_t>(owner->getVoiceParameters().clickLevel * 48.0f);
        click->trigger(note >= 3 ? static_cast<std::uint8_t>(note - 3) : note, clickVelocity);
        click->origin = note;
    }
}

void MyNote::quickRelease()
{
    releasing = false;
    stage = 2;
    counterStep = -1;
    counter = kQuickReleaseSamples;
    rate = rateToSilence(level, counter);
}

void MyNote::freeBuffers()
{
    ringLength = 0;
    stringSize = 0;
    writeIndex = 0;
    pickupA.clear();
    pickupB.clear();
}
