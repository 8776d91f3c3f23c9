#pragma once
// A configurable VST 2 effect for the adapter's tests, with its own createEffectInstance: it records
// what the adapter asks of it and answers as its configuration says.
#include "plugin/vst/AudioEffectX.h"

#include <functional>
#include <string>
#include <vector>

namespace AaxTest {

struct StubConfig {
    int numParams = 3;
    int numInputs = 0;
    int numOutputs = 2;
    bool mono = false;
    bool synth = true;
    bool programChunks = true;
    bool canBypass = false;
    bool receivesEvents = true;
    bool hasEditor = true;
    std::string product = "Stub";
    std::string vendor = "Maker";
    int uniqueId = 0x53747542; // 'StuB'
    int vendorVersion = 7;
    bool throwOnCreate = false;
    bool createNothing = false;
    float outputValue = 0.5f;
    ERect editorRect{0, 0, 400, 600};
    // Answers of effGetChunk, one per call (the last repeats).
    std::vector<std::string> chunkAnswers{"state"};
    // Sent with audioMasterProcessEvents from every processReplacing call.
    std::vector<VstMidiEvent> midiOut;
    // Off: the stub records nothing from its render calls (for the allocation test).
    bool record = true;
    // On: processReplacing returns at once (for measuring the adapter alone).
    bool returnAtOnce = false;
};

struct StubCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

class StubEffect : public AudioEffectX {
public:
    explicit StubEffect(audioMasterCallback host);
    ~StubEffect() override;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;

    // Calls the host as the effect would.
    VstIntPtr host(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return callHost(opcode, index, value, ptr, opt);
    }
    std::vector<StubCall> callsOf(VstInt32 opcode) const;

    std::vector<float> params;
    std::vector<std::pair<VstInt32, float>> setParameterCalls;
    std::vector<StubCall> calls;
    std::vector<VstInt32> processLengths;
    std::vector<std::vector<VstMidiEvent>> receivedEvents; // one list per effProcessEvents
    std::vector<VstTimeInfo> timeInfos; // asked in each processReplacing
    std::string restoredChunk;
    std::vector<ERect> drawn;
    bool hostSaidAax = false;
    std::function<void(StubEffect&)> onProcess;

private:
    size_t chunkCalls_ = 0;
    std::string chunkText_;
};

// The configuration the next createEffectInstance uses; reset by each test.
StubConfig& stubConfig();
// Every stub alive, in order of creation.
std::vector<StubEffect*>& stubEffects();
StubEffect* lastStub();

} // namespace AaxTest
