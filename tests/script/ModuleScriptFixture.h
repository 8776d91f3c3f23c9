#pragma once
// A script context owner that is also the hub's host plug-in (as the engine plug-in is), with the
// script classes the engine plug-in registers, an instrument attached to its hub with
// one layer, and helpers that hand native objects to scripts as globals. The test thread holds the
// main lock (manual main thread), so script entries and hub events run at once.
#include "framework/ManualMainThread.h"
#include "support/MessageCapture.h"
#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"
#include "support/engine/TestEffects.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/script/ScriptHooks.h"
#include "framework/module/TimeStampUid.h"
#include "gui/widgets/ScriptClasses.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/FileSystem.h"
#include "script/DukglueContextOwner.h"
#include "script/public_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace KrvTest {

class ScriptHost : public Krv::DukglueContextOwner, public TestHostPlugin, public Krv::IScriptContextHost {
public:
    Krv::IScriptBinding* getScriptBinding() override { return getContext() ? this : nullptr; }

    void initScript() override
    {
        DukglueContextOwner::initScript();
        duk_context* ctx = getContext();
        ASSERT_NE(ctx, nullptr);
        const duk_int_t code = duk_safe_call(ctx, &registerClasses, nullptr, 0, 1);
        ASSERT_EQ(code, DUK_EXEC_SUCCESS) << duk_safe_to_string(ctx, -1);
        duk_pop(ctx);
    }

    // The classes the engine plug-in registers.
    static duk_ret_t registerClasses(duk_context* ctx, void*)
    {
        Krv::registerScriptClasses(ctx);
        return 0;
    }
};

// Time-stamp uids that never wait.
class FixedUidClock : public Sunfold::IUidClock {
public:
    std::time_t now = 1600000000;
    std::time_t nowUtc() override { return now; }
    void waitMs(int) override { ++now; }
};

class ModuleScriptFixture : public ManualMainThread {
protected:
    void SetUp() override
    {
        ManualMainThread::SetUp();
        previousClock_ = Sunfold::setUidClock(&uidClock_);
        registerEngineTestModules();
        host = std::make_unique<ScriptHost>();
        host->sampleRate = 48000.0f;
        host->initScript();
        hub = std::make_unique<Krv::PluginEvents>(static_cast<Sunfold::IHostPlugin*>(host.get()));
        instrument = std::make_unique<TestInstrument>("inst");
        instrument->attachToEvents(hub.get());
        layer = instrument->getLayers().createAndAdd("@KrvLayer", "layer");
        ASSERT_NE(layer, nullptr);
    }
    void TearDown() override
    {
        if (instrument)
            instrument->detachFromEvents();
        instrument.reset();
        hub.reset();
        host.reset();
        Sunfold::setUidClock(previousClock_);
        ManualMainThread::TearDown();
    }

    // A module of class M made for the instrument and added to the layer at a level.
    template <class M>
    M* addToLayer(const std::string& uid, int level = 1)
    {
        auto* module = new M(instrument->getPluginsRegistry(), uid);
        module->setProcessingLevel(level);
        if constexpr (std::is_base_of_v<Krv::KrvModulator, M>)
            layer->addModulator(module);
        else
            layer->addEffect(module);
        return module;
    }

    duk_context* ctx() { return host->getContext(); }

    // Publishes a native object as the global `name`, pushed through its static class T.
    template <class T>
    void expose(const char* name, T* object)
    {
        ScriptBinding::pushObject<T>(ctx(), object);
        duk_put_global_string(ctx(), name);
    }

    std::string eval(const std::string& text) { return host->evaluate(text); }
    // What the text throws, as "Name: message", or "no error".
    std::string errorOf(const std::string& text)
    {
        return eval("(function () { try { " + text +
                    "; return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()");
    }
    std::size_t boxes() const { return messages.messages().size(); }

    FixedUidClock uidClock_;
    Sunfold::IUidClock* previousClock_ = nullptr;
    MessageCapture messages;
    std::unique_ptr<ScriptHost> host;
    std::unique_ptr<Krv::PluginEvents> hub;
    std::unique_ptr<TestInstrument> instrument;
    Krv::KrvLayer* layer = nullptr;
};

using TestFx = TestModule<Krv::KrvEffect, kTestFx>;
using TestLfo = TestModule<Krv::KrvModulator, kLfo>;

} // namespace KrvTest
