#pragma once
// The raw data of one sample: its shared description and the open data file, read as floats.
// Used by one thread at a time: set up where the sample is chosen (main thread), opened, read and
// closed by the thread that streams it (never the audio thread).
#include "sampler/fs/FileSystem.h"
#include "sampler/sample/SampleMetaData.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Krv {

class KrvExpansion;

class SampleFile {
public:
    SampleFile() = default;
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    // An empty path drops the description and closes the data; otherwise the description is the
    // registry's (loaded there on first use, so this may read the description file).
    void setup(const KrvExpansion* content, const std::string& descriptionPath);

    // Closes the old data file and opens the description's data file on the file system. A data
    // path starting with "/" is taken from the package root, any other from its "samples" folder.
    // True when the data is open.
    bool open(FileSystem* fileSystem);
    void close() { handle_.reset(); }
    bool isOpen() const { return handle_ != nullptr; }

    // Seeks to a byte offset from the start / from the current place; nothing without data.
    void seekBytes(int64_t offset, int origin);

    // Reads up to frames whole frames into destination (room for frames × channels floats),
    // converted to floats; the samples of frames not read become 0. Returns the frames read.
    uint32_t readFrames(float* destination, uint32_t frames);
    // Reads the data from the current place to its end and keeps nothing (no conversion), so that
    // the system's file cache holds it for later reads.
    void readThrough();

    const SampleMetaData* getMetaData() const { return description_; }
    void setMetaData(const SampleMetaData* description) { description_ = description; }

    // The file-system path of a description's data file, "" when it has none.
    static std::string dataFilePath(const std::string& dataPath);

    // Converts count samples of raw data, stored from the start of data, to floats in place.
    static void convertToFloats(float* data, uint32_t count, const SampleMetaData& description);

private:
    const SampleMetaData* description_ = nullptr; // owned by the registry
    std::unique_ptr<FileSystem::Handle> handle_;
};

} // namespace Krv
