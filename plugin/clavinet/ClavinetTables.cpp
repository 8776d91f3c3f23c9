/*
 * Builds the three lookup tables the voices share. Note frequencies and bend factors come from
 * std::pow in ordinary functions during static initialisation, so static initialisers elsewhere
 * must not read them. The pluck is evaluated at compile time from a short list of knots: secants
 * first, then a slope per knot, then a cubic between neighbours.
 */
#include "plugin/clavinet/ClavinetTables.h"

#include <cmath>
#include <cstddef>

namespace ClavinetTables {

namespace {

std::array<float, kNumNotes> makeNoteFrequencies()
{
    std::array<float, kNumNotes> table{};
    for (int n = 0; n < kNumNotes; ++n)
        table[n] = static_cast<float>(13.75 * std::pow(2.0, (n + 3) / 12.0));
    return table;
}

std::array<float, kNumNotes> makeBendFactors()
{
    std::array<float, kNumNotes> table{};
    const double wholeTone = std::pow(2.0, 1.0 / 6.0);
    // Entry 64 has exponent 0 and so is exactly 1, which MyNote::applyBend tests for to skip
    // interpolation. Entry 127 has exponent 0.984, just short of two semitones up.
    for (int n = 0; n < kNumNotes; ++n)
        table[n] = static_cast<float>(std::pow(wholeTone, n / 64.0 - 1.0));
    return table;
}

// The pluck waveform is a shape-preserving cubic (monotone between knots, so every extremum lies
// on a knot) through these points; the slope at the two ends is the same, as one period wraps.
struct Knot {
    int index;
    double value;
};

// Indices must rise strictly, as their differences are divisors, and end at kExcitationSize - 1.
constexpr Knot kKnots[] = {
    {0, -0.021298}, {40, -0.035},   {100, 0.02203}, {150, 0.06},     {200, 0.19312},  {235, -1.0},
    {250, -0.2843}, {300, 0.30829}, {350, 0.7498},  {356, 0.963393}, {400, 0.41643},  {450, -0.1273},
    {500, -0.20119}, {549, -0.095}, {620, -0.05},   {700, 0.03},     {800, 0.01},     {875, -0.021298},
};
constexpr std::size_t kNumKnots = sizeof(kKnots) / sizeof(kKnots[0]);

constexpr double knotSlope(double hPrev, double dPrev, double hNext, double dNext)
{
    if (dPrev * dNext <= 0)
        return 0;
    const double w1 = 2 * hNext + hPrev;
    const double w2 = hNext + 2 * hPrev;
    return (w1 + w2) / (w1 / dPrev + w2 / dNext);
}

constexpr std::array<float, kExcitationSize> makePluckExcitation()
{
    double h[kNumKnots - 1]{};
    double d[kNumKnots - 1]{};
    for (std::size_t k = 0; k + 1 < kNumKnots; ++k) {
        h[k] = kKnots[k + 1].index - kKnots[k].index;
        d[k] = (kKnots[k + 1].value - kKnots[k].value) / h[k];
    }
    double m[kNumKnots]{};
    m[0] = m[kNumKnots - 1] = knotSlope(h[kNumKnots - 2], d[kNumKnots - 2], h[0], d[0]);
    for (std::size_t k = 1; k + 1 < kNumKnots; ++k)
        m[k] = knotSlope(h[k - 1], d[k - 1], h[k], d[k]);

    std::array<float, kExcitationSize> table{};
    std::size_t k = 0;
    for (int i = 0; i < kExcitationSize; ++i) {
        // The bound keeps k on the last interval, so i = 875 gives t = 1 and lands on the final
        // knot.
        while (k + 2 < kNumKnots && i >= kKnots[k + 1].index)
            ++k;
        const double t = (i - kKnots[k].index) / h[k];
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double value = (2 * t3 - 3 * t2 + 1) * kKnots[k].value + (t3 - 2 * t2 + t) * h[k] * m[k] +
                             (3 * t2 - 2 * t3) * kKnots[k + 1].value + (t3 - t2) * h[k] * m[k + 1];
        table[i] = static_cast<float>(value);
    }
    return table;
}

} // namespace

const std::array<float, kNumNotes> noteFrequencies = makeNoteFrequencies();
const std::array<float, kNumNotes> bendFactors = makeBendFactors();
constexpr std::array<float, kExcitationSize> pluckExcitation = makePluckExcitation();

} // namespace ClavinetTables
