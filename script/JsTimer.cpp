#include "script/DukglueContextOwner.h"

#include "script/ScriptLimits.h"
#include "script/public_util.h"

#include "framework/timer/MainTimer.h"

#include <algorithm>
#include <utility>

namespace Krv {

namespace {

std::uint32_t periodOf(std::int32_t ms)
{
    return static_cast<std::uint32_t>(std::max<std::int32_t>(ms, 0));
}

} // namespace

DukglueContextOwner::JsTimer::JsTimer(DukglueContextOwner* owner, std::string code, std::int32_t ms)
    : ms_(static_cast<std::int32_t>(periodOf(ms)))
    , code_(std::move(code))
    , owner_(owner)
{
    // Stamped now: the first firing comes ms milliseconds after creation.
    Sunfold::MainTimer::instance()->addEntry(delegate(), periodOf(ms_), "");
}

DukglueContextOwner::JsTimer::~JsTimer()
{
    end();
}

void DukglueContextOwner::JsTimer::end(bool entryRemoved) noexcept
{
    DukglueContextOwner* owner = std::exchange(owner_, nullptr);
    if (!owner)
        return;
    try {
        // Only a live main timer can hold the entry; none is created at teardown.
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true); timer && !entryRemoved)
            timer->removeEntry(delegate());
    } catch (...) {
        ScriptBinding::dropError();
    }
    ScriptBinding::invalidateObject(owner->context_, this);
    owner->forgetTimer(this);
}

bool DukglueContextOwner::JsTimer::onTimer(void*&)
{
    if (!owner_)
        return false;
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return true;
    }
    firing_ = true;
    std::string result;
    bool failed = false;
    bool abandoned = false;
    {
    // A firing abandoned at its deadline ends the timer: it would stall the main thread again at
    // every interval.
    ScriptLimits::Run run(owner_->context_, ScriptLimits::kCallTime, "a timer");
    try {
        const std::string code = code_;
        if (!code.empty())
            result = owner_->evaluate(code.data(), code.size(), "a timer");
        else if (duk_context* ctx = owner_->context_)
            result = ScriptBinding::callMethod<std::string>(ctx, this, "tick");
    } catch (...) {
        // A failing "tick" shows nothing and keeps the timer: it waits its interval and fires again.
        ScriptBinding::dropError();
        failed = true;
    }
    abandoned = run.expired();
    }
    firing_ = false;
    if (owner_ && !abandoned && (failed || !result.empty()))
        return true;
    // Ended by its result, or during the firing ("abort" from its own code, the owner closing).
    end();
    delete this;
    return false;
}

void DukglueContextOwner::JsTimer::abort()
{
    end();
    if (!firing_)
        delete this;
}

void DukglueContextOwner::JsTimer::setMs(std::int32_t ms)
{
    ms_ = static_cast<std::int32_t>(periodOf(ms));
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->setInterval(delegate(), periodOf(ms_));
}

} // namespace Krv
