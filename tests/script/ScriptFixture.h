#pragma once
// A script context owner under a manual main thread (the test thread holds the main lock, the
// clock moves only when told, and what a run is charged is what it moved), with its own object
// published as the global "plugin" and every message box captured.
#include "framework/ManualMainThread.h"
#include "support/MessageCapture.h"

#include "script/DukglueContextOwner.h"
#include "script/public_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace KrvTest {

class TestOwner : public Krv::DukglueContextOwner {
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

class ScriptFixture : public ManualMainThread {
protected:
    void SetUp() override
    {
        ManualMainThread::SetUp();
        Krv::ScriptSchedule::startProcessShareAfresh();
        // The deadlines' count, as the share charges it, of the test's clock too: a script spends
        // it (the test moves the clock) and is charged what it spent.
        Krv::ScriptSchedule::setSpentClock(+[] { return Sunfold::MainThread::now().time_since_epoch(); });
        owner = std::make_unique<TestOwner>();
        owner->initScript();
        ASSERT_NE(owner->getContext(), nullptr);
    }
    void TearDown() override
    {
        owner.reset();
        Krv::ScriptSchedule::setSpentClock(nullptr);
        ManualMainThread::TearDown();
    }

    duk_context* ctx() { return owner->getContext(); }
    std::string eval(const std::string& text) { return owner->evaluate(text); }
    // The message of what the text throws, as "Name: message", or "no error".
    std::string errorOf(const std::string& text)
    {
        return eval("(function () { try { " + text + "; return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()");
    }
    std::size_t boxes() const { return messages.messages().size(); }

    MessageCapture messages;
    std::unique_ptr<TestOwner> owner;
};

} // namespace KrvTest
