/*
 * Converts one audio file into raw sample data and a text description of it. The input is opened
 * and checked first, then decoded whole into memory as integers or floats while its peak is
 * measured. The description is filled from the decoded data and the caller's options, and only
 * then is anything written to disk. A failure at any step returns false with a message in error,
 * so a rejected input never touches the output files.
 */
#include "tools/krvsample/KrvSampleConvert.h"

#include "sampler/sample/SampleMetaData.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace KrvSample {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Bits of integer data kept as they are; 0 for data written as floats.
int integerBits(int format)
{
    // The mask drops the container and byte order, so 16-bit WAV and 16-bit FLAC match the same
    // case. 32-bit integer input falls to the default and is read as floats.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    default:
        return 0;
    }
}

// Writes the file whole; else the error names it and gives the system's reason ("cannot write
// samples/Bell.raw: No such file or directory" where the folder is not there).
bool writeFile(const std::string& path, const std::string& data, std::string& error)
{
    const auto fail = [&](int code) {
        error = "cannot write " + path + ": " + std::strerror(code);
        return false;
    };
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return fail(errno);
    std::size_t written = 0;
    // write may take only part of the data, so the loop goes on from the count so far. Empty data
    // skips it and leaves an empty file.
    while (written < data.size()) {
        const ssize_t n = ::write(file, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The code is taken before close, which may change errno. A write of 0 bytes sets no
            // errno and counts as EIO, since retrying could loop forever.
            const int code = n < 0 ? errno : EIO;
            ::close(file);
            return fail(code);
        }
        written += static_cast<std::size_t>(n);
    }
    // Some systems report a failed write only at close, so its result counts too.
    if (::close(file) != 0)
        return fail(errno);
    return true;
}

} // namespace

std::string rawPathFor(const std::string& descriptionPath)
{
    // Only the last extension is replaced: "samples/Bell.v2.krvs" gives "samples/Bell.v2.raw".
    std::filesystem::path path(descriptionPath);
    return path.replace_extension(".raw").string();
}

bool convert(const std::string& inputPath, const std::string& descriptionPath, const Options& options,
             std::string& error, Written* written)
{
    // libsndfile expects a zeroed format field when it opens a file for reading.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndFileCloser> input(sf_open(inputPath.c_str(), SFM_READ, &info));
    if (!input) {
        error = "cannot read " + inputPath + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 1 && info.channels != 2) {
        error = "only mono and stereo samples are supported (" + std::to_string(info.channels) + " channels)";
        return false;
    }
    // The largest frame is 8 bytes, two channels of 32-bit floats, so the raw data's size stays
    // within an int32_t.
    if (info.frames > INT32_MAX / 8) {
        error = "the sample is too long";
        return false;
    }
    // The sum is taken in 64 bits so that it can't overflow. With 1000 frames, start 600 and
    // length 400 pass, but length 401 fails.
    if (options.loopLength < 0 || options.loopStart < 0 ||
        (options.loopLength > 0 && static_cast<int64_t>(options.loopStart) + options.loopLength > info.frames)) {
        error = "the loop does not lie inside the sample";
        return false;
    }

    const int bits = integerBits(info.format);
    const auto frames = static_cast<std::size_t>(info.frames);
    const std::size_t count = frames * static_cast<std::size_t>(info.channels);
    std::string bytes;
    float peak = 0.0f;
    if (bits > 0) {
        std::vector<int> samples(count);
        if (static_cast<std::size_t>(sf_readf_int(input.get(), samples.data(), info.frames)) != frames) {
            error = "cannot read the frames of " + inputPath;
            return false;
        }
        // libsndfile scales integer data to the top of an int; shift it back to its own width.
        const int shift = 32 - bits;
        const double scale = bits == 8 ? 127.0 : bits == 16 ? 32767.0 : 8388607.0;
        bytes.reserve(count * static_cast<std::size_t>(bits / 8));
        // Bytes go out lowest first. A 16-bit sample read as 0x40000000 shifts to 16384, is stored
        // as 00 40 and gives a peak of about 0.5.
        for (int sample : samples) {
            const int32_t value = sample >> shift;
            for (int b = 0; b < bits / 8; ++b)
                bytes.push_back(static_cast<char>((static_cast<uint32_t>(value) >> (8 * b)) & 0xFF));
            peak = std::max(peak, static_cast<float>(std::fabs(value / scale)));
        }
    } else {
        std::vector<float> samples(count);
        if (static_cast<std::size_t>(sf_readf_float(input.get(), samples.data(), info.frames)) != frames) {
            error = "cannot read the frames of " + inputPath;
            return false;
        }
        // Float samples aren't clamped, so the peak may exceed 1.
        for (float sample : samples)
            peak = std::max(peak, std::fabs(sample));
        bytes.assign(reinterpret_cast<const char*>(samples.data()), count * sizeof(float));
    }

    const std::string rawPath = rawPathFor(descriptionPath);
    Krv::SampleMetaData description;
    description.rootKey = options.rootKey;
    description.format = bits > 0 ? Krv::SampleMetaData::kFormatInteger : 0;
    description.sampleRate = static_cast<uint32_t>(info.samplerate);
    description.bits = bits > 0 ? bits : 32;
    description.bits2 = description.bits;
    description.channels = info.channels;
    description.length = static_cast<uint32_t>(frames);
    if (options.loopLength > 0)
        description.loops.emplace_back(options.loopStart, options.loopLength, options.crossfadeLength,
                                       options.crossfadeMode);
    description.name = options.name.empty() ? std::filesystem::path(inputPath).stem().string() : options.name;
    // Only the file name is stored, without its folder, as the raw data lies beside the
    // description.
    description.dataPath = std::filesystem::path(rawPath).filename().string();
    description.peak = peak;

    const std::string text = description.toString();
    // The raw data goes first, so the description is written only once its data is complete.
    if (!writeFile(rawPath, bytes, error) || !writeFile(descriptionPath, text, error)) {
        std::remove(rawPath.c_str());
        std::remove(descriptionPath.c_str());
        return false;
    }
    if (written)
        *written = {description.length, description.channels, description.sampleRate, description.bits};
    return true;
}

} // namespace KrvSample
