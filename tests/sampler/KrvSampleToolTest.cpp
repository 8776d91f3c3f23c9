// krvsample: an audio file written by libsndfile reads back through the sampler value for value.
#include "tools/krvsample/KrvSampleConvert.h"

#include "sampler/content/KrvExpansion.h"
#include "sampler/sample/RawDataSource.h"
#include "sampler/sample/SampleMetaDataRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    int format;
    int channels;
    int bits; // of the integer data; 0 for floats
};

} // namespace

TEST(KrvSampleTool, AWavReadsBackValueForValue)
{
    const Case cases[] = {
        {"pcm16_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16},
        {"pcm24_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 24},
        {"pcm8_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8},
        {"float_stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0},
        {"aiff16_mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 16},
        {"flac16_stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16},
    };
    KrvTest::TempDir dir("krv-krvsample");
    std::filesystem::create_directories(dir.file("samples"));
    constexpr int kFrames = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Single values, not frames: a stereo case has 2000, interleaved.
        const int count = kFrames * c.channels;
        // Values over the whole range, both extremes included.
        std::vector<int> integers(count);
        std::vector<float> floats(count);
        std::vector<float> expected(count);
        const int maximum = c.bits == 8 ? 127 : c.bits == 24 ? 8388607 : 32767;
        for (int i = 0; i < count; ++i) {
            // The first two values are the extremes, the rest are spread between them. For 8 bits,
            // i = 2 gives 15838 % 254 = 90, and 90 - 127 = -37.
            const int value = i == 0 ? maximum : i == 1 ? -maximum - 1 : ((i * 7919) % (2 * maximum)) - maximum;
            // libsndfile takes ints at full 32-bit scale and keeps the top bits, so a 16-bit value
            // is multiplied by 65536. The lowest one, -32768, becomes exactly the smallest int. A
            // product is used because shifting a negative value left was undefined before C++20.
            integers[i] = value * (1 << (32 - (c.bits ? c.bits : 16)));
            floats[i] = static_cast<float>(std::sin(i * 0.01)) * 0.9f;
            // The comparison at the end is exact, so the rounding must match too: 24 bits divide
            // in double and then narrow, 8 and 16 bits multiply by a float reciprocal. Scaling by
            // the positive maximum puts the lowest value slightly below -1, for example -128 / 127
            // = -1.0079, and it is not clamped.
            expected[i] = c.bits == 0    ? floats[i]
                          : c.bits == 24 ? static_cast<float>(value / 8388607.0)
                                         : static_cast<float>(value) * (1.0f / static_cast<float>(maximum));
        }
        const std::string input = dir.file(std::string(c.name) + ".in");
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = c.channels;
        info.format = c.format;
        SNDFILE* out = sf_open(input.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        if (c.bits)
            ASSERT_EQ(sf_writef_int(out, integers.data(), kFrames), kFrames);
        else
            ASSERT_EQ(sf_writef_float(out, floats.data(), kFrames), kFrames);
        // Closing completes the file, so it has to come before the conversion reads it.
        sf_close(out);

        KrvSample::Options options;
        options.rootKey = 48;
        options.loopStart = 100;
        options.loopLength = 400;
        options.crossfadeLength = 20;
        const std::string description = dir.file("samples/" + std::string(c.name) + ".krvs");
        std::string error;
        KrvSample::Written written;
        ASSERT_TRUE(KrvSample::convert(input, description, options, error, &written)) << error;
        // What the tool prints: the frames, which a region that plays the whole sample gives as "E".
        EXPECT_EQ(written.frames, static_cast<uint32_t>(kFrames));
        EXPECT_EQ(written.channels, c.channels);
        EXPECT_EQ(written.sampleRate, 48000u);

        // The content root is the temporary folder with a closing slash, and the sample is opened
        // by its path below that root.
        Krv::KrvExpansion content(nullptr, dir.path() + "/");
        Krv::RawDataSource source;
        ASSERT_TRUE(source.open(&content, "samples/" + std::string(c.name) + ".krvs"));
        const Krv::SampleMetaData* d = source.getMetaData();
        EXPECT_EQ(d->rootKey, 48);
        EXPECT_EQ(d->sampleRate, 48000u);
        EXPECT_EQ(d->length, static_cast<uint32_t>(kFrames));
        EXPECT_EQ(d->channels, c.channels);
        // Float input is stored as 32-bit data.
        EXPECT_EQ(d->bits, c.bits ? c.bits : 32);
        ASSERT_EQ(d->loops.size(), 1u);
        EXPECT_EQ(d->loops[0].start, 100);
        EXPECT_EQ(d->loops[0].length, 400);
        EXPECT_EQ(d->loops[0].crossfadeLength, 20);
        EXPECT_EQ(d->name, c.name);
        EXPECT_GT(d->peak, 0.0f);

        std::vector<float> read(count);
        // The count is in frames, while the buffer holds frames times channels.
        EXPECT_EQ(source.read(read.data(), kFrames), static_cast<uint32_t>(kFrames));
        EXPECT_EQ(read, expected);
    }
}

TEST(KrvSampleTool, RefusesWhatTheSamplerCannotPlay)
{
    KrvTest::TempDir dir("krv-krvsample");
    std::string error;
    EXPECT_FALSE(KrvSample::convert(dir.file("absent.wav"), dir.file("a.krvs"), {}, error));
    EXPECT_FALSE(error.empty());

    const std::string quad = dir.file("quad.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    // Four channels are refused, and neither the description nor its raw data may be left behind.
    info.channels = 4;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(quad.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // Ten frames of four channels. The mono file below takes the first ten values.
    std::vector<short> zeros(40);
    sf_writef_short(out, zeros.data(), 10);
    sf_close(out);
    EXPECT_FALSE(KrvSample::convert(quad, dir.file("q.krvs"), {}, error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("q.krvs")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("q.raw")));

    info.channels = 1;
    // Opening for writing replaces the four-channel file under the same name, which from here on
    // is mono.
    out = sf_open(quad.c_str(), SFM_WRITE, &info);
    sf_writef_short(out, zeros.data(), 10);
    sf_close(out);
    KrvSample::Options options;
    // The sample has ten frames. A loop from 5 of length 6 would end at 11 and is refused; length
    // 5 ends at 10, exactly the sample's end, and is accepted.
    options.loopStart = 5;
    options.loopLength = 6;
    EXPECT_FALSE(KrvSample::convert(quad, dir.file("q.krvs"), options, error)) << "the loop ends past the sample";
    options.loopLength = 5;
    EXPECT_TRUE(KrvSample::convert(quad, dir.file("q.krvs"), options, error)) << error;
    // Ten mono frames of two bytes each, in a raw file beside the description and with the same
    // base name.
    EXPECT_EQ(std::filesystem::file_size(dir.file("q.raw")), 20u);

    // A folder that is not there: the file and the system's reason, and nothing left behind.
    EXPECT_FALSE(KrvSample::convert(quad, dir.file("samples/q.krvs"), options, error));
    // The message names the raw data file, although the path passed in was that of the
    // description.
    EXPECT_EQ(error, "cannot write " + dir.file("samples/q.raw") + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.file("samples")));
}
