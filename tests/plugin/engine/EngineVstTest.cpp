// The engine plug-in over a fixture product archive in the data folder: descriptions, open and
// close, the instrument pool, the initial preset's timing, preset loads with the swap, and the
// parameter bridge's edges.
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/core/Executionner.h"
#include "framework/dsp/Dsp.h"
#include "framework/dsp/ProcessRandom.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "framework/module/TimeStampUid.h"
#include "framework/thread/MainThread.h"
#include "framework/thread/OfflineWait.h"
#include "gui/editor/NoticeBox.h"
#include "gui/editor/VstEditor.h"
#include "gui/view/IPlatformFrame.h"
#include "plugin/clavinet/MyVsti.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/HostText.h"
#include "support/CallTime.h"
#include "tests/plugin/engine/ProductFixture.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ShellTest;
using Krv::EngineVst;

class EngineVstTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(ENGINE_FIXTURE_ARCHIVE, folder + "Plinkette 2.krvz");
    }

    EngineVst* makeEngine()
    {
        Sunfold::MainThread::Lock lock;
        auto* engine = new EngineVst(&testHost);
        open_.push_back(engine->getAeffect());
        return engine;
    }
    EngineVst* startEngine()
    {
        EngineVst* engine = makeEngine();
        start(engine->getAeffect());
        return engine;
    }
    static void advance(int ms)
    {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(ms));
        pump();
    }
    // Plays a note and renders until the instrument is sounding.
    void sound(EngineVst* engine)
    {
        midi(0, 0x90, 60, 100);
        for (int i = 0; i < 8; ++i)
            process(engine->getAeffect(), 512);
    }
    // A factory preset of the product content, on the main thread.
    static void load(EngineVst* engine, const std::string& name)
    {
        Sunfold::MainThread::Lock lock;
        engine->loadPreset(name, engine->getProject()->getContents().front(), false);
    }
    static float peak(const Block& b)
    {
        float p = 0.0f;
        for (float v : b.left)
            p = std::max(p, std::abs(v));
        return p;
    }
};

TEST_F(EngineVstTest, DescriptionsAreReadOnceForTwoInstances)
{
    EngineVst* a = makeEngine();
    auto* parameters = Executionner<EngineVst::Parameters>::instance(true);
    auto* description = Executionner<EngineVst::Description>::instance(true);
    ASSERT_NE(parameters, nullptr);
    EngineVst* b = makeEngine();
    EXPECT_EQ(Executionner<EngineVst::Parameters>::instance(true), parameters);
    EXPECT_EQ(Executionner<EngineVst::Description>::instance(true), description);
    EXPECT_EQ(a->getPluginDescription()->getName(), "Plinkette 2");
    EXPECT_EQ(b->getParametersDescription()->getParameterCount(), 3);
    EXPECT_TRUE(messages_->messages().empty());
}

// Without its archive the instance is still the product to the host (the descriptions built into
// the library, and its editor), but opens no engine: no hub handlers, and its open says the files
// are missing and the project is kept.
TEST_F(EngineVstTest, MissingArchiveShowsTwoBoxesAndMakesTheProductWithoutAnEngine)
{
    std::filesystem::remove(dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz");
    EngineVst* engine = makeEngine();
    const std::string path = dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz";
    auto boxes = messages_->messages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Korvu Engine");
    EXPECT_EQ(boxes[0].text, "File " + path + " is missing");
    EXPECT_EQ(boxes[1].caption, "Korvu Engine");
    EXPECT_EQ(boxes[1].text, "Folder " + path + " is missing");
    EXPECT_FALSE(EngineVst::productFilesRead());
    EXPECT_EQ(engine->getPluginDescription()->getName(), "Plinkette 2");
    EXPECT_EQ(engine->getAeffect()->uniqueID, ('P' << 24) | ('L' << 16) | ('@' << 8) | 'K');
    EXPECT_GT(engine->getAeffect()->numParams, 0);
    EXPECT_NE(engine->getAeffect()->flags & effFlagsHasEditor, 0) << "the product's editor flag";
    EXPECT_EQ(engine->getEngineHub()->presetChanged.empty(), true) << "no hub handlers";

    dispatch(engine->getAeffect(), effOpen);
    EXPECT_FALSE(engine->isEngineOpened());
    boxes = messages_->messages();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text.rfind("Plinkette 2 cannot play: its files are missing", 0), 0u) << boxes[2].text;
}

// The notices an editor shows, bottom first.
std::vector<std::string> noticesOf(EngineVst* engine)
{
    std::vector<std::string> texts;
    for (VSTGUI::CView* view : engine->getVstEditor()->getEditorFrame()->modalStack)
        if (auto* notice = dynamic_cast<Sunfold::NoticeBox*>(view))
            texts.push_back(notice->getText());
    return texts;
}

struct FilesFound {
    const char* name;
    // Makes the archive so (after the fixture copied it into the data folder); false to skip.
    bool (*make)(const std::string& archive);
    // What the message says, and what it must not.
    std::vector<std::string> says;
    const char* never;
};

// clang-format off
const FilesFound kFilesFound[] = {
    {"Missing", [](const std::string& archive) { return std::filesystem::remove(archive); },
     {"Plinkette 2 cannot play: its files are missing: \"Plinkette 2.krvz\" is in none of the folders where it is "
      "looked for: ", "/Wrenfield/Plinkette 2/ (the data folder), ", " (beside the plug-in). Put \"Plinkette 2.krvz\" "
      "beside the plug-in's library or in the data folder, then reload the plug-in", "The project is kept"},
     "damaged"},
    {"Damaged", [](const std::string& archive) { std::ofstream(archive) << "not an archive of anything"; return true; },
     {"Plinkette 2 cannot play: its files are damaged: ", "/Wrenfield/Plinkette 2/Plinkette 2.krvz is there, but ",
      "Put the \"Plinkette 2.krvz\" that came with the plug-in in its place", "The project is kept"},
     "missing"},
    {"Unreadable",
     [](const std::string& archive) {
         std::filesystem::permissions(archive, std::filesystem::perms::none);
         return ::geteuid() != 0; // the superuser reads it all the same
     },
     {"Plinkette 2 cannot play: its files cannot be read: ", "Plinkette 2.krvz is there but cannot be opened "
      "(Permission denied). Make it readable", "The project is kept"},
     "missing"},
    {"NotAFile",
     [](const std::string& archive) {
         return std::filesystem::remove(archive) && ::mkfifo(archive.c_str(), 0600) == 0;
     },
     {"Plinkette 2 cannot play: its files cannot be read: ", "Plinkette 2.krvz is there but cannot be opened "
      "(it is not a regular file)", "The project is kept"},
     "missing"},
};
// clang-format on

class ProductFilesFound : public EngineVstTest, public testing::WithParamInterface<FilesFound> {};

// An instance whose archive is missing, unreadable or damaged has the product's editor: it opens at
// the product's size and shows, at every opening, the message that says what was found where it
// looked, and what to do; its open gives the message once.
TEST_P(ProductFilesFound, TheEditorOpensAndSaysWhatWasFound)
{
    VSTGUI::IPlatformFrame::setHeadless(true);
    const std::string archive = dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz";
    if (!GetParam().make(archive))
        GTEST_SKIP() << "the archive cannot be made so here";
    EngineVst* engine = makeEngine();
    EXPECT_NE(engine->getAeffect()->flags & effFlagsHasEditor, 0);
    dispatch(engine->getAeffect(), effOpen);
    const std::string message = EngineVst::productFilesMessage();
    for (const std::string& words : GetParam().says)
        EXPECT_NE(message.find(words), std::string::npos) << words << "\n" << message;
    EXPECT_EQ(message.find(GetParam().never), std::string::npos) << message;
    std::size_t given = 0;
    for (const Sunfold::MessageBoxRequest& m : messages_->messages())
        given += m.text == message ? 1 : 0;
    EXPECT_EQ(given, 1u) << "the open says it once";

    static int parent = 0;
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(engine->getAeffect(), effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, engine->getPluginDescription()->getEditorWidth());
    EXPECT_EQ(rect->bottom - rect->top, engine->getPluginDescription()->getEditorHeight());
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_EQ(dispatch(engine->getAeffect(), effEditOpen, 0, 0, &parent), 1);
        dispatch(engine->getAeffect(), effEditIdle);
        EXPECT_EQ(noticesOf(engine), std::vector<std::string>{std::string(EngineVst::kBoxTitle) + ": " + message});
        dispatch(engine->getAeffect(), effEditClose);
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, ProductFilesFound, testing::ValuesIn(kFilesFound),
                         [](const testing::TestParamInfo<FilesFound>& info) { return std::string(info.param.name); });

// The archive put back while an instance without it lives: a new instance of the process still
// plays nothing (the descriptions were read for the first), and says that the host must reload
// the plug-in; once every instance has gone, the next one reads the files and plays.
TEST_F(EngineVstTest, AnArchivePutBackWhileAnInstanceLivesAsksForAReload)
{
    VSTGUI::IPlatformFrame::setHeadless(true);
    const std::string archive = dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz";
    ASSERT_TRUE(std::filesystem::remove(archive));
    EngineVst* first = makeEngine();
    dispatch(first->getAeffect(), effOpen);
    std::filesystem::copy_file(ENGINE_FIXTURE_ARCHIVE, archive);
    EngineVst* second = makeEngine();
    dispatch(second->getAeffect(), effOpen);
    EXPECT_FALSE(second->isEngineOpened());
    const std::string message = EngineVst::productFilesMessage();
    EXPECT_NE(message.find("Plinkette 2 cannot play: its files were not there when the host loaded it; " + archive +
                           " is there now, but the host must reload the plug-in to read it: reopen the project"),
              std::string::npos)
        << message;
    ASSERT_FALSE(messages_->messages().empty());
    EXPECT_EQ(messages_->messages().back().text, message);
    static int parent = 0;
    ASSERT_EQ(dispatch(second->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    dispatch(second->getAeffect(), effEditIdle);
    EXPECT_EQ(noticesOf(second), std::vector<std::string>{std::string(EngineVst::kBoxTitle) + ": " + message});
    dispatch(second->getAeffect(), effEditClose);

    while (!open_.empty())
        close(open_.back());
    EngineVst* third = makeEngine();
    dispatch(third->getAeffect(), effOpen);
    EXPECT_TRUE(third->isEngineOpened()) << "the next load of the plug-in reads the files";
}

// The archive replaced while an instance without its files lives: each opening of its editor says
// what is there at that opening (a missing archive as missing, a damaged one as damaged, an
// unreadable one as unreadable, and with a good one that the host must reload the plug-in), not
// what was there when the process loaded the plug-in. An instance loaded beside a damaged archive
// that is mended meanwhile says it could not be read then and reads now.
TEST_F(EngineVstTest, EachEditorOpeningSaysWhatIsThereNow)
{
    VSTGUI::IPlatformFrame::setHeadless(true);
    namespace fs = std::filesystem;
    const std::string archive = dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz";
    const auto remove = [&] { fs::remove(archive); };
    const auto damage = [&] {
        remove();
        std::ofstream(archive) << "not an archive of anything";
    };
    const auto lock = [&] {
        damage();
        fs::copy_file(ENGINE_FIXTURE_ARCHIVE, archive, fs::copy_options::overwrite_existing);
        fs::permissions(archive, fs::perms::none);
    };
    const auto mend = [&] {
        remove();
        fs::copy_file(ENGINE_FIXTURE_ARCHIVE, archive);
    };
    const std::string reload = "but the host must reload the plug-in to read it: reopen the project";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string says;
    } steps[] = {
        {"missing", remove, "Plinkette 2 cannot play: its files are missing: \"Plinkette 2.krvz\" is in none of"},
        {"damaged", damage, "Plinkette 2 cannot play: its files are damaged: " + archive + " is there, but "},
        {"unreadable", lock, "Plinkette 2 cannot play: its files cannot be read: " + archive + " is there but"},
        {"good", mend, "its files were not there when the host loaded it; " + archive + " is there now, " + reload},
        {"missing again", remove, "Plinkette 2 cannot play: its files are missing: "},
        {"damaged again", damage, "Plinkette 2 cannot play: its files are damaged: "},
    };
    const bool superuser = ::geteuid() == 0; // reads a file of no permissions all the same
    remove();
    EngineVst* engine = makeEngine();
    dispatch(engine->getAeffect(), effOpen);
    static int parent = 0;
    const auto opening = [&](EngineVst* instance) {
        EXPECT_EQ(dispatch(instance->getAeffect(), effEditOpen, 0, 0, &parent), 1);
        dispatch(instance->getAeffect(), effEditIdle);
        std::vector<std::string> shown = noticesOf(instance);
        dispatch(instance->getAeffect(), effEditClose);
        return shown;
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.make();
        if (superuser && std::string(step.name) == "unreadable")
            continue;
        const std::string message = EngineVst::productFilesMessage();
        EXPECT_NE(message.find(step.says), std::string::npos) << message;
        EXPECT_EQ(opening(engine), std::vector<std::string>{std::string(EngineVst::kBoxTitle) + ": " + message});
        EXPECT_FALSE(engine->isEngineOpened());
    }

    // Loaded beside a damaged archive, which is mended while the instance lives.
    while (!open_.empty())
        close(open_.back());
    damage();
    EngineVst* beside = makeEngine();
    dispatch(beside->getAeffect(), effOpen);
    ASSERT_FALSE(beside->isEngineOpened());
    mend();
    const std::string message = EngineVst::productFilesMessage();
    EXPECT_NE(message.find("its files could not be read when the host loaded it; " + archive + " reads now, " + reload),
              std::string::npos)
        << message;
    EXPECT_EQ(opening(beside), std::vector<std::string>{std::string(EngineVst::kBoxTitle) + ": " + message});
}

// Counts the uid maker's waits; its time never moves, so every second uid it made would wait.
class StillUidClock : public Sunfold::IUidClock {
public:
    std::time_t nowUtc() override { return 1600000000; }
    void waitMs(int) override { ++waits; }
    int waits = 0;
};

TEST_F(EngineVstTest, OpenFillsThePoolWithOneActiveAndSevenFreeInstruments)
{
    StillUidClock clock;
    Sunfold::IUidClock* previous = Sunfold::setUidClock(&clock);
    EngineVst* engine = makeEngine();
    EventProbe<const float> rates(engine->getEvents()->sampleRateChanged);
    EventProbe<const Poco::UInt32> sizes(engine->getEvents()->blockSizeChanged);
    dispatch(engine->getAeffect(), effOpen);
    Sunfold::setUidClock(previous);
    EXPECT_EQ(clock.waits, 0) << "the pool is filled with uids of its own, never waiting on the uid clock";
    EXPECT_EQ(rates.values().size(), 1u) << "open raises the rate event even for an unchanged rate";
    EXPECT_EQ(sizes.values().size(), 1u);
    ASSERT_NE(engine->getInstrument(), nullptr);
    EXPECT_TRUE(engine->getInstrument()->isActive());
    EXPECT_EQ(engine->getNumSpareInstruments(), 7);
    auto& pool = engine->getInstrumentPool();
    for (int i = 0; i < pool.getFreeCount(); ++i)
        EXPECT_EQ(static_cast<Krv::KrvInstrument*>(dynamic_cast<Sunfold::KeyboardStateMidiProcessor<Krv::KrvInstrument>*>(
                      pool.at(i)))->getEngineEvents(),
                  engine->getEngineHub());
    EXPECT_TRUE(engine->isInitialPresetPending());
    EXPECT_FALSE(engine->getInstrument()->isPatchRead());
}

TEST_F(EngineVstTest, InitialPresetLoadsAfterOneSecondWithoutResume)
{
    EngineVst* engine = makeEngine();
    dispatch(engine->getAeffect(), effOpen);
    advance(999);
    EXPECT_FALSE(engine->getInstrument()->isPatchRead());
    advance(2);
    EXPECT_TRUE(engine->getInstrument()->isPatchRead());
    char name[kVstMaxProgNameLen + 1] = {};
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Init");
}

TEST_F(EngineVstTest, ThePresetTheTimerLoadsTellsTheHostOnItsNextCallNotFromTheTimer)
{
    EngineVst* engine = makeEngine();
    dispatch(engine->getAeffect(), effOpen);
    resetHost();
    advance(1001);
    ASSERT_TRUE(engine->getInstrument()->isPatchRead());
    EXPECT_TRUE(hostCalls(audioMasterUpdateDisplay).empty()) << "no host call from the timer";
    dispatch(engine->getAeffect(), effEditIdle);
    EXPECT_EQ(hostCalls(audioMasterUpdateDisplay).size(), 1u);
}

TEST_F(EngineVstTest, ResumeWithNothingLoadedLoadsTheInitialPresetAtOnce)
{
    EngineVst* engine = startEngine();
    EXPECT_TRUE(engine->getInstrument()->isPatchRead());
    EXPECT_FALSE(engine->isInitialPresetPending());
    sound(engine);
    EXPECT_GT(peak(process(engine->getAeffect(), 512)), 1e-3f) << "the first blocks already play";
}

TEST_F(EngineVstTest, SetChunkWithinTheFirstSecondCancelsTheInitialPreset)
{
    EngineVst* source = startEngine();
    std::string other = "{}";
    {
        Sunfold::MainThread::Lock lock;
        load(source, "Other.krvp");
    }
    void* data = nullptr;
    const VstInt32 size = static_cast<VstInt32>(dispatch(source->getAeffect(), effGetChunk, 0, 0, &data));
    ASSERT_GT(size, 2);
    const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));

    EngineVst* engine = makeEngine();
    dispatch(engine->getAeffect(), effOpen);
    dispatch(engine->getAeffect(), effSetChunk, 0, size, const_cast<char*>(chunk.data()));
    EXPECT_FALSE(engine->isInitialPresetPending());
    dispatch(engine->getAeffect(), effMainsChanged, 0, 1);
    advance(1500);
    char name[kVstMaxProgNameLen + 1] = {};
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Other") << "the restored state stays";
}

TEST_F(EngineVstTest, DestructionBeforeTheFirstSecondLeavesNoTimerEntry)
{
    EngineVst* engine = makeEngine();
    dispatch(engine->getAeffect(), effOpen);
    close(engine->getAeffect());
    open_.clear();
    advance(2000); // would run a dangling entry under the sanitizers
    SUCCEED();
}

// A restored state's parameters are normalised: a damaged or hand-edited state cannot push the
// instrument's or a layer's level outside 0..1.
TEST_F(EngineVstTest, ParametersOfARestoredStateAreHeldToZeroToOne)
{
    struct Case {
        const char* text;
        float loaded;
    };
    for (const Case c : {Case{"0.25", 0.25f}, Case{"7.0", 1.0f}, Case{"-3.5", 0.0f}, Case{"1.0e300", 1.0f}}) {
        SCOPED_TRACE(c.text);
        const std::string value = c.text;
        const std::string state = R"({"path": "@KrvInstrument", "uid": "Hand", "programName": "Hand",
  "parameters": [)" + value + R"(, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "mods": [], "midiPlayers": [], "fxs": {"a": []},
  "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [)" +
                                  value + R"(, 0.0, 0.0, 0.8, 0.5], "oscs": [], "fxs": {"a": []}, "mods": []}]})";
        EngineVst* engine = makeEngine();
        AEffect* effect = engine->getAeffect();
        dispatch(effect, effOpen);
        dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
        dispatch(effect, effMainsChanged, 0, 1);
        Krv::KrvInstrument* instrument = engine->getInstrument();
        ASSERT_NE(instrument, nullptr);
        ASSERT_TRUE(instrument->isPatchRead());
        EXPECT_EQ(instrument->getParameter(0), c.loaded);
        Krv::KrvLayer* layer = instrument->getLayers().findByUid("L1");
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->getParameter(0), c.loaded);
    }
}

TEST_F(EngineVstTest, PresetBaseName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Bank A/Init.krvp", "Init"}, {"a.b.c", "a.b"}, {"x", "x"}, {"a/b/", ""}, {"<abcd>/Lead.krvp", "Lead"}};
    for (const auto& [path, name] : cases)
        EXPECT_EQ(EngineVst::presetBaseName(path), name) << path;
}

TEST_F(EngineVstTest, PresetWhileSoundingSwapsAndTheOldSoundFadesOut)
{
    EngineVst* engine = startEngine();
    sound(engine);
    Krv::KrvInstrument* old = engine->getInstrument();
    ASSERT_FALSE(old->isIdle());
    EventProbe<void*> changes(engine->getEngineHub()->presetChanged);
    {
        Sunfold::MainThread::Lock lock;
        load(engine, "Other.krvp");
    }
    EXPECT_NE(engine->getInstrument(), old);
    EXPECT_EQ(engine->getNumSpareInstruments(), 6);
    EXPECT_EQ(engine->getNumTailInstruments(), 1);
    EXPECT_EQ(changes.values().size(), 1u);
    const float first = peak(process(engine->getAeffect(), 512));
    EXPECT_GT(first, 1e-4f) << "the old sound goes on";
    midi(0, 0x80, 60, 0);
    for (int i = 0; i < 200 && engine->getNumTailInstruments() > 0; ++i)
        process(engine->getAeffect(), 512);
    EXPECT_EQ(engine->getNumTailInstruments(), 0) << old->getFadeRemaining() << " idle " << old->isIdle();
    EXPECT_EQ(engine->getNumSpareInstruments(), 7) << "the old instrument is back in the pool";
    char name[kVstMaxProgNameLen + 1] = {};
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Other");
}

// A preset that puts no patch in place while the instrument sounds leaves the playing instrument
// active, with its patch, its name and its sound, and the spare back in the pool.
TEST_F(EngineVstTest, PresetThatCannotBeReadWhileSoundingKeepsThePlayingInstrument)
{
    EngineVst* engine = startEngine();
    sound(engine);
    Krv::KrvInstrument* playing = engine->getInstrument();
    char before[kVstMaxProgNameLen + 1] = {};
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, before);
    load(engine, "Missing.krvp");
    EXPECT_EQ(engine->getInstrument(), playing);
    EXPECT_TRUE(playing->isActive());
    EXPECT_EQ(engine->getNumSpareInstruments(), 7);
    EXPECT_EQ(engine->getNumTailInstruments(), 0);
    char after[kVstMaxProgNameLen + 1] = {};
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, after);
    EXPECT_STREQ(after, before);
    midi(0, 0x90, 64, 100);
    process(engine->getAeffect(), 512);
    EXPECT_GT(peak(process(engine->getAeffect(), 512)), 1e-4f) << "it still starts notes";
}

TEST_F(EngineVstTest, PresetWhileIdleLoadsInPlaceAndTwoLoadsNotifyTwice)
{
    EngineVst* engine = startEngine();
    process(engine->getAeffect(), 512);
    Krv::KrvInstrument* before = engine->getInstrument();
    EventProbe<void*> changes(engine->getEngineHub()->presetChanged);
    {
        Sunfold::MainThread::Lock lock;
        load(engine, "Other.krvp");
    }
    process(engine->getAeffect(), 512); // the idle flag is taken at the instrument's control ticks
    load(engine, "Init.krvp");
    EXPECT_EQ(engine->getInstrument(), before);
    EXPECT_EQ(engine->getNumSpareInstruments(), 7);
    EXPECT_EQ(changes.values().size(), 2u);
}

// While the host renders offline, a main-thread path that holds the instrument and then asks for the
// processing lock a block holds while it waits for the instrument (a preset hook switching the
// oversampling) has it at once: the block gives its wait up (and skips, as in real time) rather
// than the two waiting for each other until the wait's bound. (Not among the threads tests:
// ThreadSanitizer reads this order and a block size change's, processing lock then instrument, as
// a possible deadlock between two main-thread paths, which the main lock keeps apart.)
TEST_F(EngineVstTest, OfflineAPathHoldingTheInstrumentHasTheProcessingLockOfAWaitingBlockAtOnce)
{
    host().processLevel = kVstProcessLevelOffline;
    EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    Krv::KrvInstrument* instrument = engine->getInstrument();
    BlockLoop audio(effect, &notesInTurns);
    audio.waitForBlocks(4);
    ASSERT_TRUE(engine->isRenderingOffline());
    const std::uint32_t skippedBefore = instrument->getSkippedBlocks();
    // Waiting for each other, the two would be blocked until the wait's bound: the time the path
    // ran or was blocked, less what a busy machine kept it waiting for a processor.
    const KrvTest::CallTime took = KrvTest::timeCall([&] {
        Sunfold::MainThread::Lock main;
        Krv::KrvInstrument::ScopedLock lock(instrument);
        // The audio thread comes to the instrument meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        engine->setOversampling(1);
    });
    audio.waitForBlocks(4);
    audio.stop();
    EXPECT_LT(took.thread + took.blocked, Sunfold::OfflineWait::kLimit)
        << "the block and the switch waited for each other: " << KrvTest::milliseconds(took.blocked);
    EXPECT_EQ(engine->getOversamplingExponent(), 1);
    // At most the blocks that gave their wait up, one each time the switch asked for the lock.
    EXPECT_LE(instrument->getSkippedBlocks(), skippedBefore + 2);
    Sunfold::MainThread::Lock main;
    engine->setOversampling(0);
}

// A product described as no synth: the active instrument passes its input through while it is
// silent, and so does a spare instrument that a preset load swaps in while the old one sounds.
class EffectEngineVstTest : public EngineVstTest {
protected:
    void SetUp() override
    {
        EngineVstTest::SetUp();
        const std::string archive = dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz";
        std::filesystem::copy_file(EFFECT_ENGINE_FIXTURE_ARCHIVE, archive,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Renders a block of a ramp through the plug-in; the largest distance of the output to it.
    float throughput(EngineVst* engine)
    {
        std::vector<float> l(512), r(512);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = 0.25f * std::sin(0.05f * static_cast<float>(i)) + 0.125f;
            r[i] = -l[i];
        }
        float* inputs[2] = {l.data(), r.data()};
        const Block out = process(engine->getAeffect(), 512, inputs);
        float distance = 0.0f;
        for (std::size_t i = 0; i < l.size(); ++i)
            distance = std::max({distance, std::abs(out.left[i] - l[i]), std::abs(out.right[i] - r[i])});
        return distance;
    }
};

TEST_F(EffectEngineVstTest, ASilentInstrumentPassesItsInputAlsoWhenSwappedInByAPresetLoad)
{
    EngineVst* engine = startEngine();
    EXPECT_LT(throughput(engine), 1e-6f);
    Krv::KrvInstrument* first = engine->getInstrument();
    sound(engine);
    ASSERT_FALSE(first->isIdle());
    load(engine, "Other.krvp");
    ASSERT_NE(engine->getInstrument(), first) << "the load went to a spare instrument";
    midi(0, 0x80, 60, 0);
    for (int i = 0; i < 200 && engine->getNumTailInstruments() > 0; ++i)
        process(engine->getAeffect(), 512);
    ASSERT_EQ(engine->getNumTailInstruments(), 0);
    EXPECT_LT(throughput(engine), 1e-6f);
}

TEST_F(EngineVstTest, AnEditorThatCannotBeMadeLeavesThePluginWithoutOne)
{
    EngineVst::setEditorMaker([](EngineVst&) { throw std::runtime_error("no editor"); });
    EngineVst* engine = makeEngine();
    EngineVst::setEditorMaker(nullptr);
    EXPECT_EQ(engine->getEditor(), nullptr);
    EXPECT_EQ(engine->getAeffect()->flags & effFlagsHasEditor, 0);
    start(engine->getAeffect());
    EXPECT_EQ(dispatch(engine->getAeffect(), effEditOpen, 0, 0, nullptr), 0);
    EXPECT_NE(makeEngine()->getEditor(), nullptr) << "the next instance has its editor again";
}

TEST_F(EngineVstTest, WithSevenTailsBusyTheNextPresetLoadsInPlace)
{
    EngineVst* engine = startEngine();
    for (int i = 0; i < 7; ++i) {
        sound(engine);
        ASSERT_FALSE(engine->getInstrument()->isIdle());
        Sunfold::MainThread::Lock lock;
        load(engine, i % 2 ? "Init.krvp" : "Other.krvp");
    }
    EXPECT_EQ(engine->getNumSpareInstruments(), 0);
    sound(engine);
    Krv::KrvInstrument* active = engine->getInstrument();
    {
        Sunfold::MainThread::Lock lock;
        load(engine, "Other.krvp");
    }
    EXPECT_EQ(engine->getInstrument(), active);
}

TEST_F(EngineVstTest, ParameterBridgeEdges)
{
    EngineVst* engine = makeEngine();
    char text[kHostParamTextSize];
    std::memset(text, 'x', sizeof text);
    // Before open.
    EXPECT_EQ(engine->getParameter(0), 0.0f);
    engine->getParameterDisplay(0, text);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(engine->canParameterBeAutomated(0));
    engine->setHostParameter(0, 0.5f);

    dispatch(engine->getAeffect(), effOpen);
    // A change before the first patch is dropped.
    engine->getAeffect()->setParameter(engine->getAeffect(), 0, 0.25f);
    EXPECT_EQ(engine->getParameter(0), 0.0f);
    for (VstInt32 index : {-1, 3, 1000}) {
        EXPECT_EQ(engine->getParameter(index), 0.0f);
        std::memset(text, 'x', sizeof text);
        engine->getParameterDisplay(index, text);
        EXPECT_STREQ(text, "");
        EXPECT_FALSE(engine->canParameterBeAutomated(index));
    }
    hostCalls(audioMasterBeginEdit);
    resetHost();
    EXPECT_TRUE(engine->beginEdit(-1));
    EXPECT_TRUE(engine->beginEdit(3));
    EXPECT_TRUE(engine->endEdit(3));
    EXPECT_TRUE(hostCalls(audioMasterBeginEdit).empty());
    EXPECT_TRUE(hostCalls(audioMasterEndEdit).empty());

    dispatch(engine->getAeffect(), effMainsChanged, 0, 1);
    engine->getAeffect()->setParameter(engine->getAeffect(), 0, 0.25f);
    EXPECT_NEAR(engine->getParameter(0), 0.25f, 1e-6f);
    engine->getParameterDisplay(0, text);
    EXPECT_LT(std::strlen(text), kHostParamTextSize);
}

// The script notice of a change made on the audio thread is sent by the main thread, once per
// parameter with its newest value: the audio thread never waits on the events queue.
TEST_F(EngineVstTest, ANoticeOfAnAudioThreadChangeIsSentByTheMainThread)
{
    EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    process(effect, 64); // marks the audio thread
    {
        Sunfold::MainThread::Lock lock;
        engine->evaluate("var heard = []; var plugin = { whenParameterChanged: function(i, v) { heard.push(i + '=' + v); } };");
    }
    EventProbe<std::string> scripts(engine->getEngineHub()->evaluateScript);
    engine->setWantParametersNotifications(true);
    audio_->run([&] {
        effect->setParameter(effect, 1, 0.25f);
        effect->setParameter(effect, 1, 0.75f);
        effect->setParameter(effect, 2, 0.5f);
    });
    EXPECT_TRUE(scripts.values().empty()) << "nothing raised on the audio thread";
    advance(1);
    advance(1);
    EXPECT_EQ(scripts.values().size(), 2u) << "one notice per parameter, sent once";
    for (const std::thread::id thread : scripts.threads())
        EXPECT_EQ(thread, std::this_thread::get_id());
    Sunfold::MainThread::Lock lock;
    EXPECT_EQ(engine->evaluate("heard.join(',')"), "1=0.75,2=0.5");
}

// A preset loaded while notes sound is read into a spare instrument that has no patch yet; the
// host's change that comes meanwhile (from its audio thread, as automation does) is neither lost
// nor applied to the instrument being replaced: the host reads it back at once, and the instrument
// that takes over and the scripts get it once the read is done.
TEST_F(EngineVstTest, AHostChangeDuringAPresetReadIntoASpareReachesTheInstrumentThatTakesOver)
{
    EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    sound(engine);
    {
        Sunfold::MainThread::Lock lock;
        engine->evaluate(
            "var heard = []; var plugin = { whenParameterChanged: function(i, v) { heard.push(i + '=' + v); } };");
    }
    engine->setWantParametersNotifications(true);
    Krv::KrvInstrument* playing = engine->getInstrument();
    const float before = engine->getParameter(0);
    ASSERT_NE(before, 0.25f);
    // The host's change, once, when the spare starts reading the preset.
    struct DuringTheRead {
        EngineVst* engine;
        Krv::KrvInstrument* playing;
        AudioThread* audio;
        bool sent = false;
        void on(const void* sender, const bool& loading)
        {
            if (!loading || sent || sender != engine->getInstrument() || sender == playing)
                return;
            sent = true;
            AEffect* effect = engine->getAeffect();
            audio->run([&] { effect->setParameter(effect, 0, 0.25f); });
        }
    } during{engine, playing, audio_.get()};
    engine->getEngineHub()->patchLoading += Poco::delegate(&during, &DuringTheRead::on);
    load(engine, "Other.krvp");
    engine->getEngineHub()->patchLoading -= Poco::delegate(&during, &DuringTheRead::on);
    ASSERT_TRUE(during.sent) << "the preset was not read into a spare";
    ASSERT_NE(engine->getInstrument(), playing);
    EXPECT_FLOAT_EQ(engine->getParameter(0), 0.25f) << "the host reads its change back";
    process(effect, 512);
    advance(1);
    EXPECT_FLOAT_EQ(engine->getProject()->getParameters().getCachedValue(0), 0.25f)
        << "the instrument that took over has the change";
    EXPECT_FLOAT_EQ(engine->getParameter(0), 0.25f);
    Sunfold::MainThread::Lock lock;
    EXPECT_EQ(engine->evaluate("heard.join(',')"), "0=0.25") << "the scripts heard of it";
}

TEST_F(EngineVstTest, ParameterChangedScriptText)
{
    EXPECT_EQ(EngineVst::parameterChangedScript(3, 0.5f), "plugin.whenParameterChanged(3,0.500000)");
}

TEST_F(EngineVstTest, RandomiserTouchesOnlyGroupedParametersWithinRange)
{
    EngineVst* engine = startEngine();
    Krv::KrvProject::Parameters& map = engine->getProject()->getParameters();
    for (int run = 0; run < 20; ++run) {
        const float fixed = engine->getParameter(2);
        Sunfold::Dsp::ProcessRandom::reseed(0x1234u + static_cast<unsigned>(run));
        Krv::PluginEvents::NamedValue request("*", 1.0f);
        engine->getEngineHub()->namedValue.notify(engine, request);
        EXPECT_EQ(engine->getParameter(2), fixed) << "a parameter without a group stays";
        for (int i = 0; i < map.getNumParameters(); ++i) {
            EXPECT_GE(engine->getParameter(i), 0.0f);
            EXPECT_LE(engine->getParameter(i), 1.0f);
        }
    }
    // Pinned: the first draw from the process seed moves parameter 0 by that draw.
    Sunfold::Dsp::ProcessRandom::reseed();
    engine->getAeffect()->setParameter(engine->getAeffect(), 0, 0.5f);
    engine->getAeffect()->setParameter(engine->getAeffect(), 1, 0.5f);
    const std::uint32_t s1 = Sunfold::Dsp::ProcessRandom::step(Sunfold::Dsp::ProcessRandom::kSeed);
    const float n1 = static_cast<float>(static_cast<std::int32_t>(s1 >> 16) - 32768) / 32768.0f;
    Krv::PluginEvents::NamedValue request("mix", 0.5f);
    engine->getEngineHub()->namedValue.notify(engine, request);
    EXPECT_NEAR(engine->getParameter(0), std::clamp(0.5f + n1 * 0.5f, 0.0f, 1.0f), 1e-5f);
}

} // namespace

namespace {

TEST_F(EngineVstTest, AFolderNamedLikeTheArchiveIsReadAsAFolder)
{
    const std::string archive = dataRoot_->path() + "/Wrenfield/Plinkette 2/Plinkette 2.krvz";
    std::filesystem::remove(archive);
    std::filesystem::copy(ENGINE_FIXTURE_FOLDER, archive, std::filesystem::copy_options::recursive);
    EngineVst* engine = makeEngine();
    EXPECT_EQ(engine->getPluginDescription()->getName(), "Plinkette 2");
    EXPECT_EQ(engine->getParametersDescription()->getParameterCount(), 3);
    EXPECT_TRUE(messages_->messages().empty());
}

// The mini host's vendor-specific calls: the engine answers the data-folder query itself and hands
// everything else to the shell.
TEST_F(EngineVstTest, VendorSpecificAnswersTheDataFolderAndPassesTheRestToTheShell)
{
    EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
    std::int32_t flag = -1;
    const struct {
        const char* what;
        VstInt32 index;
        VstIntPtr value;
        bool buffer;
        VstIntPtr answer;
        const char* written; // the buffer's text afterwards; null when untouched
    } cases[] = {
        {"data folder", MiniHost::kQuery, MiniHost::kDataFolder, true, MiniHost::kHandled, folder.c_str()},
        {"data folder without a buffer", MiniHost::kQuery, MiniHost::kDataFolder, false, 0, nullptr},
        {"another 'KRV?' value", MiniHost::kQuery, MiniHost::kMidiInputs, true, 0, nullptr},
        {"the 'KRV!' code as a value", MiniHost::kQuery, MiniHost::kHandled, true, 0, nullptr},
        {"'krv0' under another index", MiniHost::kMiniHost, MiniHost::kDataFolder, true, 0, nullptr},
        {"wheel without an editor", MiniHost::kWheelIndex, MiniHost::kWheel, true, 0, nullptr},
        {"unknown index", MiniHost::fourCharCode("abcd"), MiniHost::kDataFolder, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buffer(MiniHost::kDataFolderBufferSize, 'x');
        EXPECT_EQ(dispatch(effect, effVendorSpecific, c.index, c.value, c.buffer ? buffer.data() : nullptr), c.answer);
        if (c.written != nullptr)
            EXPECT_STREQ(buffer.data(), c.written);
        else
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'x'), static_cast<long>(buffer.size()));
    }
    // The shell's own questions still reach it.
    EXPECT_EQ(dispatch(effect, effVendorSpecific, MiniHost::kMiniHost, MiniHost::kKeyboardQuery, &flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(dispatch(effect, effVendorSpecific, MiniHost::kMiniHost, MiniHost::fourCharCode("zzzz"), &flag), 0);
}

// A data folder as long as the buffer, or longer, is not written at all (a cut path would name
// another folder); one byte shorter fits with its NUL. The buffer is exactly the protocol's size,
// so that a write past it is an overrun the address sanitizer reports.
TEST_F(EngineVstTest, ADataFolderThatDoesNotFitTheBufferIsNotWritten)
{
    EngineVst* engine = startEngine();
    const std::string suffix = "/Wrenfield/Plinkette 2/";
    const char* previous = std::getenv("KRV_DATA_ROOT");
    const std::string saved = previous ? previous : "";
    for (const std::size_t length : {MiniHost::kDataFolderBufferSize - 1, MiniHost::kDataFolderBufferSize,
                                     MiniHost::kDataFolderBufferSize + 100}) {
        SCOPED_TRACE(length);
        const std::string root = std::string("/").append(length - suffix.size() - 1, 'r');
        setenv("KRV_DATA_ROOT", root.c_str(), 1);
        ASSERT_EQ(engine->getDataFolderPath(std::string()).size(), length);
        auto buffer = std::make_unique<char[]>(MiniHost::kDataFolderBufferSize);
        std::memset(buffer.get(), 'x', MiniHost::kDataFolderBufferSize);
        const VstIntPtr answer =
            dispatch(engine->getAeffect(), effVendorSpecific, MiniHost::kQuery, MiniHost::kDataFolder, buffer.get());
        if (length < MiniHost::kDataFolderBufferSize) {
            EXPECT_EQ(answer, MiniHost::kHandled);
            EXPECT_EQ(std::string(buffer.get()), root + suffix);
        } else {
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(std::count(buffer.get(), buffer.get() + MiniHost::kDataFolderBufferSize, 'x'),
                      static_cast<long>(MiniHost::kDataFolderBufferSize));
        }
    }
    setenv("KRV_DATA_ROOT", saved.c_str(), 1);
}

// The product itself: the engine with the product archive, whose factory preset holds "@Plinkette".
class ProductTest : public ProductHost::ProductFixture {
protected:
    std::vector<float> play(Krv::Plinkette* product, std::uint8_t note)
    {
        return ProductFixture::play(product->getAeffect(), note);
    }
};

TEST_F(ProductTest, TheFactoryPresetPlaysTheClavinetAndHostParametersReachItsModule)
{
    Krv::Plinkette* product = makeProduct();
    AEffect* effect = product->getAeffect();
    EXPECT_EQ(effect->numParams, 16);
    start(effect);
    ASSERT_TRUE(product->getInstrument()->isPatchRead());
    auto* module = dynamic_cast<Krv::PlinkettePanel*>(product->getInstrument()->getPluginsRegistry()->find("clav"));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getNumParameters(), 21);

    EXPECT_GT(peakOf(play(product, 60)), 0.01f);

    char name[kVstMaxParamStrLen + 1] = {};
    dispatch(effect, effGetParamName, 1, 0, name);
    EXPECT_STREQ(name, "Level");
    // While blocks render on the audio thread, a change reaches the module by the next block (or
    // a state save); the host reads its value and its text back at once.
    effect->setParameter(effect, 1, 0.25f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.25f);
    char display[kHostParamTextSize] = {};
    dispatch(effect, effGetParamDisplay, 1, 0, display);
    EXPECT_STREQ(display, "025");
    process(effect, 64);
    EXPECT_FLOAT_EQ(module->getParameter(6), 0.25f) << "host parameter 1 is module parameter 6";
    effect->setParameter(effect, 1, 0.75f);
    void* chunk = nullptr;
    dispatch(effect, effGetChunk, 0, 0, &chunk);
    EXPECT_FLOAT_EQ(module->getParameter(6), 0.75f) << "a chunk saved right after a change holds it";
    effect->setParameter(effect, 1, 0.5f);
    process(effect, 64);
    EXPECT_FLOAT_EQ(module->getParameter(6), 0.5f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.5f);
}

VstIntPtr versionOnlyHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The product is its clavinet through the instrument's settled level and pan, frame for frame:
// through notes that ring out into silence (where the engine passes silent blocks by) and notes
// that start again inside a block, at small, odd and large blocks.
TEST_F(ProductTest, SoundsAsItsClavinetThroughTheInstrumentGainAcrossSilences)
{
    constexpr float kLevel = 0.5f;
    constexpr float kPan = 0.3f;
    const float k = 1.0f / Sunfold::Dsp::fastSin5(0.5f);
    const float gainLeft = kLevel * (Sunfold::Dsp::fastSin5(1.0f - kPan) * k);
    const float gainRight = kLevel * (Sunfold::Dsp::fastSin5(kPan) * k);
    for (const int frames : {16, 100, 512}) {
        Krv::Plinkette* product = makeProduct();
        AEffect* effect = product->getAeffect();
        start(effect, kRate, frames);
        product->getInstrument()->setParameter(Krv::KrvInstrument::kLevel, kLevel);
        product->getInstrument()->setParameter(Krv::KrvInstrument::kPan, kPan);
        auto* module = dynamic_cast<Krv::PlinkettePanel*>(product->getInstrument()->getPluginsRegistry()->find("clav"));
        ASSERT_NE(module, nullptr);

        auto* clavinet = new MyVsti(&versionOnlyHost);
        AEffect* alone = clavinet->getAeffect();
        dispatch(alone, effOpen);
        dispatch(alone, effSetSampleRate, 0, 0, nullptr, kRate);
        dispatch(alone, effSetBlockSize, 0, frames);
        dispatch(alone, effMainsChanged, 0, 1);
        for (VstInt32 i = 0; i < MyVsti::kNumParameters; ++i)
            clavinet->setParameter(i, module->getEffect()->getParameter(i));

        // Notes (frame, status, key) and the length of the run.
        struct Event {
            long frame;
            std::uint8_t status, key;
        };
        const std::vector<Event> score = {{24000, 0x90, 60},
                                          {40000, 0x80, 60},
                                          {160037, 0x90, 67},
                                          {160037, 0x90, 48},
                                          {170000, 0x80, 67},
                                          {171111, 0x80, 48}};
        const long total = 300000;
        std::vector<float> product_left, product_right, alone_left, alone_right;
        std::vector<VstMidiEvent> events;
        for (long at = 0; at < total; at += frames) {
            events.clear();
            for (const Event& e : score) {
                if (e.frame >= at && e.frame < at + frames) {
                    midi(static_cast<VstInt32>(e.frame - at), e.status, e.key, 100);
                    VstMidiEvent m{};
                    m.type = kVstMidiType;
                    m.byteSize = sizeof(VstMidiEvent);
                    m.deltaFrames = static_cast<VstInt32>(e.frame - at);
                    m.midiData[0] = static_cast<char>(e.status);
                    m.midiData[1] = static_cast<char>(e.key);
                    m.midiData[2] = 100;
                    events.push_back(m);
                }
            }
            const Block b = process(effect, frames);
            product_left.insert(product_left.end(), b.left.begin(), b.left.end());
            product_right.insert(product_right.end(), b.right.begin(), b.right.end());

            std::vector<unsigned char> memory(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
            auto* list = reinterpret_cast<VstEvents*>(memory.data());
            list->numEvents = static_cast<VstInt32>(events.size());
            auto** slots = reinterpret_cast<VstEvent**>(memory.data() + offsetof(VstEvents, events));
            for (std::size_t i = 0; i < events.size(); ++i)
                slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
            dispatch(alone, effProcessEvents, 0, 0, list);
            std::vector<float> left(static_cast<std::size_t>(frames), 7.0f), right(left);
            float* outputs[2] = {left.data(), right.data()};
            alone->processReplacing(alone, nullptr, outputs, frames);
            alone_left.insert(alone_left.end(), left.begin(), left.end());
            alone_right.insert(alone_right.end(), right.begin(), right.end());
        }
        dispatch(alone, effClose);

        ASSERT_GT(peakOf(alone_left), 0.01f);
        ASSERT_EQ(alone_left[static_cast<std::size_t>(total - 1)], 0.0f) << "the notes rang out";
        // The gain settles within the first half second, before the first note.
        for (std::size_t i = static_cast<std::size_t>(kRate / 2); i < product_left.size(); ++i) {
            const float left = alone_left[i] * gainLeft;
            const float right = alone_right[i] * gainRight;
            ASSERT_EQ(std::memcmp(&product_left[i], &left, sizeof(float)), 0)
                << frames << "-frame blocks, frame " << i << ": " << product_left[i] << " against " << left;
            ASSERT_EQ(std::memcmp(&product_right[i], &right, sizeof(float)), 0)
                << frames << "-frame blocks, frame " << i << ": " << product_right[i] << " against " << right;
        }
    }
}

TEST_F(ProductTest, TheSecondFactoryPresetSoundsDifferentAndStateRestoresIt)
{
    Krv::Plinkette* product = makeProduct();
    start(product->getAeffect());
    const std::vector<float> first = play(product, 60);
    for (int i = 0; i < 200; ++i)
        process(product->getAeffect(), 512);
    {
        Sunfold::MainThread::Lock lock;
        product->loadPreset("Bright Wah.krvp", product->getProject()->getContents().front(), false);
    }
    const std::vector<float> second = play(product, 60);
    double difference = 0.0;
    for (std::size_t i = 0; i < first.size(); ++i)
        difference += std::abs(first[i] - second[i]);
    EXPECT_GT(difference / static_cast<double>(first.size()), 1e-3);

    void* data = nullptr;
    const VstInt32 size = static_cast<VstInt32>(dispatch(product->getAeffect(), effGetChunk, 0, 0, &data));
    const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
    Krv::Plinkette* restored = makeProduct();
    dispatch(restored->getAeffect(), effOpen);
    dispatch(restored->getAeffect(), effSetChunk, 0, size, const_cast<char*>(chunk.data()));
    dispatch(restored->getAeffect(), effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(restored->getAeffect(), effSetBlockSize, 0, 512);
    dispatch(restored->getAeffect(), effMainsChanged, 0, 1);
    char programName[kVstMaxProgNameLen + 1] = {};
    dispatch(restored->getAeffect(), effGetProgramName, 0, 0, programName);
    EXPECT_STREQ(programName, "Bright Wah");
    auto* module = dynamic_cast<Krv::PlinkettePanel*>(restored->getInstrument()->getPluginsRegistry()->find("clav"));
    ASSERT_NE(module, nullptr) << chunk.substr(0, 600);
    EXPECT_FLOAT_EQ(module->getParameter(9), 0.95f) << "the preset's brightness";
}

} // namespace
