// The engine modules' state readers: a JSON text read as the state of a test modulator and of a
// test oscillator, each attached to the test hub beside an effect its links may name, and finished
// by "FinalizeLoadState"; once by the full read a patch or host state makes (read, then write),
// once as the text of a panel preset or a script (loadStateFromString, then saveState). Whatever
// the module kept, it writes; a fresh module reads that back the same way and writes the same
// text again. A state's script ("js") is posted to the hub through the process-wide event queue,
// which the target drains after each input as the main thread does: undrained, the queue filled
// up after some ten thousand such states and the next post waited for good (a time-out of the
// harness itself in a long run).
#include "FuzzSupport.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"
#include "framework/module/TimeStampUid.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "plugin/description/JsonPluginDescription.h"
#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"
#include "support/engine/TestEffects.h"
#include "support/engine/TestModulator.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace {

using TestFx = KrvTest::TestModule<Krv::KrvEffect, KrvTest::kTestFx>;
using TestOsc = KrvTest::TestModule<Krv::KrvOsc, KrvTest::kSampler>;

// Uids from a clock that moves on by a second whenever the uid maker would wait.
class SteppingUidClock : public Sunfold::IUidClock {
public:
    std::time_t now = 1600000000;
    std::time_t nowUtc() override { return now; }
    void waitMs(int) override { ++now; }
};

// The engine tests' hub with a test host, and an effect "fx" that link rows can name.
struct Engine {
    Engine()
    {
        Sunfold::setUidClock(&clock);
        host.sampleRate = 48000.0f;
        host.description = &description;
        KrvTest::registerEngineTestModules();
        fx = std::make_unique<TestFx>(&registry, "fx");
        fx->setProcessingLevel(1);
        fx->attachToEvents(&hub);
    }

    SteppingUidClock clock;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    std::unique_ptr<TestFx> fx;
};

// A fresh module reads the state, finishes the load and writes what it kept.
template <class Module> std::string readAndWrite(Engine& engine, const picojson::value& state)
{
    auto module = std::make_unique<Module>(&engine.registry, "fuzzed");
    module->attachToEvents(&engine.hub);
    module->read(state); // false only says the state was not the module's; what it kept still writes
    module->handleMessage(Krv::kFinalizeLoadState, nullptr);
    picojson::value written(picojson::object_type);
    module->write(written);
    module->detachFromEvents();
    return Sunfold::toJsonText(written);
}

// The same by the text path: a fresh module loads the text as a state and saves what it kept.
template <class Module> std::string loadAndSave(Engine& engine, const std::string& text)
{
    auto module = std::make_unique<Module>(&engine.registry, "fuzzed");
    module->attachToEvents(&engine.hub);
    module->loadStateFromString(text);
    module->handleMessage(Krv::kFinalizeLoadState, nullptr);
    picojson::value saved(picojson::object_type);
    module->saveState(saved);
    module->detachFromEvents();
    return Sunfold::toJsonText(saved);
}

template <class Module> void roundTrip(Engine& engine, const std::string& text, const picojson::value& state,
                                       const char* what)
{
    const std::string first = readAndWrite<Module>(engine, state);
    picojson::value again;
    KRV_FUZZ_CHECK(picojson::parse(again, first).empty(), what);
    KRV_FUZZ_CHECK(readAndWrite<Module>(engine, again) == first, what);

    const std::string saved = loadAndSave<Module>(engine, text);
    KRV_FUZZ_CHECK(loadAndSave<Module>(engine, saved) == saved, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Engine engine;
    KrvFuzz::quietMessages();
    const std::string text(reinterpret_cast<const char*>(data), size);
    picojson::value state;
    if (!picojson::parse(state, text).empty())
        return 0;
    roundTrip<KrvTest::TestModulator>(engine, text, state, "a modulator's written state does not read back to itself");
    roundTrip<TestOsc>(engine, text, state, "an oscillator's written state does not read back to itself");
    Sunfold::MainThread::Lock lock;
    Sunfold::GlobalEventsQueue::instance()->runAll();
    return 0;
}
