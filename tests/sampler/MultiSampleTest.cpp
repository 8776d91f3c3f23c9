// Multisamples and regions: the ".krvm" format, sample bounds, loading from a package.
#include "sampler/multisample/MultiSample.h"
#include "sampler/multisample/Region.h"
#include "sampler/multisample/RoundRobinList.h"

#include "sampler/content/KrvExpansion.h"
#include "sampler/sample/SampleMetaData.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using Krv::MultiSample;
using Krv::Region;
using Krv::RoundRobinList;

namespace {

// A text that does not read is reported through a non-fatal expectation, so the caller still gets
// the object in whatever state the failed read left it, and its own checks run on and add their
// failures to the report.
MultiSample parsed(const std::string& text)
{
    MultiSample m;
    EXPECT_TRUE(m.fromString(text)) << text;
    return m;
}

// One region as a ready array element covering every note and velocity from 0 to 127. Keys that
// are left out take the region's defaults, and tests paste it between the brackets of "r", with a
// comma between copies.
const char* kRegion = "{\"l\":0,\"L\":127,\"v\":0,\"V\":127,\"p\":\"a.krvs\"}";

} // namespace

TEST(MultiSample, ReadsTheFileFormat)
{
    const MultiSample empty = parsed("{\"name\":\"Keys\",\"r\":[]}");
    EXPECT_EQ(empty.name, "Keys");
    EXPECT_TRUE(empty.regions.empty());
    // The "None" group exists even when the text has no "roundRobins", so a region without "rr",
    // whose group is "None", has a group to refer to.
    EXPECT_EQ(empty.roundRobins.groups(), (RoundRobinList::Map{{"None", 0}}));
    EXPECT_FALSE(empty.crossfadeNotes);

    // The 3 given for "None" is dropped and its mode stays 0, while "A" keeps its 1. A missing
    // "name" reads as "Unnamed".
    const MultiSample groups = parsed("{\"r\":[],\"roundRobins\":{\"None\":3,\"A\":1},\"crossfadeVelocities\":true,"
                                      "\"crossfadeNotes\":1}");
    EXPECT_EQ(groups.name, "Unnamed");
    EXPECT_EQ(groups.roundRobins.groups(), (RoundRobinList::Map{{"A", 1}, {"None", 0}}));
    EXPECT_TRUE(groups.crossfadeVelocities);
    EXPECT_FALSE(groups.crossfadeNotes) << "only a boolean true counts";

    // Three regions: one with few keys, to show the defaults; the full-range one; and one that
    // sets every key to a value that can be told from its default.
    const MultiSample m =
        parsed(std::string("{\"name\":\"R\",\"r\":[{\"l\":300,\"v\":10,\"p\":\"x/y.krvs\"},") + kRegion +
               ",{\"l\":1,\"L\":2,\"v\":3,\"V\":4,\"t\":-12,\"f\":7,\"d\":-3,\"c\":0,\"li\":2,\"S\":5,"
               "\"E\":6,\"SS\":1,\"SE\":3,\"g\":1,\"rr\":\"A\",\"x\":2,\"p\":\"b.krvs\",\"i\":true}]}");
    ASSERT_EQ(m.regions.size(), 3u);
    const Region& partial = m.regions[0];
    EXPECT_EQ(partial.lowNote.value, 44) << "the low 8 bits of 300";
    EXPECT_EQ(partial.highNote.value, 0) << "without \"L\" and \"V\" a region matches note 0 and velocity 0 only";
    EXPECT_EQ(partial.highVelocity.value, 0);
    Region bare;
    // Read on its own, a region needs no more than a path. Its missing upper bounds are 0, not
    // 127, which is why the three checks below accept the pair (0, 0) and refuse a 1 in either
    // place.
    ASSERT_TRUE(bare.fromString("{\"p\":\"a.krvs\"}"));
    EXPECT_TRUE(bare.contains(0, 0));
    EXPECT_FALSE(bare.contains(1, 0));
    EXPECT_FALSE(bare.contains(0, 1));
    // A missing "c" means 50, but a written 0 must stay 0, as the third region shows below. A
    // reader that took 0 for "not given" would break that.
    EXPECT_EQ(partial.pan, 50);
    // No loop is -1 because 0 is a valid index.
    EXPECT_EQ(partial.loopIndex, -1);
    EXPECT_EQ(partial.roundRobinGroup, "None");
    EXPECT_FALSE(partial.reverse);
    EXPECT_EQ(partial.samplePath, "x/y.krvs");
    const Region& full = m.regions[2];
    EXPECT_EQ(full.highVelocity.value, 4);
    EXPECT_EQ(full.transpose, -12);
    EXPECT_EQ(full.fineTune, 7);
    EXPECT_EQ(full.gain, -3);
    EXPECT_EQ(full.pan, 0);
    EXPECT_EQ(full.loopIndex, 2);
    EXPECT_EQ(full.sampleEnd, 6);
    EXPECT_EQ(full.sliceEnd, 3);
    EXPECT_EQ(full.triggerKind, 1);
    EXPECT_EQ(full.roundRobinGroup, "A");
    EXPECT_EQ(full.chokeGroup, 2);
    EXPECT_TRUE(full.reverse);
    // No key in the text sets this flag; it comes out of reading the regions. The third one, with
    // "g" of 1, is the only one here that gives a trigger kind.
    EXPECT_TRUE(m.hasNoteOffRegions);
}

TEST(MultiSample, AFailedReadChangesNothing)
{
    MultiSample m = parsed(std::string("{\"name\":\"Keep\",\"r\":[") + kRegion + "]}");
    // No "r", an "r" that is an object, a root that is an array, and JSON cut short: each is found
    // out before the first field is assigned, so not even the name changes.
    for (const char* text : {"{\"name\":\"X\"}", "{\"name\":\"X\",\"r\":{}}", "[1]", "{\"name\":\"X\",\"r\":["}) {
        EXPECT_FALSE(m.fromString(text)) << text;
        EXPECT_EQ(m.name, "Keep") << text;
        EXPECT_EQ(m.regions.size(), 1u) << text;
    }
    // A region that does not read fails the read after the name was taken: only the name changes.
    EXPECT_FALSE(m.fromString("{\"name\":\"X\",\"r\":[{\"p\":\"a\"},3],\"crossfadeNotes\":true}"));
    EXPECT_EQ(m.name, "X");
    EXPECT_EQ(m.regions.size(), 1u);
    // The text says true, yet the flag stays false: it is taken after the regions, and the read
    // ends at the region that is a bare 3.
    EXPECT_FALSE(m.crossfadeNotes);
    Region region;
    // Set beforehand to show that read() clears the mark even when it then refuses the value.
    region.modified = true;
    EXPECT_FALSE(region.read(picojson::value(3)));
    EXPECT_FALSE(region.modified);
}

TEST(MultiSample, TheNoneGroupKeepsModeZero)
{
    RoundRobinList list;
    list.set("None", 0);
    // Setting a mode for "None" has no effect, whereas the second set() for "A" replaces its 1
    // with 3.
    list.set("None", 4);
    list.set("A", 1);
    list.set("A", 3);
    EXPECT_EQ(list.getMode("None"), 0);
    EXPECT_EQ(list.getMode("A"), 3);
    // An unknown group gets an answer of its own, NoRotation, rather than an error.
    EXPECT_EQ(list.getMode("B"), RoundRobinList::NoRotation);
}

TEST(MultiSample, WritesBackByteForByte)
{
    // In the writer's own layout: reading and writing it again gives the same bytes.
    const std::string text =
        "{\n"
        "\t\"crossfadeNotes\":false,\n"
        "\t\"crossfadeVelocities\":true,\n"
        "\t\"name\":\"Piano\",\n"
        "\t\"r\":[{\n"
        "\t\t\"E\":0,\n\t\t\"L\":59,\n\t\t\"S\":0,\n\t\t\"SE\":0,\n\t\t\"SS\":0,\n\t\t\"V\":127,\n"
        "\t\t\"c\":50,\n\t\t\"d\":0,\n\t\t\"f\":0,\n\t\t\"g\":0,\n\t\t\"i\":false,\n\t\t\"l\":0,\n"
        "\t\t\"li\":-1,\n\t\t\"p\":\"piano\\/C3.krvs\",\n\t\t\"rr\":\"None\",\n\t\t\"t\":0,\n"
        "\t\t\"v\":0,\n\t\t\"x\":0\n"
        "\t},{\n"
        "\t\t\"E\":4000,\n\t\t\"L\":127,\n\t\t\"S\":12,\n\t\t\"SE\":2,\n\t\t\"SS\":1,\n\t\t\"V\":100,\n"
        "\t\t\"c\":20,\n\t\t\"d\":-6,\n\t\t\"f\":-15,\n\t\t\"g\":1,\n\t\t\"i\":true,\n\t\t\"l\":60,\n"
        "\t\t\"li\":0,\n\t\t\"p\":\"piano\\/C4 \\\"rel\\\".krvs\",\n\t\t\"rr\":\"A\",\n\t\t\"t\":-12,\n"
        "\t\t\"v\":64,\n\t\t\"x\":3\n"
        "\t}],\n"
        "\t\"roundRobins\":{\n\t\t\"A\":2,\n\t\t\"None\":0\n\t}\n"
        "}";
    // The layout to keep: tabs, keys in byte order (so "E" and "SS" come before "c"), and a slash
    // in a string written as \/. Each region carries all its keys, defaults included, so a change
    // to a default does not alter files already written.
    MultiSample m = parsed(text);
    EXPECT_EQ(m.toString(), text);
    MultiSample again = parsed(m.toString());
    EXPECT_EQ(again.toString(), text);
}

TEST(MultiSample, SampleBounds)
{
    // Four points make four slices. Index 4 stands one past the last and means the sample's end at
    // 4000, and so does any larger index, such as 9. A start index beyond the last slice falls
    // back to that slice: 7 gives 3000. The -1 row gives the last slice as well, so a negative
    // index acts like one that is too large, not like 0.
    Krv::SampleMetaData sliced;
    sliced.sliced = true;
    sliced.slicePoints = {0, 1000, 2000, 3000};
    sliced.length = 4000;
    // Without slices the bounds are frame numbers held within 0 and the length: 900 becomes 500,
    // and -50 becomes 0, unlike a negative slice index. In both kinds an end before the start is
    // raised to the start, so 400 to 200 gives the empty range 400 to 400 and a length computed as
    // to - from cannot wrap below zero.
    Krv::SampleMetaData plain;
    plain.length = 500;
    struct Case {
        const Krv::SampleMetaData* metaData;
        int32_t start, end; // sliceStart / sliceEnd or sampleStart / sampleEnd
        uint32_t from, to;
    } cases[] = {
        {&sliced, 1, 3, 1000, 3000},
        {&sliced, 1, 4, 1000, 4000},
        {&sliced, 1, 9, 1000, 4000},
        {&sliced, 7, 4, 3000, 4000},
        {&sliced, 2, 1, 2000, 2000},
        {&sliced, -1, -1, 3000, 4000},
        {&sliced, 0, 0, 0, 0},
        {&plain, 100, 900, 100, 500},
        {&plain, 400, 200, 400, 400},
        {&plain, 0, 0, 0, 0},
        {&plain, -50, 100, 0, 100},
        {&plain, 800, 900, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.metaData == &sliced ? "sliced " : "plain ") << c.start << " " << c.end);
        Region region;
        // Both pairs get the same numbers; the metadata's sliced flag decides which pair is used,
        // so one table serves both kinds.
        region.sliceStart = region.sampleStart = c.start;
        region.sliceEnd = region.sampleEnd = c.end;
        // No row expects 99, so an output that was left unwritten shows up.
        uint32_t from = 99, to = 99;
        region.getSampleBounds(*c.metaData, from, to);
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
    }
    Krv::SampleMetaData noSlices;
    // Marked as sliced but given no points: there is no slice to index, so the start index of 3 is
    // ignored and the range is the whole sample, 0 to 70.
    noSlices.sliced = true;
    noSlices.length = 70;
    Region region;
    region.sliceStart = 3;
    uint32_t from = 9, to = 9;
    region.getSampleBounds(noSlices, from, to);
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 70u);
}

TEST(MultiSample, PathsFollowThePathRule)
{
    struct Case {
        // What follows the last dot of the file name is replaced by .krvm, so "Piano.old" and
        // "Piano" lead to the same file, while the dot in the folder "a.b" is left alone.
        // Backslashes turn into slashes. Refused are the empty name, absolute paths, any drive
        // prefix (also "C:Piano", which has no slash) and names whose ".." steps climb out of the
        // folder.
        const char* name;
        const char* file; // "" when refused
    } cases[] = {
        {"Piano.old", "multisamples/Piano.krvm"},
        {"Piano", "multisamples/Piano.krvm"},
        {"sub/Piano", "multisamples/sub/Piano.krvm"},
        {"sub\\Piano.krvm", "multisamples/sub/Piano.krvm"},
        {"a.b/Piano", "multisamples/a.b/Piano.krvm"},
        {"/etc/passwd", ""},
        {"C:/Piano", ""},
        {"C:Piano", ""},
        {"../Piano", ""},
        {"sub/../../Piano", ""},
        {"", ""},
    };
    // A refused name yields no value, which value_or turns into the "" of the table.
    for (const Case& c : cases)
        EXPECT_EQ(MultiSample::filePath(c.name).value_or(""), c.file) << c.name;

    // A region's sample path follows the same refusals, but it is placed under samples/ and keeps
    // its extension.
    struct SampleCase {
        const char* path;
        const char* description;
    } samples[] = {
        {"piano/C4.krvs", "samples/piano/C4.krvs"},
        {"piano\\C4.krvs", "samples/piano/C4.krvs"},
        {"/abs.krvs", ""},
        {"D:\\abs.krvs", ""},
        {"../../x.krvs", ""},
        {"", ""},
    };
    for (const SampleCase& c : samples) {
        Region region;
        region.samplePath = c.path;
        EXPECT_EQ(region.getSampleDescriptionPath().value_or(""), c.description) << c.path;
    }
}

TEST(MultiSample, LoadsFromAPackage)
{
    KrvTest::TempDir dir("krv-multisample");
    std::filesystem::create_directories(dir.file("multisamples/sub"));
    // The stream is a temporary, so it is closed at the end of the statement and the bytes are on
    // disk before the package reads them.
    const auto write = [&dir](const std::string& path, const std::string& text) {
        std::ofstream(dir.file(path), std::ios::binary) << text;
    };
    write("multisamples/Piano.krvm", std::string("{\"name\":\"Piano\",\"r\":[") + kRegion + "," + kRegion + "]}");
    write("multisamples/sub/Piano.krvm", std::string("{\"name\":\"Sub\",\"r\":[") + kRegion + "]}");
    write("multisamples/Broken.krvm", "{\"name\":\"Broken\",\"r\":[");
    write("multisamples/NoRegions.krvm", "{\"name\":\"NoRegions\"}");
    write("multisamples/Empty.krvm", "");
    write("multisamples/BadRegion.krvm", "{\"name\":\"Renamed\",\"r\":[3]}");
    // A well-formed multisample one level above the folder: if a name such as "../Outside" were
    // followed, it would load and change the name, so the refusal must come from the path itself.
    write("Outside.krvm", std::string("{\"name\":\"Outside\",\"r\":[]}"));
    Krv::KrvExpansion content(nullptr, dir.path() + "/");

    MultiSample m;
    ASSERT_TRUE(m.load(&content, "Piano.old"));
    EXPECT_EQ(m.name, "Piano");
    EXPECT_EQ(m.regions.size(), 2u);
    // The same object is used throughout, so after each failed load it must still hold what
    // "Piano" gave it.
    for (const char* name : {"Broken", "NoRegions", "Empty", "Missing", "../Outside", "/Outside", "C:Outside"}) {
        EXPECT_FALSE(m.load(&content, name)) << name;
        EXPECT_EQ(m.name, "Piano") << name;
        EXPECT_EQ(m.regions.size(), 2u) << name;
    }
    // The one failure that leaves a trace: the name is taken before the regions are read, so the
    // new name now stands beside Piano's two regions. A caller that needs all or nothing must load
    // into a fresh object.
    EXPECT_FALSE(m.load(&content, "BadRegion"));
    EXPECT_EQ(m.name, "Renamed");
    EXPECT_EQ(m.regions.size(), 2u);
    // A successful load replaces the regions instead of adding to them: one remains, not three.
    ASSERT_TRUE(m.load(&content, "sub/Piano"));
    EXPECT_EQ(m.name, "Sub");
    EXPECT_EQ(m.regions.size(), 1u);
    // Without a package the load fails instead of dereferencing the null pointer.
    EXPECT_FALSE(m.load(nullptr, "Piano"));
}

namespace {

// A multisample file that is there but does not read leaves a sampler silent: the user hears once
// per file which file of which package, and why (for a file that is not JSON, the line where the
// reading stopped). A missing file says nothing here (a state names
// the multisample it was made with). A file of gigabytes is refused by its size, unread.
TEST(MultiSample, AFileThatDoesNotReadIsToldOnceNamingThePackage)
{
    KrvTest::TempDir dir("krv-multisample");
    std::filesystem::create_directories(dir.file("multisamples"));
    const auto write = [&dir](const std::string& path, const std::string& text) {
        std::ofstream(dir.file(path), std::ios::binary) << text;
    };
    write("multisamples/Text.krvm", "this is no multisample");
    write("multisamples/Cut.krvm", "{\"name\":\"Cut\",\"r\":[");
    // Stopped on its third line, whose rest is quoted by its first 40 bytes.
    write("multisamples/Line.krvm",
          "{\n\"name\": \"Line\",\n\"r\": [{\"l\": 0 \"L\": 127, \"v\": 0, \"V\": 127, \"p\": \"a.krvs\"}]\n}");
    write("multisamples/NoRegions.krvm", "{\"name\":\"NoRegions\"}");
    write("multisamples/Good.krvm", std::string("{\"name\":\"Good\",\"r\":[") + kRegion + "]}");
    write("multisamples/Huge.krvm", "{");
    // Grows the one-byte file to 3 GiB, well above the 64 MB limit. The cast is needed because 3
    // << 30 does not fit in a 32-bit int.
    std::filesystem::resize_file(dir.file("multisamples/Huge.krvm"), std::uintmax_t(3) << 30);
    Krv::KrvExpansion content(nullptr, dir.path() + "/");
    const struct {
        const char* name;
        // The text after "near:" is the rest of the line where reading stopped. It is empty for
        // "Cut", whose text simply ends, and whole for "Text"; for "Line" it is cut at 40 bytes
        // and marked with three dots.
        const char* reason; // null: nothing to tell
    } rows[] = {
        {"Text", "it is not JSON: syntax error at line 1 near: this is no multisample"},
        {"Cut", "it is not JSON: syntax error at line 1 near: "},
        {"Line", "it is not JSON: syntax error at line 3 near: \"L\": 127, \"v\": 0, \"V\": 127, \"p\": \"a.krvs..."},
        {"NoRegions", "it is not a multisample"},
        {"Huge", "it is larger than 64 MB"},
        {"Missing", nullptr},
        {"Good", nullptr},
    };
    // Must exist before the first load, or messages shown by then would be missed.
    KrvTest::MessageCapture messages;
    for (int round = 0; round < 2; ++round)
        for (const auto& r : rows) {
            // A new object for every load, so what has already been told cannot be remembered in
            // the MultiSample itself.
            MultiSample m;
            EXPECT_EQ(m.load(&content, r.name), std::string(r.name) == "Good") << r.name;
        }
    std::vector<std::string> expected;
    for (const auto& r : rows)
        if (r.reason != nullptr)
            expected.push_back("The content package " + dir.path() + "/ is damaged: its multisamples/" + r.name +
                               ".krvm cannot be read (" + r.reason + ").");
    std::vector<std::string> shown;
    for (const auto& m : messages.messages())
        shown.push_back(m.text);
    // The lists are compared whole, so a message repeated in the second round, one for "Missing",
    // or a changed order would all fail here.
    EXPECT_EQ(shown, expected);
}

} // namespace
