#pragma once
// What the wrapper and product tests share: a hub over a test host plug-in that is also a VST 2
// effect with a recording host callback (so that forwarded calls can be seen), and helpers to
// render a module and find the strongest frequency of its output.

#include "engine/events/PluginEvents.h"
#include "framework/module/InternalPlugin.h"
#include "plugin/vst/AudioEffect.h"
#include "support/TestHostPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ProductTest {

// The real host's callback: records opcodes and "canDo" texts; answers 7 to a "canDo".
struct HostRecord {
    std::vector<VstInt32> opcodes;
    std::vector<std::string> canDoTexts;
};
HostRecord& hostRecord();
VstIntPtr realHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
constexpr VstIntPtr kRealHostCanDoAnswer = 7;

// The plug-in a hub belongs to: the framework's view (rates) and the VST 2 effect the real host
// talks to.
class HostEffect : public AudioEffect, public KrvTest::TestHostPlugin {
public:
    using KrvTest::TestHostPlugin::blockSize;
    using KrvTest::TestHostPlugin::sampleRate;

    HostEffect() : AudioEffect(&realHost, 0, 0) {}
    void processReplacing(float**, float**, VstInt32) override {}
    // Both views answer the test's rate and block size.
    float getSampleRate() const override { return KrvTest::TestHostPlugin::getSampleRate(); }
    std::uint32_t getBlockSize() const override { return KrvTest::TestHostPlugin::getBlockSize(); }
    float getSampleRate() override { return KrvTest::TestHostPlugin::getSampleRate(); }
    VstInt32 getBlockSize() override { return static_cast<VstInt32>(KrvTest::TestHostPlugin::getBlockSize()); }
};

// The hub raising a rate change as the plug-in does.
inline void changeRate(HostEffect& host, Krv::PluginEvents& hub, float rate)
{
    host.sampleRate = rate;
    const float oversampled = rate * host.oversampling;
    hub.sampleRateChanged.notify(nullptr, oversampled);
}

// Renders frames through a module in blocks, sending the MIDI messages before the first block.
std::vector<float> renderModule(Sunfold::InternalPlugin& module, int frames, int block,
                                const std::vector<std::vector<std::uint8_t>>& midiFirst);

// The frequency (1 Hz steps between lo and hi) with the largest DFT magnitude of the signal.
double peakFrequency(const std::vector<float>& signal, double rate, double lo, double hi);

} // namespace ProductTest
