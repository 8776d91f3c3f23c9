// The sampler module's state reader ("@Sampler"): a JSON text read as the module's state (with an
// embedded multisample, base-key mode and single-key override), on a hub without content, so that
// no file is read. What the module kept writes a state that a fresh module reads back to the same
// text; every selection of the regions read stays inside the region list with gains in 0..1.
#include "FuzzSupport.h"

#include "engine/events/PluginEvents.h"
#include "framework/json/JsonWriter.h"
#include "framework/module/TimeStampUid.h"
#include "plugin/description/JsonPluginDescription.h"
#include "sampler/engine/SamplerEngine.h"
#include "support/TestHostPlugin.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace {

class SteppingUidClock : public Sunfold::IUidClock {
public:
    std::time_t now = 1600000000;
    std::time_t nowUtc() override { return now; }
    void waitMs(int) override { ++now; }
};

struct Hub {
    Hub()
    {
        Sunfold::setUidClock(&clock);
        host.sampleRate = 48000.0f;
        host.description = &description;
    }
    SteppingUidClock clock;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
};

std::string loadAndSave(Hub& hub, const picojson::value& state, bool select)
{
    auto module = std::make_unique<Krv::Sampler::Engine>(&hub.registry, "fuzzed");
    module->attachToEvents(&hub.hub);
    module->loadState(state, true);
    if (select) {
        const std::size_t regions = module->getMultiSample().regions.size();
        for (int key = -1; key <= 128; key += 7) {
            for (int velocity = 0; velocity <= 127; velocity += 9) {
                for (int kind = 0; kind < 2; ++kind) {
                    const Krv::Sampler::ChosenRegion* chosen = nullptr;
                    const uint32_t n = module->chooseRegions(key, velocity, kind, chosen);
                    KRV_FUZZ_CHECK(n <= regions, "more regions chosen than there are");
                    for (uint32_t i = 0; i < n; ++i) {
                        KRV_FUZZ_CHECK(chosen[i].region < regions, "a chosen region outside the list");
                        KRV_FUZZ_CHECK(chosen[i].gain >= 0.0f && chosen[i].gain <= 1.0f, "a crossfade gain outside 0..1");
                    }
                }
            }
        }
    }
    picojson::value saved(picojson::object_type);
    module->saveState(saved);
    module->detachFromEvents();
    return Sunfold::toJsonText(saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Hub hub;
    KrvFuzz::quietMessages();
    const std::string text(reinterpret_cast<const char*>(data), size);
    picojson::value state;
    if (!picojson::parse(state, text).empty())
        return 0;
    const std::string first = loadAndSave(hub, state, true);
    picojson::value again;
    KRV_FUZZ_CHECK(picojson::parse(again, first).empty(), "the saved state does not parse");
    KRV_FUZZ_CHECK(loadAndSave(hub, again, false) == first, "the saved state does not read back to itself");
    return 0;
}
