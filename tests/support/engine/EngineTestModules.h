#pragma once
// Engine modules for tests and benchmarks: a module of any kind (effect, oscillator, modulator,
// layer, MIDI player) with two parameters of its own and a descriptor taken from the engine's table
// or from the test rows below, voices that record what they hear, settings with two keys, and a
// test instrument with a block that only try-locks it. The effects with sound of their own (tail,
// scale) are in TestEffects.h.

#include "engine/factory/ModuleDescriptors.h"
#include "engine/factory/PluginFactory.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/plugin/OwnedSettings.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KrvTest {

inline constexpr char kTestFx[] = "@TestFx";          // levels 0 and 1
inline constexpr char kTestVoiceFx[] = "@TestVoiceFx"; // level 0 only
inline constexpr char kTestBus[] = "@TestBus";         // a bus, level 1
inline constexpr char kGain[] = "@TestGain";  // a gain-like effect, levels 0 and 1
inline constexpr char kChorus[] = "@TestChorus"; // a chorus-like effect, levels 0 and 1
inline constexpr char kLfo[] = "lTestLfo"; // a modulator, levels 0 and 1
inline constexpr char kSampler[] = "@Sampler";
inline constexpr char kTestPlayer[] = "@TestPlayer";
inline constexpr char kTestLayer[] = "@TestLayer";
inline constexpr char kTestTail[] = "@TestTail";   // a tail effect, levels 0 and 1
inline constexpr char kTestScale[] = "@TestScale"; // a scale effect, levels 0 and 1

// The engine's row of an id, or a test row.
inline const Krv::KrvPluginInfo* testDescriptor(const std::string& id)
{
    static const std::vector<Krv::KrvPluginInfo> rows = {
        {kTestFx, "Test Fx", "Test", 0x18},
        {kTestVoiceFx, "Test Voice Fx", "Test", 0x08},
        {kTestBus, "Test Bus", "Test", 0x90},
        {kTestPlayer, "Test Player", "Test", 0x10},
        {kTestLayer, "Test Layer", "Test", 0},
        {kTestTail, "Test Tail", "Test", 0x18},
        {kTestScale, "Test Scale", "Test", 0x18},
        {kGain, "Test Gain", "Test", 62},
        {kLfo, "Test LFO", "Test", 30},
        {kChorus, "Test Chorus", "Test", 286},
    };
    if (const Krv::KrvPluginInfo* info = Krv::findModuleDescriptor(id))
        return info;
    for (const auto& row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

class RecordingVoice : public Krv::KrvPlugin::KrvVoice {
public:
    explicit RecordingVoice(Sunfold::InternalSynth* module) : KrvVoice(module)
    {
        if (watch)
            watch(true);
    }
    ~RecordingVoice() override
    {
        if (watch)
            watch(false);
    }

    // Told of every recording voice made (true) and destroyed (false), on the thread that does it.
    static inline std::function<void(bool made)> watch;

    std::vector<std::pair<int, float>> changes;
    std::vector<bool> bypassCalls;
    int settingsChanges = 0;
    int statesLoaded = 0;
    std::vector<float> tempos;
    std::vector<bool> syncChanges;

    int getNumOutputChannels() override { return 1; }
    // Adds the voice's modulated value of parameter 3 to every frame.
    bool render(float**, float** outputs, int offset, int count) override
    {
        for (int i = 0; i < count; ++i)
            outputs[0][offset + i] += getModulatedValue(3);
        return true;
    }
    void parameterChanged(int index, float value) override
    {
        changes.emplace_back(index, value);
        KrvVoice::parameterChanged(index, value);
    }
    void setBypassed(bool bypassed) override
    {
        bypassCalls.push_back(bypassed);
        KrvVoice::setBypassed(bypassed);
    }
    void settingsChanged() override { ++settingsChanges; }
    void stateLoaded() override { ++statesLoaded; }
    void tempoChanged(float bpm) override { tempos.push_back(bpm); }
    void tempoSyncChanged(bool on) override { syncChanges.push_back(on); }
};

// Settings with two integer keys, "x" and "y" (defaults 0).
class TestSettings : public Krv::KrvPlugin::Settings {
public:
    int x = 0;
    int y = 0;
    int resets = 0;
    std::function<void()> onRead;
    // Called as the settings go.
    std::function<void()> onDestroyed;

    ~TestSettings() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    void write(picojson::value& v) override
    {
        picojson::object o;
        o["x"] = picojson::value(x);
        o["y"] = picojson::value(y);
        v = picojson::value(std::move(o));
    }
    bool read(const picojson::value& v) override
    {
        if (onRead)
            onRead();
        x = y = 0;
        if (v.get("x").is<std::int32_t>())
            x = v.get("x").get<std::int32_t>();
        if (v.get("y").is<std::int32_t>())
            y = v.get("y").get<std::int32_t>();
        return true;
    }
    void reset() override
    {
        ++resets;
        x = y = 0;
    }
};

// A module of kind Base (KrvEffect, KrvOsc ...) described by the row of Id, with parameters 3
// "Depth" and 4 "Mix" (bipolar), two channels in and out, and recording voices.
template <class Base, const char* Id>
class TestModule : public Base {
public:
    TestModule(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : Base(registry, uid) {}

    // Gives the module a settings object (a new one in place of one it had: the voices go first).
    TestSettings* addSettings()
    {
        ownSettings_.emplace(this);
        return &**ownSettings_;
    }
    TestSettings* testSettings() const { return static_cast<TestSettings*>(this->getSettings()); }

    std::function<void()> onCreateVoiceManager;
    int tempoSyncChanges = 0;
    std::vector<float> tempos;
    bool tempoSync = true;
    int numPresets = 0;
    std::vector<std::string> presetJson;

    const Krv::KrvPluginInfo* getPluginInfo() override { return testDescriptor(Id); }
    std::string getPluginKey() override { return Id; }
    std::string getPluginName() override { return getPluginInfo()->name; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return Krv::KrvPlugin::kNumCommonParameters + 2; }
    std::string getParameterName(int index) override
    {
        if (index == 3)
            return "Depth";
        if (index == 4)
            return "Mix";
        return Base::getParameterName(index);
    }
    bool isParameterBipolar(int index) override { return index == 4; }
    float getParameterDefault(int index) override
    {
        if (index == 3)
            return 0.25f;
        if (index == 4)
            return 0.5f;
        return Base::getParameterDefault(index);
    }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    bool supportsTempoSync() override { return tempoSync; }
    void tempoSyncChanged() override { ++tempoSyncChanges; }
    void tempoChanged(float bpm) override { tempos.push_back(bpm); }
    int getNumPresetParameters() override { return static_cast<int>(presetJson.size()); }
    std::string getPresetParametersName(int index) override { return "Preset " + std::to_string(index); }
    std::string getPresetParametersJson(int index) override { return presetJson[static_cast<std::size_t>(index)]; }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        if (onCreateVoiceManager)
            onCreateVoiceManager();
        const int voices = this->voicesToMake();
        return new Sunfold::VoiceManager<RecordingVoice>(this, getNumOutputs(), voices);
    }

    std::optional<Krv::KrvPlugin::OwnedSettings<TestSettings>> ownSettings_;

    RecordingVoice* activeVoice(int i) const
    {
        return static_cast<RecordingVoice*>(this->getVoiceManager()->getActiveVoice(i));
    }
    int activeVoices() const { return this->getVoiceManager() ? this->getVoiceManager()->getActiveCount() : 0; }
};

// Registers the test module of kind Base under Id in the factory of Kind.
template <class Kind, class Base, const char* Id>
bool registerTestModule()
{
    return Krv::registerModule<TestModule<Base, Id>, Kind>(*testDescriptor(Id));
}

// An instrument with a block that only try-locks it, as the audio thread does.
class TestInstrument : public Krv::KrvInstrument {
public:
    explicit TestInstrument(const std::string& uid = "instrument") : Krv::KrvInstrument(uid) {}

    int rendered = 0;
    int skipped = 0;

    // One block: skipped when the lock is busy.
    void renderBlock()
    {
        if (!tryLock()) {
            ++skipped;
            return;
        }
        ++rendered;
        unlock();
    }
};

} // namespace KrvTest
