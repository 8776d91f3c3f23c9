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
    : ms_(static_cast<std::int32_t>(periodOf(ms))), code_(std::move(code)),
      origin_(owner ? owner->makingOrigin() : nullptr),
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
    ScriptOriginPtr charged = origin_;
    const ScriptSchedule::Outcome outcome =
        schedule.runScheduled(this,
                              expected.get(),
                              label,
                              lastTook_,
                              this,
                              std::chrono::milliseconds(std::max<std::int32_t>(ms_, 1)),
                              [&](std::chrono::milliseconds deadline) { return fire(deadline, label, charged); });
    switch (outcome.step) {
    case ScriptSchedule::Outcome::Step::Waits:
        // Not abandoned: it stays due and fires once the schedule lets it.
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
            timer->deferRunningEntry(outcome.until);
        return true;
    case ScriptSchedule::Outcome::Step::Ended:
        end();
        delete this;
        return false;
    case ScriptSchedule::Outcome::Step::Ran:
        break;
    }
    // A run stopped short tells nothing of what the timer costs: what it asks for stays as it was.
    if (!outcome.cut)
        lastTook_ = outcome.cost;
    // Its package's timers end with it when it was the last abandonment they were allowed (this one,
    // still firing, is left to end below).
    if (owner_ && outcome.endedPackage)
        owner_->endTimersOfPackage(charged.get());
    firing_ = false;
    if (owner_ && outcome.keep)
        return true;
    // Ended by its result or its deadline, or during the firing ("abort" from its own code, the
    // owner closing).
    end();
    delete this;
    return false;
}

ScriptSchedule::Ran DukglueContextOwner::JsTimer::fire(std::chrono::milliseconds deadline, const std::string& label,
                                                       ScriptOriginPtr& charged)
{
    ScriptSchedule::Ran ran;
    firing_ = true;
    std::string result;
    const auto spentBefore = ScriptSchedule::spent();
    {
        // The timers its firing makes are of its package (or of the package whose "tick" it
        // calls).
        const OriginScope scope(*owner_, origin_);
        const std::string code = code_;
        std::optional<CalleeRecord> callee;
        if (code.empty())
            callee.emplace(*owner_);
        ScriptLimits::Run run(owner_->context_, deadline, label.c_str());
        run.stopWhen(owner_->schedule_.stopFlag());
        ScriptSchedule::quiet(run, deadline);
        try {
            if (!code.empty())
                result = owner_->evaluate(code.data(), code.size(), label.c_str());
            else if (duk_context* ctx = owner_->context_)
                result = ScriptBinding::callMethod<std::string>(ctx, this, "tick");
        } catch (...) {
            // A failing "tick" shows nothing and keeps the timer: it waits its interval and fires
            // again.
            ScriptBinding::dropError();
            ran.failed = true;
        }
        // The owner may be gone by now (an "abort" from the timer's own code, a close).
        ScriptSchedule::ended(run, deadline, ran);
        if (callee && callee->found()) {
            tickOrigin_ = callee->origin();
            if (tickOrigin_)
                charged = tickOrigin_;
        }
    }
    ran.cost = ScriptSchedule::spent() - spentBefore;
    ran.emptyResult = !ran.failed && result.empty();
    ran.charged = charged.get();
    return ran;
}

void DukglueContextOwner::JsTimer::askAgainAt(std::chrono::steady_clock::time_point at)
{
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->wakeEntry(delegate(), at);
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
