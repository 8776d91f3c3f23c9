// The module states of the X/Y pad, smoother, MIDI-driven and free-draw modulators: whatever a
// state holds, each of them reads it without harm (and ticks and answers its outputs after it),
// and what it then writes reads back into a new module of the same type and writes again to the
// same text.
#include "FuzzSupport.h"

#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/json/Json.h"
#include "framework/thread/MainThread.h"
#include "modules/registry/ModuleList.h"
#include "support/TestHostPlugin.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

struct Setup {
    Setup()
    {
        host.sampleRate = 48000.0f;
        // The fuzzing thread is the main thread whenever it holds the main lock.
        Sunfold::MainThread::setManualMode(true);
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
    }
    KrvTest::TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
};

std::unique_ptr<Krv::KrvModulator> make(Setup& setup, const char* id, const char* uid)
{
    std::unique_ptr<Krv::KrvModulator> m(
        Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(&setup.registry, id, uid));
    KRV_FUZZ_CHECK(m != nullptr, "a modulator type is not registered");
    m->setProcessingLevel(m->canBeGlobal() ? 1 : 0);
    m->attachToEvents(&setup.hub);
    return m;
}

std::string text(Krv::KrvModulator* m)
{
    picojson::value v;
    m->write(v);
    return v.serialize();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    Sunfold::MainThread::Lock lock;
    picojson::value state;
    if (!picojson::parse(state, std::string(reinterpret_cast<const char*>(data), size)).empty())
        return 0;
    for (const char* id : {"lXY", "@SMO", "nVel", "nOffVel", "nCC", "nCnt", "lFreeDrawStepper"}) {
        std::string written;
        {
            auto first = make(setup, id, "fuzz-a");
            first->read(state);
            first->handleMessage(Krv::kFinalizeLoadState, nullptr);
            first->noteOn(0, 60, 100);
            for (int tick = 0; tick < 4; ++tick)
                first->controlTick();
            first->controlChange(0, 1, 64);
            for (int i = 0; i < first->getNumOutputs(); ++i)
                first->getModulatorOutput(i);
            written = text(first.get());
            first->detachFromEvents();
        }
        picojson::value again;
        KRV_FUZZ_CHECK(picojson::parse(again, written).empty(), "a written state does not read back");
        auto second = make(setup, id, "fuzz-b");
        KRV_FUZZ_CHECK(second->read(again), "a written state is refused");
        second->handleMessage(Krv::kFinalizeLoadState, nullptr);
        KRV_FUZZ_CHECK(text(second.get()) == written, "a written state does not write back the same");
        second->detachFromEvents();
    }
    return 0;
}
