// The patch reader: the input goes to an attached instrument as patch text (a chunk, a preset
// file, a quick slot). A patch it takes writes a text that reads back to the same text; every
// block rendered after a read is finite.
#include "FuzzSupport.h"

#include "support/TestHostPlugin.h"
#include "support/engine/LayerTestModules.h"
#include "support/engine/VoiceScaleEffect.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "plugin/description/JsonPluginDescription.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Rig {
    Rig()
    {
        KrvFuzz::quietMessages();
        KrvTest::registerFxTestModules();
        KrvTest::registerLayerTestModules();
        host.sampleRate = 48000.0f;
        host.blockSize = 64;
        host.description = &description;
        description.fromString(R"({"name": "Fuzz", "vendorName": "Wrenfield", "patchFormatVersion": 2,
                                   "compatibleTemplateVersions": ["0", "1", "2"]})");
        instrument.attachToEvents(&hub);
        instrument.setActive(true);
    }

    void render()
    {
        std::vector<float> left(64, 0.0f);
        std::vector<float> right(64, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        instrument.processAddingWithEvents(nullptr, nullptr, outputs, 64);
        for (int i = 0; i < 64; ++i)
            KRV_FUZZ_CHECK(std::isfinite(left[static_cast<std::size_t>(i)]) &&
                               std::isfinite(right[static_cast<std::size_t>(i)]),
                           "a non-finite sample after a patch read");
    }

    Sunfold::MainThread::Lock main;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvInstrument instrument{"fuzz"};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig* rig = new Rig();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!rig->instrument.fromString(text))
        return 0;
    rig->render();
    const std::string written = rig->instrument.toString();
    KRV_FUZZ_CHECK(rig->instrument.fromString(written), "a written patch that does not read back");
    KRV_FUZZ_CHECK(rig->instrument.toString() == written, "a written patch that reads back differently");
    rig->render();
    return 0;
}
