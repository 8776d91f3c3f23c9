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
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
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

// The orders in which hosts hand a refused project over, besides those of EffectDriver.
enum class RefusalOrder {
    // qtractor at every session load: the chunk, then the sixteen values it saved, then the resume.
    qtractor,
    // Ardour 7 with an automation lane in Play: the automated value, the resume, program 0, the
    // chunk, the resume again, the value again on the process thread before the first block, then
    // ten seconds of blocks with the value moving on that thread.
    ardourAutomated,
    // The resume, the sixteen values, then the chunk (onto the initial preset the product loaded
    // by itself and the host then set).
    resumeValuesThenChunk,
    chunkThenResume,
    resumeThenChunk,
    resumeIdlesThenChunk,
};

struct RefusedProject {
    const char* name;
    // Made from a real saved state, "" when none is needed.
    std::string (*make)(const std::string& saved);
    // What the message says was wrong.
    const char* reason;
};

const RefusedProject kRefusedProjects[] = {
    {"APackagePresetNotInstalled",
     [](const std::string&) { return std::string(R"({"internalPresetPath": "<Nope>/Bright Wah.krvp"})"); },
     "the package of the preset it refers to is not installed"},
    {"ADamagedText", [](const std::string& saved) { return saved.substr(0, saved.size() / 2); }, "it is not JSON"},
};

struct RefusalRow {
    RefusalOrder order;
    const char* orderName;
    const RefusedProject* project;
};

std::vector<RefusalRow> refusalRows()
{
    const std::pair<RefusalOrder, const char*> orders[] = {
        {RefusalOrder::qtractor, "Qtractor"},
        {RefusalOrder::ardourAutomated, "ArdourAutomated"},
        {RefusalOrder::resumeValuesThenChunk, "ResumeValuesThenChunk"},
        {RefusalOrder::chunkThenResume, "ChunkThenResume"},
        {RefusalOrder::resumeThenChunk, "ResumeThenChunk"},
        {RefusalOrder::resumeIdlesThenChunk, "ResumeIdlesThenChunk"},
    };
    std::vector<RefusalRow> rows;
    for (const auto& [order, name] : orders)
        for (const RefusedProject& project : kRefusedProjects)
            rows.push_back({order, name, &project});
    return rows;
}

void PrintTo(const RefusalRow& row, std::ostream* out)
{
    *out << row.orderName << ", " << row.project->name;
}

class RefusedProjectLoad : public ProjectLoad, public testing::WithParamInterface<RefusalRow> {
protected:
    // Values a host restores: each parameter's own, none the initial preset's.
    static float restoredValue(VstInt32 index) { return 0.05f + 0.055f * static_cast<float>(index); }
    static void setAllValues(EffectDriver& driver)
    {
        for (VstInt32 i = 0; i < driver.effect->numParams; ++i)
            driver.effect->setParameter(driver.effect, i, restoredValue(i));
    }
    static void setChunk(EffectDriver& driver, const std::string& state)
    {
        driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    }
    // A real saved state: a fresh instance's, after a change of the host's.
    std::string savedState() const
    {
        auto driver = instance();
        if (driver == nullptr)
            return std::string();
        driver->start(kRate, kBlock);
        driver->effect->setParameter(driver->effect, kAttack, 0.321f);
        return driver->chunk();
    }
    // Ardour's order, from the first block on: the value again on the process thread, then ten
    // seconds of blocks in real time with the value moving and a note now and then, while the
    // host's GUI thread saves the session once a second (each save is checked against the text).
    void playAsArdour(EffectDriver& driver, const std::string& given)
    {
        constexpr VstInt32 kAutomated = 3;
        const auto moving = [](int block) { return 0.5f + 0.4f * std::sin(static_cast<float>(block) * 0.05f); };
        std::atomic<bool> playing{true};
        std::vector<std::string> differing;
        std::thread saves([&] {
            while (playing.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                const std::string saved = driver.chunk();
                if (saved != given)
                    differing.push_back(saved);
            }
        });
        driver.reserve(static_cast<std::size_t>(kRate * 11));
        driver.renderInRealTime(static_cast<std::size_t>(kRate * 10), kBlock, [&](int block) {
            driver.effect->setParameter(driver.effect, kAutomated, moving(block));
            if (block % 100 == 10)
                driver.noteOn(60);
            if (block % 100 == 60)
                driver.noteOff(60);
        });
        playing.store(false);
        saves.join();
        EXPECT_TRUE(differing.empty()) << differing.size() << " saves during play were not the text given, the first:\n"
                                       << differing.front();
        EXPECT_GT(PluginTest::peak(driver.left, 0, driver.left.size()), 0.01f) << "the initial preset plays";
    }
};

// A project refused at its load (a package preset this machine lacks, a damaged text) plays the
// initial preset in its place, and every save the host makes is the text it gave, byte for byte,
// in the order each host hands it over and whatever values the host sets before, with or after it
// (its restore of the session's values, its automation before and during play, program 0): those
// play, but they are not the user's. The message at the refusal says what a save keeps. (qtractor's
// restore, and Ardour's automation in Play, saved the initial preset over the project.)
TEST_P(RefusedProjectLoad, EverySaveIsTheTextGiven)
{
    const RefusalRow& row = GetParam();
    const std::string given = row.project->make(savedState());
    ASSERT_FALSE(given.empty());
    errors_->newLines();
    auto driver = instance();
    ASSERT_NE(driver, nullptr);
    switch (row.order) {
    case RefusalOrder::qtractor:
        driver->dispatch(effOpen);
        driver->dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        driver->dispatch(effSetBlockSize, 0, kBlock);
        setChunk(*driver, given);
        setAllValues(*driver);
        EXPECT_EQ(driver->chunk(), given) << "after the values";
        driver->dispatch(effMainsChanged, 0, 1);
        break;
    case RefusalOrder::ardourAutomated:
        driver->dispatch(effOpen);
        driver->dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        driver->dispatch(effSetBlockSize, 0, kBlock);
        driver->effect->setParameter(driver->effect, 3, 0.9f);
        driver->dispatch(effMainsChanged, 0, 1);
        driver->dispatch(effSetProgram, 0, 0);
        setChunk(*driver, given);
        driver->dispatch(effMainsChanged, 0, 1);
        break;
    case RefusalOrder::resumeValuesThenChunk:
        driver->start(kRate, kBlock);
        setAllValues(*driver);
        setChunk(*driver, given);
        break;
    case RefusalOrder::chunkThenResume:
        driver->start(kRate, kBlock, given, HostOrder::chunkThenResume);
        break;
    case RefusalOrder::resumeThenChunk:
        driver->start(kRate, kBlock, given, HostOrder::resumeThenChunk);
        break;
    case RefusalOrder::resumeIdlesThenChunk:
        driver->start(kRate, kBlock, given, HostOrder::resumeIdlesThenChunk);
        break;
    }
    EXPECT_EQ(driver->chunk(), given) << "byte for byte";
    if (row.order == RefusalOrder::ardourAutomated) {
        playAsArdour(*driver, given);
    } else {
        EXPECT_GT(playNote(*driver), 0.01f) << "the initial preset plays";
        setAllValues(*driver);
        playNote(*driver);
    }
    EXPECT_EQ(driver->chunk(), given) << "after play";
    EXPECT_EQ(driver->chunk(), given) << "and again";
    const std::vector<std::string> lines = errors_->newLines();
    EXPECT_EQ(linesWith(lines,
                        std::string("The saved state was not restored: ") + row.project->reason +
                            ". The initial preset plays in its place. Saving keeps the state as it "
                            "was given until you change the sound in the editor"),
              1u)
        << joined(lines);
    driver->close();
}

INSTANTIATE_TEST_SUITE_P(InEveryHostOrder, RefusedProjectLoad, testing::ValuesIn(refusalRows()),
                         [](const testing::TestParamInfo<RefusalRow>& info) {
                             return std::string(info.param.orderName) + "_" + info.param.project->name;
                         });

// A package's script that changes the sound on its own, from a timer (a module's parameter, and a
// host parameter it sets as an edit would, telling the host): what it changes plays, but it is not
// the user's, and every save is still the refused project's text.
TEST_F(ProjectLoad, WhatAScriptChangesOnItsOwnKeepsTheRefusedProject)
{
    constexpr VstInt32 kClick = 5;
    ASSERT_TRUE(product_->pack("Ticker",
                               "Ticker",
                               {{"scripts/ticker.js",
                                 "var ticks = 0;\n"
                                 "plugin.createTimer(\"var clav = plugin.getModule('clav');"
                                 " if (clav) { clav.setParameter(8, (ticks % 10) / 10); ticks++;"
                                 " plugin.setParameterAutomated(5, 0.3); } 'again'\", 20);\n"}}));
    const std::string given = R"({"internalPresetPath": "<Nope>/Bright Wah.krvp"})";
    auto driver = instance();
    ASSERT_NE(driver, nullptr);
    driver->start(kRate, kBlock, given);
    ASSERT_NE(driver->effect->getParameter(driver->effect, kClick), 0.3f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (driver->effect->getParameter(driver->effect, kClick) != 0.3f && std::chrono::steady_clock::now() < until) {
        driver->render(kBlock, kBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(driver->effect->getParameter(driver->effect, kClick), 0.3f) << "the package's timer did not run";
    for (int i = 0; i < 20; ++i) {
        driver->render(kBlock, kBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(driver->chunk(), given) << "after " << i << " more blocks";
    }
    driver->close();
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

void PrintTo(const Identity& id, std::ostream* out)
{
    *out << "id " << id.uniqueId << ", flags " << id.flags << ", " << id.inputs << " in, " << id.outputs << " out, "
         << id.programs << " programs, version " << id.version << ", vendor version " << id.vendorVersion
         << ", category " << id.category << ", texts";
    for (const std::string& text : id.texts)
        *out << " \"" << text << "\"";
    *out << ", automatable";
    for (VstIntPtr a : id.automatable)
        *out << " " << a;
}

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
                e.flags,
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
// automate, and its editor),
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

// The library copied alone into a folder with something at the archive's name that is not the
// product's archive: the host sees the product (its editor included), and the message says the
// archive is damaged, where it is and what to do, not that it is missing.
TEST(ProductInstall, BesideADamagedArchiveTheMessageSaysDamagedNotMissing)
{
    KrvTest::TempDir root("empty-root");
    KrvTest::TempDir copied("copied");
    setenv("KRV_DATA_ROOT", root.path().c_str(), 1);
    setenv("KRV_HEADLESS", "1", 1);
    fs::copy_file(PLINKETTE2_LIBRARY, copied.file("Plinkette2.so"));
    PluginTest::writeText(copied.file("Plinkette 2.krvz"), "half an archive, cut short by a download");
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    PluginTest::StandardErrorCapture errors(root.file("stderr.txt"));
    Identity installed;
    {
        LoadedLibrary library(PLINKETTE2_LIBRARY);
        auto driver = library.instance();
        ASSERT_NE(driver, nullptr);
        driver->start(kRate, kBlock);
        installed = identityOf(*driver);
        driver->close();
    }
    ASSERT_NE(installed.flags & effFlagsHasEditor, 0);
    errors.newLines();

    LoadedLibrary library(copied.file("Plinkette2.so"));
    ASSERT_NE(library.handle, nullptr) << dlerror();
    auto driver = library.instance();
    ASSERT_NE(driver, nullptr);
    driver->start(kRate, kBlock);
    EXPECT_EQ(identityOf(*driver), installed);
    const std::vector<std::string> lines = errors.newLines();
    EXPECT_EQ(linesWith(lines,
                        "Plinkette 2 cannot play: its files are damaged: " + copied.file("Plinkette 2.krvz") +
                            " is there, but"),
              1u)
        << joined(lines);
    EXPECT_EQ(linesWith(lines, "its files are missing"), 0u) << joined(lines);
    int parent = 0;
    EXPECT_EQ(driver->dispatch(effEditOpen, 0, 0, &parent), 1) << "the editor opens";
    driver->dispatch(effEditIdle);
    driver->dispatch(effEditClose);
    driver->close();
}

// The archive put beside the library while an instance without it lives: a new instance says the
// host must reload the plug-in; once every instance has gone, a new one plays.
TEST(ProductInstall, AnArchivePutBackWhileAnInstanceLivesAsksForAReload)
{
    KrvTest::TempDir root("empty-root");
    KrvTest::TempDir copied("copied");
    setenv("KRV_DATA_ROOT", root.path().c_str(), 1);
    setenv("KRV_HEADLESS", "1", 1);
    fs::copy_file(PLINKETTE2_LIBRARY, copied.file("Plinkette2.so"));
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    PluginTest::StandardErrorCapture errors(root.file("stderr.txt"));
    LoadedLibrary library(copied.file("Plinkette2.so"));
    ASSERT_NE(library.handle, nullptr) << dlerror();
    auto first = library.instance();
    ASSERT_NE(first, nullptr);
    first->start(kRate, kBlock);
    fs::copy_file(PRODUCT_ARCHIVE, copied.file("Plinkette 2.krvz"));
    errors.newLines();
    auto second = library.instance();
    ASSERT_NE(second, nullptr);
    second->start(kRate, kBlock);
    EXPECT_LT(playNote(*second), 1e-9f) << "silence";
    const std::vector<std::string> lines = errors.newLines();
    EXPECT_EQ(linesWith(lines,
                        "Plinkette 2 cannot play: its files were not there when the host loaded it; " +
                            copied.file("Plinkette 2.krvz") +
                            " is there now, but the host must reload the plug-in to read it"),
              1u)
        << joined(lines);
    second->close();
    first->close();
    auto third = library.instance();
    ASSERT_NE(third, nullptr);
    third->start(kRate, kBlock);
    EXPECT_GT(playNote(*third), 0.01f) << "the next load of the plug-in reads the files";
    third->close();
}

} // namespace
