#pragma once
// A mini host as a host callback: answers 'KRV?' requests from texts set per code, records every
// request in order and keeps a copy of each configuration sent; an effect bound to it.
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/AudioEffectX.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace IoConfigTest {

struct FakeMiniHost {
    // The answer text per code; a code without one is not answered. nullopt text: 'KRV!' with a
    // null pointer.
    std::map<VstIntPtr, std::optional<std::string>> answers;
    std::vector<VstIntPtr> requests;
    std::vector<std::string> applied;
};

// The one fake host of the test executable, reset by every FakeHostTest.
FakeMiniHost& fakeHost();
VstIntPtr fakeHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

std::string readFixture(const std::string& name);

// An effect that talks to the fake host.
class FakeEffect : public AudioEffectX {
public:
    FakeEffect() : AudioEffectX(&fakeHostCallback, 1, 0) {}
    void processReplacing(float** /*inputs*/, float** /*outputs*/, VstInt32 /*frames*/) override {}
};

} // namespace IoConfigTest
