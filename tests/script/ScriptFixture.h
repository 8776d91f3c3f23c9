#pragma once
// A script context owner under a manual main thread (the test thread holds the main lock, the
// clock moves only when told), with its own object published as the global "plugin" and every
// message box captured.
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
        owner = std::make_unique<TestOwner>();
        owner->initScript();
        ASSERT_NE(owner->getContext(), nullptr);
    }
    void TearDown() override
    {
        owner.reset();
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
