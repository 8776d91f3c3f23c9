// A project opened as hosts open it, through the built product library: the state handed over in
// every order hosts use, and the library installed where its archive is not beside the path it
// was loaded by, or is nowhere. The project the host gave is what its next save holds whenever the
// product cannot play it, and the user hears why.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PluginTest::EffectDriver;
using PluginTest::HostOrder;
using PluginTest::joined;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// The host parameter of the clavinet's attack.
constexpr VstInt32 kAttack = 2;

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& words)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(words) != std::string::npos; }));
}

float playNote(EffectDriver& driver)
{
    driver.left.clear();
    driver.noteOn(60);
    driver.render(static_cast<std::size_t>(kRate / 4), kBlock);
    driver.noteOff(60);
    driver.render(static_cast<std::size_t>(kRate / 4), kBlock);
    return PluginTest::peak(driver.left, 0, driver.left.size());
}

class ProjectLoad : public testing::Test {
protected:
    void SetUp() override
    {
        product_ = std::make_unique<PluginTest::ProductLibrary>("project-load");
        ASSERT_TRUE(product_->loaded()) << product_->loadError();
        errors_ = std::make_unique<PluginTest::StandardErrorCapture>(product_->data().file("stderr.txt"));
    }
    void TearDown() override
    {
        errors_.reset();
        product_.reset();
    }

    std::unique_ptr<EffectDriver> instance() const
    {
        AEffect* effect = product_->makeEffect(&PluginTest::recordingHost);
        return effect != nullptr ? std::make_unique<EffectDriver>(effect) : nullptr;
    }

    std::unique_ptr<PluginTest::ProductLibrary> product_;
    std::unique_ptr<PluginTest::StandardErrorCapture> errors_;
};

// A project refused at its load (here: its preset is a package's that this machine lacks) plays the
// initial preset in its place, and the host's next save holds the text it gave, byte for byte,
// whether the host hands it before the resume, after it, or after a second of idle calls (when the
// product has already loaded its initial preset by itself); the message says what a save keeps.
// A change the user makes is saved. (Resumed first, the host saved the initial preset over the
// project.)
TEST_F(ProjectLoad, ARefusedProjectIsWhatTheNextSaveHoldsInEveryHostOrder)
{
    const std::string given = R"({"internalPresetPath": "<Nope>/Bright Wah.krvp"})";
    for (const HostOrder order : PluginTest::kHostOrders) {
        SCOPED_TRACE(describe(order));
        errors_->newLines();
        auto driver = instance();
        ASSERT_NE(driver, nullptr);
        driver->start(kRate, kBlock, given, order);
        EXPECT_GT(playNote(*driver), 0.01f) << "the initial preset plays";
        EXPECT_EQ(driver->chunk(), given) << "byte for byte";
        EXPECT_EQ(driver->chunk(), given) << "and again";
        const std::vector<std::string> lines = errors_->newLines();
        EXPECT_EQ(linesWith(lines,
                            "The saved state was not restored: the package of the preset it refers to is not "
                            "installed. The initial preset plays in its place. Saving keeps the state as it "
                            "was given"),
                  1u)
            << joined(lines);

        driver->effect->setParameter(driver->effect, kAttack, 0.123f);
        const std::string made = driver->chunk();
        EXPECT_NE(made, given) << "the user's change is saved";
        driver->close();
        auto reopened = instance();
        ASSERT_NE(reopened, nullptr);
        reopened->start(kRate, kBlock, made, order);
        EXPECT_EQ(reopened->effect->getParameter(reopened->effect, kAttack), 0.123f);
        reopened->close();
    }
}

// ---------------------------------------------------------------------------------------------
// Where the library is installed

// What a host reads of an instance to know which plug-in it is, and saves with the project.
struct Identity {
    VstInt32 uniqueId = 0;
    VstInt32 flags = 0;
    VstInt32 inputs = 0;
    VstInt32 outputs = 0;
    VstInt32 programs = 0;
    VstInt32 version = 0;
    VstIntPtr vendorVersion = 0;
    VstIntPtr category = 0;
    std::vector<std::string> texts; // names, and each parameter's name
    std::vector<VstIntPtr> automatable; // each parameter's: a host keeps the automation of those

    bool operator==(const Identity&) const = default;
};

std::string text(EffectDriver& driver, VstInt32 opcode, VstInt32 index = 0)
{
    char buffer[256] = {};
    driver.dispatch(opcode, index, 0, buffer);
    return buffer;
}

Identity identityOf(EffectDriver& driver)
{
    const AEffect& e = *driver.effect;
    Identity id{e.uniqueID,
                e.flags & ~effFlagsHasEditor,
                e.numInputs,
                e.numOutputs,
                e.numPrograms,
                e.version,
                driver.dispatch(effGetVendorVersion),
                driver.dispatch(effGetPlugCategory),
                {},
                {}};
    id.texts = {text(driver, effGetEffectName), text(driver, effGetVendorString), text(driver, effGetProductString)};
    for (VstInt32 i = 0; i < e.numParams; ++i) {
        id.texts.push_back(text(driver, effGetParamName, i));
        id.automatable.push_back(driver.dispatch(effCanBeAutomated, i));
    }
    return id;
}

// The library as a host loads it from a path of the test's.
struct LoadedLibrary {
    explicit LoadedLibrary(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    std::unique_ptr<EffectDriver> instance() const
    {
        auto main = handle != nullptr ? reinterpret_cast<VstPluginMainProc>(dlsym(handle, "VSTPluginMain")) : nullptr;
        AEffect* effect = main != nullptr ? main(&PluginTest::recordingHost) : nullptr;
        return effect != nullptr ? std::make_unique<EffectDriver>(effect) : nullptr;
    }
    void* handle;
};

// With an empty data root: (b) the library reached through a link in another folder finds the
// archive beside its real file and plays; (a) a copy of the library with no archive anywhere shows
// the host the same product (identity, channels, programs and parameters, which of them a host may
// automate, the editor flag aside),
// plays silence, says its files are missing and that the project is kept, and hands back the state
// it was given at every save; that state, opened where the files are, plays as it did. (Without the
// archive it was an effect of no name, id 'NoEf', and the host saved the project without its state.)
TEST(ProductInstall, WithoutItsFilesTheLibraryIsStillTheProductAndKeepsTheProject)
{
    KrvTest::TempDir root("empty-root");
    KrvTest::TempDir linked("linked");
    KrvTest::TempDir copied("copied");
    setenv("KRV_DATA_ROOT", root.path().c_str(), 1);
    setenv("KRV_HEADLESS", "1", 1);
    ASSERT_TRUE(fs::exists(fs::path(PLINKETTE2_LIBRARY).parent_path() / "Plinkette 2.krvz"));
    fs::create_symlink(PLINKETTE2_LIBRARY, linked.file("Plinkette2.so"));
    fs::copy_file(PLINKETTE2_LIBRARY, copied.file("Plinkette2.so"));
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    PluginTest::StandardErrorCapture errors(root.file("stderr.txt"));

    Identity installed;
    std::string saved;
    std::vector<float> sound;
    {
        LoadedLibrary library(linked.file("Plinkette2.so"));
        ASSERT_NE(library.handle, nullptr) << dlerror();
        auto driver = library.instance();
        ASSERT_NE(driver, nullptr);
        driver->start(kRate, kBlock);
        installed = identityOf(*driver);
        ASSERT_EQ(installed.uniqueId, ('P' << 24) | ('L' << 16) | ('@' << 8) | 'K');
        driver->effect->setParameter(driver->effect, kAttack, 0.123f);
        saved = driver->chunk();
        ASSERT_GT(playNote(*driver), 0.01f) << "through the link, the library finds its archive";
        sound = driver->left;
        driver->close();
    }
    errors.newLines();

    {
        LoadedLibrary library(copied.file("Plinkette2.so"));
        ASSERT_NE(library.handle, nullptr) << dlerror();
        auto driver = library.instance();
        ASSERT_NE(driver, nullptr);
        driver->start(kRate, kBlock, saved);
        EXPECT_EQ(identityOf(*driver), installed);
        EXPECT_LT(playNote(*driver), 1e-9f) << "silence";
        EXPECT_EQ(driver->chunk(), saved) << "byte for byte";
        EXPECT_EQ(driver->chunk(), saved) << "at every save";
        const std::vector<std::string> lines = errors.newLines();
        EXPECT_EQ(linesWith(lines, "Plinkette 2 cannot play: its files are missing"), 1u) << joined(lines);
        EXPECT_EQ(linesWith(lines, "The project is kept"), 1u) << joined(lines);
        driver->close();
    }

    LoadedLibrary library(PLINKETTE2_LIBRARY);
    auto driver = library.instance();
    ASSERT_NE(driver, nullptr);
    driver->start(kRate, kBlock, saved);
    EXPECT_EQ(driver->effect->getParameter(driver->effect, kAttack), 0.123f);
    playNote(*driver);
    EXPECT_EQ(driver->left, sound) << "where the files are, the project plays as it did";
    driver->close();
}

} // namespace
