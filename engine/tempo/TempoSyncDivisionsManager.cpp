/*
 * Builds sorted lists of note divisions and picks an entry from a normalised value. Both
 * constructors fill their list through addDivision and addMixedDivision, which end in append,
 * where the order is restored after every addition. A rebuilt list instead copies entries out of
 * the catalogue by matching their rates, so only divisions found there can return from a stored
 * patch.
 */
#include "engine/tempo/TempoSyncDivisionsManager.h"

#include "framework/core/Executionner.h"

#include <algorithm>

namespace Krv {

namespace {

// Works in floats to avoid integer division: 3/4 gives a rate of 1.3333 and 0.75 beats. Neither
// number may be zero.
TempoSyncDivision makeDivision(int numerator, int denominator, std::string name)
{
    TempoSyncDivision d;
    const float n = static_cast<float>(numerator);
    const float den = static_cast<float>(denominator);
    d.rate = den / n;
    d.beats = n / den;
    d.name = std::move(name);
    return d;
}

} // namespace

void TempoSyncDivisionsManager::append(TempoSyncDivision division)
{
    divisions_.push_back(std::move(division));
    // Ascending rate puts the longest division first: 8 beats (rate 0.125) comes before 1/32 (rate
    // 32). Equal rates keep the order they were added in.
    std::stable_sort(divisions_.begin(), divisions_.end(),
                     [](const TempoSyncDivision& a, const TempoSyncDivision& b) { return a.rate < b.rate; });
}

void TempoSyncDivisionsManager::addDivision(int numerator, int denominator)
{
    std::string name = std::to_string(numerator);
    // Appended piece by piece: GCC 12 reports a false overlap (-Wrestrict) in "/" + a temporary.
    if (denominator != 1) {
        name += '/';
        name += std::to_string(denominator);
    }
    append(makeDivision(numerator, denominator, std::move(name)));
}

void TempoSyncDivisionsManager::addMixedDivision(int whole, int numerator, int denominator)
{
    std::string name = std::to_string(whole) + " " + std::to_string(numerator) + "/" + std::to_string(denominator);
    // The name keeps the mixed form while the numbers use the improper fraction: 1 1/2 becomes
    // 3/2, so 1.5 beats.
    append(makeDivision(whole * denominator + numerator, denominator, std::move(name)));
}

bool TempoSyncDivisionsManager::rebuildFromValues(const picojson::array& rates)
{
    divisions_.clear();
    const std::vector<TempoSyncDivision>& catalogue = AllTempoSyncDivisionsManager::instance()->getDivisions();
    for (const picojson::value& v : rates) {
        if (!v.is<double>() && !v.is<std::int32_t>())
            continue;
        const float rate = static_cast<float>(v.to_double());
        // Exact comparison works for rates from getRateValues, because a float widened to double
        // narrows back to the same float. A rate rounded by hand, such as 0.667 for 1 1/2, matches
        // nothing. A rate that occurs twice in the array is added twice.
        auto found = std::find_if(catalogue.begin(), catalogue.end(),
                                  [rate](const TempoSyncDivision& d) { return d.rate == rate; });
        if (found != catalogue.end())
            divisions_.push_back(*found);
    }
    return true;
}

picojson::array TempoSyncDivisionsManager::getRateValues() const
{
    picojson::array rates;
    rates.reserve(divisions_.size());
    for (const TempoSyncDivision& d : divisions_)
        rates.emplace_back(static_cast<double>(d.rate));
    return rates;
}

int TempoSyncDivisionsManager::getDivisionIndex(float x, bool flipped) const
{
    if (divisions_.empty())
        return -1;
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(x >= 0.0f))
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    const float y = flipped ? x : 1.0f - x;
    const float count = static_cast<float>(divisions_.size());
    // Rounds to the nearest entry, with halves going down: in a list of 26, y = 0.5 gives 12.5 +
    // 0.4999 and so index 12. Unflipped, x = 0 selects the last and shortest entry, x = 1 the
    // first and longest.
    const int index = static_cast<int>((count - 1.0f) * y + 0.4999f);
    return std::clamp(index, 0, static_cast<int>(divisions_.size()) - 1);
}

const TempoSyncDivision* TempoSyncDivisionsManager::getDivision(float x, bool flipped) const
{
    const int index = getDivisionIndex(x, flipped);
    // Points into divisions_, so it is valid only until the list next changes.
    return index < 0 ? nullptr : &divisions_[static_cast<std::size_t>(index)];
}

float TempoSyncDivisionsManager::getDivisionValue(float x, bool flipped) const
{
    const TempoSyncDivision* d = getDivision(x, flipped);
    return d ? d->beats : 1.0f;
}

// Each division added here is also in the catalogue with the same rate, so this list survives
// being stored as rates and rebuilt. A new entry needs its counterpart there.
DefaultTempoSyncDivisionsManager::DefaultTempoSyncDivisionsManager()
{
    static const int simple[][2] = {{1, 32}, {1, 24}, {1, 16}, {1, 12}, {1, 8}, {1, 6}, {1, 5},
                                    {1, 4},  {1, 3},  {1, 2},  {2, 3},  {3, 4}, {1, 1}};
    for (const auto& d : simple)
        addDivision(d[0], d[1]);
    addMixedDivision(1, 1, 4);
    addMixedDivision(1, 1, 3);
    addMixedDivision(1, 1, 2);
    addMixedDivision(1, 2, 3);
    addMixedDivision(1, 3, 4);
    addDivision(2, 1);
    addMixedDivision(2, 1, 2);
    addDivision(3, 1);
    addMixedDivision(3, 1, 2);
    addDivision(4, 1);
    addDivision(5, 1);
    addDivision(6, 1);
    addDivision(8, 1);
}

DefaultTempoSyncDivisionsManager* DefaultTempoSyncDivisionsManager::instance(bool onlyLook)
{
    return Executionner<DefaultTempoSyncDivisionsManager>::instance(onlyLook);
}

AllTempoSyncDivisionsManager::AllTempoSyncDivisionsManager()
{
    // The text of a name comes straight from the pair, unreduced: {10, 12} is shown as "10/12",
    // though its rate equals that of 5/6.
    static const int simple[][2] = {
        {1, 128}, {1, 96},  {1, 64},  {1, 48},  {1, 32},  {1, 24},  {1, 16},  {1, 12},  {3, 32},  {1, 8},   {5, 32},
        {1, 6},   {3, 16},  {1, 5},   {5, 24},  {7, 32},  {1, 4},   {9, 32},  {7, 24},  {5, 16},  {1, 3},   {11, 32},
        {3, 8},   {13, 32}, {5, 12},  {7, 16},  {11, 24}, {15, 32}, {1, 2},   {17, 32}, {13, 24}, {9, 16},  {7, 12},
        {19, 32}, {5, 8},   {21, 32}, {2, 3},   {11, 16}, {17, 24}, {23, 32}, {3, 4},   {25, 32}, {19, 24}, {13, 16},
        {10, 12}, {27, 32}, {7, 8},   {29, 32}, {11, 12}, {15, 16}, {23, 24}, {31, 32}, {1, 1}};
    for (const auto& d : simple)
        addDivision(d[0], d[1]);
    static const int fractions[][2] = {{1, 4}, {1, 3}, {1, 2}, {2, 3}, {3, 4}};
    // Each pass adds five mixed divisions and the next whole number, so the last one ends with 7
    // 3/4 and 8.
    for (int whole = 1; whole <= 7; ++whole) {
        for (const auto& f : fractions)
            addMixedDivision(whole, f[0], f[1]);
        addDivision(whole + 1, 1);
    }
}

AllTempoSyncDivisionsManager* AllTempoSyncDivisionsManager::instance(bool onlyLook)
{
    return Executionner<AllTempoSyncDivisionsManager>::instance(onlyLook);
}

} // namespace Krv
