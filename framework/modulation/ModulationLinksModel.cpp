/*
 * Keeps a modulator's links as rows of one JSON array and turns its loosely typed members into
 * plain values. Getters go through readFloat, readInt or readBool to member, which answers a null
 * value for a bad index, so each getter ends in its own default. Setters go through setMember to
 * getRow, which repairs a row that is not an object or refuses the index. getLinkSettings and
 * getLinkModel gather the getters into records for live links and the editor. References and row
 * pointers point into the array, so they last only until rows are added, removed or read anew.
 */
#include "framework/modulation/ModulationLinksModel.h"

#include <algorithm>

namespace Sunfold {

const std::string ModulationLinksModel::kTargetUid = "uid";
const std::string ModulationLinksModel::kOldTargetUid = "d";
const std::string ModulationLinksModel::kParameter = "p";
const std::string ModulationLinksModel::kOutput = "s";
const std::string ModulationLinksModel::kAmount = "k";
const std::string ModulationLinksModel::kMin = "m";
const std::string ModulationLinksModel::kMax = "M";
const std::string ModulationLinksModel::kMode = "t";
const std::string ModulationLinksModel::kEnabled = "e";
const std::string ModulationLinksModel::kOnce = "o";
const std::string ModulationLinksModel::kOldBipolarFlag = "b";

namespace {
// member returns a reference, so a bad index needs a value that outlives the call; its null type
// fails every type test in the readers and leads to the fallback.
const picojson::value kNull;
}

// The value is made an array here and read accepts nothing but arrays, which is what lets the
// other methods call get<picojson::array>() without testing the type.
ModulationLinksModel::ModulationLinksModel() : rows_(picojson::array_type)
{
    rows_.get<picojson::array>().reserve(16);
}

ModulationLinksModel::~ModulationLinksModel() = default;

int ModulationLinksModel::getNumRows()
{
    return static_cast<int>(size());
}

void ModulationLinksModel::write(picojson::value& v)
{
    v = rows_;
}

bool ModulationLinksModel::read(const picojson::value& v)
{
    if (!v.is<picojson::array>())
        return false;
    rows_ = v;
    for (picojson::value& row : rows_.get<picojson::array>()) {
        // Such a row stays in place, so the indices of the rows after it still match the saved
        // array.
        if (!row.is<picojson::object>())
            continue;
        picojson::object& o = row.get<picojson::object>();
        auto flag = o.find(kOldBipolarFlag);
        if (flag == o.end())
            continue;
        // The flag is evaluated before the erase, which ends the iterator's life. The result
        // replaces any "t" already in the row: a true "b" gives mode 1 (add), a false one mode 0
        // (scale).
        const bool bipolar = flag->second.evaluate_as_boolean();
        o.erase(flag);
        o[kMode] = picojson::value(static_cast<std::int32_t>(bipolar ? 1 : 0));
    }
    // Comes after the conversion, so a listener that reads the rows at once finds "t" in place of
    // "b".
    notifySizeChanged();
    return true;
}

// Returns the new row's index. "s" is not written, so getSourceOutput reads 0 until someone sets
// it through getRow. No size change is announced here.
std::size_t ModulationLinksModel::addLink()
{
    picojson::object row;
    row[kTargetUid] = picojson::value(std::string());
    row[kParameter] = picojson::value(std::int32_t(0));
    row[kAmount] = picojson::value(1.0);
    row[kMin] = picojson::value(0.0);
    row[kMax] = picojson::value(1.0);
    row[kMode] = picojson::value(std::int32_t(0));
    row[kEnabled] = picojson::value(true);
    row[kOnce] = picojson::value(false);
    picojson::array& a = rows_.get<picojson::array>();
    a.emplace_back(std::move(row));
    return a.size() - 1;
}

void ModulationLinksModel::removeLink(std::size_t index)
{
    picojson::array& a = rows_.get<picojson::array>();
    // Later rows move down by one, so indices held by a caller beyond this one are stale
    // afterwards.
    if (index < a.size())
        a.erase(a.begin() + static_cast<std::ptrdiff_t>(index));
}

const picojson::value& ModulationLinksModel::member(std::size_t index, const std::string& key) const
{
    const picojson::array& a = rows();
    if (index >= a.size())
        return kNull;
    return a[index].get(key);
}

float ModulationLinksModel::readFloat(std::size_t index, const std::string& key, float fallback) const
{
    const picojson::value& v = member(index, key);
    // Numbers may be held as double or as int32 (setMode stores an int32, setAmount a double), so
    // both are accepted. A string, a bool or a missing member gives the fallback.
    if (v.is<double>() || v.is<std::int32_t>())
        return static_cast<float>(v.to_double());
    return fallback;
}

int ModulationLinksModel::readInt(std::size_t index, const std::string& key, int fallback) const
{
    const picojson::value& v = member(index, key);
    if (v.is<double>() || v.is<std::int32_t>())
        return v.to_int(fallback);
    return fallback;
}

bool ModulationLinksModel::readBool(std::size_t index, const std::string& key, bool fallback) const
{
    const picojson::value& v = member(index, key);
    // Numbers count as flags too, by their truth value; a string does not and gives the fallback.
    if (v.is<bool>() || v.is<double>() || v.is<std::int32_t>())
        return v.evaluate_as_boolean();
    return fallback;
}

// The choice between the two keys goes by type: a "uid" that is a string wins, whatever it holds,
// and "d" is looked at only when "uid" is missing or of another type.
std::string ModulationLinksModel::getTargetUid(std::size_t index) const
{
    const picojson::value& uid = member(index, kTargetUid);
    if (uid.is<std::string>())
        return uid.get<std::string>();
    const picojson::value& old = member(index, kOldTargetUid);
    if (old.is<std::string>())
        return old.get<std::string>();
    return std::string();
}

int ModulationLinksModel::getTargetParameter(std::size_t index) const { return readInt(index, kParameter, 0); }
int ModulationLinksModel::getSourceOutput(std::size_t index) const { return readInt(index, kOutput, 0); }
float ModulationLinksModel::getAmount(std::size_t index) const { return readFloat(index, kAmount, 0.0f); }
float ModulationLinksModel::getMin(std::size_t index) const { return readFloat(index, kMin, 0.0f); }
float ModulationLinksModel::getMax(std::size_t index) const { return readFloat(index, kMax, 1.0f); }
int ModulationLinksModel::getMode(std::size_t index) const { return readInt(index, kMode, 0); }
bool ModulationLinksModel::isEnabled(std::size_t index) const { return readBool(index, kEnabled, false); }
bool ModulationLinksModel::isOnce(std::size_t index) const { return readBool(index, kOnce, false); }

// Unlike member, this can change the row: one that is not an object loses its old content. The
// pointer goes stale when the array grows, shrinks or is replaced.
picojson::object* ModulationLinksModel::getRow(std::size_t index)
{
    picojson::array& a = rows_.get<picojson::array>();
    if (index >= a.size())
        return nullptr;
    if (!a[index].is<picojson::object>())
        a[index] = picojson::value(picojson::object());
    return &a[index].get<picojson::object>();
}

// Adds the key or overwrites it; an index outside the rows drops the value, which is how every
// setter gets its index check.
void ModulationLinksModel::setMember(std::size_t index, const std::string& key, picojson::value value)
{
    if (picojson::object* row = getRow(index))
        (*row)[key] = std::move(value);
}

void ModulationLinksModel::setTargetUid(std::size_t index, const std::string& uid)
{
    setMember(index, kTargetUid, picojson::value(uid));
}
void ModulationLinksModel::setTargetParameter(std::size_t index, int parameter)
{
    setMember(index, kParameter, picojson::value(static_cast<std::int32_t>(parameter)));
}
void ModulationLinksModel::setAmount(std::size_t index, float amount)
{
    // Widening a float to double is exact, so readFloat's narrowing gives back the same float.
    setMember(index, kAmount, picojson::value(static_cast<double>(amount)));
}
void ModulationLinksModel::setMin(std::size_t index, float min)
{
    setMember(index, kMin, picojson::value(static_cast<double>(min)));
}
void ModulationLinksModel::setMax(std::size_t index, float max)
{
    setMember(index, kMax, picojson::value(static_cast<double>(max)));
}
void ModulationLinksModel::setMode(std::size_t index, int mode)
{
    setMember(index, kMode, picojson::value(static_cast<std::int32_t>(mode)));
}
void ModulationLinksModel::setOnce(std::size_t index, bool once) { setMember(index, kOnce, picojson::value(once)); }
void ModulationLinksModel::setEnabled(std::size_t index, bool enabled)
{
    setMember(index, kEnabled, picojson::value(enabled));
}

bool ModulationLinksModel::hasLinkToTarget(const std::string& uid) const
{
    for (std::size_t i = 0; i < size(); ++i)
        if (getTargetUid(i) == uid)
            return true;
    return false;
}

// Packs the kept rows to the front in one pass, in their old order. With targets A, B, A, C and
// uid A, B moves to 0 and C to 1, the array is cut to 2 and 2 is returned.
std::size_t ModulationLinksModel::removeLinksToTarget(const std::string& uid)
{
    picojson::array& a = rows_.get<picojson::array>();
    std::size_t kept = 0;
    std::size_t removed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Reading row i is still valid here: kept never passes i, so moves have only touched rows
        // before it.
        if (getTargetUid(i) == uid) {
            ++removed;
            continue;
        }
        // Skips moving a row onto itself, which happens until the first match is found.
        if (kept != i)
            a[kept] = std::move(a[i]);
        ++kept;
    }
    a.resize(kept);
    return removed;
}

// Each field is overwritten by its getter, so the getters' defaults count and not those of the
// struct: an index outside the rows gives a disabled link with amount 0, not an enabled one with
// amount 1.
ModulationLinkSettings ModulationLinksModel::getLinkSettings(std::size_t index) const
{
    ModulationLinkSettings s;
    s.enabled = isEnabled(index);
    s.amount = getAmount(index);
    s.min = getMin(index);
    s.max = getMax(index);
    s.mode = getMode(index);
    s.once = isOnce(index);
    return s;
}

// The uid of the modulator is not part of a row, so the caller passes it in; the other fields come
// from the same getters as the live settings, so editor and link agree on defaults.
ModulationLinkModel ModulationLinksModel::getLinkModel(std::size_t index, const std::string& sourceUid) const
{
    ModulationLinkModel m;
    m.source = sourceUid;
    m.target = getTargetUid(index);
    m.parameter = getTargetParameter(index);
    m.output = getSourceOutput(index);
    m.mode = getMode(index);
    m.enabled = isEnabled(index);
    m.amount = getAmount(index);
    m.min = getMin(index);
    m.max = getMax(index);
    m.once = isOnce(index);
    return m;
}

} // namespace Sunfold
