#include "script/DukglueContextOwner.h"

#include "script/ScriptLimits.h"
#include "script/public_util.h"

#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace Krv {

namespace {

std::uint32_t periodOf(std::int32_t ms)
{
    return static_cast<std::uint32_t>(std::max<std::int32_t>(ms, 0));
}

} // namespace

DukglueContextOwner::JsTimer::JsTimer(DukglueContextOwner* owner, std::string code, std::int32_t ms)
    : ms_(static_cast<std::int32_t>(periodOf(ms))), code_(std::move(code)), origin_(owner ? owner->origin_ : nullptr),
      label_("a timer made by " + (origin_ ? origin_->describe() : std::string("the product's own scripts"))),
      owner_(owner)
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
    ScriptSchedule::forget(this);
}

bool DukglueContextOwner::JsTimer::onTimer(void*&)
{
    if (!owner_)
        return false;
    if (!ScriptBinding::isEntryAllowed()) {
        ScriptBinding::refuseEntry();
        return true;
    }
    ScriptSchedule& schedule = owner_->schedule_;
    // A "tick" of another package than the timer's is that package's work.
    const ScriptOriginPtr expected = tickOrigin_ ? tickOrigin_ : origin_;
    // Asked at every turn while held back: the label is made only when it is not the timer's own.
    std::string tickLabel;
    if (tickOrigin_ && expected->describe() != (origin_ ? origin_->describe() : std::string()))
        tickLabel = label_ + " (its tick a function of " + expected->describe() + ")";
    const std::string& label = tickLabel.empty() ? label_ : tickLabel;
    const ScriptSchedule::Admission admission =
        schedule.admit(this, expected.get(), label, Sunfold::MainThread::now(), lastTook_);
    switch (admission.verdict) {
    case ScriptSchedule::Admission::Verdict::Run:
        break;
    case ScriptSchedule::Admission::Verdict::Wait:
        // Not abandoned: it stays due and fires once the schedule lets it.
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
            timer->deferRunningEntry(admission.until);
        return true;
    case ScriptSchedule::Admission::Verdict::Ended:
        end();
        delete this;
        return false;
    }
    firing_ = true;
    std::string result;
    bool failed = false;
    bool abandoned = false;
    bool stopped = false;
    ScriptOriginPtr charged = origin_;
    // Charged by the main timer's clock, the share's (an injected one in tests).
    const auto begin = Sunfold::MainThread::now();
    {
        // The timers its firing makes are of its package (or of the package whose "tick" it
        // calls).
        const OriginScope scope(*owner_, origin_);
        const std::string code = code_;
        std::optional<CalleeRecord> callee;
        if (code.empty())
            callee.emplace(*owner_);
        // A firing abandoned at its own deadline ends the timer: it would stall the main thread
        // again at every interval.
        ScriptLimits::Run run(owner_->context_, admission.deadline, label.c_str());
        run.stopWhen(schedule.stopFlag());
        if (admission.credit)
            run.stopAfter(*admission.credit);
        try {
            if (!code.empty())
                result = owner_->evaluate(code.data(), code.size(), label.c_str());
            else if (duk_context* ctx = owner_->context_)
                result = ScriptBinding::callMethod<std::string>(ctx, this, "tick");
        } catch (...) {
            // A failing "tick" shows nothing and keeps the timer: it waits its interval and fires
            // again.
            ScriptBinding::dropError();
            failed = true;
        }
        stopped = run.stopped();
        abandoned = run.expired() && !stopped;
        if (callee && callee->found()) {
            tickOrigin_ = callee->origin();
            if (tickOrigin_)
                charged = tickOrigin_;
        }
    }
    const auto took = Sunfold::MainThread::now() - begin;
    lastTook_ = took;
    // Its package's timers end with it when it was the last abandonment they were allowed.
    if (owner_ && schedule.account(admission, charged.get(), took, abandoned))
        owner_->endTimersOfPackage(charged.get());
    firing_ = false;
    // Stopped (for a host's close, or at the end of what the share lent it): not its doing, it
    // stays.
    if (owner_ && (stopped || (!abandoned && (failed || !result.empty()))))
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
