#include "hosts/minihost/WavWriter.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Minihost {

namespace {

std::atomic<unsigned> tempCounter{0};

} // namespace

int64_t WavWriter::maxFrames(int channels)
{
    // The RIFF sizes are 32-bit; keep clear of the header.
    constexpr int64_t maxData = 0xFFFFFFFFll - 4096;
    return maxData / (static_cast<int64_t>(channels) * static_cast<int64_t>(sizeof(float)));
}

WavWriter::WavWriter(const std::string& path, int channels, int sampleRate) : path_(path), channels_(channels)
{
    if (channels < 1 || channels > 1024 || sampleRate < 1)
        throw Poco::InvalidArgumentException("a WAV file cannot hold " + std::to_string(channels) +
                                             " channels at " + std::to_string(sampleRate) + " Hz");

    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath_ = path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(tempCounter++);
        fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw Poco::CreateFileException("cannot write " + path + ": " + std::strerror(errno));

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        ::close(fd);
        std::remove(tempPath_.c_str());
        throw Poco::CreateFileException("cannot write " + path + ": " + why);
    }
}

WavWriter::~WavWriter()
{
    discard();
}

void WavWriter::discard()
{
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
        std::remove(tempPath_.c_str());
    }
}

void WavWriter::write(const float* const* channels, int frames)
{
    if (!file_)
        throw Poco::WriteFileException("cannot write " + path_ + ": the file is already finished");
    interleaved_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels_; ++c)
            interleaved_[static_cast<size_t>(f) * channels_ + c] = channels[c][f];
    if (sf_writef_float(file_, interleaved_.data(), frames) != frames)
        throw Poco::WriteFileException("cannot write " + path_ + ": " + sf_strerror(file_));
}

void WavWriter::commit()
{
    if (!file_)
        throw Poco::WriteFileException("cannot write " + path_ + ": the file is already finished");
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 || std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        const std::string why = closed != 0 ? sf_error_number(closed) : std::strerror(errno);
        std::remove(tempPath_.c_str());
        throw Poco::WriteFileException("cannot write " + path_ + ": " + why);
    }
}

} // namespace Minihost
