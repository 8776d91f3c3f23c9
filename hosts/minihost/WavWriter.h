#pragma once
// Writes the render to a WAV file of 32-bit float samples, where the output's path says (see
// Sunfold::Platform::OutputFile): a file is written under a temporary name beside the target and
// moved into place by commit(), so a failed render leaves an earlier file of the same name as it
// was; a device or a named pipe is written in place, in order, as the render goes, under a header
// whose sizes are those of the frame count given at the start.
#include "framework/platform/OutputFile.h"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Minihost {

class WavWriter {
public:
    static constexpr const char* kFormatName = "WAV, 32-bit float";

    // `frames` is the length of the render. Throws Poco::CreateFileException when the file cannot be
    // created, Poco::InvalidArgumentException for a channel count, rate or length WAV cannot hold.
    WavWriter(const std::string& path, int channels, int sampleRate, int64_t frames);
    ~WavWriter(); // without commit(): removes the temporary file
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends `frames` frames given as `channels` planar buffers. Throws Poco::WriteFileException.
    void write(const float* const* channels, int frames);

    // Finishes the file and moves it to its name. Throws Poco::WriteFileException, also when the
    // frames written are not the length given at the start.
    void commit();

    // The largest number of frames a WAV file of `channels` channels holds.
    static int64_t maxFrames(int channels);

private:
    void writeStreamHeader(int sampleRate);

    Sunfold::Platform::OutputFile output_;
    SNDFILE* file_ = nullptr; // a file; a target written in place gets the bytes from output_.write
    int channels_ = 0;
    int64_t frames_ = 0;
    int64_t written_ = 0;
    bool finished_ = false;
    std::vector<float> interleaved_;
};

} // namespace Minihost
