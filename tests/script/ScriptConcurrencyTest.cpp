// The pump thread fires script timers while a host thread evaluates in the same context: both
// enter only under the main lock, so their entries never overlap (ThreadSanitizer checks it).
#include "framework/ManualMainThread.h"
#include "support/MessageCapture.h"

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "script/DukglueContextOwner.h"
#include "script/public_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using Sunfold::MainThread;

class PluginOwner : public Krv::DukglueContextOwner {
public:
    void initScript() override
    {
        DukglueContextOwner::initScript();
        if (duk_context* ctx = getContext()) {
            ScriptBinding::pushObject<Krv::DukglueContextOwner>(ctx, this);
            duk_put_global_string(ctx, "plugin");
        }
    }
};

int numberOf(const std::string& text)
{
    return text.empty() ? -1 : std::stoi(text);
}

TEST(ScriptConcurrency, PumpThreadTimersAndHostEvaluationsTakeTurns)
{
    KrvTest::MessageCapture messages;
    auto owner = std::make_unique<PluginOwner>();
    {
        MainThread::Lock lock;
        owner->initScript();
        // Timers of 20 and 40 ms: timers firing every millisecond or two used more than the
        // timers' share of the main thread under ThreadSanitizer on a busy machine, and were held
        // back with a message.
        owner->evaluate("var fired = 0; var host = 0; var shared = [];"
                        "plugin.createTimer('fired++; shared.push(fired); shared.length', 20);"
                        "var t = plugin.createTimer('', 40); t.tick = function () { shared.pop(); return 'on'; };");
    }
    auto pump = std::make_unique<MainThread::PumpUser>();

    std::atomic<int> hostRuns{0};
    std::thread hostThread([&] {
        for (int i = 0; i < 300; ++i) {
            MainThread::Lock lock;
            if (owner->evaluate("host++; shared.push(host); shared.pop(); host") == std::to_string(i + 1))
                hostRuns.fetch_add(1, std::memory_order_relaxed);
            if (i % 16 == 0)
                owner->callScriptMethod("missingHook");
        }
    });
    // A thread that does not hold the main lock is refused, never let in beside the others.
    std::thread strayThread([&] {
        for (int i = 0; i < 50; ++i)
            owner->evaluate("host = -1000");
    });
    hostThread.join();
    strayThread.join();

    EXPECT_TRUE(KrvTest::eventually([&] {
        MainThread::Lock lock;
        return numberOf(owner->evaluate("fired")) >= 20;
    }));
    EXPECT_EQ(hostRuns.load(), 300);
    {
        MainThread::Lock lock;
        EXPECT_EQ(owner->evaluate("host"), "300");
        owner.reset();
    }
    pump.reset();
    {
        MainThread::Lock lock;
        destroyExecutionners(nullptr);
    }
    EXPECT_TRUE(messages.messages().empty());
}

TEST(ScriptConcurrency, AnOwnerEndedOffTheMainThreadWaitsForTheMainLock)
{
    auto owner = std::make_unique<PluginOwner>();
    {
        MainThread::Lock lock;
        owner->initScript();
        owner->evaluate("var x = 0; plugin.createTimer('x++', 1);");
    }
    auto pump = std::make_unique<MainThread::PumpUser>();
    EXPECT_TRUE(KrvTest::eventually([&] {
        MainThread::Lock lock;
        return numberOf(owner->evaluate("x")) >= 5;
    }));
    std::thread([&] { owner.reset(); }).join();
    pump.reset();
    MainThread::Lock lock;
    destroyExecutionners(nullptr);
}

} // namespace
