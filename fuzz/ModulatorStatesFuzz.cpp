// The module states of the envelope, LFO, X/Y pad, smoother, MIDI-driven and free-draw
// modulators: whatever a state holds, each of them reads it without harm and renders what it read:
// a note, control ticks with time changes through the note and after its release; no output of a
// state whose parameters lie in 0..1 ever leaves its range (0 to 1, -1 to 1 for a modulator with a
// bipolar depth). What it then writes reads back into a new module of the same type and writes
// again to the same text.
#include "FuzzSupport.h"

#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/voice/IVoiceManager.h"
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

// Whether every parameter the module holds is a number in 0..1, as the host, the editor and the
// modulation links give them. A damaged state may hold others; the outputs then have no range to
// keep.
bool parametersInRange(Krv::KrvModulator* m)
{
    for (int i = 0; i < m->getNumParameters(); ++i) {
        const float v = m->getParameter(i);
        if (!(v >= 0.0f && v <= 1.0f))
            return false;
    }
    return true;
}

// Whether the curve a free-draw state brings ("steps", read as they stand) lies inside the
// module's range: a curve drawn outside it plays outside it, as a damaged parameter does.
bool curveInRange(const picojson::value& state, Krv::KrvModulator* m)
{
    const float low = m->isBipolarDepth() ? -1.0f : 0.0f;
    if (!state.is<picojson::object>() || !state.contains("steps") || !state.get("steps").is<picojson::array>())
        return true;
    for (const picojson::value& step : state.get("steps").get<picojson::array>()) {
        const double v = step.to_double(0.0);
        if (!(v >= low && v <= 1.0))
            return false;
    }
    return true;
}

// Every output of every active voice stays inside the module's range.
void checkOutputs(Krv::KrvModulator* m, bool checked, const char* when)
{
    const float low = m->isBipolarDepth() ? -1.0f : 0.0f;
    Sunfold::IVoiceManager* manager = m->getVoiceManager();
    const int voices = manager ? manager->getActiveCount() : 0;
    for (int i = 0; i < m->getNumOutputs(); ++i) {
        const float module = m->getModulatorOutput(i);
        if (checked)
            KRV_FUZZ_CHECK(module >= low && module <= 1.0f, when);
        for (int k = 0; k < voices; ++k) {
            auto* voice = dynamic_cast<Krv::KrvModulator::ModulatorVoice*>(manager->getActiveVoice(k));
            if (!voice)
                continue;
            const float v = voice->output(i);
            if (checked)
                KRV_FUZZ_CHECK(v >= low && v <= 1.0f, when);
        }
    }
}

// Renders the module as a layer does: blocks of one control period, a control tick each. A
// global modulator renders its voice in every block; the voices of a per-note one only tick, and
// stay with their note after their own end, as in a layer voice.
void render(Krv::KrvModulator* m, int ticks, bool checked, const char* when)
{
    static float left[128];
    static float right[128];
    float* outputs[2] = {left, right};
    for (int tick = 0; tick < ticks; ++tick) {
        if (m->getProcessingLevel() != Krv::PerVoice)
            m->processAdding(outputs, outputs, 0, 128);
        m->controlTick();
        checkOutputs(m, checked, when);
    }
}

// Every parameter of the module's own (from index 7) that lies in 0..1 moved, one after the other
// with a few rendered ticks after each, towards a value, keeping a share of the one it had: times
// get short or long while segments run and after they ended.
void moveParameters(Krv::KrvModulator* m, float towards, float keep, bool checked, const char* when)
{
    for (int i = Krv::KrvModulator::kNumModulatorParameters; i < m->getNumParameters(); ++i) {
        const float v = m->getParameter(i);
        if (v >= 0.0f && v <= 1.0f)
            m->setParameter(i, v * keep + towards * (1.0f - keep));
        render(m, 4, checked, when);
    }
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
    for (const char* id : {"@ADSR", "lLFO", "lXY", "@SMO", "nVel", "nOffVel", "nCC", "nCnt", "lFreeDrawStepper"}) {
        std::string written;
        {
            auto first = make(setup, id, "fuzz-a");
            first->read(state);
            first->handleMessage(Krv::kFinalizeLoadState, nullptr);
            written = text(first.get());
            const bool checked = parametersInRange(first.get()) && curveInRange(state, first.get());
            first->noteOn(0, 60, 100);
            render(first.get(), 8, checked, "an output left its range while the note started");
            first->controlChange(0, 1, 64);
            moveParameters(first.get(), 1.0f, 0.5f, checked, "an output left its range after a change during the note");
            first->noteOff(0, 60, 0);
            render(first.get(), 8, checked, "an output left its range in the release");
            moveParameters(first.get(), 0.0f, 0.1f, checked, "an output left its range after a change in the release");
            render(first.get(), 64, checked, "an output left its range after the release");
            moveParameters(first.get(), 1.0f, 0.5f, checked, "an output left its range after a change at the end");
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
