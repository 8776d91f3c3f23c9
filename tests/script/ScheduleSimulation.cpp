#include "ScheduleSimulation.h"

#include "framework/platform/MessageBox.h"
#include "script/DukglueContextOwner.h"
#include "script/ScriptLimits.h"
#include "script/public_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace KrvTest::Schedule {

using Krv::ScriptSchedule;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The editor's tick while the host sends no idle calls: its items' idle hooks run at each.
constexpr milliseconds kEditorTick{16};

} // namespace

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Light:
        return "light";
    case Kind::Heavy:
        return "heavy";
    case Kind::Overrun:
        return "overrun";
    case Kind::ProcessorBound:
        return "processor-bound";
    case Kind::ManyTimers:
        return "many-timers";
    case Kind::EndlessLoop:
        return "endless-loop";
    case Kind::LongFirstRun:
        return "long-first-run";
    case Kind::IdleHooks:
        return "idle-hooks";
    case Kind::TurnsLong:
        return "turns-long";
    case Kind::NowAndThenLong:
        return "now-and-then-long";
    case Kind::LongThenLight:
        return "long-then-light";
    case Kind::Drifting:
        return "drifting";
    case Kind::Straddling:
        return "straddling";
    case Kind::Churning:
        return "churning";
    case Kind::Meter:
        return "meter";
    }
    return "?";
}

// A panel item's stand-in, whose idle hook a script sets: listed with the context that made it (so
// it belongs to the package whose script made it), owned by the simulation.
struct SimulatedItem final : Krv::IScriptMadeObject {
    bool isHeldElsewhere() const override { return true; }
    void forgetMaker() override {}
    void destroyUnheld() override {}
};

// An instance's script context: its timers' code and its items' idle hooks call "spend(id)", which
// spends what the run costs on the simulation's clocks (Simulation::spendNative), and "endless()"
// when it reached its deadline; "makeItem(id)" makes the item of a caller.
class SimulatedContext final : public Krv::DukglueContextOwner {
public:
    void initScript() override
    {
        DukglueContextOwner::initScript();
        if (duk_context* ctx = getContext()) {
            ScriptBinding::registerFunction(ctx, "spend", &Simulation::spendNative);
            ScriptBinding::registerFunction(ctx, "makeItem", &Simulation::makeItemNative);
            evaluate("function endless() { for (;;) {} }");
        }
    }
};

// A timer (a script timer of the instance's context) or an item whose idle hook runs, of a package
// in an instance.
struct Simulation::Caller {
    Simulation* sim = nullptr;
    Instance* instance = nullptr;
    int id = 0;
    Krv::DukglueContextOwner::JsTimer* timer = nullptr;
    std::unique_ptr<SimulatedItem> item;
    int package = 0;
    bool ended = false;
    std::optional<Duration> took;
    std::string label;
    // When it is due: its period after the pass it last fired in (or its making).
    TimePoint dueAt{};
    Duration period{};
    int light = -1; // its LightTimerRecord
    // Since when it has asked and been told to wait (its package's callers waiting, in order).
    std::optional<TimePoint> waitingSince;
    // Its runs so far.
    int runs = 0;
};

struct Simulation::Instance {
    Simulation* sim = nullptr;
    int index = 0;
    bool opened = false;
    SimulatedContext context;
    std::vector<std::unique_ptr<Caller>> callers;
    // Of each churning package, the timer made at its last firing.
    std::map<int, Caller*> spare;
    // When its project last opened, and the garbage its heap holds.
    TimePoint openedAt{};
    Duration garbage{0};

    bool onEditorTick(void*&) { return sim->editorIdle(*this); }
    Sunfold::Delegate<Instance> editor() { return Sunfold::Delegate<Instance>(this, &Instance::onEditorTick); }
};

Simulation* Simulation::running_ = nullptr;

Simulation::Simulation(const Mix& mix)
    : mix_(mix), random_(mix.seed * 0x9E3779B97F4A7C15ull + 1), timer_(*Sunfold::MainTimer::instance())
{
}

Simulation::~Simulation()
{
    // The contexts end their timers; the process's share forgets what is left of them.
    instances_.clear();
    ScriptSchedule::startProcessShareAfresh();
}

TimePoint Simulation::now() const
{
    return Sunfold::MainThread::now();
}

Duration Simulation::draw(Duration low, Duration high)
{
    if (high <= low)
        return low;
    return Duration(std::uniform_int_distribution<std::int64_t>(low.count(), high.count())(random_));
}

Duration Simulation::costOf(const Caller& caller)
{
    const int package = caller.package;
    const PackagePlan& plan = mix_.packages[package];
    const PackagePlan::Change& change = plan.change;
    // Its changes count from the mix's start, or from its instance's opening.
    TimePoint base = result_.began;
    int onceIn = -1;
    if (change.eachInstance) {
        const auto position =
            std::find(plan.instances.begin(), plan.instances.end(), caller.instance->index) - plan.instances.begin();
        base = caller.instance->openedAt + change.apart * position;
        onceIn = caller.instance->index;
    }
    const Duration since = now() - base;
    Duration cost;
    if (change.drift > Duration(0)) {
        // Up and down again, each run a little apart from the line.
        const double phase = std::fmod(std::max(0.0, std::chrono::duration<double>(since).count()),
                                       std::chrono::duration<double>(change.drift).count()) /
                             std::chrono::duration<double>(change.drift).count();
        const double up = 1 - std::abs(2 * phase - 1);
        const double jitter = std::uniform_real_distribution<double>(0.9, 1.1)(random_);
        cost = Duration(
            static_cast<std::int64_t>(jitter * (static_cast<double>(plan.costLow.count()) +
                                                up * static_cast<double>((plan.costHigh - plan.costLow).count()))));
    } else if (change.laterAt && since >= *change.laterAt) {
        cost = draw(change.laterLow, change.laterHigh);
    } else {
        cost = draw(plan.costLow, plan.costHigh);
    }
    if (change.spikeChance > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < change.spikeChance)
        cost = draw(change.spikeLow, change.spikeHigh);
    if (change.onceAt && since >= *change.onceAt && onceTaken_.emplace(package, onceIn).second)
        cost = change.once;
    if (change.alternate > Duration(0) && caller.runs % 2 == 1)
        cost = change.alternate;
    return cost;
}

Duration Simulation::stretchOf(Duration cost)
{
    // A machine busy elsewhere gives the main thread a part of a processor: a run takes up to three
    // times what it costs; and now and then, the more often the longer it runs, the thread waits a
    // while for a processor at all. Up to maxStretch in all.
    const double share = std::uniform_real_distribution<double>(0, 2)(random_);
    Duration stretch(static_cast<std::int64_t>(share * static_cast<double>(cost.count())));
    const double preempted = std::min(1.0, std::chrono::duration<double>(cost).count() / 0.005);
    if (std::uniform_real_distribution<double>(0, 1)(random_) < preempted)
        stretch += draw(Duration(0), mix_.maxStretch);
    return std::min(stretch, mix_.maxStretch);
}

Simulation::HostEvent Simulation::nextHostEvent() const
{
    HostEvent event{nextGrid_, mix_.hostCall, -1};
    if (!opens_.empty() && opens_.top().at <= nextGrid_)
        event = opens_.top();
    event.at = std::max(event.at, hostClear_);
    return event;
}

void Simulation::takeHostEvent(const HostEvent& event)
{
    if (event.opens >= 0)
        opens_.pop();
    else
        nextGrid_ += mix_.hostEvery;
}

void Simulation::hold(Duration by)
{
    const TimePoint end = now() + by;
    if (!pending_) {
        const HostEvent event = nextHostEvent();
        if (event.at < end) {
            // The host's call comes while the main thread is held: it waits for the main lock,
            // which the pass sees.
            takeHostEvent(event);
            pending_ = Pending{HostCallRecord{event.at, Duration(0), end, event.opens >= 0}, event.holds, event.opens};
            awaited_.emplace();
        }
    }
    Sunfold::MainThread::setManualTime(end);
}

void Simulation::serveHostCalls()
{
    for (;;) {
        if (!pending_) {
            const HostEvent event = nextHostEvent();
            if (event.at > now())
                return;
            takeHostEvent(event);
            pending_ =
                Pending{HostCallRecord{event.at, Duration(0), event.at, event.opens >= 0}, event.holds, event.opens};
        }
        Pending call = *pending_;
        pending_.reset();
        awaited_.reset();
        call.record.waited = now() - call.record.arrived;
        call.record.held = call.holds;
        result_.hostCalls.push_back(call.record);
        Sunfold::MainThread::setManualTime(now() + call.holds);
        hostClear_ = now();
        if (call.opens >= 0)
            open(call.opens);
    }
}

void Simulation::open(int index)
{
    Instance& instance = *instances_[index];
    if (instance.opened) {
        // The project opened again: the scripts' timers and items end with the old context.
        closeInstance(instance);
    }
    instance.context.initScript();
    // A new context: its scripts' state is new, and so is its heap.
    instance.openedAt = now();
    instance.garbage = Duration(0);
    for (auto taken = onceTaken_.begin(); taken != onceTaken_.end();)
        taken = taken->second == index ? onceTaken_.erase(taken) : std::next(taken);
    if (mix_.instances[index].reopenEvery > Duration(0))
        opens_.push(HostEvent{now() + mix_.instances[index].reopenEvery, mix_.instances[index].openHolds, index});
    instance.opened = true;
    if (!result_.opened[index]) {
        result_.opened[index] = true;
        result_.openedAt[index] = now();
    }
    for (int package = 0; package < static_cast<int>(mix_.packages.size()); ++package) {
        const PackagePlan& plan = mix_.packages[package];
        if (std::find(plan.instances.begin(), plan.instances.end(), index) == plan.instances.end())
            continue;
        for (int k = 0; k < plan.timers; ++k)
            addCaller(instance, package);
    }
    if (mix_.instances[index].editorOpen)
        timer_.addEntry(instance.editor(), static_cast<std::uint32_t>(kEditorTick.count()));
}

Simulation::Caller& Simulation::addCaller(Instance& instance, int package)
{
    const PackagePlan& plan = mix_.packages[package];
    auto caller = std::make_unique<Caller>();
    caller->sim = this;
    caller->instance = &instance;
    caller->package = package;
    const bool item = plan.kind == Kind::IdleHooks;
    caller->period = item ? Duration(kEditorTick) : plan.period;
    caller->dueAt = now() + caller->period;
    if (plan.kind == Kind::Light || plan.promised) {
        caller->light = static_cast<int>(result_.lightTimers.size());
        result_.lightTimers.push_back(LightTimerRecord{package, instance.index, plan.period, now(), {}, std::nullopt});
    }
    caller->id = static_cast<int>(byId_.size());
    byId_.push_back(caller.get());
    const Krv::DukglueContextOwner::OriginScope scope(instance.context, origins_[package]);
    if (item) {
        // An item the package's script makes, whose idle hook spends what its run costs.
        caller->item = std::make_unique<SimulatedItem>();
        byTimer_[static_cast<const Krv::IScriptMadeObject*>(caller->item.get())] = caller.get();
        const std::string id = std::to_string(caller->id);
        instance.context.evaluate("makeItem(" + id + ").whenIdle = function () { spend(" + id + ") || endless(); };");
    } else {
        // A script timer of the package's, whose firing spends what its run costs.
        const std::string code = "spend(" + std::to_string(caller->id) + ") ? 'x' : endless()";
        caller->timer = instance.context.createTimer(
            code.c_str(), static_cast<std::int32_t>(duration_cast<milliseconds>(plan.period).count()));
        byTimer_[caller->timer] = caller.get();
    }
    instance.callers.push_back(std::move(caller));
    return *instance.callers.back();
}

void Simulation::closeInstance(Instance& instance)
{
    for (const auto& caller : instance.callers)
        endCaller(*caller, false);
    instance.spare.clear();
    instance.context.closeScript();
    if (mix_.instances[instance.index].editorOpen)
        timer_.removeEntry(instance.editor());
}

Krv::IScriptMadeObject* Simulation::makeItemNative(std::int32_t id)
{
    Simulation& sim = *running_;
    if (id < 0 || id >= static_cast<std::int32_t>(sim.byId_.size()) || !sim.byId_[id]->item)
        return nullptr;
    Caller& caller = *sim.byId_[id];
    caller.instance->context.listMadeObject(caller.item.get());
    return caller.item.get();
}

std::int32_t Simulation::spendNative(std::int32_t id)
{
    Simulation& sim = *running_;
    if (id < 0 || id >= static_cast<std::int32_t>(sim.byId_.size()))
        return 1;
    const Duration left = Krv::ScriptLimits::timeLeft();
    sim.messagesAtRun_ = sim.result_.messages.size();
    bool reached = false;
    const Duration cost = sim.spendRun(*sim.byId_[id], left, reached);
    // Its deadline counts what it cost; one that reached it runs on until the deadline's check
    // stops it.
    sim.spent_ += reached ? cost + Duration(1) : cost;
    return reached ? 0 : 1;
}

Duration Simulation::spendRun(Caller& caller, Duration deadline, bool& reached)
{
    const PackagePlan& plan = mix_.packages[caller.package];
    RunRecord record;
    record.package = caller.package;
    record.instance = caller.instance->index;
    record.start = now();
    record.deadline = deadline;
    Duration cost = plan.kind == Kind::EndlessLoop ? Duration(deadline) : costOf(caller);
    // Native work after the script's steps (every other run's, of an alternating package).
    const Duration tail =
        plan.change.alternate > Duration(0) && caller.runs % 2 == 1 ? plan.change.nativeTail : Duration(0);
    ++caller.runs;
    if (!packageRan_[caller.package] && plan.firstCost)
        cost = *plan.firstCost;
    if (!packageRan_[caller.package])
        packageRanAt_[caller.package] = now();
    packageRan_[caller.package] = true;
    // A collection of what its instance's heap holds lengthens the run that happens to be there when
    // it is due; its own garbage is left for the next.
    Instance& instance = *caller.instance;
    if (instance.garbage >= kCollectAfter) {
        record.collected = instance.garbage;
        cost += instance.garbage;
        instance.garbage = Duration(0);
    }
    instance.garbage += plan.garbage;
    reached = cost >= deadline;
    if (reached) {
        // Stopped at its deadline: it cost that, and the script is cut there; a collection, which
        // comes first in the run, is native work the deadline does not cut, and runs to its end.
        cost = std::max(Duration(deadline), record.collected);
        record.stoppedShort = deadline < Krv::ScriptShare::kDeadline;
    } else if (tail > Duration(0)) {
        // Begun within the deadline, the native work runs to its end; the script is stopped after
        // it if that passed the deadline.
        cost += tail;
        reached = cost >= deadline;
        record.stoppedShort = reached && deadline < Krv::ScriptShare::kDeadline;
    }
    const Duration stretch = stretchOf(cost);
    hold(cost + stretch);
    record.held = cost + stretch;
    record.cost = cost;
    record.stretch = stretch;
    record.abandoned = reached;
    result_.runs.push_back(record);
    return cost;
}

void Simulation::noteWait(Caller& caller)
{
    // Light from its first run on: before, it cannot be known to be.
    if (caller.light < 0 || !packageRan_[caller.package])
        return;
    const Duration waited = now() - std::max(caller.dueAt, packageRanAt_[caller.package]);
    if (waited <= result_.longestLightWait)
        return;
    result_.longestLightWait = waited;
    result_.orderAtLongestWait = "\"" + mix_.packages[caller.package].name + "\" waited " +
                                 std::to_string(toMs(waited)) + " ms past its due time; the order:\n" +
                                 ScriptSchedule::processShare().describe(now());
}

void Simulation::noteQueued(Caller& caller)
{
    if (caller.waitingSince)
        return;
    caller.waitingSince = now();
    waitingOf_[caller.package].emplace(*caller.waitingSince, &caller);
}

void Simulation::noteUnqueued(Caller& caller)
{
    if (caller.waitingSince)
        waitingOf_[caller.package].erase({*caller.waitingSince, &caller});
    caller.waitingSince.reset();
}

void Simulation::noteSaid(std::size_t messagesBefore, int package)
{
    RunRecord& record = result_.runs.back();
    const std::string name = "\"" + mix_.packages[package].name + "\"";
    for (std::size_t m = messagesBefore; m < result_.messages.size(); ++m)
        if (result_.messages[m].find(name) != std::string::npos)
            record.said = true;
}

void Simulation::observe(const void* key, const ScriptSchedule::Outcome& outcome)
{
    if (!running_)
        return;
    running_->observeTimer(key, outcome);
}

void Simulation::observeTimer(const void* key, const ScriptSchedule::Outcome& outcome)
{
    // Idle hooks: runIdleHook sees their outcomes.
    const auto found = byTimer_.find(key);
    if (found == byTimer_.end())
        return;
    Caller& caller = *found->second;
    Instance& instance = *caller.instance;
    switch (outcome.step) {
    case ScriptSchedule::Outcome::Step::Waits:
        noteWait(caller);
        if (std::vector<TimePoint>& asked = result_.asked[caller.package];
            asked.empty() || now() - asked.back() >= milliseconds(100))
            asked.push_back(now());
        if (!caller.item)
            noteQueued(caller);
        hold(mix_.askCost);
        return;
    case ScriptSchedule::Outcome::Step::Ended:
        // The timer ends itself.
        endCaller(caller, false);
        return;
    case ScriptSchedule::Outcome::Step::Ran:
        break;
    }
    RunRecord& record = result_.runs.back();
    record.firstRun = outcome.firstRun;
    record.light = outcome.light;
    record.lent = outcome.lent;
    record.stopped = outcome.stopped;
    record.abandoned = outcome.abandoned;
    // Stopped where a lent run's allowance ended (the product says so, or the deadline it gave
    // was short of a call's).
    record.stoppedShort = record.stoppedShort || outcome.cut;
    noteSaid(messagesAtRun_, caller.package);
    if (outcome.endedPackage) {
        // The context ends the package's timers (and keeps its items' hooks from running).
        endPackage(instance, caller.package);
        return;
    }
    if (caller.item)
        return;
    {
        // Its package's oldest timer waiting goes first.
        const TimePoint since = caller.waitingSince.value_or(record.start);
        noteUnqueued(caller);
        const auto& waiting = waitingOf_[caller.package];
        if (!waiting.empty() && waiting.begin()->first < since && result_.outOfOrder.size() < 8)
            result_.outOfOrder.push_back(mix_.packages[caller.package].name + ": a timer waiting since " +
                                         std::to_string(toMs(since - result_.began)) + " ms ran at " +
                                         std::to_string(toMs(record.start - result_.began)) +
                                         " ms, before one waiting since " +
                                         std::to_string(toMs(waiting.begin()->first - result_.began)) + " ms");
    }
    caller.dueAt = passTime_ + caller.period;
    if (caller.light >= 0)
        result_.lightTimers[caller.light].firings.emplace_back(passTime_, record.start);
    if (!outcome.keep) {
        endCaller(caller, false);
        return;
    }
    if (mix_.packages[caller.package].kind == Kind::Churning) {
        // It fires once; another is made in its place, and one made at the last firing is
        // cleared, fired or not.
        const int package = caller.package;
        endCaller(caller);
        if (Caller* spare = std::exchange(instance.spare[package], nullptr))
            endCaller(*spare);
        addCaller(instance, package);
        instance.spare[package] = &addCaller(instance, package);
    }
}

bool Simulation::editorIdle(Instance& instance)
{
    for (const auto& caller : instance.callers)
        if (caller->item && !caller->ended)
            runIdleHook(*caller);
    return true;
}

void Simulation::runIdleHook(Caller& caller)
{
    // As an editor's idle asks an item's "whenIdle".
    caller.instance->context.callIdleHook(caller.item.get(), caller.item.get(), "whenIdle");
}

void Simulation::endCaller(Caller& caller, bool endTimer)
{
    if (caller.ended)
        return;
    caller.ended = true;
    noteUnqueued(caller);
    if (caller.light >= 0 && !result_.lightTimers[caller.light].ended)
        result_.lightTimers[caller.light].ended = now();
    if (caller.timer) {
        byTimer_.erase(caller.timer);
        // As a script's "abort" (one firing now ends after its firing).
        if (endTimer)
            caller.timer->abort();
        caller.timer = nullptr;
    }
    if (caller.item) {
        // Its item leaves (its view closed, or its context).
        const Krv::IScriptMadeObject* key = caller.item.get();
        byTimer_.erase(key);
        caller.instance->context.forgetMadeObject(caller.item.get());
        caller.instance->context.invalidateObject(caller.item.get());
        ScriptSchedule::forget(key);
    }
}

void Simulation::endPackage(Instance& instance, int package)
{
    // The context ends the package's timers; its items' hooks the schedule keeps from running.
    for (const auto& caller : instance.callers)
        if (caller->package == package && !caller->item)
            endCaller(*caller, false);
}

Result Simulation::run()
{
    ScriptSchedule::startProcessShareAfresh();
    result_ = Result{};
    result_.began = now();
    // The scripts' deadlines count what the runs cost (the simulation's clock), and what becomes
    // of each timer's firing is told here.
    running_ = this;
    Krv::ScriptLimits::setThreadClock(+[] { return running_ ? running_->spent_ : Duration(0); });
    ScriptSchedule::setObserver(&Simulation::observe);
    // Every message, when it came.
    const Sunfold::MessageSink previousSink = Sunfold::setMessageSink([this](const Sunfold::MessageBoxRequest& m) {
        result_.messages.push_back(m.text);
        result_.messageTimes.push_back(now());
    });
    const std::size_t packages = mix_.packages.size();
    for (const PackagePlan& plan : mix_.packages)
        origins_.push_back(std::make_shared<const Krv::ScriptOrigin>(
            Krv::ScriptOrigin{"\"" + plan.name + "\" (" + plan.name + ".krvz)", "scripts/" + plan.name + ".js"}));
    packageRan_.assign(packages, false);
    packageRanAt_.assign(packages, TimePoint{});
    onceTaken_.clear();
    waitingOf_.assign(packages, {});
    result_.asked.assign(packages, {});
    result_.openedAt.assign(mix_.instances.size(), TimePoint{});
    result_.opened.assign(mix_.instances.size(), false);
    for (std::size_t i = 0; i < mix_.instances.size(); ++i) {
        auto instance = std::make_unique<Instance>();
        instance->sim = this;
        instance->index = static_cast<int>(i);
        instances_.push_back(std::move(instance));
        opens_.push(
            HostEvent{result_.began + mix_.instances[i].opensAt, mix_.instances[i].openHolds, static_cast<int>(i)});
    }
    nextGrid_ = result_.began + mix_.hostEvery;
    hostClear_ = result_.began;

    const TimePoint end = result_.began + mix_.length;
    TimePoint lastPassEnd = result_.began - Sunfold::MainThread::kPassPeriod;
    for (;;) {
        const HostEvent host = nextHostEvent();
        const std::optional<TimePoint> due = timer_.nextDue();
        const TimePoint passAt =
            due ? std::max(*due, lastPassEnd + Sunfold::MainThread::kPassPeriod) : TimePoint::max();
        const TimePoint next = std::min(passAt, host.at);
        if (next >= end)
            break;
        if (next > now())
            Sunfold::MainThread::setManualTime(next);
        if (host.at <= now()) {
            serveHostCalls();
            continue;
        }
        ++result_.passes;
        passTime_ = now();
        timer_.fire(passTime_);
        lastPassEnd = now();
        serveHostCalls();
    }
    result_.ended = now();

    result_.alive.assign(packages, std::vector<int>(mix_.instances.size(), 0));
    result_.abandoned.assign(packages, std::vector<int>(mix_.instances.size(), 0));
    for (const auto& instance : instances_)
        for (const auto& caller : instance->callers)
            if (!caller->ended)
                ++result_.alive[caller->package][instance->index];
    for (const RunRecord& record : result_.runs)
        if (record.abandoned && !record.stoppedShort)
            ++result_.abandoned[record.package][record.instance];
    // The timers end with their contexts, and the editors close: nothing of them is asked again.
    for (const auto& instance : instances_)
        if (instance->opened)
            closeInstance(*instance);
    Sunfold::setMessageSink(previousSink);
    ScriptSchedule::setObserver(nullptr);
    Krv::ScriptLimits::setThreadClock(nullptr);
    running_ = nullptr;
    return result_;
}

Mix randomMix(std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    const auto between = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    Mix mix;
    mix.seed = seed;
    mix.name = "seed " + std::to_string(seed);
    const int instances = static_cast<int>(between(1, 16));
    for (int i = 0; i < instances; ++i) {
        InstanceSpec instance;
        // A project load opens several at once; others open later.
        instance.opensAt = i == 0 || chance(0.5) ? Duration(0) : Duration(milliseconds(between(1000, 30000)));
        instance.openHolds = milliseconds(between(5, 200));
        instance.editorOpen = chance(0.35);
        // A project opened again every few seconds.
        if (chance(0.08))
            instance.reopenEvery = milliseconds(between(2000, 6000));
        mix.instances.push_back(instance);
    }
    const int packages = static_cast<int>(between(1, 50));
    int manyTimers = 0;
    for (int p = 0; p < packages; ++p) {
        PackagePlan plan;
        const double pick = std::uniform_real_distribution<double>(0, 1)(random);
        plan.kind = pick < 0.22   ? Kind::Light
                    : pick < 0.34 ? Kind::Heavy
                    : pick < 0.38 ? Kind::Overrun
                    : pick < 0.44 ? Kind::ProcessorBound
                    : pick < 0.48 ? Kind::ManyTimers
                    : pick < 0.52 ? Kind::EndlessLoop
                    : pick < 0.57 ? Kind::LongFirstRun
                    : pick < 0.65 ? Kind::IdleHooks
                    : pick < 0.75 ? Kind::TurnsLong
                    : pick < 0.81 ? Kind::NowAndThenLong
                    : pick < 0.85 ? Kind::LongThenLight
                    : pick < 0.90 ? Kind::Drifting
                    : pick < 0.94 ? Kind::Straddling
                    : pick < 0.97 ? Kind::Meter
                                  : Kind::Churning;
        if ((plan.kind == Kind::ManyTimers || plan.kind == Kind::Churning) && ++manyTimers > 2)
            plan.kind = Kind::Heavy;
        // Installed in one instance or more (a package of many timers in four at most).
        for (int i = 0; i < instances; ++i)
            if (chance(0.5))
                plan.instances.push_back(i);
        if (plan.instances.empty())
            plan.instances.push_back(static_cast<int>(between(0, instances - 1)));
        if ((plan.kind == Kind::ManyTimers || plan.kind == Kind::Churning) && plan.instances.size() > 4)
            plan.instances.resize(4);
        const auto installed = static_cast<std::int64_t>(plan.instances.size());
        // Short runs that, together, in every instance, take at most a third of an equal part of
        // the share (100 ms a second shared by the packages of the mix).
        const auto makeLight = [&](PackagePlan& light) {
            const std::int64_t most = duration_cast<microseconds>(light.period).count() * 100 / 1000 / 3 /
                                      (packages * light.timers * installed);
            light.costLow = microseconds(1);
            light.costHigh = microseconds(std::clamp<std::int64_t>(most, 1, 2000));
        };
        // Costs about one of the scheduler's lines: the light run, a run that takes the share to
        // the lending floor, the whole deadline.
        const auto band = [&](Duration& low, Duration& high) {
            const std::int64_t which = between(0, 3);
            const std::pair<Duration, Duration> bands[] = {{microseconds(50), milliseconds(6)},
                                                           {milliseconds(3), milliseconds(8)},
                                                           {milliseconds(100), milliseconds(499)},
                                                           {milliseconds(480), milliseconds(520)}};
            low = bands[which].first;
            high = bands[which].second;
        };
        switch (plan.kind) {
        case Kind::Light:
            plan.timers = static_cast<int>(between(1, 3));
            plan.period = milliseconds(between(50, 1000));
            makeLight(plan);
            break;
        case Kind::TurnsLong:
            // Light, and once, some time after the load, a long run.
            plan.timers = static_cast<int>(between(1, 2));
            plan.period = milliseconds(between(50, 500));
            makeLight(plan);
            plan.change.onceAt = milliseconds(between(4000, 20000));
            plan.change.once = chance(0.5) ? milliseconds(between(400, 499)) : milliseconds(between(6, 520));
            break;
        case Kind::NowAndThenLong:
            plan.timers = static_cast<int>(between(1, 2));
            plan.period = milliseconds(between(50, 500));
            makeLight(plan);
            plan.change.spikeChance = std::uniform_real_distribution<double>(0.01, 0.1)(random);
            band(plan.change.spikeLow, plan.change.spikeHigh);
            if (plan.change.spikeLow < milliseconds(5))
                plan.change.spikeLow = milliseconds(5);
            break;
        case Kind::LongThenLight:
            plan.period = milliseconds(between(10, 100));
            plan.costLow = milliseconds(30);
            plan.costHigh = milliseconds(99);
            plan.change.laterAt = milliseconds(between(5000, 30000));
            plan.change.laterLow = microseconds(5);
            plan.change.laterHigh = microseconds(500);
            break;
        case Kind::Drifting:
            plan.timers = static_cast<int>(between(1, 2));
            plan.period = milliseconds(between(20, 200));
            plan.costLow = microseconds(between(100, 3000));
            plan.costHigh = milliseconds(between(6, 12));
            plan.change.drift = milliseconds(between(5000, 20000));
            break;
        case Kind::Straddling:
            plan.period = milliseconds(between(10, 200));
            band(plan.costLow, plan.costHigh);
            break;
        case Kind::Churning:
            plan.timers = static_cast<int>(between(5, 50));
            plan.period = milliseconds(between(10, 100));
            plan.costLow = microseconds(5);
            plan.costHigh = microseconds(200);
            // Its garbage lengthens the runs of the other packages in its instances.
            if (chance(0.5))
                plan.garbage = microseconds(between(100, 1000));
            break;
        case Kind::Meter: {
            plan.timers = static_cast<int>(between(1, 2));
            plan.period = milliseconds(between(50, 200));
            plan.costLow = microseconds(200);
            plan.costHigh = microseconds(800);
            // Light while what it asks for, in every instance, is within half an equal part.
            const double asks =
                double(plan.timers) * double(installed) * 0.0005 / std::chrono::duration<double>(plan.period).count();
            plan.promised = asks * packages < 0.1 / 2;
            break;
        }
        case Kind::Heavy:
            plan.timers = static_cast<int>(between(1, 3));
            plan.period = milliseconds(between(1, 100));
            plan.costLow = milliseconds(30);
            plan.costHigh = milliseconds(99);
            break;
        case Kind::Overrun:
            plan.period = milliseconds(10);
            plan.costLow = plan.costHigh = milliseconds(480);
            break;
        case Kind::ProcessorBound:
            plan.period = milliseconds(10);
            plan.costLow = milliseconds(50);
            plan.costHigh = milliseconds(70);
            break;
        case Kind::ManyTimers:
            plan.timers = static_cast<int>(4000 / installed);
            plan.period = milliseconds(between(10, 1000));
            plan.costLow = microseconds(5);
            plan.costHigh = microseconds(50);
            break;
        case Kind::EndlessLoop:
            plan.timers = static_cast<int>(between(1, 4));
            plan.period = milliseconds(between(1, 100));
            break;
        case Kind::LongFirstRun:
            plan.period = milliseconds(between(10, 100));
            plan.firstCost = milliseconds(400);
            plan.costLow = milliseconds(30);
            plan.costHigh = milliseconds(99);
            break;
        case Kind::IdleHooks:
            plan.timers = static_cast<int>(between(1, 5));
            plan.costLow = microseconds(50);
            plan.costHigh = milliseconds(5);
            break;
        }
        // What changes in its runs changes in each instance on its own, all at once or in turn.
        if ((plan.change.onceAt || plan.change.laterAt || plan.change.drift > Duration(0)) && installed > 1 &&
            chance(0.5)) {
            plan.change.eachInstance = true;
            plan.change.apart = chance(0.5) ? Duration(0) : Duration(milliseconds(between(300, 3000)));
        }
        char name[32];
        std::snprintf(name, sizeof name, "P%02d-%s", p, kindName(plan.kind));
        plan.name = name;
        mix.packages.push_back(plan);
    }
    return mix;
}

namespace {

std::string changeText(const PackagePlan::Change& change)
{
    std::string text;
    char line[160];
    if (change.onceAt) {
        std::snprintf(line, sizeof line, ", one of %.0f ms from %.0f ms", toMs(change.once), toMs(*change.onceAt));
        text += line;
    }
    if (change.spikeChance > 0) {
        std::snprintf(line,
                      sizeof line,
                      ", %.0f %% of %.0f-%.0f ms",
                      change.spikeChance * 100,
                      toMs(change.spikeLow),
                      toMs(change.spikeHigh));
        text += line;
    }
    if (change.laterAt) {
        std::snprintf(line,
                      sizeof line,
                      ", from %.0f ms %.3f-%.3f ms",
                      toMs(*change.laterAt),
                      toMs(change.laterLow),
                      toMs(change.laterHigh));
        text += line;
    }
    if (change.drift > Duration(0)) {
        std::snprintf(line, sizeof line, ", drifting up and back in %.0f ms", toMs(change.drift));
        text += line;
    }
    if (change.alternate > Duration(0)) {
        std::snprintf(line,
                      sizeof line,
                      ", every other run %.3f ms and %.3f ms of native work",
                      toMs(change.alternate),
                      toMs(change.nativeTail));
        text += line;
    }
    if (change.eachInstance) {
        std::snprintf(line, sizeof line, ", in each instance from its opening, %.0f ms apart", toMs(change.apart));
        text += line;
    }
    return text;
}

} // namespace

std::string describe(const Mix& mix)
{
    std::string text = mix.name + ": " + std::to_string(mix.packages.size()) + " packages in " +
                       std::to_string(mix.instances.size()) + " instances\n";
    char line[256];
    for (std::size_t i = 0; i < mix.instances.size(); ++i) {
        const InstanceSpec& instance = mix.instances[i];
        std::snprintf(line,
                      sizeof line,
                      "  instance %zu opens at %.0f ms (holds %.0f ms)%s, again every %.0f ms\n",
                      i,
                      toMs(instance.opensAt),
                      toMs(instance.openHolds),
                      instance.editorOpen ? ", editor open" : "",
                      toMs(instance.reopenEvery));
        text += line;
    }
    for (const PackagePlan& plan : mix.packages) {
        std::string in;
        for (const int i : plan.instances)
            in.append(in.empty() ? "" : ",").append(std::to_string(i));
        std::snprintf(line,
                      sizeof line,
                      "  %s: %d x every %.0f ms, runs of %.3f-%.3f ms%s%s%s, in %s\n",
                      plan.name.c_str(),
                      plan.timers,
                      toMs(plan.period),
                      toMs(plan.costLow),
                      toMs(plan.costHigh),
                      plan.firstCost ? ", a first run of 400 ms" : "",
                      changeText(plan.change).c_str(),
                      plan.garbage > Duration(0) ? ", leaving garbage" : "",
                      in.c_str());
        text += line;
    }
    return text;
}

} // namespace KrvTest::Schedule
