// The script classes of content: content packages (lists, presets, files, imports), file systems
// (enumeration and loading), regions, and packages and regions that scripts keep after they die.

#include "ModuleScriptFixture.h"
#include "sampler/ZipTestSupport.h"
#include "support/TempDir.h"

#include "engine/project/KrvProject.h"
#include "sampler/fs/ZipFileSystem.h"
#include "sampler/multisample/Region.h"
#include "script/ContentScriptClasses.h"
#include "script/ScriptLimits.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace KrvTest {
namespace {

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file system that reports a fixed list of names, as a Windows-made archive may (backslashes).
class ListedFileSystem : public Krv::FileSystem {
public:
    explicit ListedFileSystem(std::vector<std::string> names) : names_(std::move(names)) {}
    std::unique_ptr<Handle> fopen(const std::string&, const char*) override { return nullptr; }
    bool remove(const std::string&) override { return false; }
    bool rename(const std::string&, const std::string&) override { return false; }
    void enumerate(const EnumerateCallback& callback, const std::string&, int) override
    {
        for (const std::string& name : names_)
            callback(name);
    }
    bool fileExists(const std::string&) override { return false; }
    bool isHidden(const std::string&) override { return false; }
    bool createDirectories(const std::string&) override { return false; }

private:
    std::vector<std::string> names_;
};

TEST(ContentEnumerationTest, ExtensionMatchesExactlyAndBackslashesBecomeSlashes)
{
    ListedFileSystem fileSystem({"ui\\a.png", "b.PNG", "c.png.txt", "noext", "d.", "deep\\er\\e.png"});
    EXPECT_EQ(Krv::enumerateFiles(fileSystem, "png"), (std::vector<std::string>{"ui/a.png", "deep/er/e.png"}));
    EXPECT_EQ(Krv::enumerateFiles(fileSystem, ""), (std::vector<std::string>{"noext", "d."}));
    EXPECT_EQ(Krv::enumerateFiles(fileSystem, "PNG"), (std::vector<std::string>{"b.PNG"}));
}

class ContentScriptTest : public ModuleScriptFixture {
protected:
    void SetUp() override
    {
        ModuleScriptFixture::SetUp();
        writeFile(package.file("contentDescription.json"), R"({"name": "Product", "expansionID": "PRD1"})");
        writeFile(package.file("presets/Clav.krvp"), "{}");
        writeFile(package.file("presets/Wah.krvp"), "{}");
        writeFile(package.file("samples/one.krvs"), "{}");
        writeFile(package.file("scripts/lib.js"), "function fromImport(x) { return x * 2; }");
        writeFile(package.file("ui/a.png"), "png");
        writeFile(package.file("ui/b.PNG"), "png");
        writeFile(package.file("notes.txt"), "hello");
        writeFile(outside.file("secret.txt"), "secret");
        project = std::make_unique<Krv::KrvProject>(hub.get());
        content = project->addContent(package.path() + "/", "");
        ASSERT_NE(content, nullptr);
        ASSERT_NE(content->getFileSystem(), nullptr);
        expose<Krv::KrvExpansion>("pkg", content);
        expose<Krv::FileSystem>("files", content->getFileSystem());
        hub->loadPresetFromContent += Poco::priorityDelegate(this, &ContentScriptTest::onLoadPreset, 0);
        hub->evaluateScript += Poco::delegate(this, &ContentScriptTest::onEvaluate);
    }
    void TearDown() override
    {
        hub->loadPresetFromContent -= Poco::priorityDelegate(this, &ContentScriptTest::onLoadPreset, 0);
        hub->evaluateScript -= Poco::delegate(this, &ContentScriptTest::onEvaluate);
        project.reset();
        ModuleScriptFixture::TearDown();
    }

    void onLoadPreset(const void*, const Krv::PluginEvents::ContentPreset& preset)
    {
        loads.emplace_back(preset.get<0>(), preset.get<1>());
    }
    // What the engine plug-in's handler does: the text runs in the instance's context.
    void onEvaluate(const void*, std::string& text)
    {
        imported.push_back(text);
        text = host->evaluate(text);
    }

    TempDir package{"krv-pkg"};
    TempDir outside{"krv-outside"};
    std::unique_ptr<Krv::KrvProject> project;
    Krv::KrvExpansion* content = nullptr;
    std::vector<std::pair<const Krv::KrvExpansion*, std::string>> loads;
    std::vector<std::string> imported;
};

TEST_F(ContentScriptTest, PackageIdentityAndLists)
{
    EXPECT_EQ(eval("pkg.name + '|' + pkg.id"), "Product|PRD1");
    EXPECT_EQ(eval("[pkg.numPresets, pkg.numSamples, pkg.numMultisamples].join()"), "2,1,0");
    EXPECT_EQ(eval("pkg.getPreset(0) + '|' + pkg.getPreset(1)"), content->getPresets()[0] + "|" + content->getPresets()[1]);
    EXPECT_EQ(eval("pkg.getSample(0)"), content->getSamples()[0]);
    EXPECT_EQ(eval("[pkg.getPreset(-1), pkg.getPreset(pkg.numPresets), pkg.getSample(1), pkg.getMultisample(0)]"
                   ".map(function (v) { return v === null; }).join()"),
              "true,true,true,true");
    EXPECT_EQ(errorOf("'use strict'; pkg.name = 'x'"), "TypeError: Property does not have getter or setter.");
}

TEST_F(ContentScriptTest, LoadPresetFiresOnlyInsideTheList)
{
    eval("pkg.loadPreset(-1); pkg.loadPreset(pkg.numPresets)");
    EXPECT_TRUE(loads.empty());
    eval("pkg.loadPreset(1)");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].first, content);
    EXPECT_EQ(loads[0].second, content->getPresets()[1]);
}

TEST_F(ContentScriptTest, ReadFileStaysInsideThePackage)
{
    EXPECT_EQ(eval("pkg.readFile('notes.txt')"), "hello");
    EXPECT_EQ(eval("pkg.readFile('ui\\\\..\\\\notes.txt')"), "");
    const std::string escape = "../" + std::filesystem::path(outside.path()).filename().string() + "/secret.txt";
    EXPECT_EQ(eval("pkg.readFile('" + escape + "')"), "");
    EXPECT_EQ(eval("pkg.readFile('" + outside.file("secret.txt") + "')"), "");
    EXPECT_EQ(eval("pkg.readFile('missing.txt')"), "");
    EXPECT_EQ(eval("files.load('notes.txt') + '|' + files.load('" + escape + "') + '|' + files.load('')"), "hello||");
}

// The bound of what scripts read is exact: a heap takes a text of that length as one string, and
// not one byte more.
TEST(ScriptTextBound, IsTheLongestStringAHeapTakes)
{
    duk_context* ctx = Krv::ScriptLimits::createHeap(nullptr);
    ASSERT_NE(ctx, nullptr);
    const auto push = [](duk_context* c, void* length) -> duk_ret_t {
        const std::string text(*static_cast<std::size_t*>(length), 't');
        duk_push_lstring(c, text.data(), text.size());
        return 1;
    };
    for (std::size_t length : {Krv::ScriptLimits::kTextBytes, Krv::ScriptLimits::kTextBytes + 1}) {
        const bool taken = duk_safe_call(ctx, push, &length, 0, 1) == DUK_EXEC_SUCCESS;
        EXPECT_EQ(taken, length == Krv::ScriptLimits::kTextBytes) << length;
        if (taken) {
            EXPECT_EQ(duk_get_length(ctx, -1), length);
        }
        duk_pop(ctx);
        duk_gc(ctx, 0);
    }
    Krv::ScriptLimits::destroyHeap(ctx);
}

// Every read of a script is bounded by the longest text a script can be given: a file of exactly
// that length reaches the script whole; a larger one (a sparse file of gigabytes) is refused by its
// size before anything of it is read and gives "", as a missing file does, with one message naming
// the file and the bound; a damaged zip entry gives "" and says what is damaged; a FIFO whose
// writer never comes (the read waited for it forever) is not opened, gives "" and says what it is.
TEST_F(ContentScriptTest, AReadAboveTheBoundGivesNothingAndSaysSo)
{
    constexpr std::size_t kBound = Krv::ScriptLimits::kTextBytes;
    writeFile(package.file("at.txt"), std::string(kBound, 'a'));
    writeFile(package.file("above.txt"), std::string(kBound + 1, 'b'));
    writeFile(package.file("huge.bin"), "h");
    std::filesystem::resize_file(package.file("huge.bin"), std::uintmax_t(3) << 30);
    std::string zip = zipBytes({{"fine.txt", "fine"}, {"broken.txt", std::string(5000, 'x')}});
    breakZipCrc(zip, "broken.txt");
    writeFile(package.file("damaged.zip"), zip);
    ASSERT_EQ(mkfifo(package.file("pipe.txt").c_str(), 0600), 0);
    Krv::ZipFileSystem zipFiles(package.file("damaged.zip"));
    expose<Krv::FileSystem>("zip", &zipFiles);

    {
        // Reading 16 MB takes a sanitizer build a quarter of a call's deadline, and more on a busy
        // machine: what is checked here is the bound of the length, so the reads get an open's
        // deadline (an entry keeps the deadline of the one it runs in).
        const Krv::ScriptLimits::Run open(ctx(), Krv::ScriptLimits::kOpenTime, "reads at the bound");
        EXPECT_EQ(eval("pkg.readFile('at.txt').length"), std::to_string(kBound));
        EXPECT_EQ(eval("files.load('at.txt').length"), std::to_string(kBound));
    }
    EXPECT_EQ(eval("zip.load('fine.txt')"), "fine");
    EXPECT_EQ(boxes(), 0u);

    const std::string tooLarge = " was not read: it is larger than " + std::to_string(kBound) +
                                 " bytes, the longest text a script can be given.";
    const std::string notAFile = " cannot be read: it is a FIFO, not a regular file.";
    const struct {
        const char* code;
        std::string shown;
    } rows[] = {
        {"pkg.readFile('above.txt')", "The file above.txt of " + package.path() + "/" + tooLarge},
        {"pkg.readFile('huge.bin')", "The file huge.bin of " + package.path() + "/" + tooLarge},
        {"files.load('huge.bin')", "The file huge.bin of " + package.path() + "/" + tooLarge},
        {"pkg.importFile('huge.bin')", "The file huge.bin of " + package.path() + "/" + tooLarge},
        // Asked again and again in one call, it is told once.
        {"for (var i = 0; i < 100; i++) pkg.readFile('huge.bin');",
         "The file huge.bin of " + package.path() + "/" + tooLarge},
        {"zip.load('broken.txt')", "The file broken.txt of " + package.file("damaged.zip") + " cannot be read: "},
        {"pkg.readFile('pipe.txt')", "The file pipe.txt of " + package.path() + "/" + notAFile},
        {"files.load('pipe.txt')", "The file pipe.txt of " + package.path() + "/" + notAFile},
    };
    for (const auto& r : rows) {
        messages.clear();
        const std::string got = eval(r.code);
        EXPECT_TRUE(got.empty() || got == "undefined") << r.code << ": " << got;
        const auto shown = messages.messages();
        ASSERT_EQ(shown.size(), 1u) << r.code;
        EXPECT_EQ(shown[0].caption, "Script Error");
        EXPECT_EQ(shown[0].text.rfind(r.shown, 0), 0u) << shown[0].text;
    }
    ASSERT_FALSE(imported.empty());
    EXPECT_EQ(imported.back(), "") << "a refused import evaluates an empty text";
}

TEST_F(ContentScriptTest, ImportFileDefinesGlobalsForLaterScripts)
{
    eval("pkg.importFile('scripts/lib.js')");
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(eval("fromImport(21)"), "42");
    eval("pkg.importFile('../escape.js')");
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[1], "") << "a refused path imports an empty text";
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ContentScriptTest, EnumerateMatchesTheExtensionCaseIncluded)
{
    EXPECT_EQ(eval("JSON.stringify(files.enumerate('png'))"), R"(["ui/a.png"])");
    EXPECT_EQ(eval("JSON.stringify(files.enumerate('krvp'))"), R"(["presets/Clav.krvp","presets/Wah.krvp"])");
}

TEST_F(ContentScriptTest, APackageTheProjectDropsLeavesAnInvalidScriptObject)
{
    eval("var kept = pkg");
    project.reset();
    content = nullptr;
    EXPECT_EQ(errorOf("kept.name"), "Error: Invalid native object for 'this'");
    EXPECT_EQ(errorOf("kept.loadPreset(0)"), "Error: Invalid native object for 'this'");
}

TEST_F(ContentScriptTest, PanelPresetsComeFromTheProductContent)
{
    writeFile(package.file("panelPresets/@TestFx/Bright.json"), R"({"parameters": [1, 0, 0, 0.9, 0.5]})");
    writeFile(package.file("panelPresets/@TestFx/sub/Dark.json"), R"({"parameters": [1, 0, 0, 0.1, 0.5]})");
    writeFile(package.file("panelPresets/@TestFx/readme.txt"), "not a preset");
    content->scanContent();
    // Added after the project exists, so the module finds it when it attaches.
    auto* fx = addToLayer<TestFx>("fx");
    expose<Krv::KrvPlugin>("fx", fx);
    EXPECT_EQ(eval("JSON.stringify(fx.getPanelPresets(''))"), R"(["Bright","sub/Dark"])");
    EXPECT_EQ(eval("JSON.stringify(fx.getPanelPresets('sub'))"), R"(["Dark"])");
    EXPECT_EQ(eval("JSON.stringify(fx.getPanelPresets('none'))"), "[]");
    eval("fx.setPanelPreset('sub/Dark')");
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.1f);
    eval("fx.setPanelPreset('../../../notes')");
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.1f) << "a name that leaves the folder loads nothing";
}

// ---------------------------------------------------------------------------------------------
// Regions

TEST_F(ModuleScriptFixture, RegionSampleAndReverseAreItsPathAndFlag)
{
    Krv::Region region;
    region.samplePath = "piano/C4.krvs";
    expose<Krv::Region>("region", &region);
    EXPECT_EQ(eval("region.sample + ',' + region.reverse"), "piano/C4.krvs,false");
    EXPECT_FALSE(region.modified);
    eval("region.sample = 'other.krvs'");
    EXPECT_EQ(region.samplePath, "other.krvs");
    EXPECT_TRUE(region.modified);
    region.modified = false;
    eval("region.reverse = true");
    EXPECT_TRUE(region.reverse);
    EXPECT_TRUE(region.modified);
    EXPECT_EQ(errorOf("region.reverse = 'yes'"), "Error: Argument 0: expected bool, got string");
    ScriptBinding::invalidateObject(ctx(), &region);
}

TEST_F(ModuleScriptFixture, ARegionCutOffBeforeItDiesRaisesInvalidNativeObject)
{
    auto regions = std::make_unique<std::vector<Krv::Region>>(2);
    expose<Krv::Region>("first", &(*regions)[0]);
    eval("var held = first");
    // The region list changes: its module cuts every region object off, then the entries go.
    host->invalidateObject(&(*regions)[0]);
    regions.reset();
    EXPECT_EQ(errorOf("held.sample"), "Error: Invalid native object for 'this'");
    EXPECT_EQ(errorOf("held.reverse = true"), "Error: Invalid native object for 'this'");
}

} // namespace
} // namespace KrvTest
