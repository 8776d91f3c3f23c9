#pragma once
// The modulation links of a modulator as data: a JSON array with one object per link, saved with
// the modulator's state and shown in link lists. Row keys (one letter each):
//
//   "uid" target module uid ("d": the same, written by older versions, read only)
//   "p"   target parameter index           (0 when absent)
//   "s"   modulator output index           (0)
//   "k"   amount                           (0.0)
//   "m"   lower end of the output range    (0.0)
//   "M"   upper end of the output range    (1.0)
//   "t"   mode: 0 scale, 1 add, 2 centred scale, 3 top-anchored scale (0)
//   "e"   enabled                          (false)
//   "o"   once: the live link switches itself off after its first use (false)
//   "b"   mode flag of older versions, turned into "t" on reading
//
// The rows are the table of link-list widgets (a data source: row count and size event).
// Missing keys, and rows that are not objects, read as the defaults. Row indices are checked:
// an index outside the rows reads as a row of defaults and changes nothing, so indices taken from
// commands and scripts cannot reach outside the array.
//
// The model has no lock; rows are changed on the main thread. Only read announces a size change;
// other callers call notifySizeChanged themselves.

#include "framework/json/Serializable.h"
#include "framework/modulation/ModulationLinkSettings.h"
#include "framework/ui/IAbstractDataSource.h"

#include <cstddef>
#include <string>

namespace Sunfold {

class ModulationLinksModel : public IAbstractDataSource, public Serializable {
public:
    static const std::string kTargetUid;      // "uid"
    static const std::string kOldTargetUid;   // "d"
    static const std::string kParameter;      // "p"
    static const std::string kOutput;         // "s"
    static const std::string kAmount;         // "k"
    static const std::string kMin;            // "m"
    static const std::string kMax;            // "M"
    static const std::string kMode;           // "t"
    static const std::string kEnabled;        // "e"
    static const std::string kOnce;           // "o"
    static const std::string kOldBipolarFlag; // "b"

    ModulationLinksModel();
    ~ModulationLinksModel() override;

    int getNumRows() override;

    // Replaces the value by a copy of the rows.
    void write(picojson::value& v) override;
    // Takes a copy of an array (anything else is refused and the rows stay), turns "b" into "t"
    // and announces the size.
    bool read(const picojson::value& v) override;

    // Appends a row: "uid" "", "p" 0, "k" 1.0, "m" 0.0, "M" 1.0, "t" 0, "e" true, "o" false.
    std::size_t addLink();
    void removeLink(std::size_t index);

    std::string getTargetUid(std::size_t index) const;
    int getTargetParameter(std::size_t index) const;
    int getSourceOutput(std::size_t index) const;
    float getAmount(std::size_t index) const;
    float getMin(std::size_t index) const;
    float getMax(std::size_t index) const;
    int getMode(std::size_t index) const;
    bool isEnabled(std::size_t index) const;
    bool isOnce(std::size_t index) const;

    void setTargetUid(std::size_t index, const std::string& uid);
    void setTargetParameter(std::size_t index, int parameter);
    void setAmount(std::size_t index, float amount);
    void setMin(std::size_t index, float min);
    void setMax(std::size_t index, float max);
    void setMode(std::size_t index, int mode);
    void setOnce(std::size_t index, bool once);
    void setEnabled(std::size_t index, bool enabled);

    bool hasLinkToTarget(const std::string& uid) const;
    // Erases every row of that target; the number erased.
    std::size_t removeLinksToTarget(const std::string& uid);

    ModulationLinkSettings getLinkSettings(std::size_t index) const;
    // The row as a link description with the given modulator uid as its source.
    ModulationLinkModel getLinkModel(std::size_t index, const std::string& sourceUid) const;

    // Announces the size from a one-shot main-timer entry (on the main thread, after the caller's
    // own work is done).
    using IAbstractDataSource::notifySizeChangedLater;

    std::size_t size() const { return rows().size(); }
    bool isValidRow(std::size_t index) const { return index < size(); }
    // The row itself, for the modulator that writes "s" when it creates a link; null outside the
    // rows. A row that is not an object is made an empty object first.
    picojson::object* getRow(std::size_t index);
    const picojson::array& rows() const { return rows_.get<picojson::array>(); }

private:
    // The row's member, or the shared null value.
    const picojson::value& member(std::size_t index, const std::string& key) const;
    void setMember(std::size_t index, const std::string& key, picojson::value value);
    float readFloat(std::size_t index, const std::string& key, float fallback) const;
    int readInt(std::size_t index, const std::string& key, int fallback) const;
    bool readBool(std::size_t index, const std::string& key, bool fallback) const;

    picojson::value rows_;
};

} // namespace Sunfold
