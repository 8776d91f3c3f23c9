// Sample descriptions, the registry, raw data conversion and the data source's reads.
#include "sampler/sample/RawDataSource.h"
#include "sampler/sample/SampleFile.h"
#include "sampler/sample/SampleMetaData.h"
#include "sampler/sample/SampleMetaDataRegistry.h"

#include "sampler/content/KrvExpansion.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using Krv::KrvExpansion;
using Krv::RawDataSource;
using Krv::SampleMetaData;
using Krv::SampleMetaDataRegistry;

namespace {

// The registry is process-wide and keyed by path: every sample a test writes gets a fresh name.
std::string uniqueName(const std::string& stem)
{
    // One counter serves every stem, so no two calls in this process give the same name: "s" may
    // give s0 and a following "pcm" gives pcm1. Being atomic, it would hold even with calls from
    // several threads.
    static std::atomic<int> counter{0};
    return stem + std::to_string(counter++);
}

// A folder package with a "samples" folder, written file by file.
class Package {
public:
    Package() { std::filesystem::create_directories(dir_.file("samples")); }

    void write(const std::string& path, const std::string& bytes)
    {
        // Makes the folders on the way to the file first, since an output stream does not create
        // them; this is what lets a test write "samples/pianos/..." directly.
        std::filesystem::create_directories(std::filesystem::path(dir_.file(path)).parent_path());
        // Binary mode keeps sample bytes that happen to equal a line break unchanged, and
        // truncation makes a second write to the same path replace the first.
        std::ofstream out(dir_.file(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Writes a description and its data; returns the description's path ("samples/NAME.krvs").
    std::string addSample(const std::string& descriptionJson, const std::string& data, const std::string& stem = "s")
    {
        // The description and its data share one fresh name, so the two files pair up and the path
        // stays new to the registry.
        const std::string name = uniqueName(stem);
        std::string json = descriptionJson;
        // Puts "p" in front of the last closing brace, which is the outer one even when the
        // description holds loop objects. The comma is left out only for the two-character "{}".
        // For example {"f":1} becomes {"f":1,"p":"s0.raw"}. The text must contain a closing brace:
        // without one the insert position is invalid and insert throws.
        json.insert(json.rfind('}'), std::string(json.size() > 2 ? "," : "") + "\"p\":\"" + name + ".raw\"");
        write("samples/" + name + ".krvs", json);
        write("samples/" + name + ".raw", data);
        return "samples/" + name + ".krvs";
    }

    KrvExpansion& content()
    {
        // Made at the first call and then kept, so every call returns the same object. Tests rely
        // on that, because the registry's key is built from this object's address together with
        // the path.
        if (!content_)
            content_ = std::make_unique<KrvExpansion>(nullptr, dir_.path() + "/");
        return *content_;
    }

private:
    // Declared before content_, so it is destroyed after it: the content object is gone before its
    // folder object goes.
    KrvTest::TempDir dir_{"krv-sample"};
    std::unique_ptr<KrvExpansion> content_;
};

std::string floatBytes(const std::vector<float>& samples)
{
    // The byte count is passed explicitly because float data is full of zero bytes, which would
    // end a C string early. The bytes keep the host's own float layout.
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// Mono float data whose frame i holds the value i.
std::string rampData(int frames)
{
    // Whole numbers up to 2^24 are exact in a float, so the tests can compare ramp frames with
    // EXPECT_EQ and read the frame number straight off the sample's value.
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        samples.push_back(static_cast<float>(i));
    return floatBytes(samples);
}

// The extra text goes in just before the closing brace, so it must bring its own leading comma, as
// in ",\"t\":5". The frame count is only what the description claims; the caller must supply data
// to match.
std::string floatDescription(int frames, int channels = 1, const std::string& extra = "")
{
    return "{\"k\":60,\"f\":0,\"r\":48000,\"d\":32,\"c\":" + std::to_string(channels) +
           ",\"e\":" + std::to_string(frames) + extra + "}";
}

SampleMetaData parse(const std::string& text)
{
    SampleMetaData d;
    // A failed parse is recorded with its text but does not stop the test; the caller then goes on
    // with whatever the description holds.
    EXPECT_TRUE(d.fromString(text)) << text;
    return d;
}

} // namespace

// ---- The ".krvs" description ------------------------------------------------------------------

TEST(SampleMetaData, ReadsKeysWithTheirDefaults)
{
    const SampleMetaData d = parse("{\"f\":1,\"r\":44100,\"d\":24,\"c\":2,\"e\":10}");
    EXPECT_EQ(d.rootKey, 0) << "a missing \"k\" is 0; 60 is only the default of an unread description";
    EXPECT_EQ(d.bits2, 24) << "\"D\" comes from \"d\"";
    EXPECT_EQ(d.beatCount, 1);
    EXPECT_FALSE(d.sliced);
    EXPECT_FALSE(d.normalize);
    EXPECT_EQ(d.peak, 0.0f);
    EXPECT_TRUE(d.name.empty());
    EXPECT_TRUE(d.dataPath.empty());

    // Each value here differs from what a missing key would give, so a key that is not picked up
    // shows. The unknown key "other" must be passed over without refusing the rest.
    const SampleMetaData e = parse("{\"k\":48,\"d\":16,\"D\":8,\"b\":4,\"B\":true,\"h\":[0,10,30],\"m\":0.5,"
                                   "\"z\":true,\"n\":\"Name\",\"p\":\"x.raw\",\"t\":-12,\"v\":-6,\"other\":1}");
    EXPECT_EQ(e.rootKey, 48);
    EXPECT_EQ(e.bits2, 8);
    EXPECT_EQ(e.beatCount, 4);
    EXPECT_TRUE(e.sliced);
    EXPECT_EQ(e.slicePoints, (std::vector<int32_t>{0, 10, 30}));
    EXPECT_EQ(e.peak, 0.5f);
    EXPECT_TRUE(e.normalize);
    EXPECT_EQ(e.name, "Name");
    EXPECT_EQ(e.dataPath, "x.raw");
    EXPECT_EQ(e.tuning, -12);
    EXPECT_EQ(e.level, -6);

    // Valid JSON that is not an object is refused as well, and the refused read must leave the
    // defaults alone: the root key is still 60, not the 0 that a read object without "k" gives.
    SampleMetaData unchanged;
    EXPECT_FALSE(unchanged.read(picojson::value(picojson::array{})));
    EXPECT_EQ(unchanged.rootKey, 60);
    EXPECT_FALSE(unchanged.fromString("{\"k\":")) << "text that does not parse is refused";
}

TEST(SampleMetaData, ReadsEveryLoopForm)
{
    using Loop = std::vector<std::vector<int32_t>>;
    // Loops are listed as start, length, fade length, fade mode; sliced loops as first slice,
    // slice count, fade length, fade mode. A single number needs its partner key, so "l" without
    // "L" gives no loop. A flat array is taken in pairs and an odd last value is dropped:
    // [0,100,200,50,7] gives 0/100 and 200/50. An object without a length gives no loop.
    struct Case {
        const char* json;
        Loop loops;
        Loop slicedLoops;
    } cases[] = {
        {"{\"l\":1000,\"L\":500}", {{1000, 500, 0, 0}}, {}},
        {"{\"l\":1000}", {}, {}},
        {"{\"l\":[0,100,200,50,7]}", {{0, 100, 0, 0}, {200, 50, 0, 0}}, {}},
        {"{\"l\":[{\"s\":0,\"l\":100,\"x\":10},{\"s\":5}]}", {{0, 100, 10, 0}}, {}},
        {"{\"l\":[{\"s\":1,\"l\":2,\"x\":3,\"m\":1}],\"sl\":[{\"i\":1,\"n\":2,\"x\":4,\"m\":1}]}",
         {{1, 2, 3, 1}},
         {{1, 2, 4, 1}}},
        {"{\"sl\":2,\"sL\":3}", {}, {{2, 3, 0, 0}}},
        {"{\"sl\":[4,1,6]}", {}, {{4, 1, 0, 0}}},
        {"{\"l\":[]}", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const SampleMetaData d = parse(c.json);
        // Both loop types are flattened to plain number lists, so one comparison covers count,
        // order and every field, and a failure prints the numbers.
        Loop loops, sliced;
        for (const auto& l : d.loops)
            loops.push_back({l.start, l.length, l.crossfadeLength, l.crossfadeMode});
        for (const auto& l : d.slicedLoops)
            sliced.push_back({l.firstSlice, l.sliceCount, l.crossfadeLength, l.crossfadeMode});
        EXPECT_EQ(loops, c.loops);
        EXPECT_EQ(sliced, c.slicedLoops);
    }
}

TEST(SampleMetaData, ChecksTheDataItDescribes)
{
    // Playable takes one or two channels, a rate above zero, a length that is not negative, and 8,
    // 16, 24 or 32 bits. Format 0 passes only with 32 bits: 16 and 64 are refused. A missing rate
    // counts as unplayable, like a rate of 0.
    struct Case {
        const char* json;
        bool playable;
    } cases[] = {
        {"{\"f\":1,\"d\":8,\"c\":1,\"r\":8000}", true},
        {"{\"f\":1,\"d\":16,\"c\":2,\"r\":44100}", true},
        {"{\"f\":1,\"d\":24,\"c\":2,\"r\":96000}", true},
        {"{\"f\":1,\"d\":32,\"c\":1,\"r\":48000}", true},
        {"{\"f\":0,\"d\":32,\"c\":2,\"r\":48000}", true},
        {"{\"f\":3,\"d\":32,\"c\":1,\"r\":48000}", true},
        {"{\"f\":1,\"d\":16,\"c\":0,\"r\":44100}", false},
        {"{\"f\":1,\"d\":16,\"c\":3,\"r\":44100}", false},
        {"{\"f\":1,\"d\":16,\"c\":-1,\"r\":44100}", false},
        {"{\"f\":1,\"d\":12,\"c\":1,\"r\":44100}", false},
        {"{\"f\":1,\"d\":0,\"c\":1,\"r\":44100}", false},
        {"{\"f\":0,\"d\":16,\"c\":1,\"r\":44100}", false},
        {"{\"f\":0,\"d\":64,\"c\":1,\"r\":44100}", false},
        {"{\"f\":1,\"d\":16,\"c\":1,\"r\":0}", false},
        {"{\"f\":1,\"d\":16,\"c\":1,\"r\":-44100}", false},
        {"{\"f\":1,\"d\":16,\"c\":1}", false},
        {"{\"f\":1,\"d\":16,\"c\":1,\"r\":44100,\"e\":-5}", false},
    };
    // parse expects success for the unplayable rows too: reading the text and judging the values
    // are separate steps, and only isPlayable refuses the values.
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.json).isPlayable(), c.playable) << c.json;
}

TEST(SampleMetaData, WritesWhatItReads)
{
    // "d" and "D" differ here (24 and 7), so a writer that dropped "D" would be caught: reading
    // would then fall back to 24. The quoted name checks that escapes survive the round trip.
    const char* text = "{\"k\":61,\"f\":1,\"r\":22050,\"d\":24,\"D\":7,\"c\":2,\"e\":1234,"
                       "\"l\":[{\"s\":10,\"l\":20,\"x\":5,\"m\":1}],\"t\":3,\"v\":-2,\"b\":8,\"B\":true,"
                       "\"h\":[0,100,250],\"sl\":[{\"i\":1,\"n\":1,\"x\":0,\"m\":2}],\"n\":\"A \\\"b\\\"\","
                       "\"p\":\"/x/y.raw\",\"m\":0.25,\"z\":true}";
    SampleMetaData d = parse(text);
    const std::string written = d.toString();
    SampleMetaData again = parse(written);
    // Compares the second writing with the first, not with the source text, so key order and
    // number format are free as long as writing and reading settle on one form.
    EXPECT_EQ(again.toString(), written);
    EXPECT_EQ(again.bits2, 7);
    EXPECT_EQ(again.slicedLoops.size(), 1u);
    EXPECT_EQ(again.name, "A \"b\"");
    // The number keeps its fraction part, so "m" reads back as a number.
    EXPECT_NE(written.find("\"m\":0.25"), std::string::npos) << written;

    // A bad rate or length stays bad when written and read back.
    SampleMetaData bad = parse("{\"f\":1,\"d\":16,\"c\":1,\"r\":-44100,\"e\":-3}");
    // Format, bits and channels are fine here, so only the negative rate and length can make the
    // description unplayable. Writing them must not turn them into values that pass.
    EXPECT_FALSE(bad.isPlayable());
    SampleMetaData badAgain = parse(bad.toString());
    EXPECT_FALSE(badAgain.isPlayable());
    EXPECT_EQ(badAgain.toString(), bad.toString());
}

// ---- Slices ----------------------------------------------------------------------------------

TEST(SampleMetaData, SliceBounds)
{
    // The slice points 0, 100 and 250 start three slices, and the last one runs to the length,
    // 1000. Loop 0 covers slice 1 alone, 100 to 250. Loop 1 asks for five slices from there and is
    // cut at 1000. Loops 2 and 3 start at slices 3 and -1, which do not exist, and give 0 to 0, as
    // do the loop indexes 4 and -1.
    SampleMetaData d = parse("{\"e\":1000,\"B\":true,\"h\":[0,100,250],"
                             "\"sl\":[{\"i\":1,\"n\":1,\"x\":0},{\"i\":1,\"n\":5,\"x\":0},{\"i\":3,\"n\":1,\"x\":0},"
                             "{\"i\":-1,\"n\":1,\"x\":0}],\"l\":[{\"s\":40,\"l\":60,\"x\":0}]}");
    struct Case {
        int32_t index;
        uint32_t start, end;
    } sliced[] = {{0, 100, 250}, {1, 100, 1000}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {-1, 0, 0}};
    for (const Case& c : sliced) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(d.getSliceBounds(c.index), std::make_pair(c.start, c.end));
    }
    // With slicing off the same call answers from the plain loops instead: start 40 and length 60
    // give 40 to 100. There is one such loop, so index 1 gives 0 to 0.
    d.sliced = false;
    EXPECT_EQ(d.getSliceBounds(0), std::make_pair(40u, 100u));
    EXPECT_EQ(d.getSliceBounds(1), std::make_pair(0u, 0u));
}

TEST(SampleMetaData, SnapsToTheNearestSlice)
{
    SampleMetaData d;
    d.slicePoints = {0, 100, 240};
    d.length = 500;
    // A tie goes to the earlier slice: 170 lies 70 frames from both 100 and 240 and snaps to 100,
    // while 171 goes to 240. Positions outside the points snap to the first or last point, so
    // 100000 gives 240 and not the length, 500.
    struct Case {
        int32_t position, snapped, index;
    } cases[] = {{170, 100, 1}, {171, 240, 2}, {-5, 0, 0}, {49, 0, 0}, {51, 100, 1}, {100000, 240, 2}};
    for (const Case& c : cases) {
        // The call overwrites its argument with the snapped position, so it works on a copy and
        // the table's own value stays available for the failure text.
        int32_t position = c.position;
        EXPECT_EQ(d.snapToNearestSlice(position), c.index) << c.position;
        EXPECT_EQ(position, c.snapped) << c.position;
    }
    // Without slice points the index is 0 and the position moves to the sample's length, here from
    // 7 to 500.
    d.slicePoints.clear();
    int32_t position = 7;
    EXPECT_EQ(d.snapToNearestSlice(position), 0);
    EXPECT_EQ(position, 500);
}

// ---- The registry ------------------------------------------------------------------------------

TEST(SampleMetaDataRegistry, SharesOneDescriptionPerPath)
{
    Package package;
    const std::string path = package.addSample(floatDescription(10), rampData(10));
    // Set up before the first get, because that is the call that loads the description and could
    // show a message.
    KrvTest::MessageCapture messages;
    const SampleMetaData* a = SampleMetaDataRegistry::instance().get(&package.content(), path);
    const SampleMetaData* b = SampleMetaDataRegistry::instance().get(&package.content(), path);
    // Compares addresses, not contents: the second get must hand back the very object the first
    // one loaded, and find must reach it by its key.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->length, 10u);
    EXPECT_EQ(SampleMetaDataRegistry::instance().find(SampleMetaDataRegistry::keyFor(&package.content(), path)), a);
    EXPECT_TRUE(messages.messages().empty());
}

TEST(SampleMetaDataRegistry, PackagesKeepTheirOwnSamplesOfOneName)
{
    Package first;
    Package second;
    // Both packages use this one name on purpose, so the paths are equal and only the package can
    // tell the two samples apart.
    const std::string name = uniqueName("same");
    first.write("samples/" + name + ".krvs", floatDescription(4, 1, ",\"p\":\"" + name + ".raw\""));
    first.write("samples/" + name + ".raw", rampData(4));
    second.write("samples/" + name + ".krvs",
                 "{\"f\":1,\"r\":44100,\"d\":16,\"c\":1,\"e\":2,\"p\":\"" + name + ".raw\"}");
    // Two little-endian 16-bit samples: FF 7F is 32767 and 01 80 is -32767, which scale to exactly
    // 1 and -1. Had the registry mixed up the packages, the values and the frame count would both
    // differ.
    second.write("samples/" + name + ".raw", std::string("\xFF\x7F\x01\x80", 4));
    RawDataSource a, b;
    ASSERT_TRUE(a.open(&first.content(), "samples/" + name + ".krvs"));
    ASSERT_TRUE(b.open(&second.content(), "samples/" + name + ".krvs"));
    EXPECT_NE(a.getMetaData(), b.getMetaData());
    float out[4];
    EXPECT_EQ(a.read(out, 4), 4u);
    EXPECT_EQ(out[3], 3.0f);
    // Four frames are asked for but this sample has two, so the read reports 2.
    EXPECT_EQ(b.read(out, 4), 2u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -1.0f);
}

TEST(SampleMetaDataRegistry, AMissingOrBadDescriptionIsTriedAtEveryGetAndShownOnce)
{
    Package package;
    // The first path has no file. The other two parse but cannot be played, one with three
    // channels and one with rate 0. Their data has the right size (4 frames of 3 channels at 2
    // bytes is 24 bytes, 4 mono frames are 8), so only the description is at fault.
    const std::string bad[] = {
        "samples/" + uniqueName("absent") + ".krvs",
        package.addSample("{\"f\":1,\"d\":16,\"c\":3,\"r\":44100,\"e\":4}", std::string(24, '\0')),
        package.addSample("{\"f\":1,\"d\":16,\"c\":1,\"r\":0,\"e\":4}", std::string(8, '\0')),
    };
    std::string unparsable = "samples/" + uniqueName("broken") + ".krvs";
    package.write(unparsable, "{\"k\":60,");
    std::string empty = "samples/" + uniqueName("empty") + ".krvs";
    package.write(empty, "");
    std::vector<std::string> paths(std::begin(bad), std::end(bad));
    paths.push_back(unparsable);
    paths.push_back(empty);
    // A description beyond the bound is not read, however well it would read.
    std::string padded = floatDescription(10);
    // Spaces before the closing brace are legal JSON, so the text stays valid and its size alone
    // takes it over the bound.
    padded.insert(padded.size() - 1, std::string(SampleMetaDataRegistry::kMaxDescriptionBytes, ' '));
    paths.push_back(package.addSample(padded, rampData(10)));

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // A new capture for each path, so the message counts below start from zero.
        KrvTest::MessageCapture messages;
        for (int round = 0; round < 2; ++round) {
            // A failed get returns a description with default values, not null, so callers can use
            // the pointer without a check. The empty data path and the root key 60 show that
            // nothing was taken from the bad text.
            const SampleMetaData* d = SampleMetaDataRegistry::instance().get(&package.content(), path);
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->dataPath.empty());
            EXPECT_EQ(d->rootKey, 60);
        }
        // The failed path must stay out of the registry. That is why a later get tries the file
        // again, while the message is held back separately.
        EXPECT_FALSE(
            SampleMetaDataRegistry::instance().contains(SampleMetaDataRegistry::keyFor(&package.content(), path)));
        const auto shown = messages.messages();
        ASSERT_EQ(shown.size(), 1u) << "shown once, though asked for twice";
        EXPECT_EQ(shown[0].caption, "Error");
        EXPECT_EQ(shown[0].text, "Missing sample: " + path + " in the content package " + package.content().describe());
        EXPECT_TRUE(shown[0].warning);
        // Clears only the memory of what was already shown: the next get fails as before, but its
        // message comes through and the count goes from 1 to 2.
        SampleMetaDataRegistry::instance().reportMissingAgain();
        SampleMetaDataRegistry::instance().get(&package.content(), path);
        EXPECT_EQ(messages.messages().size(), 2u) << "shown again once missing samples are to be reported again";

        RawDataSource source;
        EXPECT_FALSE(source.open(&package.content(), path));
        float out[8];
        // The filler 9 proves that the read writes the buffer: even a source that failed to open
        // must leave silence, not old contents, while reporting 0 frames.
        std::fill(std::begin(out), std::end(out), 9.0f);
        EXPECT_EQ(source.read(out, 8), 0u);
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
    }
    SampleMetaData d;
    EXPECT_FALSE(SampleMetaDataRegistry::instance().load(new SampleMetaData(), nullptr, bad[0]));
}

TEST(SampleMetaDataRegistry, CompanionLoopsReplaceTheDescriptionsLoops)
{
    Package package;
    // The companion file has the description's path with "2" added. Its loops take the place of
    // the description's, not a place beside them, so exactly one loop must remain.
    const std::string path =
        package.addSample(floatDescription(1000, 1, ",\"l\":[{\"s\":1,\"l\":2,\"x\":0}],\"t\":5"), rampData(1000));
    package.write(path + "2", "{\"l\":[300,100],\"sl\":[{\"i\":0,\"n\":1,\"x\":2}]}");
    const std::string kept =
        package.addSample(floatDescription(1000, 1, ",\"l\":[{\"s\":1,\"l\":2,\"x\":0}]"), rampData(1000));
    KrvTest::MessageCapture messages;
    package.write(kept + "2", "{\"l\":");

    const SampleMetaData* d = SampleMetaDataRegistry::instance().get(&package.content(), path);
    ASSERT_EQ(d->loops.size(), 1u);
    // The companion's flat pair [300,100] is start and length, in place of the description's own 1
    // and 2.
    EXPECT_EQ(d->loops[0].start, 300);
    EXPECT_EQ(d->loops[0].length, 100);
    ASSERT_EQ(d->slicedLoops.size(), 1u);
    EXPECT_EQ(d->slicedLoops[0].crossfadeLength, 2);
    // The companion has no tuning, so the description's 5 must survive: only the loops are
    // replaced.
    EXPECT_EQ(d->tuning, 5);

    // This companion is cut short and does not parse, so the description keeps its own loop and
    // still loads.
    const SampleMetaData* e = SampleMetaDataRegistry::instance().get(&package.content(), kept);
    ASSERT_EQ(e->loops.size(), 1u);
    EXPECT_EQ(e->loops[0].start, 1);
}

TEST(SampleMetaDataRegistry, DataPathsResolveInThePackage)
{
    // A plain path is taken from the samples folder; a leading slash means the package's root and
    // is removed. "/" and the empty path have nothing left to resolve and come back unchanged.
    EXPECT_EQ(Krv::SampleFile::dataFilePath("a.raw"), "samples/a.raw");
    EXPECT_EQ(Krv::SampleFile::dataFilePath("pianos/a.raw"), "samples/pianos/a.raw");
    EXPECT_EQ(Krv::SampleFile::dataFilePath("/data/a.raw"), "data/a.raw");
    EXPECT_EQ(Krv::SampleFile::dataFilePath("/"), "/");
    EXPECT_EQ(Krv::SampleFile::dataFilePath(""), "");

    Package package;
    const std::string name = uniqueName("root");
    package.write("data/" + name + ".raw", rampData(4));
    package.write("samples/" + name + ".krvs",
                  "{\"f\":0,\"d\":32,\"c\":1,\"r\":1,\"e\":4,\"p\":\"/data/" + name + ".raw\"}");
    // Paths that would leave the package never open.
    const std::string escape = uniqueName("escape");
    package.write("samples/" + escape + ".krvs",
                  "{\"f\":0,\"d\":32,\"c\":1,\"r\":1,\"e\":4,\"p\":\"../../" + name + ".raw\"}");
    const std::string drive = uniqueName("drive");
    package.write("samples/" + drive + ".krvs", "{\"f\":0,\"d\":32,\"c\":1,\"r\":1,\"e\":4,\"p\":\"C:/x.raw\"}");

    RawDataSource source;
    // The data lies in "data" at the package's root, so this opens only if the leading slash is
    // honoured.
    EXPECT_TRUE(source.open(&package.content(), "samples/" + name + ".krvs"));
    float out[4];
    EXPECT_EQ(source.read(out, 4), 4u);
    EXPECT_EQ(out[3], 3.0f);
    // Two steps up from the samples folder ends above the package's root. The source already has a
    // sample open from the call before, and must still report this open as failed.
    EXPECT_FALSE(source.open(&package.content(), "samples/" + escape + ".krvs"));
    EXPECT_FALSE(source.open(&package.content(), "samples/" + drive + ".krvs"));
}

TEST(SampleMetaDataRegistry, AddsTheDescriptionsFolderToABareDataPath)
{
    Package package;
    const std::string name = uniqueName("nested");
    package.write("samples/pianos/" + name + ".raw", rampData(3));
    package.write("samples/pianos/" + name + ".krvs",
                  "{\"f\":0,\"d\":32,\"c\":1,\"r\":1,\"e\":3,\"p\":\"" + name + ".raw\"}");
    // The switch belongs to the process-wide registry, so it is on only around the get that loads
    // the description and is turned off before the checks; left on, it would change how later
    // tests load theirs.
    SampleMetaDataRegistry::instance().setAddPathToData(true);
    const SampleMetaData* d =
        SampleMetaDataRegistry::instance().get(&package.content(), "samples/pianos/" + name + ".krvs");
    SampleMetaDataRegistry::instance().setAddPathToData(false);
    EXPECT_EQ(d->dataPath, "pianos/" + name + ".raw");
    RawDataSource source;
    // The switch is off by now, so this works through the path stored at loading:
    // "pianos/NAME.raw" leads to "samples/pianos/NAME.raw", while the bare name would point to a
    // file that does not exist.
    EXPECT_TRUE(source.open(&package.content(), "samples/pianos/" + name + ".krvs"));
}

// ---- Raw data --------------------------------------------------------------------------------

TEST(SampleFile, ConvertsIntegerSamples)
{
    // Samples are signed and little-endian: 60 80 is 0x8060, or -32672, and the 8-bit 98 is -104.
    // The scale is the largest positive value, so 32767 gives exactly 1 and -32768 falls slightly
    // below -1. The 8 and 16-bit rows multiply by a float reciprocal, the 24-bit rows divide in
    // double and then round; the comparison is exact, so the order of operations matters. Lengths
    // are explicit because some values contain zero bytes.
    struct Case {
        int bits;
        std::string bytes;
        float expected;
    } cases[] = {
        {16, std::string("\xFF\x7F", 2), 1.0f},
        {16, std::string("\x00\x80", 2), -32768.0f * (1.0f / 32767.0f)},
        // Values where the reciprocal's product and a division are one ulp apart.
        {16, std::string("\x60\x80", 2), -32672.0f * (1.0f / 32767.0f)},
        {8, std::string("\x98", 1), -104.0f * (1.0f / 127.0f)},
        {16, std::string("\x00\x00", 2), 0.0f},
        {16, std::string("\x01\x00", 2), 1.0f * (1.0f / 32767.0f)},
        {8, std::string("\x81", 1), -1.0f},
        {8, std::string("\x7F", 1), 1.0f},
        {8, std::string("\x80", 1), -128.0f * (1.0f / 127.0f)},
        {24, std::string("\xFF\xFF\x7F", 3), 1.0f},
        {24, std::string("\x00\x00\x80", 3), static_cast<float>(-8388608.0 / 8388607.0)},
        {24, std::string("\xFF\xFF\xFF", 3), static_cast<float>(-1.0 / 8388607.0)},
    };
    Package package;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Three frames, so that the backward in-place conversion is exercised: the value under test
        // sits in the middle, between samples that must not disturb it.
        const std::string data = c.bytes + c.bytes + c.bytes;
        const std::string path = package.addSample(
            "{\"f\":1,\"r\":44100,\"d\":" + std::to_string(c.bits) + ",\"c\":1,\"e\":3}", data, "pcm");
        RawDataSource source;
        ASSERT_TRUE(source.open(&package.content(), path));
        float out[3] = {};
        EXPECT_EQ(source.read(out, 3), 3u);
        for (float v : out)
            EXPECT_EQ(v, c.expected);
    }
}

TEST(SampleFile, ThirtyTwoBitDataIsTakenAsFloats)
{
    Package package;
    const std::vector<float> values = {0.25f, -0.5f, 1.5f, -2.0f};
    // Both formats must give the same floats at 32 bits. The values 1.5 and -2 lie outside the
    // usual range, so any scaling or clipping on the way would show.
    for (int format : {0, 1}) {
        const std::string path = package.addSample(
            "{\"f\":" + std::to_string(format) + ",\"r\":44100,\"d\":32,\"c\":2,\"e\":2}", floatBytes(values));
        RawDataSource source;
        ASSERT_TRUE(source.open(&package.content(), path));
        float out[4];
        // Reads count frames, not floats: 2 frames of 2 channels fill all 4 places.
        EXPECT_EQ(source.read(out, 2), 2u);
        EXPECT_EQ(std::vector<float>(out, out + 4), values);
    }
}

TEST(SampleFile, AShortFileEndsTheReadWithZeros)
{
    Package package;
    // The description promises 10 frames, but 6 bytes are three 16-bit samples, or one and a half
    // stereo frames.
    const std::string path = package.addSample("{\"f\":1,\"r\":44100,\"d\":16,\"c\":2,\"e\":10}",
                                               std::string("\xFF\x7F\xFF\x7F\xFF\x7F", 6));
    RawDataSource source;
    ASSERT_TRUE(source.open(&package.content(), path));
    float out[8];
    std::fill(std::begin(out), std::end(out), 9.0f);
    // Only the whole frame counts. The left sample of the half frame is in the file as 1, yet its
    // place, out[2], must be zero like the rest of the block.
    EXPECT_EQ(source.read(out, 4), 1u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(out[i], 0.0f) << i;
}

// ---- Reads -------------------------------------------------------------------------------------

class SampleReads : public ::testing::Test {
protected:
    // Opens a mono ramp (frame i holds i) of the given length, with the description's extras.
    RawDataSource& openRamp(int frames, const std::string& extra = "")
    {
        // Written before content() is used to open it; the fresh name keeps the registry from
        // answering with an earlier test's ramp.
        const std::string path = package_.addSample(floatDescription(frames, 1, extra), rampData(frames), "ramp");
        EXPECT_TRUE(source_.open(&package_.content(), path));
        return source_;
    }

    // Declared before source_, so the source is destroyed first, while the package it reads from
    // still exists.
    Package package_;
    RawDataSource source_;
};

TEST_F(SampleReads, TheRangeEndLimitsAPlainRead)
{
    RawDataSource& s = openRamp(100);
    // The end is exclusive: frames 0 to 49 are read, and the position then rests at 50, where a
    // further read gives 0 frames and does not move it.
    s.setRange(0, 50);
    std::vector<float> out(100, 9.0f);
    EXPECT_EQ(s.read(out.data(), 100), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(out[i], static_cast<float>(i));
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(s.read(out.data(), 100), 0u);
    EXPECT_EQ(s.getPosition(), 50);
}

TEST_F(SampleReads, AReverseReadGivesTheFramesBackwardKeepingChannels)
{
    // The left channel counts 1 to 4 and the right is its negative, so a reversal that swapped the
    // channels would flip the signs. The data is written twice: frame 4 is 1/-1 again, which tells
    // a read starting at the wrong frame from the right one.
    std::vector<float> stereo;
    for (int i = 0; i < 8; ++i)
        stereo.push_back(i % 2 ? -static_cast<float>(i / 2) - 1 : static_cast<float>(i / 2) + 1);
    const std::string path = package_.addSample(floatDescription(8, 2), floatBytes(stereo) + floatBytes(stereo));
    ASSERT_TRUE(source_.open(&package_.content(), path));
    source_.setReverse(true);
    // A reverse read begins with the frame before the position, so position 4 gives frame 3 (4,
    // -4) first and ends with frame 0. The fifth frame asked for does not exist and becomes zeros.
    source_.setPosition(4);
    float out[10];
    EXPECT_EQ(source_.read(out, 5), 4u);
    const float expected[10] = {4, -4, 3, -3, 2, -2, 1, -1, 0, 0};
    EXPECT_EQ(std::vector<float>(out, out + 10), std::vector<float>(expected, expected + 10));
    EXPECT_EQ(source_.getPosition(), 0);
    EXPECT_EQ(source_.read(out, 2), 0u);
}

TEST_F(SampleReads, ALoopRepeatsItsPeriod)
{
    RawDataSource& s = openRamp(300, ",\"l\":[{\"s\":100,\"l\":100,\"x\":0,\"m\":1}]");
    s.setupLoop(0);
    EXPECT_EQ(s.getLoopStart(), 100u);
    EXPECT_EQ(s.getLoopEnd(), 200u);
    s.setPosition(150);
    std::vector<float> out(300);
    EXPECT_EQ(s.read(out.data(), 300), 300u);
    for (int i = 0; i < 300; ++i) {
        // The first 50 frames run from 150 to 199, then the loop 100 to 199 repeats. The other 250
        // frames are two and a half rounds, which leaves the position at 150.
        const int frame = i < 50 ? 150 + i : 100 + (i - 50) % 100;
        ASSERT_EQ(out[i], static_cast<float>(frame)) << i;
    }
    EXPECT_EQ(s.getPosition(), 150);
    // The next read goes on from there.
    EXPECT_EQ(s.read(out.data(), 60), 60u);
    EXPECT_EQ(out[0], 150.0f);
    EXPECT_EQ(out[50], 100.0f);
    EXPECT_EQ(out[59], 109.0f);
}

TEST_F(SampleReads, AShortLoopReadInSmallBlocksMatchesOneLongRead)
{
    // The loop covers frames 10 to 16 and is shorter than the block of 13, so a single block can
    // pass the loop end more than once. The join must not depend on where blocks start.
    RawDataSource& s = openRamp(64, ",\"l\":[{\"s\":10,\"l\":7,\"x\":0}]");
    s.setupLoop(0);
    std::vector<float> whole(500);
    s.setPosition(0);
    s.read(whole.data(), 500);
    s.setPosition(0);
    std::vector<float> pieces(500);
    // 500 is not a multiple of 13: the last block is cut to 6 frames so that it stays inside the
    // vector.
    for (int done = 0; done < 500; done += 13)
        s.read(pieces.data() + done, std::min(13, 500 - done));
    EXPECT_EQ(whole, pieces);
    // Frame 17 is the first one past the loop end and must be 10 again; from there the value
    // repeats every 7 frames.
    for (int i = 17; i < 500; ++i)
        ASSERT_EQ(whole[i], static_cast<float>(10 + (i - 10) % 7)) << i;
}

TEST_F(SampleReads, ALinearCrossfadeBlendsTheFramesBeforeTheLoopStart)
{
    RawDataSource& s = openRamp(300, ",\"l\":[{\"s\":100,\"l\":100,\"x\":10,\"m\":1}]");
    s.setupLoop(0);
    s.setPosition(180);
    std::vector<float> out(30);
    EXPECT_EQ(s.read(out.data(), 30), 30u);
    // Frames 180..189 as they are; 190..199 fade from themselves (weight 1 - t) into 90..99
    // (weight t, t = j / 10); then the loop start again.
    const float expected[30] = {180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 181, 172, 163, 154,
                                145, 136, 127, 118, 109, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
    for (int i = 0; i < 30; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-4) << i;

    // The same fade when the block starts inside the fade zone.
    s.setPosition(195);
    EXPECT_EQ(s.read(out.data(), 3), 3u);
    // The weight follows the place in the fade, not in the block: frame 195 is 5 frames into a
    // fade of 10, so both sides weigh one half and give 145, the same value as in the long read.
    EXPECT_NEAR(out[0], 0.5f * 95 + 0.5f * 195, 1e-4);
    EXPECT_NEAR(out[1], 0.6f * 96 + 0.4f * 196, 1e-4);
    EXPECT_NEAR(out[2], 0.7f * 97 + 0.3f * 197, 1e-4);
}

TEST_F(SampleReads, ALongStereoCrossfadeIsBlendedPieceByPiece)
{
    // 3000 fade frames of two channels are more than the scratch buffer holds at once.
    std::vector<float> stereo;
    // The right channel is the negative of the left, so a piece that resumed on the wrong channel
    // or frame would break the sign or the value.
    for (int i = 0; i < 12000; ++i) {
        stereo.push_back(static_cast<float>(i));
        stereo.push_back(-static_cast<float>(i));
    }
    const std::string path = package_.addSample(
        floatDescription(12000, 2, ",\"l\":[{\"s\":4000,\"l\":6000,\"x\":3000,\"m\":1}]"), floatBytes(stereo));
    ASSERT_TRUE(source_.open(&package_.content(), path));
    source_.setupLoop(0);
    // The 4000 frames cover each part in one read: 500 before the fade, the 3000 of the fade (7000
    // to 9999), and 500 from the loop start, which leaves the position at 4500.
    source_.setPosition(6500);
    std::vector<float> out(2 * 4000);
    EXPECT_EQ(source_.read(out.data(), 4000), 4000u);
    for (int i = 0; i < 4000; ++i) {
        const int frame = 6500 + i;
        double expected = frame < 10000 ? frame : 4000 + (frame - 10000);
        if (frame >= 7000 && frame < 10000) {
            const double t = (frame - 7000) / 3000.0;
            // The frame blended in lies one loop length, 6000, earlier. Halfway, at frame 8500,
            // this gives 0.5 * 2500 + 0.5 * 8500 = 5500.
            expected = t * (frame - 6000) + (1 - t) * frame;
        }
        ASSERT_NEAR(out[2 * i], expected, 1e-2) << frame;
        ASSERT_NEAR(out[2 * i + 1], -expected, 1e-2) << frame;
    }
    EXPECT_EQ(source_.getPosition(), 4500);
}

TEST_F(SampleReads, ASquareRootCrossfadeUsesItsCurve)
{
    RawDataSource& s = openRamp(300, ",\"l\":[{\"s\":100,\"l\":100,\"x\":4,\"m\":0}]");
    s.setupLoop(0);
    s.setPosition(196);
    float out[4];
    EXPECT_EQ(s.read(out, 4), 4u);
    for (int j = 0; j < 4; ++j) {
        const double t = j / 4.0;
        // Mode 0 weighs the incoming frame by sqrt(t) and the outgoing one by sqrt(1 - sqrt(t)),
        // so the two weights do not add up to 1. For j = 1, t is 0.25 and the result is 0.5 * 97 +
        // 0.7071 * 197, about 187.8.
        EXPECT_NEAR(out[j], std::sqrt(t) * (96 + j) + std::sqrt(1 - std::sqrt(t)) * (196 + j), 1e-3) << j;
    }
}

TEST_F(SampleReads, SetupLoopDropsLoopsOutsideTheRangeAndCutsLongFades)
{
    RawDataSource& s = openRamp(300,
                                ",\"l\":[{\"s\":100,\"l\":100,\"x\":10,\"m\":1},"
                                "{\"s\":100,\"l\":250,\"x\":0},{\"s\":5,\"l\":10,\"x\":50,\"m\":1}]");
    s.setupLoop(1);
    EXPECT_EQ(s.getLoopStart(), s.getLoopEnd()) << "ends at 350, past the range end 300";
    // This loop starts at frame 5, so only 5 frames lie before it and the fade of 50 is cut to 5;
    // the loop itself, 5 to 15, stays.
    s.setupLoop(2);
    EXPECT_EQ(s.getLoopEnd(), 15u);
    EXPECT_EQ(s.getCrossfadeLength(), 5u) << "a fade cannot reach before frame 0";
    s.setupLoop(0);
    EXPECT_EQ(s.getLoopEnd(), 200u);
    // A negative index turns looping off and must clear the fade length too, not just the start
    // and end left from loop 0.
    s.setupLoop(-1);
    EXPECT_EQ(s.getLoopStart(), 0u);
    EXPECT_EQ(s.getLoopEnd(), 0u);
    EXPECT_EQ(s.getCrossfadeLength(), 0u);
    s.setRange(0, 0);
    s.setupLoop(0);
    EXPECT_EQ(s.getLoopStart(), s.getLoopEnd()) << "a range end of 0 drops every loop ending after 0";
    // The full range is put back first, so that the loop is now dropped for its index alone: the
    // description has three loops and no number 7.
    s.setRange(0, 300);
    s.setupLoop(7);
    EXPECT_EQ(s.getLoopStart(), s.getLoopEnd());
}

TEST_F(SampleReads, ALoopEndingBeforeItsStartIsDropped)
{
    // The negative length puts the end at 100, before the start at 200. Such a loop would pass a
    // check of the end against the range alone.
    RawDataSource& s = openRamp(300, ",\"l\":[{\"s\":200,\"l\":-100,\"x\":0}],\"B\":false");
    s.setupLoop(0);
    EXPECT_EQ(s.getLoopStart(), s.getLoopEnd());
    std::vector<float> out(400);
    s.setPosition(150);
    // With the loop dropped the sample plays straight on: from 150 to the end at 300 are 150
    // frames, the last of them 299.
    EXPECT_EQ(s.read(out.data(), 400), 150u);
    EXPECT_EQ(out[149], 299.0f);
    EXPECT_EQ(s.getLoopStart(), s.getLoopEnd());
}

TEST_F(SampleReads, APreparedSourceOpensItsDataLater)
{
    const std::string path = package_.addSample(floatDescription(100), rampData(100), "later");
    RawDataSource source;
    // prepare reads the description but leaves the data closed, so the range end is already known
    // and a position can be set. openData must keep that position: the first frame read is 40.
    EXPECT_TRUE(source.prepare(&package_.content(), path));
    EXPECT_FALSE(source.isOpen());
    EXPECT_EQ(source.getRangeEnd(), 100u);
    source.setPosition(40);
    ASSERT_TRUE(source.openData());
    float out[2];
    EXPECT_EQ(source.read(out, 2), 2u);
    EXPECT_EQ(out[0], 40.0f);
    // After closing, a read reports no frames, as it does for a source that was not opened.
    source.closeData();
    EXPECT_EQ(source.read(out, 2), 0u);
}

TEST(SampleDataSourceDefaults, GettersWithoutADescription)
{
    RawDataSource source;
    EXPECT_EQ(source.getSampleRate(), 44100.0f);
    EXPECT_EQ(source.getNumChannels(), 1);
    EXPECT_EQ(source.getLength(), 0u);
    // Without a description the getter gives 0, unlike the 60 that a default description holds.
    EXPECT_EQ(source.getRootKey(), 0);
    EXPECT_EQ(source.getTuning(), 0);
    EXPECT_EQ(source.getLevel(), 100);
    EXPECT_EQ(source.getPeak(), 0.0f);
    EXPECT_FALSE(source.getNormalize());
    EXPECT_FALSE(source.open(nullptr, ""));
}
