/*
 * Converts a region to and from a JSON object with short keys, and works out which part of which
 * sample it plays. read and write must agree on the keys, and read fills in values for keys that
 * are missing. getSampleBounds turns the stored slice or frame numbers, which read does not check,
 * into a range that fits the sample, so the limits are applied at use and not at load.
 */
#include "sampler/multisample/Region.h"

#include "sampler/fs/ContentPath.h"
#include "sampler/sample/SampleMetaData.h"

#include <algorithm>

namespace Krv {

Region::Region() = default;
Region::~Region() = default;

void Region::write(picojson::value& v)
{
    // playPosition and modified are run-time state and are left out.
    picojson::object o;
    o["l"] = picojson::value(lowNote.value);
    o["L"] = picojson::value(highNote.value);
    o["v"] = picojson::value(lowVelocity.value);
    o["V"] = picojson::value(highVelocity.value);
    o["t"] = picojson::value(transpose);
    o["f"] = picojson::value(fineTune);
    o["d"] = picojson::value(gain);
    o["c"] = picojson::value(pan);
    o["li"] = picojson::value(loopIndex);
    o["S"] = picojson::value(sampleStart);
    o["E"] = picojson::value(sampleEnd);
    o["SS"] = picojson::value(sliceStart);
    o["SE"] = picojson::value(sliceEnd);
    o["g"] = picojson::value(triggerKind);
    o["rr"] = picojson::value(roundRobinGroup);
    o["x"] = picojson::value(chokeGroup);
    o["p"] = picojson::value(samplePath);
    o["i"] = picojson::value(reverse);
    v = picojson::value(std::move(o));
}

bool Region::read(const picojson::value& v)
{
    modified = false;
    if (!v.is<picojson::object>())
        return false;
    const auto integer = [&v](const char* key, int32_t absent) {
        return v.contains(key) ? v.get(key).to_int(0) : absent;
    };
    // The mask wraps and does not clamp: 300 becomes 44 and -1 becomes 255.
    const auto bound = [&v](const char* key) { return v.get(key).to_int(0) & 0xFF; };
    lowNote.value = bound("l");
    highNote.value = bound("L");
    lowVelocity.value = bound("v");
    highVelocity.value = bound("V");
    transpose = integer("t", 0);
    fineTune = integer("f", 0);
    gain = integer("d", 0);
    pan = integer("c", 50);
    loopIndex = integer("li", -1);
    sampleStart = integer("S", 0);
    sampleEnd = integer("E", 0);
    sliceStart = integer("SS", 0);
    sliceEnd = integer("SE", 0);
    triggerKind = integer("g", 0);
    chokeGroup = integer("x", 0);
    roundRobinGroup = v.get("rr").is<std::string>() ? v.get("rr").get<std::string>() : std::string(kNoRoundRobin);
    samplePath = v.get("p").get<std::string>();
    reverse = v.get("i").get<bool>();
    return true;
}

void Region::getSampleBounds(const SampleMetaData& metaData, uint32_t& start, uint32_t& end) const
{
    const uint32_t length = metaData.length;
    if (metaData.sliced) {
        const auto n = static_cast<uint32_t>(metaData.slicePoints.size());
        if (n == 0) {
            start = 0;
            end = length;
        } else {
            // sliceEnd is the index of the first slice not played, and n stands for the end of the
            // sample. With slice points 0, 100, 250 and length 400, slices 1 to 2 give frames 100
            // to 250, and 1 to 3 give 100 to 400. The casts turn a negative index into a huge one,
            // so it falls into the too-large case: the last slice for the start, the sample's end
            // for the end.
            const uint32_t endIndex = static_cast<uint32_t>(sliceEnd) <= n ? static_cast<uint32_t>(sliceEnd) : n;
            const uint32_t startIndex = static_cast<uint32_t>(sliceStart) < n ? static_cast<uint32_t>(sliceStart) : n - 1;
            start = static_cast<uint32_t>(std::max(metaData.slicePoints[startIndex], 0));
            end = endIndex == n ? length : static_cast<uint32_t>(std::max(metaData.slicePoints[endIndex], 0));
        }
    } else {
        start = static_cast<uint32_t>(std::max(sampleStart, 0));
        end = static_cast<uint32_t>(std::max(sampleEnd, 0));
    }
    // A player never starts outside the sample: a negative or too large start would seek there.
    start = std::min(start, length);
    end = std::min(end, length);
    // Done last, so the end can never fall below the start and a length computed as end minus
    // start cannot wrap. With length 300, a start of 500 and an end of 200 both become 300, an
    // empty range.
    end = std::max(end, start);
}

std::optional<std::string> Region::getSampleDescriptionPath() const
{
    const auto normal = ContentPath::normalize(samplePath);
    // Tested after normalising, so a path that comes out empty gives none and not the bare folder.
    if (!normal || normal->empty())
        return std::nullopt;
    return "samples/" + *normal;
}

} // namespace Krv
