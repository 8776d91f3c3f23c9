/*
 * Checks what a plug-in module does by itself when its parameters, stored state, processing level,
 * settings, tempo divisions, feedback plug-in and owners change. Tests drive a module by direct
 * calls or through the hub's events, then read the result back from the module, its recording
 * voices or the state it writes. The module must be attached to the hub before events reach it,
 * and objects that a test keeps on its own stack have to be unhooked from the longer-lived fixture
 * module or hub before the test returns. Table-driven tests build their own module, while the
 * others share the fixture's.
 */
#include "EngineFixture.h"

#include "engine/layer/KrvLayer.h"
#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/json/JsonWriter.h"

#include <Poco/PriorityDelegate.h>

#include <memory>

namespace KrvTest {
namespace {

class KrvPluginTest : public EngineFixture {
protected:
    // Attaching here means each test starts with a module that has already received its parameter
    // defaults, since these are set at the first attach. The uid is not given, so it is the one
    // the tests address as "m1".
    KrvPluginTest()
    {
        fx.reset(make<TestFx>());
        fx->attachToEvents(&hub);
    }
    // The body runs before the members and the base class are destroyed, so the module leaves the
    // hub while both still exist. The null check covers a test that has already released the
    // module.
    ~KrvPluginTest() override
    {
        if (fx)
            fx->detachFromEvents();
    }

    std::unique_ptr<TestFx> fx;
};

// Five parameters in total: indices 0 to 2 are common to modules and 3 and 4 belong to the test
// effect, a split the migration cases further down depend on.
TEST_F(KrvPluginTest, CommonParametersNamesDefaultsAndDisplays)
{
    EXPECT_EQ(fx->getNumParameters(), 5);
    struct Row {
        int index;
        const char* name;
        float defaultValue;
    };
    // Bypass is stored inverted: its default of 1.0 means the module is running, which is why the
    // display for 1.0 reads OFF.
    for (const Row& r : {Row{0, "Bypass", 1.0f}, Row{1, "Tempo sync", 0.0f}, Row{2, "Unused", 0.0f}}) {
        EXPECT_EQ(fx->getParameterName(r.index), r.name);
        EXPECT_EQ(fx->getParameterDefault(r.index), r.defaultValue);
        EXPECT_EQ(fx->getParameter(r.index), r.defaultValue) << "defaults set at the first attach";
    }
    struct Display {
        int index;
        float value;
        const char* text;
    };
    // Parameter 4 shows a range around zero: 0.25 gives 0.25 * 2 - 1 = -0.5, shown as -50, while
    // parameter 3 shows the same 0.25 plainly as 25.
    for (const Display& d : {Display{0, 1.0f, "OFF"}, Display{0, 0.0f, "ON"}, Display{0, 0.5f, "ON"},
                             Display{1, 0.0f, "OFF"}, Display{1, 0.3f, "ON"}, Display{3, 0.25f, "25"},
                             Display{4, 0.25f, "-50"}})
        EXPECT_EQ(fx->getParameterDisplay(d.index, d.value), d.text) << d.index << " " << d.value;
}

TEST_F(KrvPluginTest, BypassFollowsParameterZero)
{
    EXPECT_FALSE(fx->isBypassed());
    fx->setParameter(0, 0.49f);
    EXPECT_TRUE(fx->isBypassed());
    fx->setParameter(0, 0.5f);
    EXPECT_FALSE(fx->isBypassed());
}

// Covers both ends of the subscription: values that stay on the same side of the threshold must
// not subscribe twice, and switching off must stop the tempo events. The voice is started first so
// that the forwarding of sync and tempo changes to sounding voices can be checked too.
TEST_F(KrvPluginTest, TempoSyncSubscribesOnceAndUnsubscribes)
{
    fx->noteOn(0, 60, 100);
    ASSERT_EQ(fx->activeVoices(), 1);
    RecordingVoice* voice = fx->activeVoice(0);

    fx->setParameter(1, 0.5f);
    EXPECT_TRUE(fx->isTempoSynced());
    // Going from 0.5 to 0.9 stays in the synced range, so it counts as no change; a second
    // subscription here would deliver the next tempo twice.
    fx->setParameter(1, 0.9f);
    EXPECT_EQ(fx->tempoSyncChanges, 1);
    EXPECT_EQ(voice->syncChanges, std::vector<bool>{true});

    hub.tempoChanged.notify(this, 90.0f);
    EXPECT_EQ(fx->tempos, std::vector<float>{90.0f}) << "one subscription";
    EXPECT_EQ(voice->tempos, std::vector<float>{90.0f});

    fx->setParameter(1, 0.2f);
    EXPECT_FALSE(fx->isTempoSynced());
    // With sync off this tempo must not arrive, so the list keeps its single entry from the 90 BPM
    // event.
    hub.tempoChanged.notify(this, 100.0f);
    EXPECT_EQ(fx->tempos.size(), 1u);
    EXPECT_EQ(voice->syncChanges, (std::vector<bool>{true, false}));

    // A synced module that attaches again subscribes again, once.
    fx->setParameter(1, 1.0f);
    // The module is attached already and is synced, so this could add a second subscription. One
    // event then has to raise the count from 1 to 2, not to 3.
    fx->attachToEvents(&hub);
    hub.tempoChanged.notify(this, 110.0f);
    EXPECT_EQ(fx->tempos.size(), 2u);
}

TEST_F(KrvPluginTest, SetModuleParameterEventReachesTheModuleWithThatUid)
{
    // The event goes to the whole hub, so a module has to compare the uid itself. An event for
    // "other" leaves parameter 3 at its default of 0.25.
    hub.setModuleParameter.notify(this, Krv::PluginEvents::ModuleParameter("other", 3, 0.9f));
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.25f);
    hub.setModuleParameter.notify(this, Krv::PluginEvents::ModuleParameter("m1", 3, 0.9f));
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.9f);
}

// The description carries overrides grouped by plug-in key, and the state carries what a preset
// stored. The expected x and y are the values after both were merged.
struct SettingsCase {
    const char* name;
    const char* description;
    const char* state;
    int x;
    int y;
    bool reset;
};

class SettingsMerge : public EngineFixture, public ::testing::WithParamInterface<SettingsCase> {};

// Override entries win key by key over the stored settings, not as a whole object: with x = 2
// overridden and x = 1, y = 3 stored, the result is x = 2, y = 3. An entry under another module's
// key is ignored.
TEST_P(SettingsMerge, OverrideEntryAndStoredSettings)
{
    const SettingsCase& c = GetParam();
    describe(c.description);
    std::unique_ptr<TestFx> m(make<TestFx>());
    TestSettings* s = m->addSettings();
    // 9 appears in none of the cases, so a value that loading failed to touch shows up. In
    // OnlyOverride, for example, y must come out as 0 because neither source names it.
    s->x = s->y = 9;
    m->attachToEvents(&hub);
    ASSERT_TRUE(m->loadState(parsed(c.state), true));
    EXPECT_EQ(s->x, c.x);
    EXPECT_EQ(s->y, c.y);
    // The explicit reset happens just when there is neither an override for this module nor a
    // stored entry.
    EXPECT_EQ(s->resets, c.reset ? 1 : 0);
    m->detachFromEvents();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsMerge,
    ::testing::Values(
        SettingsCase{"OverrideWins", R"({"overrideSettings": {"@TestFx": {"x": 2}}})",
                     R"({"pluginSettings": {"x": 1, "y": 3}})", 2, 3, false},
        SettingsCase{"OnlyOverride", R"({"overrideSettings": {"@TestFx": {"x": 2}}})", "{}", 2, 0, false},
        SettingsCase{"OtherModulesOverride", R"({"overrideSettings": {"@Gain": {"x": 2}}})",
                     R"({"pluginSettings": {"x": 1, "y": 3}})", 1, 3, false},
        SettingsCase{"OnlyStored", "{}", R"({"pluginSettings": {"x": 1, "y": 3}})", 1, 3, false},
        SettingsCase{"NeitherResets", "{}", "{}", 0, 0, true}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// Loading a state must also tell voices that are already sounding, once for the settings and once
// for the state, which is why a note is started before the state is saved and loaded.
TEST_F(KrvPluginTest, SettingsAreSavedAndReachTheVoices)
{
    TestSettings* s = fx->addSettings();
    s->x = 4;
    fx->noteOn(0, 60, 100);
    picojson::value state(picojson::object_type);
    fx->saveState(state);
    EXPECT_EQ(state.get("pluginSettings").get("x").to_int(), 4);

    ASSERT_TRUE(fx->loadState(state, true));
    EXPECT_EQ(fx->activeVoice(0)->settingsChanges, 1);
    EXPECT_EQ(fx->activeVoice(0)->statesLoaded, 1);
}

// A module's settings go after every voice that reads them: its active voices, and voices made ahead
// for a level change that no detach lets go, whether the module goes or takes new settings.
struct SettingsEndCase {
    const char* name;
    bool detachFirst;
    bool madeAhead;
    bool replaced; // new settings in place of the old, the module staying
};

class SettingsEnd : public EngineFixture, public ::testing::WithParamInterface<SettingsEndCase> {
protected:
    // The watch callback is static and refers to a counter on the test's stack. It is cleared
    // here, after the body and on early exits too, so that voices of later tests do not call into
    // a dead frame.
    ~SettingsEnd() override { RecordingVoice::watch = nullptr; }
};

// Counts voices as they are made and destroyed, and samples that count at the moment the settings
// object is destroyed. Zero at that moment means the voices went first.
TEST_P(SettingsEnd, NoVoiceOutlivesTheSettings)
{
    const SettingsEndCase& c = GetParam();
    int liveVoices = 0;
    RecordingVoice::watch = [&](bool made) { liveVoices += made ? 1 : -1; };
    std::unique_ptr<TestFx> m(make<TestFx>());
    TestSettings* settings = m->addSettings();
    // Starts at -1 so that settings which were never destroyed fail the check for 0 as well.
    int voicesAtTheEnd = -1;
    settings->onDestroyed = [&] { voicesAtTheEnd = liveVoices; };
    m->attachToEvents(&hub);
    m->noteOn(0, 60, 100);
    if (c.madeAhead) {
        // Builds the voices for a level without switching to it, so the module holds a second set
        // beside its active ones, and the settings have to outlast both.
        m->prepareProcessingLevel(Krv::PerVoice);
        ASSERT_EQ(m->getLevelMadeAhead(), Krv::PerVoice);
    }
    if (c.detachFirst)
        m->detachFromEvents();
    // Without living voices at this point the later check for 0 would pass without proving
    // anything.
    ASSERT_GT(liveVoices, 0) << "voices that read the settings";

    if (c.replaced) {
        // Adding new settings destroys the old ones during the call, so the count has been sampled
        // by the time it returns. The module stays alive and attached, and is detached afterwards.
        TestSettings* next = m->addSettings();
        EXPECT_EQ(m->getSettings(), next);
        EXPECT_EQ(voicesAtTheEnd, 0);
        if (!c.detachFirst)
            m->detachFromEvents();
    } else {
        m.reset();
        EXPECT_EQ(voicesAtTheEnd, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsEnd,
                         ::testing::Values(SettingsEndCase{"DeletedAttached", false, false, false},
                                           SettingsEndCase{"DeletedAttachedWithVoicesMadeAhead", false, true, false},
                                           SettingsEndCase{"DeletedAfterDetachWithVoicesMadeAhead", true, true, false},
                                           SettingsEndCase{"ReplacedAttached", false, true, true}),
                         [](const ::testing::TestParamInfo<SettingsEndCase>& info) { return info.param.name; });

// Optional entries are left out of the written state when there is nothing to store. On loading, a
// settings entry is no error for a module that has none, and the rest of the state, here the
// stash, is still taken.
TEST_F(KrvPluginTest, ModuleWithoutSettingsIgnoresThem)
{
    picojson::value state(picojson::object_type);
    fx->saveState(state);
    EXPECT_FALSE(state.contains("pluginSettings"));
    EXPECT_FALSE(state.contains("stash"));
    EXPECT_FALSE(state.contains("currentPresetParameters"));
    EXPECT_TRUE(fx->loadState(parsed(R"({"pluginSettings": {"x": 1}, "stash": "notes"})"), true));
    EXPECT_EQ(fx->getStash(), "notes");
}

// The factory is a function because the cases build different module classes, whose descriptors
// decide the default level.
struct LevelCase {
    const char* name;
    std::function<Krv::KrvPlugin*(Sunfold::InternalPluginRegistry*)> make;
    const char* state;
    int level;
};

class DefaultLevel : public EngineFixture, public ::testing::WithParamInterface<LevelCase> {};

// A stored level within range is taken as it is, while a missing one or one out of range, such as
// 9, falls back to the module's default: 1 if it can run globally, otherwise 0.
TEST_P(DefaultLevel, ReadPutsTheModuleAtTheLevelOfItsDescriptor)
{
    std::unique_ptr<Krv::KrvPlugin> m(GetParam().make(&registry));
    m->attachToEvents(&hub);
    ASSERT_TRUE(m->read(parsed(GetParam().state)));
    EXPECT_EQ(m->getProcessingLevel(), GetParam().level);
    // Level 0 runs per voice and needs room for 96 voices; the other levels process a single
    // stream with one voice.
    EXPECT_EQ(m->getVoiceManager()->getCapacity(), GetParam().level == 0 ? 96 : 1);
    m->detachFromEvents();
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DefaultLevel,
    ::testing::Values(
        LevelCase{"GlobalCapable", [](auto* r) { return new TestFx(r, "a"); }, R"({"uid": "a"})", 1},
        LevelCase{"PerVoiceOnly", [](auto* r) { return new TestVoiceFx(r, "a"); }, R"({"uid": "a"})", 0},
        LevelCase{"OscillatorNeverGlobal", [](auto* r) { return new TestOsc(r, "a"); }, R"({"uid": "a"})", 0},
        LevelCase{"StoredLevel", [](auto* r) { return new TestVoiceFx(r, "a"); },
                  R"({"uid": "a", "processingLevel": 2})", 2},
        LevelCase{"StoredLevelOutOfRange", [](auto* r) { return new TestFx(r, "a"); },
                  R"({"uid": "a", "processingLevel": 9})", 1}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// Outside the per-voice level no note starts the voice, so the module starts one itself with note
// 0 and velocity 127. It must be started again when the voice manager is rebuilt, and must not
// linger after the return to level 0.
TEST_F(KrvPluginTest, GlobalLevelKeepsOneVoiceRunning)
{
    fx->setProcessingLevel(1);
    EXPECT_EQ(fx->getProcessingLevel(), 1);
    ASSERT_EQ(fx->activeVoices(), 1);
    EXPECT_EQ(fx->getVoiceManager()->getCapacity(), 1);
    EXPECT_EQ(fx->activeVoice(0)->note, 0);
    EXPECT_EQ(fx->activeVoice(0)->velocity, 127);
    fx->recreateVoiceManager();
    EXPECT_EQ(fx->activeVoices(), 1);
    fx->setProcessingLevel(0);
    EXPECT_EQ(fx->activeVoices(), 0);
    EXPECT_EQ(fx->getVoiceManager()->getCapacity(), 96);
}

TEST_F(KrvPluginTest, SupportedLevelsFollowTheDescriptorFlags)
{
    std::unique_ptr<TestVoiceFx> perVoice(make<TestVoiceFx>("pv"));
    EXPECT_TRUE(fx->supportsProcessingLevel(0));
    EXPECT_TRUE(fx->supportsProcessingLevel(1));
    EXPECT_FALSE(fx->supportsProcessingLevel(2));
    EXPECT_TRUE(fx->canBeGlobal());
    EXPECT_FALSE(perVoice->canBeGlobal());

    // The qualified call runs the base class version directly, without virtual dispatch. An
    // unsupported request leaves the level as it was.
    fx->KrvPlugin::requestProcessingLevel(2);
    EXPECT_EQ(fx->getProcessingLevel(), 0) << "unsupported level";
    fx->KrvPlugin::requestProcessingLevel(1);
    EXPECT_EQ(fx->getProcessingLevel(), 1);
}

// expected needs five entries, one per parameter, because the test indexes it without a range
// check.
struct MigrationCase {
    const char* name;
    const char* state;
    std::vector<float> expected;
};

class ParameterMigration : public EngineFixture, public ::testing::WithParamInterface<MigrationCase> {};

// The count "ncpp" says how many common parameters the stored array begins with; the current
// layout has three. With 2, a default goes in at index 2 and the rest moves up: [1, 0, 0.7, 0.3]
// becomes [1, 0, 0, 0.7, 0.3]. Without a count, or with one that does not fit, the array is read
// in place.
TEST_P(ParameterMigration, LoadsTheArrayIntoTheCurrentLayout)
{
    std::unique_ptr<TestFx> m(make<TestFx>());
    m->attachToEvents(&hub);
    // Values away from the defaults tell three outcomes apart: a missing entry or "-" brings the
    // default back, while an empty text keeps the current value, as the 0.9 in DashResets shows.
    m->setParameter(2, 0.6f);
    m->setParameter(3, 0.9f);
    m->setParameter(4, 0.9f);
    ASSERT_TRUE(m->loadState(parsed(GetParam().state), true));
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(m->getParameter(i), GetParam().expected[static_cast<std::size_t>(i)]) << i;
    m->detachFromEvents();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ParameterMigration,
    ::testing::Values(
        MigrationCase{"TwoCommonParameters", R"({"ncpp": 2, "parameters": [1.0, 0.0, 0.7, 0.3]})",
                      {1.0f, 0.0f, 0.0f, 0.7f, 0.3f}},
        MigrationCase{"NoCount", R"({"parameters": [1.0, 0.0, 0.7, 0.3]})", {1.0f, 0.0f, 0.7f, 0.3f, 0.5f}},
        MigrationCase{"CurrentCount", R"({"ncpp": 3, "parameters": [1.0, 0.0, 0.7, 0.3, 0.1]})",
                      {1.0f, 0.0f, 0.7f, 0.3f, 0.1f}},
        MigrationCase{"ShortArrayGetsDefaults", R"({"parameters": [1.0, 1.0]})", {1.0f, 1.0f, 0.0f, 0.25f, 0.5f}},
        MigrationCase{"DashResets", R"({"parameters": [1.0, 0.0, 0.0, "-", ""]})", {1.0f, 0.0f, 0.0f, 0.25f, 0.9f}},
        MigrationCase{"CountAboveLayoutNotMigrated", R"({"ncpp": 5, "parameters": [1.0, 0.0, 0.7, 0.3, 0.1]})",
                      {1.0f, 0.0f, 0.7f, 0.3f, 0.1f}},
        MigrationCase{"NegativeCountNotMigrated", R"({"ncpp": -1, "parameters": [1.0, 0.0, 0.7, 0.3, 0.1]})",
                      {1.0f, 0.0f, 0.7f, 0.3f, 0.1f}},
        MigrationCase{"CountBeyondArrayNotMigrated", R"({"ncpp": 2, "parameters": [1.0]})",
                      {1.0f, 0.0f, 0.0f, 0.25f, 0.5f}}),
    [](const ::testing::TestParamInfo<MigrationCase>& info) { return info.param.name; });

// Both texts store 1.0 for the bypass. Loading from a string keeps the current 0.0 and takes the
// other parameters, whereas read restores the whole module and so takes the stored bypass too.
TEST_F(KrvPluginTest, StateFromTextKeepsTheBypassAndReadTakesTheStoredOne)
{
    fx->setParameter(0, 0.0f);
    ASSERT_TRUE(fx->isBypassed());
    ASSERT_TRUE(fx->loadStateFromString(R"({"parameters": [1.0, 0.0, 0.0, 0.5, 0.5]})"));
    EXPECT_FLOAT_EQ(fx->getParameter(0), 0.0f);
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.5f);

    ASSERT_TRUE(fx->read(parsed(R"({"uid": "m1", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5]})")));
    EXPECT_FLOAT_EQ(fx->getParameter(0), 1.0f);
    EXPECT_FALSE(fx->isBypassed());
    EXPECT_FALSE(fx->loadStateFromString("not json"));
}

// Writes a module, reads it into another one with a different uid, and writes that one again.
// Equal texts prove that nothing written is lost or altered by reading.
TEST_F(KrvPluginTest, StateRoundTrip)
{
    fx->setParameter(3, 0.75f);
    fx->setStash("note to self");
    fx->setSealed(true);
    auto* divisions = new Krv::TempoSyncDivisionsManager();
    divisions->addDivision(1, 4);
    divisions->addDivision(3, 1);
    fx->setTimeDivisions(divisions);
    picojson::value written(picojson::object_type);
    fx->write(written);
    EXPECT_EQ(written.get("path").get<std::string>(), "@TestFx");
    EXPECT_EQ(written.get("processingLevel").to_int(), 0);
    EXPECT_TRUE(written.get("isSealed").get<bool>());
    ASSERT_TRUE(written.get("timeDivManager").is<picojson::array>());

    std::unique_ptr<TestFx> copy(make<TestFx>("other"));
    copy->attachToEvents(&hub);
    ASSERT_TRUE(copy->read(written));
    EXPECT_EQ(copy->getUid(), "m1");
    EXPECT_FLOAT_EQ(copy->getParameter(3), 0.75f);
    EXPECT_EQ(copy->getStash(), "note to self");
    EXPECT_TRUE(copy->isSealed());
    EXPECT_EQ(copy->getProcessingLevel(), 0);
    ASSERT_TRUE(copy->hasOwnTimeDivisions());
    // The divisions are ordered with the longest first, not by insertion: 3 was added after 1/4
    // and still comes first.
    EXPECT_EQ(copy->getTimeDivisions().getDivisions()[0].name, "3");

    picojson::value again(picojson::object_type);
    copy->write(again);
    EXPECT_EQ(Sunfold::toJsonText(again), Sunfold::toJsonText(written));
    copy->detachFromEvents();
}

// Parameter value 1 picks the first and longest division and 0 the last and shortest. At 120 BPM a
// beat lasts 0.5 s, so division 8 gives 2 Hz / 8 = 0.25 Hz, and the middle of the default list,
// 1.25 beats, gives 0.625 s.
TEST_F(KrvPluginTest, TempoConversionsUseTheModuleListOrTheDefault)
{
    host.setTempo(120.0f);
    EXPECT_EQ(fx->getSyncedDivisionName(0.0f), "1/32");
    EXPECT_EQ(fx->getSyncedDivisionName(1.0f), "8");
    EXPECT_FLOAT_EQ(fx->getSyncedFrequency(1.0f), 2.0f * 0.125f);
    EXPECT_FLOAT_EQ(fx->getSyncedTime(0.5f), 1.25f * 0.5f);

    auto* own = new Krv::TempoSyncDivisionsManager();
    for (int d : {1, 2, 4, 8, 16})
        own->addDivision(1, d);
    fx->setTimeDivisions(own);
    EXPECT_EQ(fx->getSyncedDivisionName(0.0f), "1/16") << "the last of five";
    EXPECT_EQ(fx->getSyncedDivisionName(1.0f), "1");

    // The flip reverses the direction of the lookup for the module's own list and the default list
    // alike, and it applies to a module that already exists.
    describe(R"({"flipTempoSyncTimes": true})");
    EXPECT_EQ(fx->getSyncedDivisionName(0.0f), "1");
    EXPECT_EQ(fx->getSyncedDivisionName(1.0f), "1/16");

    // A stored list whose rates are all unknown falls back to the default list.
    ASSERT_TRUE(fx->read(parsed(R"({"uid": "m1", "timeDivManager": [7.0]})")));
    EXPECT_TRUE(fx->hasOwnTimeDivisions());
    // The flip is still on, so 1.0 now gives the shortest default division, which 0.0 gave at the
    // start of the test.
    EXPECT_EQ(fx->getSyncedDivisionName(1.0f), "1/32");
}

// The three texts cover a valid preset, one that does not parse and one that parses but has no
// parameters. The last still becomes the current preset, although it changes neither values nor
// name.
TEST_F(KrvPluginTest, BuiltInParameterPresets)
{
    fx->presetJson = {R"({"parameters": ["", "", "", 0.6, 0.1]})", "broken {", R"({"other": 1})"};
    fx->applyPresetParameters(0);
    EXPECT_EQ(fx->getCurrentPresetParameters(), 0);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.6f);
    EXPECT_FLOAT_EQ(fx->getParameter(4), 0.1f);
    EXPECT_FLOAT_EQ(fx->getParameter(0), 1.0f) << "empty texts leave parameters alone";
    EXPECT_EQ(fx->getProgramName(), "Preset 0");

    fx->applyPresetParameters(1);
    EXPECT_EQ(fx->getCurrentPresetParameters(), 0) << "a text that does not parse changes nothing";
    fx->applyPresetParameters(2);
    EXPECT_EQ(fx->getCurrentPresetParameters(), 2);
    EXPECT_EQ(fx->getProgramName(), "Preset 0") << "no parameters, no name";
    fx->applyPresetParameters(7);
    fx->applyPresetParameters(-1);
    EXPECT_EQ(fx->getCurrentPresetParameters(), 2) << "indices outside the presets are ignored";

    picojson::value state(picojson::object_type);
    fx->saveState(state);
    EXPECT_EQ(state.get("currentPresetParameters").to_int(), 2);
}

// A hub listener that records removal announcements.
struct RemovalLog {
    std::vector<std::string> uids;
    // The sender argument is unused but has to be there, as Poco passes it to the delegate.
    void on(const void*, const std::string& uid) { uids.push_back(uid); }
};

// The parent passes its notes and its layer of ownership on to the feedback plug-in: starting a
// voice on the parent starts a companion voice, and announcing the parent's removal leads to a
// second announcement for the plug-in. Afterwards the parent and its sounding voice must hold no
// pointer to it.
TEST_F(KrvPluginTest, FeedbackPluginFollowsItsParentAndGoesWithIt)
{
    auto* feedback = make<TestVoiceFx>("fb");
    fx->setCustomFeedbackPlugin(feedback);
    EXPECT_EQ(feedback->getParentModule(), fx.get());
    EXPECT_TRUE(feedback->isAttached());
    fx->noteOn(0, 60, 100);
    RecordingVoice* voice = fx->activeVoice(0);
    ASSERT_NE(voice->getFeedbackVoice(), nullptr);
    EXPECT_EQ(feedback->activeVoices(), 1);
    EXPECT_EQ(voice->getFeedbackVoice()->note, 60) << "the companion plays the same note";

    picojson::value state(picojson::object_type);
    fx->saveState(state);
    EXPECT_EQ(state.get("customFeedbackPlugin").get("path").get<std::string>(), "@TestVoiceFx");

    RemovalLog log;
    hub.moduleRemoved += Poco::priorityDelegate(&log, &RemovalLog::on, 0);
    hub.moduleRemoved.notify(this, std::string("m1"));
    EXPECT_EQ(log.uids, (std::vector<std::string>{"m1", "fb"})) << "the feedback plug-in is announced too";
    EXPECT_EQ(fx->getCustomFeedbackPlugin(), nullptr);
    EXPECT_EQ(voice->getFeedbackVoice(), nullptr);
    // The hub outlives the log on this stack, so the log has to unsubscribe before the test ends.
    // Poco finds the entry by comparing with an equal delegate, so a newly built one will do.
    hub.moduleRemoved -= Poco::priorityDelegate(&log, &RemovalLog::on, 0);
}

// The stored path selects the class to build and the uid enters it in the registry. A state with
// an unknown path still loads, but leaves no feedback plug-in and removes the previous one.
TEST_F(KrvPluginTest, FeedbackPluginIsRebuiltFromTheState)
{
    ASSERT_TRUE(fx->loadState(
        parsed(R"({"customFeedbackPlugin": {"path": "@TestVoiceFx", "uid": "fb", "parameters": [1.0, 0.0, 0.0, 0.4]}})"),
        true));
    Krv::KrvPlugin* feedback = fx->getCustomFeedbackPlugin();
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->getUid(), "fb");
    EXPECT_FLOAT_EQ(feedback->getParameter(3), 0.4f);
    EXPECT_EQ(registry.find("fb"), feedback);

    ASSERT_TRUE(fx->loadState(parsed(R"({"customFeedbackPlugin": {"path": "@Nothing", "uid": "x"}})"), true));
    EXPECT_EQ(fx->getCustomFeedbackPlugin(), nullptr);
    EXPECT_EQ(registry.find("fb"), nullptr) << "the old one is gone";
}

TEST_F(KrvPluginTest, BusesJoinTheirInstrumentOnce)
{
    // Declared before the bus so that they are destroyed after it, because a bus takes itself off
    // its instrument's list when it is destroyed.
    TestInstrument first, second;
    std::unique_ptr<TestBus> bus(make<TestBus>("bus"));
    bus->setInstrument(&first);
    bus->setInstrument(&first);
    EXPECT_EQ(first.getBuses(), std::vector<Krv::KrvPlugin*>{bus.get()});
    bus->setInstrument(&second);
    EXPECT_TRUE(first.getBuses().empty());
    EXPECT_EQ(second.getBuses().size(), 1u);
    fx->setInstrument(&second);
    EXPECT_EQ(second.getBuses().size(), 1u) << "not a bus";
    bus.reset();
    EXPECT_TRUE(second.getBuses().empty());
    // The fixture's module outlives the instruments on this stack and must not keep a pointer to
    // one.
    fx->setInstrument(nullptr);
}

using TestLayer = Krv::KrvLayer;

// A module in a layer gets its instrument from that layer, and both pass on to its feedback
// plug-in, even though the plug-in was set before the layer.
TEST_F(KrvPluginTest, LayerGivesItsInstrument)
{
    TestInstrument instrument;
    std::unique_ptr<TestLayer> layer(make<TestLayer>("L1"));
    layer->setInstrument(&instrument);
    auto* feedback = make<TestVoiceFx>("fb");
    fx->setCustomFeedbackPlugin(feedback);
    fx->setLayer(layer.get());
    EXPECT_EQ(fx->getLayer(), layer.get());
    EXPECT_EQ(fx->getInstrument(), &instrument);
    EXPECT_EQ(feedback->getLayer(), layer.get());
    EXPECT_EQ(feedback->getInstrument(), &instrument);
    // Layer and instrument die with this test, before the fixture's module, so both links are
    // cleared; clearing the instrument must reach the feedback plug-in as well.
    fx->setLayer(nullptr);
    fx->setInstrument(nullptr);
    EXPECT_EQ(feedback->getInstrument(), nullptr);
}

} // namespace
} // namespace KrvTest
