#pragma once
// A multisample: a named list of regions (each a key and velocity range mapped to one sample),
// the modes of its round-robin groups and its crossfade switches, stored as a ".krvm" file in a
// content package's "multisamples" folder and embedded in module states.
//
// Threads: read, loaded and edited on the main thread only; the audio thread plays immutable
// snapshots that the sampler module publishes.
#include "framework/json/Serializable.h"
#include "sampler/multisample/Region.h"
#include "sampler/multisample/RoundRobinList.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Krv {

class KrvExpansion;
class KrvProject;

class MultiSample : public Sunfold::Serializable {
public:
    static constexpr const char* kExtension = "krvm";
    // The longest multisample file read: thousands of regions take a few megabytes, and a larger
    // file is not read at all (a huge one would hold the main thread and its size in memory).
    static constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;

    // "name", "r", "roundRobins" (every group, "None" included), "crossfadeVelocities",
    // "crossfadeNotes".
    void write(picojson::value& v) override;
    // False, and nothing changed, unless the value is an object with an array "r". An element of
    // "r" that is not a region object fails the read too, which then keeps only the new name.
    bool read(const picojson::value& v) override;

    // Reads the multisample name from the content package ("multisamples/" + name, extension
    // "krvm"). False, and nothing changed, without a package or file system, for a name that
    // would leave the package, for a missing or empty file and for text that does not parse or
    // read (a file whose regions fail to read keeps its name, as a read does). A file that does
    // not parse or read, that the package cannot give whole, or that is larger than
    // kMaxFileBytes is reported through the package, once per file; `damaged`, when given, then
    // says so (the user has been told why), and is false for every other failure.
    bool load(const KrvExpansion* content, const std::string& name, bool* damaged = nullptr);

    // The file of a multisample name ("multisamples/NAME.krvm", "/" between levels, an extension
    // of the name replaced), or none for a name refused by the path rule (absolute, drive, "..").
    static std::optional<std::string> filePath(const std::string& name);

    // Asks the preloader for the head of every region, in order; then `preloaded`.
    void preloadAll(KrvProject& project);
    // When `preloaded`: clears it and drops every region's use of its head, in order.
    void releaseAll(KrvProject& project);

    // Whether a region sounds at note-off; recomputed by read.
    void updateNoteOffRegions();

    std::string name;
    std::vector<Region> regions;
    RoundRobinList roundRobins;
    bool hasNoteOffRegions = false;
    bool crossfadeVelocities = false;
    bool crossfadeNotes = false;
    bool preloaded = false;
};

} // namespace Krv
