/*
 * Converts a sample's description between JSON and the fields that playback uses, and works out
 * loop and slice positions from them. Reading takes the plain fields first, then passes the same
 * object to readLoops, which fills both loop lists through one template that accepts three
 * spellings. Writing emits loops as objects whatever spelling they came from, so older forms are
 * not kept. Values are stored as found, without a range check; isPlayable judges them afterwards,
 * and getSliceBounds copes with loop and slice indexes that point nowhere.
 */
#include "sampler/sample/SampleMetaData.h"

#include <cstdlib>

namespace Krv {

namespace {

// A type test apart from intOf, so that a reader can refuse an entry instead of taking a missing
// key as 0.
bool isInt(const picojson::value& v, const char* key)
{
    return v.get(key).is<int32_t>();
}

int32_t intOf(const picojson::value& v, const char* key)
{
    return v.get(key).to_int(0);
}

// Reads one of the two loop lists: the old form (two integers), a list of objects, or a flat list
// of (start, length) pairs.
template <typename Definition>
void readLoopList(const picojson::value& v, const char* key, const char* oldLengthKey, std::vector<Definition>& out)
{
    // Cleared before any return, so a missing or malformed list leaves no loops rather than the
    // previous ones.
    out.clear();
    const picojson::value& list = v.get(key);
    // "l": 100 with "L": 50 becomes one entry (100, 50) without crossfade. An integer "l" without
    // an integer "L" yields nothing.
    if (list.is<int32_t>() && isInt(v, oldLengthKey)) {
        out.emplace_back(list.get<int32_t>(), v.get(oldLengthKey).get<int32_t>(), 0, 0);
        return;
    }
    if (!list.is<picojson::array>())
        return;
    const picojson::array& items = list.get<picojson::array>();
    if (items.empty())
        return;
    // The first item decides how the whole list is read. An object lacking a required key is
    // skipped, which moves the later loops down one index.
    if (items.front().is<picojson::object>()) {
        for (const picojson::value& item : items) {
            Definition definition;
            if (definition.read(item))
                out.push_back(definition);
        }
        return;
    }
    // [100, 50, 400, 80] gives (100, 50) and (400, 80); the bound on i + 1 drops an odd last
    // number.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        out.emplace_back(items[i].to_int(0), items[i + 1].to_int(0), 0, 0);
}

picojson::value integerObject(const char* k1, int32_t v1, const char* k2, int32_t v2, const char* k3, int32_t v3,
                              const char* k4, int32_t v4)
{
    picojson::object o;
    o[k1] = picojson::value(v1);
    o[k2] = picojson::value(v2);
    o[k3] = picojson::value(v3);
    o[k4] = picojson::value(v4);
    return picojson::value(std::move(o));
}

} // namespace

bool SampleMetaData::LoopDefinition::read(const picojson::value& v)
{
    // Tested before any assignment, so a refused entry leaves the definition as it was.
    if (!isInt(v, "s") || !isInt(v, "l") || !isInt(v, "x"))
        return false;
    start = intOf(v, "s");
    length = intOf(v, "l");
    crossfadeLength = intOf(v, "x");
    crossfadeMode = intOf(v, "m");
    return true;
}

void SampleMetaData::LoopDefinition::write(picojson::value& v)
{
    v = integerObject("s", start, "l", length, "x", crossfadeLength, "m", crossfadeMode);
}

bool SampleMetaData::SlicedLoopDefinition::read(const picojson::value& v)
{
    if (!isInt(v, "i") || !isInt(v, "n") || !isInt(v, "x"))
        return false;
    firstSlice = intOf(v, "i");
    sliceCount = intOf(v, "n");
    crossfadeLength = intOf(v, "x");
    crossfadeMode = intOf(v, "m");
    return true;
}

void SampleMetaData::SlicedLoopDefinition::write(picojson::value& v)
{
    v = integerObject("i", firstSlice, "n", sliceCount, "x", crossfadeLength, "m", crossfadeMode);
}

void SampleMetaData::readLoops(const picojson::value& v)
{
    readLoopList(v, "l", "L", loops);
    readLoopList(v, "sl", "sL", slicedLoops);
}

bool SampleMetaData::read(const picojson::value& v)
{
    if (!v.is<picojson::object>())
        return false;
    // A missing key gives 0 here, not the default in the header: without "c", channels becomes 0
    // and isPlayable refuses the description. Key letters are reused between levels: "m" is the
    // peak here but the crossfade mode inside a loop.
    rootKey = intOf(v, "k");
    format = intOf(v, "f");
    sampleRate = static_cast<uint32_t>(intOf(v, "r"));
    bits = intOf(v, "d");
    channels = intOf(v, "c");
    length = static_cast<uint32_t>(intOf(v, "e"));
    tuning = intOf(v, "t");
    level = intOf(v, "v");
    // For "D" and "b" a missing key differs from a stored 0, hence the contains tests.
    bits2 = v.contains("D") ? intOf(v, "D") : bits;
    beatCount = v.contains("b") ? intOf(v, "b") : 1;
    sliced = v.get("B").get<bool>();
    peak = static_cast<float>(v.get("m").to_double(0.0));
    normalize = v.get("z").get<bool>();
    readLoops(v);
    slicePoints.clear();
    const picojson::value& points = v.get("h");
    if (points.is<picojson::array>())
        for (const picojson::value& point : points.get<picojson::array>())
            slicePoints.push_back(point.to_int(0));
    name = v.get("n").get<std::string>();
    dataPath = v.get("p").get<std::string>();
    return true;
}

void SampleMetaData::write(picojson::value& v)
{
    picojson::object o;
    o["k"] = picojson::value(rootKey);
    o["f"] = picojson::value(format);
    // Rate and length go back as the 32-bit integers they were read from: a negative rate must
    // not come back as a large valid one.
    o["r"] = picojson::value(static_cast<int32_t>(sampleRate));
    o["d"] = picojson::value(bits);
    o["D"] = picojson::value(bits2);
    o["c"] = picojson::value(channels);
    o["e"] = picojson::value(static_cast<int32_t>(length));
    picojson::array loopList;
    for (LoopDefinition& loop : loops) {
        // The element is added first because the loop's write replaces a value that must already
        // exist.
        loopList.emplace_back();
        loop.write(loopList.back());
    }
    o["l"] = picojson::value(std::move(loopList));
    o["t"] = picojson::value(tuning);
    o["v"] = picojson::value(level);
    o["b"] = picojson::value(beatCount);
    o["B"] = picojson::value(sliced);
    picojson::array points;
    for (int32_t point : slicePoints)
        points.emplace_back(point);
    o["h"] = picojson::value(std::move(points));
    picojson::array slicedList;
    for (SlicedLoopDefinition& loop : slicedLoops) {
        slicedList.emplace_back();
        loop.write(slicedList.back());
    }
    o["sl"] = picojson::value(std::move(slicedList));
    o["n"] = picojson::value(name);
    o["p"] = picojson::value(dataPath);
    o["m"] = picojson::value(static_cast<double>(peak));
    o["z"] = picojson::value(normalize);
    v = picojson::value(std::move(o));
}

bool SampleMetaData::isPlayable() const
{
    if (channels != 1 && channels != 2)
        return false;
    // Both were read as signed integers, so a stored -1 sits here as 4294967295 and the cast back
    // exposes it. A length of 0 passes.
    if (static_cast<int32_t>(sampleRate) <= 0 || static_cast<int32_t>(length) < 0)
        return false;
    if (format == kFormatInteger)
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return bits == 32;
}

std::pair<uint32_t, uint32_t> SampleMetaData::getSliceBounds(int32_t loopIndex) const
{
    if (loopIndex < 0)
        return {0, 0};
    const auto i = static_cast<std::size_t>(loopIndex);
    if (sliced) {
        // An index past the list becomes slice 0 with count 0, so start and end meet at the first
        // slice point and the range is empty.
        const int32_t first = i < slicedLoops.size() ? slicedLoops[i].firstSlice : 0;
        const int32_t count = i < slicedLoops.size() ? slicedLoops[i].sliceCount : 0;
        if (first < 0 || static_cast<std::size_t>(first) >= slicePoints.size())
            return {0, 0};
        const uint32_t start = static_cast<uint32_t>(slicePoints[static_cast<std::size_t>(first)]);
        // Summed in 64 bits so that two large values cannot overflow. With points {0, 1000, 2000}
        // and length 3000, first 1 and count 1 give (1000, 2000); count 2 runs past the last point
        // and gives (1000, 3000). A negative sum also ends at the length.
        const int64_t endIndex = static_cast<int64_t>(first) + count;
        const uint32_t end = endIndex >= 0 && static_cast<uint64_t>(endIndex) < slicePoints.size()
                                 ? static_cast<uint32_t>(slicePoints[static_cast<std::size_t>(endIndex)])
                                 : length;
        return {start, end};
    }
    if (i >= loops.size())
        return {0, 0};
    // Unsigned addition wraps: start 100 with length -50 gives (100, 50), so the end may lie
    // before the start.
    const uint32_t start = static_cast<uint32_t>(loops[i].start);
    return {start, start + static_cast<uint32_t>(loops[i].length)};
}

int32_t SampleMetaData::snapToNearestSlice(int32_t& position) const
{
    if (slicePoints.empty()) {
        position = static_cast<int32_t>(length);
        return 0;
    }
    std::size_t best = 0;
    int64_t bestDistance = -1;
    for (std::size_t i = 0; i < slicePoints.size(); ++i) {
        // The gap between two 32-bit values may not fit in 32 bits, hence the 64-bit distance.
        const int64_t distance = std::llabs(static_cast<int64_t>(slicePoints[i]) - position);
        // With points {0, 1000, 2000} and position 1500, the gaps are 1500, 500 and 500; the
        // strict comparison keeps index 1, and position becomes 1000.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    position = slicePoints[best];
    return static_cast<int32_t>(best);
}

} // namespace Krv
