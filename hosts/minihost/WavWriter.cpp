/*
 * Turns planar float blocks into a WAV file of a length fixed in advance. The constructor checks
 * the request, opens the output and picks one of two paths: libsndfile writing to the temporary
 * path, or raw bytes behind a hand-built header when the output is in place. A null file_ marks
 * the second path for write() and commit(). Each write() counts its frames against the promised
 * length, and commit() succeeds only when that count is met exactly. Errors from the output leave
 * as Poco exceptions.
 */
#include "hosts/minihost/WavWriter.h"

#include <Poco/Exception.h>

#include <bit>
#include <cstring>
#include <system_error>

namespace Minihost {

namespace {

// The samples go out as they are in memory; WAV is little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr uint16_t kFormatFloat = 3; // WAVE_FORMAT_IEEE_FLOAT
constexpr int kBytesPerSample = static_cast<int>(sizeof(float));

// The path, once the format is known to hold what is asked of it.
const std::string& checked(const std::string& path, int channels, int sampleRate, int64_t frames)
{
    // The channel test comes first because maxFrames() divides by the channel count. With at most
    // 1024 channels a frame takes up to 4096 bytes, which fits the 16-bit block size in the
    // header.
    if (channels < 1 || channels > 1024 || sampleRate < 1)
        throw Poco::InvalidArgumentException("a WAV file cannot hold " + std::to_string(channels) + " channels at " +
                                             std::to_string(sampleRate) + " Hz");
    if (frames < 0 || frames > WavWriter::maxFrames(channels))
        throw Poco::InvalidArgumentException("a WAV file of " + std::to_string(channels) + " channels cannot hold " +
                                             std::to_string(frames) + " frames");
    return path;
}

// Translates the output's std::system_error, so that callers of the constructor meet Poco
// exceptions only.
Sunfold::Platform::OutputFile openWavFile(const std::string& path)
{
    try {
        return Sunfold::Platform::OutputFile(path);
    } catch (const std::system_error& e) {
        throw Poco::CreateFileException(e.what());
    }
}

// Low byte first, and only the low 16 bits of v are kept: 0x1234 goes out as 34 12.
void putU16(std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void putU32(std::vector<unsigned char>& out, uint32_t v)
{
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// The array of five accepts a four-letter literal with its closing null, which is not copied.
void putRiffTag(std::vector<unsigned char>& out, const char (&tag)[5])
{
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

int64_t WavWriter::maxFrames(int channels)
{
    // The RIFF sizes are 32-bit; keep clear of the header.
    constexpr int64_t maxData = 0xFFFFFFFFll - 4096;
    // For two channels this is 4294963199 / 8 = 536870399 frames.
    return maxData / (static_cast<int64_t>(channels) * static_cast<int64_t>(sizeof(float)));
}

// checked() runs before the output is opened, so a refused request never touches the target.
WavWriter::WavWriter(const std::string& path, int channels, int sampleRate, int64_t frames)
    : output_(openWavFile(checked(path, channels, sampleRate, frames))), channels_(channels), frames_(frames)
{
    if (output_.inPlace()) {
        writeStreamHeader(sampleRate);
        return;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open(output_.temporaryPath().c_str(), SFM_WRITE, &info);
    if (!file_)
        throw Poco::CreateFileException("cannot write " + path + ": " + sf_strerror(nullptr));
}

// A reader of a pipe cannot seek back to a header written last, so the header goes first with the
// sizes of the whole render: the format, its frame count, and the data.
void WavWriter::writeStreamHeader(int sampleRate)
{
    const auto blockAlign = static_cast<uint32_t>(channels_ * kBytesPerSample);
    const auto dataBytes = static_cast<uint32_t>(frames_ * blockAlign);
    std::vector<unsigned char> header;
    putRiffTag(header, "RIFF");
    // The RIFF size counts what follows it: the WAVE tag, then the fmt, fact and data chunks with
    // their 8-byte heads. 1000 stereo frames give 8000 data bytes and a size of 48 + 8000 = 8048.
    putU32(header, 4 + (8 + 16) + (8 + 4) + (8 + dataBytes));
    putRiffTag(header, "WAVE");
    putRiffTag(header, "fmt ");
    putU32(header, 16);
    putU16(header, kFormatFloat);
    putU16(header, static_cast<uint32_t>(channels_));
    putU32(header, static_cast<uint32_t>(sampleRate));
    putU32(header, static_cast<uint32_t>(sampleRate) * blockAlign);
    putU16(header, blockAlign);
    putU16(header, 8 * kBytesPerSample);
    putRiffTag(header, "fact");
    putU32(header, 4);
    putU32(header, static_cast<uint32_t>(frames_));
    putRiffTag(header, "data");
    putU32(header, dataBytes);
    try {
        output_.write(header.data(), header.size());
    } catch (const std::system_error& e) {
        throw Poco::CreateFileException(e.what());
    }
}

// This body runs before output_ is destroyed, so the handle is closed before the output cleans up.
WavWriter::~WavWriter()
{
    if (file_)
        sf_close(file_);
}

void WavWriter::write(const float* const* channels, int frames)
{
    const std::string& path = output_.path();
    if (finished_)
        throw Poco::WriteFileException("cannot write " + path + ": the file is already finished");
    // Compares with the room left: at 900 of 1000 frames, a block of 101 is refused before
    // anything of it is written.
    if (frames > frames_ - written_)
        throw Poco::WriteFileException("cannot write " + path + ": the render is longer than the " +
                                       std::to_string(frames_) + " frames it was given");
    interleaved_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    // Frame by frame, channels side by side: in stereo, frame 3 of channel 1 lands at index 7.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels_; ++c)
            interleaved_[static_cast<size_t>(f) * channels_ + c] = channels[c][f];
    written_ += frames;
    if (file_) {
        if (sf_writef_float(file_, interleaved_.data(), frames) != frames)
            throw Poco::WriteFileException("cannot write " + path + ": " + sf_strerror(file_));
        return;
    }
    try {
        output_.write(interleaved_.data(), interleaved_.size() * sizeof(float));
    } catch (const std::system_error& e) {
        throw Poco::WriteFileException(e.what());
    }
}

void WavWriter::commit()
{
    const std::string& path = output_.path();
    if (finished_)
        throw Poco::WriteFileException("cannot write " + path + ": the file is already finished");
    // Set before the checks, so a commit that fails cannot be retried or followed by more writes.
    finished_ = true;
    if (written_ != frames_)
        throw Poco::WriteFileException("cannot write " + path + ": the render ended after " + std::to_string(written_) +
                                       " of its " + std::to_string(frames_) + " frames");
    if (file_) {
        sf_write_sync(file_);
        // Closing completes the header, so it has to come before output_.commit() moves the file
        // into place.
        const int closed = sf_close(file_);
        // Cleared before the result is tested; otherwise the throw would leave the destructor to
        // close the handle a second time.
        file_ = nullptr;
        if (closed != 0)
            throw Poco::WriteFileException("cannot write " + path + ": " + sf_error_number(closed));
    }
    try {
        output_.commit();
    } catch (const std::system_error& e) {
        throw Poco::WriteFileException(e.what());
    }
}

} // namespace Minihost
