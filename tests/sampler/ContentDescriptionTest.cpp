// Content descriptions: identity with its defaults, the scans of the three content folders on
// every back end, the list models and the scan filters.
#include "FsTestSupport.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include "plugin/description/JsonPluginDescription.h"
#include "sampler/content/ContentFilters.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"

#include "framework/thread/MainThread.h"

#include <Poco/Delegate.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Krv::KrvExpansion;
using KrvTest::writeHostFile;

// Packs the files of a host folder (given as name -> bytes) into a packed archive.
void packArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files)
{
    // ASSERT_ macros need a void function and return from it alone, so after a failure here the
    // calling test still runs on.
    ASSERT_TRUE(Krv::VirtualFileSystem::createArchive(archive));
    // The archive has to exist before it is opened for writing. The writer ends with this helper,
    // so the tests open a file that nothing still writes to.
    Krv::VirtualFileSystem writer(archive);
    for (const auto& [name, data] : files) {
        KrvTest::MemoryHandle source(data);
        ASSERT_TRUE(writer.copyToFile(source, name));
    }
}

// Four paths lead to the same content: the fixture folder without and with a trailing slash, its
// prebuilt packed archive, and a zip packed here. One set of expectations runs over each, so a
// back end that lists or orders files differently fails under its own path in the trace.
TEST(ContentDescription, TheFixtureReadsAlikeFromEveryKindOfPackage)
{
    KrvTest::TempDir dir("krv-content");
    const std::string zip = dir.file("fixture.zip");
    {
        // The block closes the stream, so the whole zip is on disk before the loop below opens it.
        std::ofstream out(zip, std::ios::binary);
        // The true declares the output seekable, which lets Poco go back and complete an entry's
        // head once its data is written.
        Poco::Zip::Compress compress(out, true);
        // The added slash makes Poco parse the path as a folder. The last argument leaves the root
        // folder's own name out of the entries, so the description lands at the top of the zip,
        // where it lies in the folder as well.
        compress.addRecursive(Poco::Path(std::string(KRV_FIXTURE_FOLDER) + "/"),
                              Poco::Zip::ZipCommon::CM_DEFLATE,
                              Poco::Zip::ZipCommon::CL_MAXIMUM,
                              true);
        // Writes the zip's central directory, so it has to come before the stream goes away.
        compress.close();
    }
    const std::string folder = KRV_FIXTURE_FOLDER;
    for (const std::string& path : {folder, folder + "/", std::string(KRV_FIXTURE_KRVZ), zip}) {
        SCOPED_TRACE(path);
        KrvExpansion content(nullptr, path);
        ASSERT_NE(content.getFileSystem(), nullptr);
        EXPECT_EQ(content.getName(), "Fixture Content");
        EXPECT_EQ(content.getVendor(), "Wrenfield");
        EXPECT_EQ(content.getVstId(), "Plk2");
        EXPECT_EQ(content.getExpansionId(), "FIX1");
        EXPECT_EQ(content.getPath(), path);
        // Multisamples at the top of their folder only, extension matched exactly.
        EXPECT_EQ(content.getMultiSamples(), Names{"Clav.krvm"});
        // Names are relative to the presets folder, subfolders included, and their order counts:
        // index 2 below must be the last of these three.
        EXPECT_EQ(content.getPresets(), (Names{"Bank A/Funky.krvp", "Bright.krvp", "Soft.krvp"}));
        EXPECT_EQ(content.getSamples(), Names{"piano/a.krvs"});
        EXPECT_EQ(*content.getPreset(2), "Soft.krvp");
        // With three presets, index 3 is the first past the end. A bad index gives null here,
        // while the list models throw for one.
        EXPECT_EQ(content.getPreset(3), nullptr);
        EXPECT_EQ(content.getPreset(-1), nullptr);
        EXPECT_EQ(content.getMultiSample(1), nullptr);
        EXPECT_EQ(*content.getSample(0), "piano/a.krvs");
    }
}

// Each row writes one description into a package of its own and reads back the four identity
// values.
TEST(ContentDescription, MissingKeysTakeTheirDefaults)
{
    KrvTest::TempDir dir("krv-content");
    struct Case {
        std::string text; // "" for no description file at all
        const char* name;
        const char* vendor;
        const char* vstid;
        const char* expansionId;
    };
    // In the first row the missing expansionID falls back to the vstid, so both read "Plk2". In
    // the second the name is a number, which counts as missing and gives "Factory", and the
    // unknown key is ignored.
    const std::vector<Case> cases = {
        {R"({"vstid": "Plk2"})", "Factory", "", "Plk2", "Plk2"},
        {R"({"name": 5, "vendor": "V", "vstid": "Plk2", "expansionID": "EXP1", "other": true})",
         "Factory",
         "V",
         "Plk2",
         "EXP1"},
        {"", "Factory", "", "", ""},
        {"[1, 2]", "Factory", "", "", ""},
        // Text that does not parse is not read at all: no defaults either.
        {R"({"name": "broken",)", "", "", "", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string package = dir.file("package" + std::to_string(i)) + "/";
        // Creates the package folder along with its presets, so the row without a description
        // still has a real folder to open.
        fs::create_directories(package + "presets");
        if (!cases[i].text.empty())
            writeHostFile(package + "contentDescription.json", cases[i].text);
        KrvExpansion content(nullptr, package);
        EXPECT_EQ(content.getName(), cases[i].name) << i;
        EXPECT_EQ(content.getVendor(), cases[i].vendor) << i;
        EXPECT_EQ(content.getVstId(), cases[i].vstid) << i;
        EXPECT_EQ(content.getExpansionId(), cases[i].expansionId) << i;
    }
}

// The description beside an archive supplies the identity, while the presets still come from
// inside the archive.
TEST(ContentDescription, AnArchiveWithoutDescriptionTakesTheOneBesideIt)
{
    KrvTest::TempDir dir("krv-content");
    packArchive(dir.file("Expansion.krvz"), {{"presets/One.krvp", "{}"}});
    writeHostFile(dir.file("contentDescription.json"), R"({"name": "Beside", "vstid": "Plk2"})");
    KrvExpansion content(nullptr, dir.file("Expansion.krvz"));
    EXPECT_EQ(content.getName(), "Beside");
    EXPECT_EQ(content.getPresets(), Names{"One.krvp"});

    // The archive's own description wins over the one beside it.
    packArchive(dir.file("Own.krvz"), {{"contentDescription.json", R"({"name": "Own"})"}});
    // The file beside the archives is still there from above, so "Beside" would show up here if it
    // were preferred.
    EXPECT_EQ(KrvExpansion(nullptr, dir.file("Own.krvz")).getName(), "Own");
}

// A description that does not parse gives the package no identity, and says which file it was
// and where the reader stopped: the package's own, or the one beside an archive without one, by
// its path. A long line is quoted by its first bytes.
TEST(ContentDescription, ADescriptionThatIsNotJsonSaysWhichFileAndWhereItStops)
{
    KrvTest::TempDir dir("krv-content");
    const std::string package = dir.file("Typo") + "/";
    fs::create_directories(package);
    writeHostFile(package + "contentDescription.json", "{\n  \"name\": \"Kit\",\n  \"vstid\": \"PL@K\",\n}\n");
    KrvExpansion typo(nullptr, package);
    // The vstid came before the error and could be read, yet nothing from a broken description is
    // kept.
    EXPECT_EQ(typo.getVstId(), "");
    EXPECT_EQ(typo.descriptionFault(), "its contentDescription.json is not JSON (syntax error at line 4 near: })");

    packArchive(dir.file("Plain.krvz"), {{"presets/One.krvp", "{}"}});
    // The comma between the second value and the next key is missing, so the quoted text starts at
    // that key.
    writeHostFile(dir.file("contentDescription.json"), R"({"name": "Beside", "vstid": "PL@K" "expansionID": "BSDE"})");
    KrvExpansion beside(nullptr, dir.file("Plain.krvz"));
    EXPECT_EQ(beside.getName(), "");
    EXPECT_EQ(beside.descriptionFault(),
              "the contentDescription.json beside it (" + dir.path() +
                  "/contentDescription.json) is not JSON (syntax error at line 1 near: \"expansionID\": \"BSDE\"})");

    // The quote would end inside the two bytes of the "\u00e9": it ends before them.
    writeHostFile(package + "contentDescription.json",
                  "{\"name\" \"" + std::string(38, 'a') + "\u00e9" + std::string(5000, 'b') + "\"}");
    // The missing colon stops the reader at the second string. Its opening quote and 38 letters
    // fill 39 bytes, and the two-byte character takes the 40th and 41st, so the quoted text ends
    // after 39 and the long run of b's stays out of the message.
    EXPECT_EQ(KrvExpansion(nullptr, package).descriptionFault(),
              "its contentDescription.json is not JSON (syntax error at line 1 near: \"" + std::string(38, 'a') +
                  "...)");

    // JSON, but not a description: read as no keys, and said.
    for (const char* text : {R"([{"name": "Listed", "vstid": "PL@K"}])", R"("Quoted")", "null"}) {
        writeHostFile(package + "contentDescription.json", text);
        const KrvExpansion listed(nullptr, package);
        EXPECT_EQ(listed.descriptionFault(), "its contentDescription.json is not a JSON object (\"{...}\")") << text;
        // Valid JSON of the wrong kind gets the default name, unlike the unparsable text above,
        // which leaves it empty. The object inside the array is not searched for an identity.
        EXPECT_EQ(listed.getName(), "Factory") << text;
        EXPECT_EQ(listed.getVstId(), "") << text;
    }

    writeHostFile(package + "contentDescription.json", R"({"name": "Fine", "vstid": "PL@K"})");
    EXPECT_EQ(KrvExpansion(nullptr, package).descriptionFault(), "");
    // Both descriptions go, the one inside the package and the one beside it; having none is not a
    // fault and leaves the text empty.
    fs::remove(package + "contentDescription.json");
    fs::remove(dir.file("contentDescription.json"));
    EXPECT_EQ(KrvExpansion(nullptr, package).descriptionFault(), "") << "no description at all";
}

// A FIFO of the description's name beside an archive without one (its writer never comes) is not
// opened: the archive mounts with the defaults, where the mount waited for the writer forever.
TEST(ContentDescription, AFifoBesideAnArchiveIsPassedOver)
{
    KrvTest::TempDir dir("krv-content");
    packArchive(dir.file("Expansion.krvz"), {{"presets/One.krvp", "{}"}});
    ASSERT_EQ(mkfifo(dir.file("contentDescription.json").c_str(), 0600), 0);
    // The description is looked for during construction. Opening a FIFO for reading blocks until a
    // writer comes, so a regression would show as a hang on this line and not as a failed check.
    KrvExpansion content(nullptr, dir.file("Expansion.krvz"));
    EXPECT_EQ(content.getName(), "Factory");
    EXPECT_EQ(content.getPresets(), Names{"One.krvp"});
}

// A missing archive, a missing folder and a file that merely starts like a zip all give an object
// that can still be queried: null file system, empty lists, default name. Callers have to test the
// file system for null before using it.
TEST(ContentDescription, APathThatIsNoPackageHasNoFileSystem)
{
    KrvTest::TempDir dir("krv-content");
    // The explicit length of 4 takes exactly the signature bytes, and the filler after them forms
    // no readable entry.
    writeHostFile(dir.file("broken.zip"), std::string("PK\x03\x04", 4) + std::string(200, 'x'));
    for (const std::string& path : {dir.file("missing.krvz"), dir.file("missing/"), dir.file("broken.zip")}) {
        KrvExpansion content(nullptr, path);
        EXPECT_EQ(content.getFileSystem(), nullptr) << path;
        EXPECT_TRUE(content.getPresets().empty());
        EXPECT_EQ(content.getSamplesDataSource().getNumRows(), 0);
        EXPECT_EQ(content.getName(), "Factory");
    }
}

// An expansion cut short in transit (64 bytes of it left), a zip file that does not read or a
// package whose description is gigabytes long (not read at all, and not called damaged) is not
// mounted, and the user hears so once, with the package named and why; an archive that lost only
// its end still serves what it holds.
TEST(ContentDescription, APackageThatCannotBeOpenedSaysSoOnce)
{
    KrvTest::TempDir dir("krv-content");
    packArchive(dir.file("Cut.krvz"),
                {{"contentDescription.json", R"({"name": "Cut", "vstid": "Plk2"})"}, {"presets/One.krvp", "{}"}});
    fs::resize_file(dir.file("Cut.krvz"), 64);
    writeHostFile(dir.file("Broken.zip"), std::string("PK\x03\x04", 4) + std::string(300, 'x'));
    fs::create_directories(dir.file("Huge"));
    writeHostFile(dir.file("Huge/contentDescription.json"), "{");
    // The 3 is widened before the shift because 3 << 30 is 3221225472, more than a 32-bit int
    // holds. Growing the file this way writes no data, so the test need not produce 3 GiB of text.
    fs::resize_file(dir.file("Huge/contentDescription.json"), std::uintmax_t(3) << 30);
    const struct {
        const char* file;
        // The text expected right after the package's path. The second row stops at the opening
        // parenthesis, which leaves the reason inside it unchecked.
        const char* why;
    } rows[] = {
        {"Cut.krvz", " is damaged and was not loaded: its entries cannot be read (the file ends inside one's head)."},
        {"Broken.zip", " is damaged and was not loaded: it cannot be opened ("},
        {"Huge/", " was not loaded: its contentDescription.json is larger than 1 MiB."}};
    for (const auto& r : rows) {
        // A new capture for each row keeps the counts apart. It is declared outside the inner
        // block, so it also outlives the expansion and would count a message shown during its
        // destruction.
        KrvTest::MessageCapture messages;
        {
            KrvExpansion content(nullptr, dir.file(r.file));
            // The flag is set for the oversized description too, although the message for that
            // package does not speak of damage.
            EXPECT_TRUE(content.isDamaged()) << r.file;
            EXPECT_EQ(content.getFileSystem(), nullptr) << r.file;
            EXPECT_TRUE(content.getPresets().empty()) << r.file;
            // A second scan must neither mount the package nor show the message again; the count
            // of one below covers both the construction and this call.
            content.scanContent();
            EXPECT_EQ(content.getFileSystem(), nullptr) << r.file;
        }
        const auto shown = messages.messages();
        ASSERT_EQ(shown.size(), 1u) << r.file;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(shown[0].text.rfind("The content package " + dir.file(r.file) + r.why, 0), 0u) << shown[0].text;
    }
}

// An archive cut a few bytes before its end, or in the middle, stays mounted with what it holds,
// and the user hears once which entry cannot be read; a rescan that finds the same says nothing.
TEST(ContentDescription, AnArchiveReadInPartIsMountedAndSaysWhatCannotBeRead)
{
    KrvTest::TempDir dir("krv-content");
    // The second preset is 1000 spaces and two braces, 1002 bytes, which makes it far larger than
    // its neighbours.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"presets/One.krvp", "{}"}, {"presets/Two.krvp", std::string(1000, ' ') + "{}"}, {"presets/Zed.krvp", "{}"}};
    packArchive(dir.file("Tail.krvz"), {files[0], files[1]});
    // The last entry's data reaches to the end of the archive, so losing 4 bytes leaves 998 of its
    // 1002, the numbers expected below.
    fs::resize_file(dir.file("Tail.krvz"), fs::file_size(dir.file("Tail.krvz")) - 4);
    packArchive(dir.file("Middle.krvz"), files);
    // The half-way point falls inside the large middle entry: the first preset stays whole, the
    // second is cut and the third is lost, so it is missing from the expected names.
    fs::resize_file(dir.file("Middle.krvz"), fs::file_size(dir.file("Middle.krvz")) / 2);
    const struct {
        const char* file;
        Names presets;
        const char* damage;
    } rows[] = {
        {"Tail.krvz",
         {"One.krvp", "Two.krvp"},
         "its entry presets/Two.krvp cannot be read whole (the file ends after 998 of its 1002 bytes)"},
        {"Middle.krvz", {"One.krvp", "Two.krvp"}, "its entry presets/Two.krvp cannot be read whole"},
    };
    for (const auto& r : rows) {
        KrvTest::MessageCapture messages;
        KrvExpansion content(nullptr, dir.file(r.file));
        // Damaged here means not mounted at all; an archive that is read in part does not count as
        // such.
        EXPECT_FALSE(content.isDamaged()) << r.file;
        // The cut entry is still listed beside the whole one.
        EXPECT_EQ(content.getPresets(), r.presets) << r.file;
        EXPECT_EQ(content.getFileSystem()->loadFile("presets/One.krvp"), "{}") << r.file;
        // Finds the same damage again, which must not add a second message to the one from
        // construction.
        content.scanContent();
        const auto shown = messages.messages();
        ASSERT_EQ(shown.size(), 1u) << r.file;
        EXPECT_EQ(shown[0].caption, "Korvu Engine");
        EXPECT_EQ(shown[0].text.rfind("The content package " + dir.file(r.file) + " is damaged: " + r.damage, 0), 0u)
            << shown[0].text;
        // Looked for anywhere in the text, since the second row leaves out the byte counts that
        // come before it.
        EXPECT_NE(shown[0].text.find(". What can be read of it is loaded."), std::string::npos) << shown[0].text;
    }
}

// Construction already scans the package, so one sample is listed before any explicit rescan.
TEST(ContentDescription, RescanningFollowsThePackage)
{
    KrvTest::TempDir dir("krv-content");
    const std::string package = dir.path() + "/";
    fs::create_directories(dir.file("samples/a"));
    fs::create_directories(dir.file("multisamples"));
    writeHostFile(dir.file("samples/a/one.krvs"), "1");
    KrvExpansion content(nullptr, package);
    // The references are taken once and used again after the rescan, so the scan has to refill
    // these same models and not replace them.
    auto& samples = content.getSamplesDataSource();
    auto& multisamples = content.getMultiSamplesDataSource();
    EXPECT_EQ(samples.getNumRows(), 1);
    EXPECT_EQ(multisamples.getNumRows(), 0);

    writeHostFile(dir.file("samples/two.krvs"), "2");
    writeHostFile(dir.file("multisamples/m.krvm"), "m");
    content.scanContent();
    // Fatal on purpose: with fewer rows the reads below would throw instead of failing a check.
    ASSERT_EQ(samples.getNumRows(), 2);
    EXPECT_EQ(samples.getRowText(0), "a/one.krvs");
    EXPECT_EQ(samples.getRowText(1), "two.krvs");
    EXPECT_EQ(multisamples.getRowText(0), "m.krvm");
    // With two rows, 2 is the first index past the end.
    EXPECT_THROW(samples.getRowText(2), std::out_of_range);
    EXPECT_THROW(multisamples.getRowText(-1), std::out_of_range);
}

// Each model announces its row count once per scan, even when the count has not changed.
TEST(ContentDescription, ARescanTellsBothListModelsTheirNewSize)
{
    KrvTest::TempDir dir("krv-content");
    fs::create_directories(dir.file("samples"));
    writeHostFile(dir.file("samples/one.krvs"), "1");
    KrvExpansion content(nullptr, dir.path() + "/");

    struct Receiver {
        std::vector<int> sizes;
        void onSize(const void*, const int& rows) { sizes.push_back(rows); }
    } samples, multisamples;
    // Attached after construction, so the first scan's sizes are not recorded and the vectors hold
    // the rescan's alone.
    content.getSamplesDataSource().sizeChanged += Poco::delegate(&samples, &Receiver::onSize);
    content.getMultiSamplesDataSource().sizeChanged += Poco::delegate(&multisamples, &Receiver::onSize);
    writeHostFile(dir.file("samples/two.krvs"), "2");
    {
        // Held for the scan and released at the end of the block, before the receivers are
        // detached.
        Sunfold::MainThread::Lock onTheMainThread;
        content.scanContent();
    }
    // The delegates point at the local receivers, which are destroyed before the expansion because
    // they are declared after it, so they are removed while both sides still exist.
    content.getSamplesDataSource().sizeChanged -= Poco::delegate(&samples, &Receiver::onSize);
    content.getMultiSamplesDataSource().sizeChanged -= Poco::delegate(&multisamples, &Receiver::onSize);
    EXPECT_EQ(samples.sizes, std::vector<int>{2});
    // The package has no multisamples folder: the count was 0 and stays 0, yet it is announced.
    EXPECT_EQ(multisamples.sizes, std::vector<int>{0});
}

// Takes the identity out as JSON and puts it into a second expansion.
TEST(ContentDescription, WritesAndReadsItsFourKeys)
{
    KrvTest::TempDir dir("krv-content");
    writeHostFile(dir.file("contentDescription.json"),
                  R"({"name": "N", "vendor": "V", "vstid": "Plk2", "expansionID": "E"})");
    KrvExpansion content(nullptr, dir.path() + "/");
    picojson::value written;
    content.write(written);
    ASSERT_TRUE(written.is<picojson::object>());
    EXPECT_EQ(written.get<picojson::object>().size(), 4u);
    EXPECT_EQ(written.get("expansionID").get<std::string>(), "E");

    // Nothing exists at this path, so the second expansion starts from the defaults and the values
    // checked below can come only from the text.
    KrvExpansion other(nullptr, dir.file("nothing-here/"));
    ASSERT_TRUE(other.fromString(content.toString()));
    EXPECT_EQ(other.getName(), "N");
    EXPECT_EQ(other.getVendor(), "V");
    EXPECT_EQ(other.getVstId(), "Plk2");
    EXPECT_EQ(other.getExpansionId(), "E");
    // A value that is not an object is accepted and read as having no keys, which puts the
    // defaults back in place of the earlier values.
    EXPECT_TRUE(other.read(picojson::value(3)));
    EXPECT_EQ(other.getName(), "Factory");
    EXPECT_EQ(other.getVstId(), "");
}

// The filter offers packed archives through its callback, leaving out the one named after the last
// folder of the path it was given.
TEST(ContentFilters, ExpansionsAreEveryOtherPackedArchive)
{
    KrvTest::TempDir dir("krv-user");
    fs::create_directories(dir.file("sub"));
    for (const char* name : {"Plinkette 2.krvz",
                             "Other.krvz",
                             "plinkette 2.krvz",
                             "Other.zip",
                             "Other.KRVZ",
                             "Other.krvz.bak",
                             "sub/Deep.krvz"})
        writeHostFile(dir.file(name), "");
    Sunfold::JsonPluginDescription description;
    picojson::value value;
    // The parser returns its error text, so an empty string means success.
    ASSERT_EQ(picojson::parse(value, R"({"vstid": "Plk2"})"), "");
    ASSERT_TRUE(description.read(value));

    std::vector<std::pair<std::string, std::string>> offered;
    // The folder given here is not the one enumerated below. The filter joins it with each
    // accepted name to form the offered path, and takes the id from the description's vstid.
    Krv::ExpansionFilter filter([&](const std::string& path, const std::string& id) { offered.emplace_back(path, id); },
                                "/data/Wrenfield/Plinkette 2",
                                description);
    Krv::PhysicalFileSystem(dir.path()).enumerate(filter, "", 0);
    // Two of seven files remain. The archive with the folder's exact name is left out, but its
    // lower-case twin is offered because case counts; three others fail the exact extension, and
    // the last lies in a subfolder. The order is compared too.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/data/Wrenfield/Plinkette 2/Other.krvz", "Plk2"}, {"/data/Wrenfield/Plinkette 2/plinkette 2.krvz", "Plk2"}};
    EXPECT_EQ(offered, expected);
}

// Both filters append to the vector they were built with, so the names pile up over the calls.
TEST(ContentFilters, ExtensionAndCollectAllFilters)
{
    Names kept, all;
    const Krv::ExtensionFilter presets("krvp", kept);
    const Krv::CollectAllFilter collect(all);
    // The extension is what follows the last dot of the file's own name, compared by case. A dot
    // in a folder's name does not count, so "sub.krvp/e" is refused, while ".krvp" passes with
    // nothing before its dot.
    for (const char* name : {"a.krvp", "b.KRVP", "c.krvp.bak", "d", "sub.krvp/e", "sub/f.krvp", ".krvp"}) {
        presets(name);
        collect(name);
    }
    EXPECT_EQ(kept, (Names{"a.krvp", "sub/f.krvp", ".krvp"}));
    EXPECT_EQ(all.size(), 7u);
}

} // namespace
