#pragma once
// One region of a multisample: a key and velocity range mapped to one sample of a content
// package, with how that sample plays (tuning, level, pan, range, loop, direction, trigger,
// round robin, choke). Regions are edited and read on the main thread; the audio thread sees
// them only through the published snapshots of the sampler module.
#include "framework/json/Serializable.h"
#include "sampler/multisample/MIDINote.h"

#include <cstdint>
#include <optional>
#include <string>

struct duk_hthread; // a script context (duk_context)

namespace Krv {

class SampleMetaData;

class Region : public Sunfold::Serializable {
public:
    static constexpr const char* kNoRoundRobin = "None";

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    Region();
    Region(const Region&) = default;
    Region& operator=(const Region&) = default;
    ~Region() override;

    // Every key as an integer, "rr" and "p" as strings, "i" as a boolean.
    void write(picojson::value& v) override;
    // False for a value that is no object; clears `modified` in any case. The bounds keep their
    // low 8 bits; a missing integer is 0 ("c" 50, "li" -1), a missing "rr" "None".
    bool read(const picojson::value& v) override;

    // The frames a player of the region reads, for the sample's description: the slices from
    // `sliceStart` to `sliceEnd` of a sliced sample, else `sampleStart` to `sampleEnd`; the
    // start kept inside the sample, the end at most the length and never below the start.
    void getSampleBounds(const SampleMetaData& metaData, uint32_t& start, uint32_t& end) const;

    // The sample's description path in the package ("samples/" + `samplePath`), or none when the
    // path is empty or would leave the package (absolute, drive or ".." paths).
    std::optional<std::string> getSampleDescriptionPath() const;

    bool contains(int32_t note, int32_t velocity) const
    {
        return note >= lowNote.value && note <= highNote.value && velocity >= lowVelocity.value &&
               velocity <= highVelocity.value;
    }

    MIDINote lowNote{0};           // "l"
    MIDINote highNote{127};        // "L"
    MIDIVelocity lowVelocity{0};   // "v"
    MIDIVelocity highVelocity{127}; // "V"
    int32_t transpose = 0;         // "t": semitones
    int32_t fineTune = 0;          // "f": cents
    int32_t gain = 0;              // "d": decibels
    int32_t pan = 50;              // "c": 0 left, 100 right
    int32_t loopIndex = -1;        // "li": loop of the sample's description, -1 none
    int32_t sampleStart = 0;       // "S"
    int32_t sampleEnd = 0;         // "E": 0 with sampleStart 0: the whole sample
    int32_t sliceStart = 0;        // "SS"
    int32_t sliceEnd = 0;          // "SE"
    int32_t triggerKind = 0;       // "g": 0 note-on, 1 note-off
    std::string roundRobinGroup;   // "rr"
    int32_t chokeGroup = 0;        // "x": 0 none
    std::string samplePath;        // "p": relative to the package's "samples" folder
    uint32_t playPosition = 0;     // run time: the newest player's frame, for displays
    bool reverse = false;          // "i"
    bool modified = false;         // run time: differs from the file it was read from
};

} // namespace Krv
