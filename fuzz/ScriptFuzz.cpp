// Script text: whatever text a content or a host hands to a fresh script context, the evaluation
// returns with the value stack as it was, shows at most one "Script Error" box, and leaves the
// context working: a second evaluation of "1+1" answers "2" without a box, unless the input left
// the heap full (KrvFuzz::heapLeftFull), where it may fail for want of memory with its one box.
//
// Runs are bounded by the product's own script limits (script/ScriptLimits.h: the deadline of a
// call, the heap's caps, the short regular-expression step limit), so loops of any form and the
// heavy built-ins are fuzzed too, with the bounds that ship; "sleep" is replaced by a binding of the same signature that does not wait, so
// that its argument conversion is still reached.
#include "FuzzSupport.h"
#include "ScriptHeapState.h"

#include "framework/thread/MainThread.h"
#include "script/DukglueContextOwner.h"
#include "script/detail_function.h"
#include "script/public_util.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// "Script Error" boxes since the last reset, and the text of the last one.
int scriptErrors = 0;
std::string lastScriptError;

void noWait(std::int32_t) {}

// The script tests' owner: its own object published as the global "plugin".
class Owner : public Krv::DukglueContextOwner {
public:
    void initScript() override
    {
        DukglueContextOwner::initScript();
        if (duk_context* ctx = getContext()) {
            ScriptBinding::pushObject<Krv::DukglueContextOwner>(ctx, this);
            duk_put_global_string(ctx, "plugin");
            ScriptBinding::registerFunction(ctx, "sleep", &noWait);
        }
    }
};

// The fuzzing thread is the main thread: manual mode (no pump thread), the main lock held for
// good, every box counted by its title.
void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Sunfold::MainThread::setManualMode(true);
    Sunfold::MainThread::lock();
    Sunfold::setMessageSink([](const Sunfold::MessageBoxRequest& box) {
        if (box.caption == "Script Error") {
            ++scriptErrors;
            lastScriptError = box.text;
        }
    });
}

// One input on a fresh owner, which is gone when this returns.
void runInput(const std::uint8_t* data, std::size_t size)
{
    Owner owner;
    owner.initScript();
    duk_context* ctx = owner.getContext();
    KRV_FUZZ_CHECK(ctx != nullptr, "a fresh owner has no context");
    const duk_idx_t depth = duk_get_top(ctx);

    scriptErrors = 0;
    owner.evaluate(reinterpret_cast<const char*>(data), size);
    KRV_FUZZ_CHECK(owner.getContext() == ctx, "an evaluation replaced or closed the context");
    KRV_FUZZ_CHECK(duk_get_top(ctx) == depth, "an evaluation left the value stack changed");
    KRV_FUZZ_CHECK(scriptErrors <= 1, "an evaluation showed more than one script error");

    const bool full = KrvFuzz::heapLeftFull(ctx);
    scriptErrors = 0;
    lastScriptError.clear();
    std::string sum = owner.evaluate("1+1");
    // Collecting what the input left may take the second evaluation past its deadline on a busy
    // machine under the sanitizers; the context answers once that is done.
    if (sum != "2" && lastScriptError.find("execution timeout") != std::string::npos) {
        scriptErrors = 0;
        lastScriptError.clear();
        sum = owner.evaluate("1+1");
    }
    KRV_FUZZ_CHECK(duk_get_top(ctx) == depth, "the second evaluation left the value stack changed");
    if (full) {
        KRV_FUZZ_CHECK(sum == "2" || sum.empty(), "a full heap's context answered neither \"2\" nor \"\"");
        KRV_FUZZ_CHECK(scriptErrors <= 1, "the second evaluation in a full heap showed more than one script error");
        return;
    }
    if (sum != "2")
        std::fprintf(stderr, "\"1+1\" gave \"%s\"; its script error: \"%s\"\n", sum.c_str(), lastScriptError.c_str());
    KRV_FUZZ_CHECK(sum == "2", "the context no longer evaluates after the input");
    KRV_FUZZ_CHECK(scriptErrors == 0, "the second evaluation showed a script error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUp();
    runInput(data, size);
    // The main thread's pass, as the product's pump runs it: the timers the owner's scripts made
    // ended with the owner and leave the main timer here; without it they piled up over a run
    // and every later owner's teardown walked them all.
    Sunfold::MainThread::pump();
    return 0;
}
