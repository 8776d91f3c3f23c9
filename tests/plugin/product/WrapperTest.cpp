// The hosted-effect wrapper over a recording fake effect: parameter mapping, the order of the
// hosted effect's lifecycle calls, the host callback's answers, state with and without "chunk".

#include "plugin/product/KrvVstToEffectWrapper.h"

#include "plugin/product/ProductTestSupport.h"
#include "plugin/vst/AudioEffectX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using ProductTest::HostEffect;
using ProductTest::hostRecord;

// A hosted effect that records what reaches it and can ask its host anything.
class FakeEffect : public AudioEffectX {
public:
    static constexpr int kParams = 16;

    FakeEffect(audioMasterCallback host, bool chunks) : AudioEffectX(host, 0, kParams), chunks(chunks)
    {
        setNumOutputs(2);
        canProcessReplacing();
        for (int i = 0; i < kParams; ++i)
            values[i] = 0.01f * float(i);
    }
    ~FakeEffect() override { ++*deletions; }

    void suspend() override { calls.push_back("suspend"); }
    void resume() override
    {
        // What an effect does whose memory at the rate is refused.
        if (refuseMemoryFrom > 0.0f && getSampleRate() >= refuseMemoryFrom)
            throw std::bad_alloc();
        calls.push_back("resume");
    }
    void setSampleRate(float rate) override
    {
        AudioEffectX::setSampleRate(rate);
        calls.push_back("rate " + std::to_string(int(rate)));
    }
    void setBlockSize(VstInt32 size) override
    {
        AudioEffectX::setBlockSize(size);
        calls.push_back("block " + std::to_string(size));
    }
    void setParameter(VstInt32 index, float value) override
    {
        values[index] = value;
        ++applied;
    }
    float getParameter(VstInt32 index) override { return values[index]; }
    void getParameterName(VstInt32 index, char* text) override { std::snprintf(text, 16, "P%d", int(index)); }
    void getParameterDisplay(VstInt32 index, char* text) override
    {
        // Longer than any VST 2 text: the wrapper's buffer takes it and stays terminated.
        std::string s = "value " + std::to_string(int(values[index] * 100)) + std::string(100, '.');
        std::memcpy(text, s.c_str(), s.size() + 1);
    }
    VstInt32 getChunk(void** data, bool) override
    {
        if (!chunks)
            return 0;
        *data = chunk.data();
        return VstInt32(chunk.size());
    }
    VstInt32 setChunk(void* data, VstInt32 size, bool) override
    {
        chunk.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
        ++chunkLoads;
        return 1;
    }
    VstInt32 processEvents(VstEvents* events) override
    {
        midiEvents += events ? events->numEvents : 0;
        listSizes.push_back(events ? events->numEvents : 0);
        for (VstInt32 i = 0; events && i < events->numEvents; ++i) {
            const auto* e = reinterpret_cast<const VstMidiEvent*>(vstEventAt(events, i));
            received.push_back(
                {std::uint8_t(e->midiData[0]), std::uint8_t(e->midiData[1]), std::uint8_t(e->midiData[2])});
        }
        return 1;
    }
    void processReplacing(float**, float** outputs, VstInt32 frames) override
    {
        ++blocks;
        callFrames.push_back(frames);
        for (VstInt32 i = 0; i < frames; ++i)
            outputs[0][i] = outputs[1][i] = values[1];
    }
    VstIntPtr ask(VstInt32 opcode, void* ptr = nullptr) { return callHost(opcode, 0, 0, ptr, 0); }

    bool chunks;
    // From this rate on (0: never) resume throws std::bad_alloc.
    float refuseMemoryFrom = 0.0f;
    std::vector<std::string> calls;
    float values[kParams];
    int applied = 0;
    int blocks = 0;
    int midiEvents = 0;
    std::vector<int> listSizes; // per call
    std::vector<int> callFrames; // per call
    std::vector<std::array<std::uint8_t, 3>> received; // in the order the renders got them
    int chunkLoads = 0;
    std::string chunk = std::string("\x00\x01\xfe state", 9);
    int* deletions = &ownDeletions;
    int ownDeletions = 0;
};

class Wrapper : public Krv::KrvVstToEffectWrapper {
public:
    using KrvVstToEffectWrapper::KrvVstToEffectWrapper;
    const Krv::KrvPluginInfo* getPluginInfo() override
    {
        static const Krv::KrvPluginInfo info{"@TestHosted", "Test hosted", "Effects", 0x54};
        return &info;
    }
};

class WrapperTest : public ::testing::Test {
protected:
    WrapperTest()
    {
        hostRecord() = {};
        host.sampleRate = 44100.0f;
        host.blockSize = 256;
    }
    ~WrapperTest() override
    {
        if (wrapper) {
            wrapper->detachFromEvents();
            delete wrapper;
        }
    }
    FakeEffect* makeWrapper(bool chunks = true)
    {
        wrapper = new Wrapper(&registry, "w1");
        effect = new FakeEffect(&Krv::KrvVstToEffectWrapper::hostCallback, chunks);
        effect->deletions = &deletions;
        wrapper->setEffect(effect);
        return effect;
    }

    HostEffect host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    Wrapper* wrapper = nullptr;
    FakeEffect* effect = nullptr;
    int deletions = 0;
};

TEST_F(WrapperTest, HostedParametersFollowTheFiveOfTheEffect)
{
    makeWrapper();
    wrapper->attachToEvents(&hub);
    ASSERT_EQ(wrapper->getNumParameters(), 21);
    EXPECT_EQ(wrapper->getParameterName(3), "Dry/Wet");
    EXPECT_EQ(wrapper->getParameterName(5), "P0");
    EXPECT_EQ(wrapper->getParameterName(20), "P15");
    // Attach set every parameter to its default: the hosted ones keep their own values.
    EXPECT_FLOAT_EQ(wrapper->getParameter(7), 0.02f);

    wrapper->setParameter(5, 0.75f);
    // The newest value answers at once; the hosted effect takes it before its next render.
    EXPECT_FLOAT_EQ(wrapper->getParameter(5), 0.75f);
    EXPECT_FLOAT_EQ(effect->values[0], 0.0f);
    float l[8], r[8];
    float* ch[2] = {l, r};
    wrapper->processReplacing(ch, ch, 0, 8);
    EXPECT_FLOAT_EQ(effect->values[0], 0.75f);
    const std::string display = wrapper->getParameterDisplay(5, 0.75f);
    EXPECT_EQ(display.rfind("value 75", 0), 0u);
    EXPECT_EQ(display.size(), 108u);
    // Out of range: nothing, and nothing reaches the hosted effect.
    const int applied = effect->applied;
    wrapper->setParameter(21, 0.5f);
    wrapper->processReplacing(ch, ch, 0, 8);
    EXPECT_EQ(effect->applied, applied);
    EXPECT_EQ(wrapper->getParameter(21), 0.0f);
    EXPECT_EQ(wrapper->getParameterName(21), "");
}

TEST_F(WrapperTest, ParameterChangesApplyOnceEachBeforeTheRender)
{
    makeWrapper();
    wrapper->attachToEvents(&hub);
    float l[4], r[4];
    float* ch[2] = {l, r};
    wrapper->processReplacing(ch, ch, 0, 4);
    const int applied = effect->applied;
    wrapper->setParameter(6, 0.1f);
    wrapper->setParameter(6, 0.4f);
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->applied, applied + 1);
    // The block already renders with the new value.
    EXPECT_FLOAT_EQ(l[0], 0.4f);
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->applied, applied + 1);
}

TEST_F(WrapperTest, AttachSuspendsSetsRateAndBlockSizeThenResumes)
{
    makeWrapper();
    host.oversampling = 2.0f;
    wrapper->attachToEvents(&hub);
    EXPECT_EQ(effect->calls, (std::vector<std::string>{"suspend", "rate 88200", "block 512", "resume"}));

    // Changes after attach reach the hosted effect the same way.
    effect->calls.clear();
    ProductTest::changeRate(host, hub, 48000.0f);
    EXPECT_EQ(effect->calls, (std::vector<std::string>{"suspend", "rate 96000", "block 512", "resume"}));
    effect->calls.clear();
    hub.blockSizeChanged.notify(nullptr, Poco::UInt32(1024));
    EXPECT_EQ(effect->calls, (std::vector<std::string>{"suspend", "rate 96000", "block 1024", "resume"}));

    effect->calls.clear();
    wrapper->detachFromEvents();
    EXPECT_EQ(effect->calls, (std::vector<std::string>{"suspend"}));
    // Detached, rate events no longer reach it.
    effect->calls.clear();
    ProductTest::changeRate(host, hub, 44100.0f);
    EXPECT_TRUE(effect->calls.empty());
}

// What the hosted effect throws as it is set up (its memory refused at the rate) goes to the one
// that attaches the module or changes the rate, which refuses the patch's read or steps the
// oversampling down; none of it is kept from it as a host's call keeps it.
TEST_F(WrapperTest, TheHostedEffectsRefusedMemoryReachesTheCaller)
{
    const struct {
        const char* name;
        // Refused at attach; else at the hub's rate change after it.
        bool atAttach;
    } rows[] = {{"Attach", true}, {"RateChange", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (wrapper) {
            wrapper->detachFromEvents();
            delete wrapper;
            wrapper = nullptr;
        }
        host.sampleRate = 44100.0f;
        makeWrapper();
        effect->refuseMemoryFrom = 96000.0f;
        if (row.atAttach) {
            host.sampleRate = 96000.0f;
            EXPECT_THROW(wrapper->attachToEvents(&hub), std::bad_alloc);
        } else {
            wrapper->attachToEvents(&hub);
            EXPECT_THROW(ProductTest::changeRate(host, hub, 96000.0f), std::bad_alloc);
        }
        EXPECT_EQ(effect->getKeptExceptionCount(), 0u);
        // A rate it can have resumes it.
        effect->calls.clear();
        ProductTest::changeRate(host, hub, 48000.0f);
        ASSERT_FALSE(effect->calls.empty());
        EXPECT_EQ(effect->calls.back(), "resume");
    }
}

TEST_F(WrapperTest, CallbackAnswersBeforeAndAfterAttachment)
{
    // Without a wrapper (the effect's constructor runs before setEffect).
    struct Case {
        VstInt32 opcode;
        VstIntPtr answer;
    };
    const Case before[] = {{audioMasterVersion, 2400},      {audioMasterGetSampleRate, 44100},
                           {audioMasterGetBlockSize, 128},   {audioMasterGetTime, 0},
                           {audioMasterGetDirectory, 0},     {audioMasterAutomate, 0},
                           {audioMasterIdle, 0},             {audioMasterUpdateDisplay, 0},
                           {audioMasterBeginEdit, 0},        {audioMasterEndEdit, 0},
                           {audioMasterGetVendorVersion, 1}};
    FakeEffect loose(&Krv::KrvVstToEffectWrapper::hostCallback, false);
    for (const Case& c : before)
        EXPECT_EQ(loose.ask(c.opcode), c.answer) << "opcode " << c.opcode;

    // With a wrapper that is not attached: the same.
    makeWrapper();
    for (const Case& c : before)
        EXPECT_EQ(effect->ask(c.opcode), c.answer) << "opcode " << c.opcode;
    EXPECT_TRUE(hostRecord().opcodes.empty());

    // Attached: the module's rate and size; the basic queries stay local, the rest is forwarded.
    host.sampleRate = 48000.0f;
    host.oversampling = 2.0f;
    wrapper->attachToEvents(&hub);
    EXPECT_EQ(effect->ask(audioMasterGetSampleRate), 96000);
    EXPECT_EQ(effect->ask(audioMasterGetBlockSize), 512);
    EXPECT_EQ(effect->ask(audioMasterVersion), 2400);
    EXPECT_EQ(effect->ask(audioMasterAutomate), 0);
    char events[] = "receiveVstEvents";
    char sizeWindow[] = "sizeWindow";
    EXPECT_EQ(effect->ask(audioMasterCanDo, events), 1);
    EXPECT_EQ(effect->ask(audioMasterCanDo, sizeWindow), 1);
    EXPECT_TRUE(hostRecord().opcodes.empty());
    char timeInfo[] = "receiveVstTimeInfo";
    EXPECT_EQ(effect->ask(audioMasterCanDo, timeInfo), ProductTest::kRealHostCanDoAnswer);
    EXPECT_EQ(hostRecord().canDoTexts, std::vector<std::string>{"receiveVstTimeInfo"});
    effect->ask(audioMasterGetTime);
    EXPECT_EQ(hostRecord().opcodes.back(), audioMasterGetTime);
}

TEST_F(WrapperTest, StateCarriesTheChunkInBase64)
{
    makeWrapper(true);
    wrapper->attachToEvents(&hub);
    wrapper->setParameter(Krv::KrvEffect::kDryWet, 0.25f);
    picojson::value state;
    wrapper->saveState(state);
    ASSERT_TRUE(state.get("chunk").is<std::string>());

    const std::string saved = effect->chunk;
    effect->chunk = "other";
    wrapper->setParameter(Krv::KrvEffect::kDryWet, 1.0f);
    EXPECT_TRUE(wrapper->loadState(state));
    EXPECT_EQ(effect->chunk, saved);
    EXPECT_FLOAT_EQ(wrapper->getParameter(Krv::KrvEffect::kDryWet), 0.25f);

    // Text that is not Base64: the hosted state stays, the rest is read, and the load says so.
    picojson::value bad = state;
    bad.get<picojson::object>()["chunk"] = picojson::value("not base64 !!");
    wrapper->setParameter(Krv::KrvEffect::kDryWet, 0.5f);
    const int loads = effect->chunkLoads;
    EXPECT_FALSE(wrapper->loadState(bad));
    EXPECT_EQ(effect->chunkLoads, loads);
    EXPECT_EQ(effect->chunk, saved);
    EXPECT_FLOAT_EQ(wrapper->getParameter(Krv::KrvEffect::kDryWet), 0.25f);

    // A state without "chunk" leaves the hosted chunk as it is.
    picojson::value without = state;
    without.get<picojson::object>().erase("chunk");
    EXPECT_TRUE(wrapper->loadState(without));
    EXPECT_EQ(effect->chunkLoads, loads);
}

TEST_F(WrapperTest, AnEffectWithoutChunkSavesNoChunkKey)
{
    makeWrapper(false);
    wrapper->attachToEvents(&hub);
    picojson::value state;
    wrapper->saveState(state);
    EXPECT_FALSE(state.contains("chunk"));
    EXPECT_TRUE(state.contains("parameters"));
}

TEST_F(WrapperTest, MidiReachesTheNextRenderAndTheEffectIsClosedOnce)
{
    makeWrapper();
    wrapper->attachToEvents(&hub);
    const std::uint8_t on[4] = {0x90, 60, 100, 0};
    wrapper->processMidiMessage(on);
    wrapper->processMidiMessage(on);
    float l[4], r[4];
    float* ch[2] = {l, r};
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->midiEvents, 2);
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->midiEvents, 2);

    // Replacing the effect closes (deletes) the old one and clears its user pointer first.
    wrapper->setEffect(nullptr);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(wrapper->getNumParameters(), 5);
    wrapper->processReplacing(ch, ch, 0, 4);
}

} // namespace

namespace {

// A host chasing controllers sends hundreds on one frame before a note-off: the hosted effect takes
// at most 256 per call, so the render hands it one list a frame until the rest fits, and the rest
// of the piece with the last one; all of it in order. A render too short for them all goes on in the
// next render.
TEST_F(WrapperTest, MidiBeyondOneListReachesTheEffectWithinTheRenderInOrder)
{
    makeWrapper();
    wrapper->attachToEvents(&hub);
    std::vector<std::array<std::uint8_t, 3>> sent;
    const auto send = [&](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        const std::uint8_t bytes[4] = {status, d1, d2, 0};
        wrapper->processMidiMessage(bytes);
        sent.push_back({status, d1, d2});
    };
    for (int i = 0; i < 600; ++i)
        send(0xB0, std::uint8_t(1 + i % 32), std::uint8_t(i & 0x7F));
    send(0x80, 60, 0);
    float l[4], r[4];
    float* ch[2] = {l, r};
    std::fill(std::begin(l), std::end(l), -1.0f);
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->listSizes, (std::vector<int>{256, 256, 89}));
    EXPECT_EQ(effect->callFrames, (std::vector<int>{1, 1, 2}));
    for (float v : l)
        EXPECT_EQ(v, effect->values[1]) << "every frame of the piece rendered once";
    send(0x90, 62, 100);
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->listSizes, (std::vector<int>{256, 256, 89, 1}));
    EXPECT_EQ(effect->callFrames, (std::vector<int>{1, 1, 2, 4}));
    EXPECT_EQ(effect->received, sent);

    // More lists than frames: a frame each, the rest in the next render.
    effect->listSizes.clear();
    effect->callFrames.clear();
    for (int i = 0; i < 2000; ++i)
        send(0xB0, std::uint8_t(1 + i % 32), std::uint8_t(i & 0x7F));
    wrapper->processReplacing(ch, ch, 0, 4);
    wrapper->processReplacing(ch, ch, 0, 4);
    EXPECT_EQ(effect->listSizes, (std::vector<int>{256, 256, 256, 256, 256, 256, 256, 208}));
    EXPECT_EQ(effect->callFrames, (std::vector<int>(8, 1)));
    EXPECT_EQ(effect->received, sent);
}

// A note-on and its note-off that meet in one render (a very short note, or both held up behind a
// burst) never reach the effect in one list, where the note would end where it starts: the note-off
// and what follows it go in the next call, a frame later.
TEST_F(WrapperTest, ANoteOffNeverSharesAListWithTheNoteOnOfItsKey)
{
    using Bytes = std::array<std::uint8_t, 3>;
    const struct Case {
        const char* name;
        std::vector<Bytes> events;
        std::vector<int> lists, frames;
    } cases[] = {
        {"a note-on and its note-off", {{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 61, 100}}, {1, 2}, {1, 7}},
        {"a note-off of another key", {{0x90, 60, 100}, {0x80, 61, 0}}, {2}, {8}},
        {"a note-on of velocity 0, on another channel", {{0x90, 60, 100}, {0x91, 60, 0}}, {1, 1}, {1, 7}},
        {"a key played twice", {{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60, 90}, {0x80, 60, 0}}, {1, 2, 1}, {1, 1, 6}},
    };
    for (const Case& c : cases) {
        makeWrapper();
        wrapper->attachToEvents(&hub);
        for (const Bytes& b : c.events) {
            const std::uint8_t bytes[4] = {b[0], b[1], b[2], 0};
            wrapper->processMidiMessage(bytes);
        }
        float l[8], r[8];
        float* ch[2] = {l, r};
        wrapper->processReplacing(ch, ch, 0, 8);
        EXPECT_EQ(effect->listSizes, c.lists) << c.name;
        EXPECT_EQ(effect->callFrames, c.frames) << c.name;
        EXPECT_EQ(effect->received, c.events) << c.name;
        wrapper->detachFromEvents();
        delete wrapper;
        wrapper = nullptr;
    }
}

TEST_F(WrapperTest, HostWithoutRateYetGivesTheDefaults)
{
    makeWrapper();
    host.sampleRate = 0.0f;
    host.blockSize = 0;
    wrapper->attachToEvents(&hub);
    EXPECT_EQ(effect->calls, (std::vector<std::string>{"suspend", "rate 44100", "block 128", "resume"}));
}

} // namespace
