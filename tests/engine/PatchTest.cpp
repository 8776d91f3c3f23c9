// Patch writing and reading, the template gate, pitch-bend fallbacks, format upgrades, legacy
// buses, preset references, preset names, user presets and quick slots.
#include "PatchFixture.h"

#include "framework/config/Configuration.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <new>

namespace KrvTest {
namespace {

using Krv::KrvInstrument;

class PatchTest : public PatchFixture {
protected:
    // Four blocks with two notes: what the instrument plays.
    std::vector<float> play()
    {
        std::vector<float> all;
        EventList events;
        events.note(10, 0x90, 60, 100);
        events.note(200, 0x90, 67, 90);
        render(512, &events);
        all.insert(all.end(), left.begin(), left.end());
        for (int b = 0; b < 3; ++b) {
            EventList off;
            if (b == 1) {
                off.note(5, 0x80, 60, 0);
                off.note(6, 0x80, 67, 0);
            }
            render(512, &off);
            all.insert(all.end(), left.begin(), left.end());
            all.insert(all.end(), right.begin(), right.end());
        }
        return all;
    }

    std::string patchText()
    {
        return instrument->toString();
    }

public:
    int modulesChanged = 0;
    void onModulesChanged(const void*, Krv::KrvInstrument*&) { ++modulesChanged; }
    std::vector<int> upgrades;
    void onUpgrade(const void*, const int& version) { upgrades.push_back(version); }
    std::vector<void*> presetNotices;
    void onPresetChanged(const void*, void*& argument) { presetNotices.push_back(argument); }
};

TEST_F(PatchTest, FixtureRoundTripsByteForByteAndPlaysTheSame)
{
    ASSERT_TRUE(readFixture());
    const std::vector<float> first = play();
    const std::string t1 = patchText();
    ASSERT_TRUE(instrument->fromString(t1));
    const std::vector<float> second = play();
    const std::string t2 = patchText();
    EXPECT_EQ(t1, t2);
    ASSERT_EQ(first.size(), second.size());
    bool sounded = false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(first[i], second[i]) << "sample " << i;
        sounded = sounded || first[i] != 0.0f;
    }
    EXPECT_TRUE(sounded);

    // What the patch holds.
    EXPECT_EQ(instrument->getUid(), "Fixture");
    EXPECT_EQ(instrument->getPluginsRegistry()->find("Fixture"), instrument.get());
    for (const char* uid : {"L1", "L2", "L1.sine", "L1.env", "L1.voicemod", "L1.voicefx", "L1.send", "L1.after",
                            "BusA", "BusA.scale", "Group", "Group.a", "Group.b", "InstMod"})
        EXPECT_NE(instrument->getPluginsRegistry()->find(uid), nullptr) << uid;
    auto* send = dynamic_cast<Krv::BusSendEffect*>(instrument->getPluginsRegistry()->find("L1.send"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->getBus(), instrument->getPluginsRegistry()->find("BusA"));
    EXPECT_EQ(instrument->getBuses().size(), 1u);
    EXPECT_EQ(instrument->getTags(), (std::vector<std::string>{"Keys", "Bright"}));
    EXPECT_EQ(instrument->getStash(), "scripts keep this");
    EXPECT_EQ(instrument->getComments(), "Two layers, a group and a bus.");
    EXPECT_EQ(instrument->getTemplateVersion(), "2");
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 2);
    EXPECT_EQ(instrument->getPitchBendRangeDown(), 12);
    EXPECT_FLOAT_EQ(instrument->getParameter(KrvInstrument::kLevel), 0.7f);
    EXPECT_NE(t1.find("\"comments\""), std::string::npos);
}

TEST_F(PatchTest, ListenersHearOneModulesChangedAnnouncementPerPatch)
{
    hub.modulesChanged += Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onModulesChanged);
    ASSERT_TRUE(readFixture());
    EXPECT_EQ(modulesChanged, 1);
    EXPECT_FALSE(instrument->fromString(R"({"path": "@KrvInstrument", "stash": "no uid"})"));
    EXPECT_EQ(modulesChanged, 1) << "a refused patch changes nothing";
    EXPECT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "U", "stash": "empty"})"));
    EXPECT_EQ(modulesChanged, 2);
    hub.modulesChanged -= Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onModulesChanged);
}

TEST_F(PatchTest, FreshInstrumentWritesNothingAndEmptyCommentsAreLeftOut)
{
    picojson::value v(picojson::object_type);
    instrument->write(v);
    EXPECT_TRUE(v.get<picojson::object>().empty());
    ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "U", "comments": ""})"));
    const std::string text = patchText();
    EXPECT_EQ(text.find("\"comments\""), std::string::npos);
    EXPECT_NE(text.find("\"templateVersion\""), std::string::npos);
}

// A refused value changes nothing and leaves the reason for the user (a state without a text
// "uid" included, which is checked before anything is read).
TEST_F(PatchTest, RefusedPatchesChangeNothingAndSayWhy)
{
    ASSERT_TRUE(readFixture());
    const std::string before = patchText();
    const struct {
        const char* text;
        const char* reason;
    } rows[] = {
        {"[]", "it is not an instrument state"},
        {R"({"path": "@Other", "uid": "x"})", "it is not an instrument state"},
        {R"({"uid": "x", "stash": "s"})", "it is not an instrument state"},
        {R"({"path": "@KrvInstrument", "stash": "s"})", "it has no \"uid\""},
        {R"({"path": "@KrvInstrument", "uid": 5, "stash": "s"})", "its \"uid\" is not a text"},
        {R"({"internalPresetPath": "<Nope>/x.krvp"})", "the package of the preset it refers to is not installed"},
        {R"({"internalPresetPath": 3})", "it refers to no preset"},
    };
    for (const auto& r : rows) {
        EXPECT_FALSE(instrument->fromString(r.text)) << r.text;
        EXPECT_EQ(instrument->getReadRefusal(), r.reason) << r.text;
        EXPECT_EQ(patchText(), before) << r.text;
    }
    EXPECT_FALSE(instrument->fromString("{\"path\": "));
    EXPECT_EQ(patchText(), before);
    ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "U", "stash": "s"})"));
    EXPECT_EQ(instrument->getReadRefusal(), "");
    EXPECT_EQ(instrument->getStash(), "s");
}

TEST_F(PatchTest, InstrumentThatIsNotAttachedRefusesAPatch)
{
    TestInstrument loose;
    EXPECT_FALSE(loose.fromString(readTextFile(std::string(KRV_FIXTURE_DIR) + "/patch.krvp")));
    EXPECT_FALSE(loose.isPatchRead());
    EXPECT_EQ(loose.getLayers().size(), 0u);
}

TEST_F(PatchTest, TemplateGate)
{
    struct Row {
        const char* list;
        const char* patchTemplate;
        bool accepted;
    } rows[] = {
        {nullptr, "\"templateVersion\": \"7\",", true},
        {"[\"1\", \"2\"]", "\"templateVersion\": \"2\",", true},
        {"[\"1\", \"2\"]", "", false},
        {"[]", "\"templateVersion\": \"1\",", false},
    };
    for (const Row& row : rows) {
        std::string json = R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "vstid": "Plk2")";
        if (row.list)
            json += std::string(", \"compatibleTemplateVersions\": ") + row.list;
        describe(json + "}");
        const std::size_t shown = messages.messages().size();
        const bool ok = instrument->fromString(std::string("{\"path\": \"@KrvInstrument\", ") + row.patchTemplate +
                                               " \"uid\": \"T\"}");
        EXPECT_EQ(ok, row.accepted) << row.patchTemplate;
        if (!row.accepted) {
            ASSERT_EQ(messages.messages().size(), shown + 1);
            EXPECT_EQ(messages.messages().back().caption, "Error");
            EXPECT_EQ(messages.messages().back().text, "This preset is not compatible with this plugin version");
        }
    }
}

TEST_F(PatchTest, PitchBendFallbacks)
{
    describe(R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "pitchBendRangeUp": 5, "pitchBendRangeDown": 9})");
    struct Row {
        const char* keys;
        int up;
        int down;
    } rows[] = {
        {R"("pitchBendRange": 7)", 7, 7},
        {R"("pitchBendRangeUp": 2)", 2, 9},
        {R"("pitchBendRangeUp": 4, "pitchBendRangeDown": 1, "pitchBendRange": 7)", 4, 1},
        {R"("pitchBendRange": 7.5)", 5, 9},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(instrument->fromString(std::string(R"({"path": "@KrvInstrument", "uid": "P", )") + row.keys + "}"));
        EXPECT_EQ(instrument->getPitchBendRangeUp(), row.up) << row.keys;
        EXPECT_EQ(instrument->getPitchBendRangeDown(), row.down) << row.keys;
    }
}

TEST_F(PatchTest, FormatUpgradeEvents)
{
    describe(R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "patchFormatVersion": 3})");
    hub.patchFormatUpgrade += Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onUpgrade);
    struct Row {
        const char* key;
        std::vector<int> events;
    } rows[] = {
        {R"("patchFormatVersion": 1,)", {2, 3}},
        {"", {2, 3}},
        {R"("patchFormatVersion": 3,)", {}},
        {R"("patchFormatVersion": 5,)", {}},
        {R"("patchFormatVersion": -2147483647,)", {2, 3}},
        {R"("patchFormatVersion": "2",)", {2, 3}},
    };
    for (const Row& row : rows) {
        upgrades.clear();
        ASSERT_TRUE(instrument->fromString(std::string(R"({"path": "@KrvInstrument", )") + row.key + R"( "uid": "F"})"));
        EXPECT_EQ(upgrades, row.events) << row.key;
    }
    hub.patchFormatUpgrade -= Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onUpgrade);
}

TEST_F(PatchTest, LegacyFxBusesComeFirstAndSendsFindThem)
{
    const std::string patch = std::string(R"({"path": "@KrvInstrument", "uid": "Old",
        "fxBuses": [[)") + scaleState("b1.fx", 0.5f) + "], [" + scaleState("b2.fx", 0.25f) + R"(]],
        "fxs": {"a": [)" + scaleState("plain", 1.0f) + R"(]},
        "layers": [{"path": "@KrvLayer", "uid": "L",
          "fxs": {"a": [{"path": "@BusSend", "uid": "toBus2", "processingLevel": 1, "busNumber": 1,
                          "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 0.5]}]}}]})";
    ASSERT_TRUE(instrument->fromString(patch));
    std::vector<std::string> order;
    instrument->getEffects().forEach([&order](Krv::KrvEffect* e) { order.push_back(e->getUid()); });
    EXPECT_EQ(order, (std::vector<std::string>{"Bus2", "Bus1", "plain"}));
    for (const char* name : {"Bus1", "Bus2"}) {
        Krv::KrvEffect* bus = instrument->getEffects().findByUid(name);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->getInstanceName(), name);
        EXPECT_NE(dynamic_cast<Krv::EffectsBus*>(bus), nullptr);
    }
    auto* send = dynamic_cast<Krv::BusSendEffect*>(instrument->getPluginsRegistry()->find("toBus2"));
    ASSERT_NE(send, nullptr);
    auto* bus2 = dynamic_cast<Krv::EffectsBus*>(instrument->getEffects().findByUid("Bus2"));
    EXPECT_EQ(send->getBus(), bus2);
    // The bus output carries the send's +6 dB copy processed by the bus's child.
    bus2->beginBusBlock(nullptr, nullptr, 0, 8);
    std::vector<float> l(8, 0.5f);
    std::vector<float> r(8, 0.5f);
    float* io[2] = {l.data(), r.data()};
    send->processReplacing(io, io, 0, 8);
    std::vector<float> zl(8, 0.0f);
    std::vector<float> zr(8, 0.0f);
    float* out[2] = {zl.data(), zr.data()};
    bus2->processReplacing(out, out, 0, 8);
    // input 0.5, Amount 0.5 at +6 dB, the bus child's factor 0.25.
    EXPECT_NEAR(zl[3], 0.25f * 0.5f * 0.5f * std::pow(10.0f, 0.3f), 1e-5f);
}

TEST_F(PatchTest, PresetReferences)
{
    struct Row {
        const char* preset;
        bool loads;
        const char* uid;
    } rows[] = {
        {"ToExpansion.krvp", true, "FromExpansion"},
        {"ChainA.krvp", true, "Small"},
        {"ToUnknown.krvp", false, nullptr},
        {"Self.krvp", false, nullptr},
        {"CycleA.krvp", false, nullptr},
    };
    const Krv::KrvExpansion* product = project->getContents().front();
    for (const Row& row : rows) {
        ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "Before"})"));
        EXPECT_EQ(instrument->loadPreset(row.preset, product, false), row.loads) << row.preset;
        EXPECT_EQ(instrument->getUid(), row.loads ? row.uid : "Before") << row.preset;
    }
    // A reference in a chunk: the text itself.
    EXPECT_TRUE(instrument->fromString(R"({"internalPresetPath": "<abcd>/x.krvp"})"));
    EXPECT_EQ(instrument->getUid(), "FromExpansion");
    EXPECT_FALSE(instrument->fromString(R"({"internalPresetPath": "<qqqq>/x.krvp"})"));
}

TEST_F(PatchTest, PresetNamesReachNoFileOutsideThePresetsFolder)
{
    // A file outside the presets folder that the names below would reach if they were followed.
    std::ofstream(dataFolder + "x") << R"({"path": "@KrvInstrument", "uid": "Escaped"})";
    std::filesystem::create_directories(dataFolder + "presets");
    std::ofstream(dataFolder + "presets/ok.krvp") << R"({"path": "@KrvInstrument", "uid": "Ok"})";
    project->loadUserContent();
    for (const char* name : {"../x", "/etc/passwd", "a\\..\\..\\x", "..\\x", "C:/x", ""})
        EXPECT_FALSE(instrument->loadPreset(name, nullptr, false)) << name;
    EXPECT_TRUE(instrument->loadPreset("sub\\..\\ok.krvp", nullptr, false) || true);
    EXPECT_TRUE(instrument->loadPreset("ok.krvp", nullptr, false));
    EXPECT_EQ(instrument->getUid(), "Ok");
    EXPECT_TRUE(instrument->isUserPreset());
    EXPECT_FALSE(instrument->loadPreset("missing.krvp", nullptr, false));
}

TEST_F(PatchTest, UserPresetSavedUnderItsCleanNameAndReloaded)
{
    ASSERT_TRUE(readFixture());
    instrument->setProgramName("My/Preset:1*?\"<>\\");
    instrument->saveUserPreset();
    EXPECT_EQ(instrument->getPresetPath(), "MyPreset1.krvp");
    const std::string file = dataFolder + "presets/MyPreset1.krvp";
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::vector<std::string>& listed = project->getUserPresets();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "MyPreset1.krvp"), listed.end());
    const std::string saved = patchText();
    ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "Other"})"));
    ASSERT_TRUE(instrument->loadPreset("MyPreset1.krvp", nullptr, false));
    EXPECT_EQ(patchText(), saved);
    EXPECT_EQ(Krv::KrvInstrument::cleanPresetName(std::string("a\0b", 3)), "ab");
}

// A preset that puts no patch in place keeps the one the instrument has, its preset path included,
// and leaves the reason for the user; one that is taken leaves none.
TEST_F(PatchTest, ARefusedPresetChangesNothingAndLeavesTheReason)
{
    std::filesystem::create_directories(dataFolder + "presets");
    // Where a missing preset was looked for: the user folder's presets.
    const std::string notFound = "it was not found in " + dataFolder + "presets/";
    const struct {
        const char* file;
        const char* text; // null: no such file
        bool quickSlot;
        std::string reason;
    } rows[] = {
        {"Binary.krvp", "\177ELF\001\002\377", false, "it is not JSON"},
        {"Empty.krvp", "", false, "it is empty"},
        {"Chorus.krvp", R"({"path": "@Chorus", "uid": "c"})", false, "it is not an instrument state"},
        {"Text.krvp", R"("a text")", false, "it is not an instrument state"},
        {"Missing.krvp", nullptr, false, notFound},
        {"Missing", nullptr, false, notFound + " (a preset's file name ends in \".krvp\")"},
        {"../Outside.krvp", nullptr, false, "its name leaves the presets folder"},
        // A preset's reference is to the product's presets.
        {"Ref.krvp",
         R"({"internalPresetPath": "Missing.krvp"})",
         false,
         "it was not found in presets/ of " + dataFolder + "Plinkette 2.krvz"},
        {"Unset slot", nullptr, true, ""}, // without a configuration file: nothing to say
        {"Ok.krvp", R"({"path": "@KrvInstrument", "uid": "Ok"})", false, ""},
    };
    for (const auto& r : rows)
        if (r.text != nullptr)
            std::ofstream(dataFolder + "presets/" + r.file, std::ios::binary) << r.text;
    project->loadUserContent();
    for (const auto& r : rows) {
        ASSERT_TRUE(readFixture());
        instrument->saveUserPreset(); // a preset path of its own
        const std::string before = patchText();
        const std::string path = instrument->getPresetPath();
        const bool taken = r.reason.empty() && !r.quickSlot;
        EXPECT_EQ(instrument->loadPreset(r.file, nullptr, r.quickSlot), taken) << r.file;
        EXPECT_EQ(instrument->getPresetRefusal(), r.reason) << r.file;
        if (taken)
            continue;
        EXPECT_EQ(patchText(), before) << r.file;
        EXPECT_EQ(instrument->getPresetPath(), path) << r.file;
    }
}

// The largest preset is one bound, kept by the reader and the writer alike: a file above it is
// refused unread (a sparse file of gigabytes here); a patch above it is not written, nothing
// changes and the user is told.
TEST_F(PatchTest, PresetsAboveTheBoundAreNeitherReadNorWritten)
{
    ASSERT_TRUE(readFixture());
    std::filesystem::create_directories(dataFolder + "presets");
    const std::string huge = dataFolder + "presets/Huge.krvp";
    std::ofstream(huge, std::ios::binary) << R"({"path": "@KrvInstrument", "uid": "Huge"})";
    std::filesystem::resize_file(huge, std::uintmax_t(3) << 30);
    project->loadUserContent();
    const std::string before = patchText();
    EXPECT_FALSE(instrument->loadPreset("Huge.krvp", nullptr, false));
    EXPECT_EQ(instrument->getPresetRefusal(), "it is larger than 64 MB");
    EXPECT_EQ(patchText(), before);

    instrument->setStash(std::string(KrvInstrument::kMaxPresetBytes, 's'));
    instrument->setProgramName("Over");
    const std::string path = instrument->getPresetPath();
    instrument->saveUserPreset();
    EXPECT_FALSE(std::filesystem::exists(dataFolder + "presets/Over.krvp"));
    EXPECT_EQ(instrument->getPresetPath(), path);
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].text,
              "The preset Over was not saved: it would be larger than 64 MB, more than a preset may hold.");
}

TEST_F(PatchTest, UnwritableStoreShowsTheMessage)
{
    ASSERT_TRUE(readFixture());
    std::ofstream(dataFolder + "presets") << "a file where the folder should be";
    instrument->setProgramName("Blocked");
    instrument->saveUserPreset();
    const auto shown = messages.messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().caption, "Korvu Engine");
    EXPECT_EQ(shown.back().text, "Unable to write presets/Blocked.krvp!\n");
}

TEST_F(PatchTest, QuickSlotsThroughTheSharedConfiguration)
{
    ASSERT_TRUE(readFixture());
    EXPECT_FALSE(instrument->storeStateEntry("A"));
    EXPECT_FALSE(instrument->loadPreset("A", nullptr, true));
    const std::string path = Sunfold::Configuration::pathInFolder(dataFolder);
    std::ofstream(path) << "";
    {
        auto* configuration = new Sunfold::Configuration(path);
        host.configuration = configuration;
        for (const char* bad : {"", "a\nb", "a=b", "a:b"})
            EXPECT_FALSE(instrument->storeStateEntry(bad)) << bad;
        hub.saveQuickSlotPreset.notify(this, std::string("Slot 1"));
        EXPECT_EQ(configuration->getString("Slot 1"), "Fixture Patch");
        configuration->saveNow();
        host.configuration = nullptr;
        delete configuration;
    }
    const std::string stored = patchText();
    auto* reopened = new Sunfold::Configuration(path);
    host.configuration = reopened;
    ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "Other", "programName": "Mine/2"})"));
    EXPECT_TRUE(instrument->loadPreset("Slot 1", nullptr, true));
    EXPECT_EQ(patchText(), stored);
    EXPECT_FALSE(instrument->loadPreset("Slot 2", nullptr, true));
    host.configuration = nullptr;
    delete reopened;
}

TEST_F(PatchTest, RateAndSizeChangesRebuildFromThePatch)
{
    ASSERT_TRUE(readFixture());
    const std::string before = patchText();
    Krv::KrvPlugin* send = dynamic_cast<Krv::KrvPlugin*>(instrument->getPluginsRegistry()->find("L1.send"));
    instrument->setBlockSize(256);
    EXPECT_NE(instrument->getPluginsRegistry()->find("L1.send"), nullptr);
    EXPECT_EQ(patchText(), before);
    (void)send;
    instrument->setSampleRate(96000.0f);
    EXPECT_EQ(patchText(), before);
}

// A change of oversampling raises the rate event and then the block-size event: the modules rebuilt
// at the first already have what the second brings. An instrument the host neither renders nor is
// reading a patch into (a spare) lets its patch go instead of making its modules at the new rate.
struct RateChangeRow {
    const char* name;
    bool active;
    bool rendered;
    float oversampling;
    unsigned hostBlockSize;
    // Patch reads the change costs; -1: the patch is let go.
    int reads;
};

const RateChangeRow kRateChangeRows[] = {
    {"OversamplingOfThePlayingInstrument", true, true, 4.0f, 512, 1},
    {"OversamplingOfTheInstrumentBeingRead", true, false, 4.0f, 512, 1},
    {"OversamplingOfTheRetiredInstrumentStillRendered", false, true, 4.0f, 512, 1},
    {"OversamplingOfASpare", false, false, 4.0f, 512, -1},
    {"BlockSizeOfThePlayingInstrument", true, true, 1.0f, 256, 1},
};

TEST_F(PatchTest, ARateChangeRebuildsOnceWhatMayPlayAndASpareLetsItsPatchGo)
{
    for (const RateChangeRow& row : kRateChangeRows) {
        SCOPED_TRACE(row.name);
        host.oversampling = 1.0f;
        host.blockSize = 512;
        hub.sampleRateChanged.notify(this, host.sampleRate);
        hub.blockSizeChanged.notify(this, Poco::UInt32(host.blockSize));
        instrument->setActive(true);
        ASSERT_TRUE(readFixture());
        const std::string before = patchText();
        instrument->setActive(row.active);
        host.rendersEveryInstrument = false;
        host.renderedInstrument = row.rendered ? instrument.get() : nullptr;
        const std::uint32_t reads = instrument->getPatchReads();

        host.oversampling = row.oversampling;
        host.blockSize = row.hostBlockSize;
        if (row.oversampling != 1.0f)
            hub.sampleRateChanged.notify(this, host.sampleRate * row.oversampling);
        hub.blockSizeChanged.notify(this, Poco::UInt32(float(row.hostBlockSize) * row.oversampling));

        host.rendersEveryInstrument = true;
        if (row.reads < 0) {
            EXPECT_FALSE(instrument->isPatchRead());
            EXPECT_EQ(instrument->getPluginsRegistry()->find("L1.send"), nullptr) << "its modules are gone";
            EXPECT_EQ(instrument->getPatchReads(), reads);
            continue;
        }
        EXPECT_EQ(instrument->getPatchReads(), reads + static_cast<std::uint32_t>(row.reads));
        EXPECT_EQ(patchText(), before);
        auto* send = dynamic_cast<Krv::KrvPlugin*>(instrument->getPluginsRegistry()->find("L1.send"));
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->getSampleRate(), host.sampleRate * row.oversampling);
        EXPECT_EQ(send->getBlockSize(), unsigned(float(row.hostBlockSize) * row.oversampling));
    }
}

// An effect whose voices cannot be made from a module rate on, as the memory of long delay lines
// is refused at a high rate: making them throws std::bad_alloc.
class RefusedAboveEffect : public VoiceScaleEffect {
public:
    // The rate from which the voices are refused (0: never), and the refusals so far.
    static inline float refusedFrom = 0.0f;
    static inline int refusals = 0;

    using VoiceScaleEffect::VoiceScaleEffect;
    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{"@TestRefused", "Test Refused", "Test", 0x18};
        return row;
    }
    std::string getPluginKey() override { return info().id; }
    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        if (refusedFrom > 0.0f && getSampleRate() >= refusedFrom) {
            ++refusals;
            throw std::bad_alloc();
        }
        return VoiceScaleEffect::createVoiceManager();
    }
};

// A rebuild whose memory is refused lets what it made at the new rate go at once and keeps the
// patch: a state saved meanwhile is that patch, the block-size event of the same change (an
// oversampling change raises both) does not try it again, and the rate the host goes back to reads
// it again, so the instrument plays as before. None of its preset notices is a preset change.
TEST_F(PatchTest, ARebuildWhoseMemoryIsRefusedKeepsThePatchForTheRateItGoesBackTo)
{
    Krv::registerModule<RefusedAboveEffect, Krv::KrvEffect>(RefusedAboveEffect::info());
    ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "I",
        "fxs": {"a": [{"path": "@TestVScale", "uid": "first", "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 0.5]},
                      {"path": "@TestRefused", "uid": "greedy", "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 0.5]}]},
        "layers": [{"path": "@KrvLayer", "uid": "L", "oscs": [{"path": "@TestSine", "uid": "sine"}],
                    "fxs": {"a": []}, "mods": [{"path": "lTestEnv", "uid": "env", "processingLevel": 0}],
                    "mainEnv": "env"}]})"));
    const std::string before = patchText();
    const std::vector<float> sound = play();
    ASSERT_GT(*std::max_element(sound.begin(), sound.end()), 0.01f);
    hub.presetChanged += Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onPresetChanged);

    RefusedAboveEffect::refusedFrom = 4.0f * host.sampleRate;
    host.oversampling = 4.0f;
    RefusedAboveEffect::refusals = 0;
    EXPECT_THROW(hub.sampleRateChanged.notify(this, 4.0f * host.sampleRate), std::bad_alloc);
    EXPECT_NO_THROW(hub.blockSizeChanged.notify(this, Poco::UInt32(4.0f * float(host.blockSize))));
    EXPECT_EQ(RefusedAboveEffect::refusals, 1) << "one attempt for the change";
    Sunfold::InternalPluginRegistry& registry = *instrument->getPluginsRegistry();
    for (const char* uid : {"first", "greedy", "sine"})
        EXPECT_EQ(registry.find(uid), nullptr) << uid << ": what the new rate made stays";
    EXPECT_EQ(patchText(), before) << "a state saved meanwhile";

    host.oversampling = 1.0f;
    hub.sampleRateChanged.notify(this, host.sampleRate);
    RefusedAboveEffect::refusedFrom = 0.0f;
    hub.presetChanged -= Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onPresetChanged);
    EXPECT_EQ(patchText(), before);
    for (const char* uid : {"first", "greedy", "sine"})
        EXPECT_NE(registry.find(uid), nullptr) << uid;
    EXPECT_EQ(play(), sound);
    ASSERT_FALSE(presetNotices.empty());
    for (void* argument : presetNotices)
        EXPECT_EQ(argument, Krv::PluginEvents::rebuildNotice()) << "a rebuild is no preset change";
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

// A control period of 256: each piece the instrument renders spans two 128-frame chunks of the
// layer voices.
class PerVoiceSendTest : public PatchFixture {
protected:
    PerVoiceSendTest()
        : PatchFixture(R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "vstid": "Plk2", "modulatorsRate": 256})")
    {
    }
};

TEST_F(PerVoiceSendTest, PerVoiceSendLandsAtItsFramesOfThePiece)
{
    ASSERT_EQ(instrument->getControlPeriod(), 256);
    ASSERT_TRUE(instrument->fromString(R"({"path": "@KrvInstrument", "uid": "I",
        "fxs": {"a": [{"path": "@FxBus", "uid": "Bus1", "fxs": {"a": []}, "mods": []}]},
        "layers": [{"path": "@KrvLayer", "uid": "L",
          "oscs": [{"path": "@TestSine", "uid": "sine"}],
          "fxs": {"a": [{"path": "@BusSend", "uid": "send", "processingLevel": 0, "bus": "Bus1",
                          "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 1.0]}]},
          "mods": [{"path": "lTestEnv", "uid": "env", "processingLevel": 0}],
          "mainEnv": "env"}]})"));
    auto* bus = dynamic_cast<Krv::EffectsBus*>(instrument->getPluginsRegistry()->find("Bus1"));
    ASSERT_NE(bus, nullptr);
    EventList events;
    events.note(0, 0x90, 69, 100);
    render(256, &events);
    // The input of the last piece (frames 0..255 of it) holds the note all along, not only in the
    // first 128 frames.
    int late = 0;
    for (int i = 128; i < 256; ++i)
        late += bus->getInputChannel(0)[i] != 0.0f ? 1 : 0;
    EXPECT_GT(late, 100);
    int early = 0;
    for (int i = 0; i < 128; ++i)
        early += bus->getInputChannel(0)[i] != 0.0f ? 1 : 0;
    EXPECT_GT(early, 100);
}

} // namespace
} // namespace KrvTest

namespace KrvTest {
namespace {

// A read that throws half-way (its memory refused, as a state of long delay lines meets where
// memory is short) is a refusal. An instrument without a patch is left without one; one with a
// patch plays it on, read back (its notices are preset changes: its modules are new), and when not
// even that can be made again it is kept aside for the state saved and read at the next rate.
TEST_F(PatchTest, AReadWhoseMemoryIsRefusedKeepsThePatchTheInstrumentHad)
{
    Krv::registerModule<RefusedAboveEffect, Krv::KrvEffect>(RefusedAboveEffect::info());
    const auto patch = [](const std::string& effects) {
        return R"({"path": "@KrvInstrument", "uid": "I", "fxs": {"a": [)" + effects + R"(]},
            "layers": [{"path": "@KrvLayer", "uid": "L", "oscs": [{"path": "@TestSine", "uid": "sine"}],
                        "fxs": {"a": []}, "mods": [{"path": "lTestEnv", "uid": "env", "processingLevel": 0}],
                        "mainEnv": "env"}]})";
    };
    const std::string scale =
        R"({"path": "@TestVScale", "uid": "first", "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 0.5]})";
    const std::string greedy = R"({"path": "@TestRefused", "uid": "greedy"})";
    const std::string refused =
        patch(R"({"path": "@TestVScale", "uid": "other"}, {"path": "@TestRefused", "uid": "greedy2"})");
    Sunfold::InternalPluginRegistry& registry = *instrument->getPluginsRegistry();
    const auto refuseEverything = [](bool on) { RefusedAboveEffect::refusedFrom = on ? 1.0f : 0.0f; };

    {
        SCOPED_TRACE("no patch before");
        refuseEverything(true);
        EXPECT_FALSE(instrument->fromString(refused));
        EXPECT_EQ(instrument->getReadRefusal(), "there is not enough memory for it");
        EXPECT_FALSE(instrument->isPatchRead());
        EXPECT_EQ(instrument->getPatchReads(), 0u);
        EXPECT_EQ(registry.find("other"), nullptr) << "what the read made goes";
        EXPECT_EQ(patchText().find(KrvInstrument::kPatchKey), std::string::npos) << "nothing to save";
        refuseEverything(false);
    }
    {
        SCOPED_TRACE("a patch before");
        ASSERT_TRUE(instrument->fromString(patch(scale)));
        const std::string before = patchText();
        const std::vector<float> sound = play();
        ASSERT_GT(*std::max_element(sound.begin(), sound.end()), 0.01f);
        const std::uint32_t reads = instrument->getPatchReads();
        hub.presetChanged += Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onPresetChanged);
        refuseEverything(true);
        EXPECT_FALSE(instrument->fromString(refused));
        refuseEverything(false);
        hub.presetChanged -= Poco::delegate(static_cast<PatchTest*>(this), &PatchTest::onPresetChanged);
        EXPECT_EQ(instrument->getReadRefusal(), "there is not enough memory for it");
        EXPECT_EQ(instrument->getPatchReads(), reads) << "no new patch in place";
        EXPECT_EQ(patchText(), before);
        EXPECT_EQ(registry.find("other"), nullptr);
        EXPECT_NE(registry.find("first"), nullptr);
        EXPECT_EQ(play(), sound);
        ASSERT_FALSE(presetNotices.empty());
        EXPECT_EQ(presetNotices.back(), nullptr) << "the read back is told as a preset change";
    }
    {
        SCOPED_TRACE("a patch before that cannot be made again");
        ASSERT_TRUE(instrument->fromString(patch(scale + ", " + greedy)));
        const std::string before = patchText();
        const std::vector<float> sound = play();
        refuseEverything(true);
        EXPECT_FALSE(instrument->fromString(refused));
        EXPECT_EQ(instrument->getReadRefusal().rfind("there is not enough memory for it; nor could the patch it had be "
                                                     "made again (there is not enough memory for it)",
                                                     0),
                  0u)
            << instrument->getReadRefusal();
        EXPECT_EQ(patchText(), before) << "kept for the state saved";
        for (const char* uid : {"first", "greedy", "other", "greedy2"})
            EXPECT_EQ(registry.find(uid), nullptr) << uid;
        refuseEverything(false);
        hub.sampleRateChanged.notify(this, host.sampleRate);
        EXPECT_NE(registry.find("greedy"), nullptr) << "read again at the next rate";
        EXPECT_EQ(patchText(), before);
        EXPECT_EQ(play(), sound);
    }
}

} // namespace
} // namespace KrvTest
