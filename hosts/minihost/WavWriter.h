#pragma once
// Writes the render to a WAV file of 32-bit float samples. The file is written under a temporary name
// beside the target and moved into place by commit(), so a failed render leaves an earlier file of the
// same name as it was.
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Minihost {

class WavWriter {
public:
    static constexpr const char* kFormatName = "WAV, 32-bit float";

    // Throws Poco::CreateFileException when the file cannot be created, Poco::InvalidArgumentException
    // for a channel count or rate WAV cannot hold.
    WavWriter(const std::string& path, int channels, int sampleRate);
    ~WavWriter(); // without commit(): removes the temporary file
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends `frames` frames given as `channels` planar buffers. Throws Poco::WriteFileException.
    void write(const float* const* channels, int frames);

    // Finishes the file and moves it to its name. Throws Poco::WriteFileException.
    void commit();

    // The largest number of frames a WAV file of `channels` channels holds.
    static int64_t maxFrames(int channels);

private:
    void discard();

    std::string path_;
    std::string tempPath_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    std::vector<float> interleaved_;
};

} // namespace Minihost
