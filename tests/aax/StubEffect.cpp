/*
 * Implements a VST 2 effect driven by one shared configuration object. The factory at the end
 * reads it to throw, return null or build an effect; the constructor reads it for counts and
 * flags, and later calls read it again for their answers. Requests from the host side are stored
 * in public vectors for a test to inspect. Living effects stand in a shared list that the
 * constructor and destructor maintain. Parameter and channel counts must be configured before
 * creation, while the output value and the MIDI to send may change between render calls.
 */
#include "aax/StubEffect.h"

#include "plugin/vst/AEffEditor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace AaxTest {

namespace {

class StubEditor : public AEffEditor {
public:
    explicit StubEditor(AudioEffect* effect) : AEffEditor(effect) {}
    bool getRect(ERect** rect) override
    {
        // The caller receives a pointer, so the rectangle is copied into a member that outlives
        // the call. Copying anew on each call lets a changed configuration show.
        rect_ = stubConfig().editorRect;
        *rect = &rect_;
        return true;
    }

private:
    ERect rect_{};
};

} // namespace

StubConfig& stubConfig()
{
    static StubConfig config;
    return config;
}

std::vector<StubEffect*>& stubEffects()
{
    static std::vector<StubEffect*> effects;
    return effects;
}

StubEffect* lastStub()
{
    return stubEffects().empty() ? nullptr : stubEffects().back();
}

StubEffect::StubEffect(audioMasterCallback host) : AudioEffectX(host, 1, stubConfig().numParams)
{
    const StubConfig& c = stubConfig();
    params.assign(static_cast<size_t>(c.numParams), 0.0f);
    // Gives each parameter its own start value: 0.1, 0.2 and 0.3 for the default three, so a
    // mixed-up index is visible.
    for (int i = 0; i < c.numParams; ++i)
        params[static_cast<size_t>(i)] = 0.1f * static_cast<float>(i + 1);
    setNumInputs(c.numInputs);
    setNumOutputs(c.numOutputs);
    canMono(c.mono);
    if (c.synth)
        isSynth();
    programsAreChunks(c.programChunks);
    setUniqueID(c.uniqueId);
    canProcessReplacing();
    if (c.hasEditor)
        setEditor(new StubEditor(this));
    char vendor[256] = {};
    hostSaidAax = getHostVendorString(vendor) && std::strcmp(vendor, "VST2AAX") == 0;
    stubEffects().push_back(this);
}

StubEffect::~StubEffect()
{
    delete editor;
    // Cleared so that nothing run later in the base destructor finds a dangling pointer.
    editor = nullptr;
    std::erase(stubEffects(), this);
}

std::vector<StubCall> StubEffect::callsOf(VstInt32 opcode) const
{
    std::vector<StubCall> out;
    for (const StubCall& c : calls)
        if (c.opcode == opcode)
            out.push_back(c);
    return out;
}

VstIntPtr StubEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const StubConfig& c = stubConfig();
    // Recorded before the switch, so opcodes passed on to the base class are kept too.
    if (c.record)
        calls.push_back({opcode, index, value, opt});
    switch (opcode) {
    case effGetProductString:
        std::snprintf(static_cast<char*>(ptr), 64, "%s", c.product.c_str());
        return 1;
    case effGetVendorString:
        std::snprintf(static_cast<char*>(ptr), 64, "%s", c.vendor.c_str());
        return 1;
    case effGetVendorVersion:
        return c.vendorVersion;
    case effCanDo: {
        const std::string what = static_cast<const char*>(ptr);
        if (what == "bypass")
            return c.canBypass ? 1 : 0;
        if (what == "receiveVstEvents" || what == "receiveVstMidiEvent")
            return c.receivesEvents ? 1 : 0;
        return 0;
    }
    case effGetChunk: {
        // Answers {a, b} give a, b, b over three calls. The test for an empty list must come
        // first, as size() - 1 would wrap around. The text lives in a member because the host gets
        // its address, which holds until the next effGetChunk.
        chunkText_ = c.chunkAnswers.empty() ? "" : c.chunkAnswers[std::min(chunkCalls_, c.chunkAnswers.size() - 1)];
        ++chunkCalls_;
        *static_cast<void**>(ptr) = chunkText_.data();
        return static_cast<VstIntPtr>(chunkText_.size());
    }
    case effSetChunk:
        // The length comes from value, so zero bytes inside the chunk survive.
        restoredChunk.assign(static_cast<const char*>(ptr), static_cast<size_t>(value));
        return 1;
    case effProcessEvents: {
        // Returns before the vectors below would allocate.
        if (!c.record)
            return 1;
        const auto* events = static_cast<const VstEvents*>(ptr);
        std::vector<VstMidiEvent> list;
        // Events are copied as VstMidiEvent whatever their type field says, so the block must hold
        // MIDI events.
        for (VstInt32 i = 0; i < events->numEvents; ++i)
            list.push_back(*reinterpret_cast<const VstMidiEvent*>(vstEventAt(events, i)));
        receivedEvents.push_back(std::move(list));
        return 1;
    }
    case effSetBypass:
        return 1;
    case effEditDraw:
        drawn.push_back(*static_cast<const ERect*>(ptr));
        return 0;
    case effVendorSpecific:
        return 0;
    default:
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
}

void StubEffect::processReplacing(float**, float** outputs, VstInt32 frames)
{
    if (stubConfig().returnAtOnce)
        return;
    const VstTimeInfo* time = getTimeInfo(0);
    if (stubConfig().record) {
        processLengths.push_back(frames);
        if (time != nullptr)
            timeInfos.push_back(*time);
    }
    for (VstInt32 ch = 0; ch < cEffect.numOutputs; ++ch)
        for (VstInt32 f = 0; f < frames; ++f)
            outputs[ch][f] = stubConfig().outputValue;
    if (!stubConfig().midiOut.empty()) {
        struct {
            VstInt32 numEvents;
            VstIntPtr reserved;
            VstEvent* events[8];
        } block{};
        // The block has room for 8 pointers: of 10 configured events the first 8 are sent.
        block.numEvents = static_cast<VstInt32>(std::min<size_t>(stubConfig().midiOut.size(), 8));
        for (VstInt32 i = 0; i < block.numEvents; ++i)
            block.events[i] = reinterpret_cast<VstEvent*>(&stubConfig().midiOut[static_cast<size_t>(i)]);
        callHost(audioMasterProcessEvents, 0, 0, &block);
    }
    // Runs last, so the hook sees this block's records and finished output.
    if (onProcess)
        onProcess(*this);
}

void StubEffect::setParameter(VstInt32 index, float value)
{
    // Logged before the range check, so calls with a bad index are visible as well.
    setParameterCalls.emplace_back(index, value);
    if (index >= 0 && index < static_cast<VstInt32>(params.size()))
        params[static_cast<size_t>(index)] = value;
}

float StubEffect::getParameter(VstInt32 index)
{
    return index >= 0 && index < static_cast<VstInt32>(params.size()) ? params[static_cast<size_t>(index)] : 0.0f;
}

void StubEffect::getParameterName(VstInt32 index, char* text)
{
    std::snprintf(text, kVstMaxParamStrLen, "P%d", static_cast<int>(index));
}

void StubEffect::getParameterDisplay(VstInt32 index, char* text)
{
    std::snprintf(text, kVstMaxParamStrLen, "%.3f", static_cast<double>(getParameter(index)));
}

} // namespace AaxTest

AudioEffect* createEffectInstance(audioMasterCallback host)
{
    // Throwing wins when both failure switches are set.
    if (AaxTest::stubConfig().throwOnCreate)
        throw std::runtime_error("no effect today");
    if (AaxTest::stubConfig().createNothing)
        return nullptr;
    return new AaxTest::StubEffect(host);
}
