#pragma once
// Note divisions that tempo-synced parameters map their normalised value onto ("1/16", "1/4",
// "1", "1 1/2" ...). A list is kept sorted by rate, from the longest division to the shortest.
//
// Two process-wide lists exist: the default list (26 divisions, 1/32 to 8 beats), used by every
// module without a list of its own, and the catalogue (95 divisions, 1/128 to 8 beats), from
// which a module's own list is rebuilt out of the rates a patch stored.

#include "framework/json/Json.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Krv {

struct TempoSyncDivision {
    // Cycles per beat: denominator / numerator.
    float rate = 1.0f;
    // Length in beats: numerator / denominator.
    float beats = 1.0f;
    std::string name;
};

class TempoSyncDivisionsManager {
public:
    TempoSyncDivisionsManager() = default;
    virtual ~TempoSyncDivisionsManager() = default;

    // Appends numerator/denominator (named "n/d", or "n" when d is 1) and sorts by rate.
    void addDivision(int numerator, int denominator);
    // Appends whole + numerator/denominator (named "w p/d") and sorts by rate.
    void addMixedDivision(int whole, int numerator, int denominator);

    // Replaces the list by the catalogue's divisions whose rates the array holds, in the array's
    // order (no sorting). Values that match no catalogue division, and elements that are not
    // numbers, are skipped. Returns true.
    bool rebuildFromValues(const picojson::array& rates);
    // The rates of the list in list order, as JSON reals (what rebuildFromValues reads).
    picojson::array getRateValues() const;

    // The entry a normalised value selects: y = x when flipped, else 1 - x, index =
    // int((count - 1) * y + 0.4999). x is clamped to 0..1 first (NaN counts as 0), so the index
    // always lies in the list; -1 for an empty list.
    int getDivisionIndex(float x, bool flipped) const;
    // The selected entry, or null for an empty list.
    const TempoSyncDivision* getDivision(float x, bool flipped) const;
    // The beats of the selected entry; 1 for an empty list.
    float getDivisionValue(float x, bool flipped) const;

    const std::vector<TempoSyncDivision>& getDivisions() const { return divisions_; }
    std::size_t size() const { return divisions_.size(); }
    bool empty() const { return divisions_.empty(); }
    void clear() { divisions_.clear(); }

private:
    void append(TempoSyncDivision division);

    std::vector<TempoSyncDivision> divisions_;
};

// The list of every module that has none of its own.
class DefaultTempoSyncDivisionsManager : public TempoSyncDivisionsManager {
public:
    DefaultTempoSyncDivisionsManager();
    static DefaultTempoSyncDivisionsManager* instance(bool onlyLook = false);
};

// The catalogue a module's own list is rebuilt from.
class AllTempoSyncDivisionsManager : public TempoSyncDivisionsManager {
public:
    AllTempoSyncDivisionsManager();
    static AllTempoSyncDivisionsManager* instance(bool onlyLook = false);
};

} // namespace Krv
