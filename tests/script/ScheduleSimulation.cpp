#include "ScheduleSimulation.h"

#include "support/MessageCapture.h"

#include <algorithm>
#include <cstdio>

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
    }
    return "?";
}

// A timer (or an item whose idle hook runs) of a package in an instance.
struct Simulation::Caller final : Krv::ScriptShare::Waiter {
    Simulation* sim = nullptr;
    Instance* instance = nullptr;
    int package = 0;
    bool item = false;
    bool ended = false;
    std::optional<Duration> took;
    std::string label;
    // When it is due: its period after the pass it last fired in (or its making).
    TimePoint dueAt{};
    Duration period{};
    int light = -1; // its LightTimerRecord

    bool onTimer(void*&) { return sim->fireTimer(*this); }
    void askAgainAt(TimePoint at) override
    {
        if (const char* dbg = getenv("DBGPKG"); dbg && sim->mix_.packages[package].name == dbg)
            fprintf(stderr,
                    "%s %p woken at %.3f for %.3f\n",
                    dbg,
                    (void*)this,
                    toMs(sim->now() - sim->result_.began),
                    toMs(at - sim->result_.began));
        sim->timer_.wakeEntry(delegate(), at);
    }
    Sunfold::Delegate<Caller> delegate() { return Sunfold::Delegate<Caller>(this, &Caller::onTimer); }
};

struct Simulation::Instance {
    Simulation* sim = nullptr;
    int index = 0;
    bool opened = false;
    ScriptSchedule schedule;
    std::vector<std::unique_ptr<Caller>> callers;

    bool onEditorTick(void*&) { return sim->editorIdle(*this); }
    Sunfold::Delegate<Instance> editor() { return Sunfold::Delegate<Instance>(this, &Instance::onEditorTick); }
};

Simulation::Simulation(const Mix& mix) : mix_(mix), random_(mix.seed * 0x9E3779B97F4A7C15ull + 1) {}

Simulation::~Simulation()
{
    // The process's share knows the callers as waiters: it forgets them with the simulation.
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
    instance.opened = true;
    result_.openedAt[index] = now();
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

void Simulation::addCaller(Instance& instance, int package)
{
    const PackagePlan& plan = mix_.packages[package];
    auto caller = std::make_unique<Caller>();
    caller->sim = this;
    caller->instance = &instance;
    caller->package = package;
    caller->item = plan.kind == Kind::IdleHooks;
    caller->period = caller->item ? Duration(kEditorTick) : plan.period;
    caller->label =
        (caller->item ? "whenIdle of an item made by " : "a timer made by ") + origins_[package]->describe();
    caller->dueAt = now() + caller->period;
    if (plan.kind == Kind::Light) {
        caller->light = static_cast<int>(result_.lightTimers.size());
        result_.lightTimers.push_back(LightTimerRecord{package, instance.index, plan.period, now(), {}});
    }
    if (!caller->item)
        timer_.addEntry(caller->delegate(),
                        static_cast<std::uint32_t>(duration_cast<milliseconds>(plan.period).count()));
    instance.callers.push_back(std::move(caller));
}

Krv::ScriptSchedule::Ran Simulation::runBody(Caller& caller, std::chrono::milliseconds deadline)
{
    const PackagePlan& plan = mix_.packages[caller.package];
    ScriptSchedule::Ran ran;
    RunRecord record;
    record.package = caller.package;
    record.instance = caller.instance->index;
    record.start = now();
    record.deadline = deadline;
    Duration cost = plan.kind == Kind::EndlessLoop ? Duration(deadline) : draw(plan.costLow, plan.costHigh);
    if (!packageRan_[caller.package] && plan.firstCost)
        cost = *plan.firstCost;
    if (!packageRan_[caller.package])
        packageRanAt_[caller.package] = now();
    packageRan_[caller.package] = true;
    if (cost >= deadline) {
        // Abandoned at its deadline (stopped there, when the deadline is a lent run's): it cost
        // that, and the script is cut there.
        cost = deadline;
        ran.cut = deadline < Krv::ScriptLimits::kCallTime;
        ran.abandoned = !ran.cut;
    }
    const Duration stretch = stretchOf(cost);
    hold(cost + stretch);
    ran.cost = cost;
    ran.charged = origins_[caller.package].get();
    record.held = cost + stretch;
    record.cost = cost;
    record.stretch = stretch;
    record.abandoned = ran.abandoned;
    result_.runs.push_back(record);
    if (getenv("DBGRUNS") && record.start - result_.began > std::chrono::milliseconds(atoi(getenv("DBGRUNS"))) &&
        record.start - result_.began < std::chrono::milliseconds(atoi(getenv("DBGRUNS")) + 2000))
        fprintf(stderr,
                "run %s at %.3f cost %.3f held %.3f\n",
                plan.name.c_str(),
                toMs(record.start - result_.began),
                toMs(cost),
                toMs(record.held));
    return ran;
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

bool Simulation::fireTimer(Caller& caller)
{
    if (getenv("DBGFIRE") && now() - result_.began > std::chrono::milliseconds(atoi(getenv("DBGFIRE"))) &&
        now() - result_.began < std::chrono::milliseconds(atoi(getenv("DBGFIRE")) + 800))
        fprintf(stderr,
                "fire %s %p at %.3f (pass %.3f)\n",
                mix_.packages[caller.package].name.c_str(),
                (void*)&caller,
                toMs(now() - result_.began),
                toMs(passTime_ - result_.began));
    if (caller.ended)
        return false;
    Instance& instance = *caller.instance;
    const TimePoint pass = passTime_;
    const ScriptSchedule::Outcome outcome =
        instance.schedule.runScheduled(&caller,
                                       origins_[caller.package].get(),
                                       caller.label,
                                       caller.took,
                                       &caller,
                                       caller.period,
                                       [&](std::chrono::milliseconds deadline) { return runBody(caller, deadline); });
    if (const char* dbg = getenv("DBGPKG"); dbg && mix_.packages[caller.package].name == dbg) {
        fprintf(stderr,
                "%s %p asked at %.3f step %d until +%.3f lent %d\n",
                dbg,
                (void*)&caller,
                toMs(now() - result_.began),
                int(outcome.step),
                toMs(outcome.until - now()),
                int(outcome.lent));
        if (getenv("DBGORDER"))
            fprintf(stderr, "%s\n", ScriptSchedule::processShare().describe(now()).c_str());
    }
    switch (outcome.step) {
    case ScriptSchedule::Outcome::Step::Waits:
        noteWait(caller);
        timer_.deferRunningEntry(outcome.until);
        hold(mix_.askCost);
        return true;
    case ScriptSchedule::Outcome::Step::Ended:
        endCaller(caller);
        return false;
    case ScriptSchedule::Outcome::Step::Ran:
        break;
    }
    RunRecord& record = result_.runs.back();
    record.firstRun = outcome.firstRun;
    record.light = outcome.light;
    record.lent = outcome.lent;
    record.stopped = outcome.stopped;
    caller.took = outcome.cost;
    caller.dueAt = pass + caller.period;
    if (caller.light >= 0)
        result_.lightTimers[caller.light].firings.emplace_back(pass, record.start);
    if (outcome.endedPackage)
        endPackage(instance, caller.package);
    if (outcome.keep && !caller.ended)
        return true;
    endCaller(caller);
    return false;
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
    Instance& instance = *caller.instance;
    const ScriptSchedule::Outcome outcome =
        instance.schedule.runScheduled(&caller,
                                       origins_[caller.package].get(),
                                       caller.label,
                                       caller.took,
                                       nullptr,
                                       caller.period,
                                       [&](std::chrono::milliseconds deadline) { return runBody(caller, deadline); });
    if (outcome.step == ScriptSchedule::Outcome::Step::Waits) {
        hold(mix_.askCost);
        return;
    }
    if (outcome.step != ScriptSchedule::Outcome::Step::Ran)
        return;
    RunRecord& record = result_.runs.back();
    record.firstRun = outcome.firstRun;
    record.light = outcome.light;
    record.lent = outcome.lent;
    record.stopped = outcome.stopped;
    caller.took = outcome.cost;
    if (outcome.endedPackage)
        endPackage(instance, caller.package);
}

void Simulation::endCaller(Caller& caller)
{
    if (caller.ended)
        return;
    caller.ended = true;
    if (!caller.item)
        timer_.removeEntry(caller.delegate());
    ScriptSchedule::forget(&caller);
}

void Simulation::endPackage(Instance& instance, int package)
{
    // As the context owner ends a package's timers; its items' hooks the schedule keeps from
    // running.
    for (const auto& caller : instance.callers)
        if (caller->package == package && !caller->item)
            endCaller(*caller);
}

Result Simulation::run()
{
    ScriptSchedule::startProcessShareAfresh();
    MessageCapture messages;
    result_ = Result{};
    result_.began = now();
    const std::size_t packages = mix_.packages.size();
    for (const PackagePlan& plan : mix_.packages)
        origins_.push_back(std::make_shared<const Krv::ScriptOrigin>(
            Krv::ScriptOrigin{"\"" + plan.name + "\" (" + plan.name + ".krvz)", "scripts/" + plan.name + ".js"}));
    packageRan_.assign(packages, false);
    packageRanAt_.assign(packages, TimePoint{});
    result_.openedAt.assign(mix_.instances.size(), TimePoint{});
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
        if (getenv("DBGFIRE") && now() - result_.began > std::chrono::milliseconds(atoi(getenv("DBGFIRE"))) &&
            now() - result_.began < std::chrono::milliseconds(atoi(getenv("DBGFIRE")) + 2000))
            fprintf(stderr, "pass at %.3f due %.3f\n", toMs(now() - result_.began), toMs(*due - result_.began));
        if (getenv("DBGRUNS") && now() - result_.began > std::chrono::milliseconds(14300) &&
            now() - result_.began < std::chrono::milliseconds(14500))
            fprintf(stderr,
                    "pass at %.3f next due %.3f\n",
                    toMs(now() - result_.began),
                    due ? toMs(*due - result_.began) : -1.0);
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
        if (record.abandoned)
            ++result_.abandoned[record.package][record.instance];
    for (const auto& message : messages.messages())
        result_.messages.push_back(message.text);
    // The entries go with the callers: nothing of them is asked again.
    for (const auto& instance : instances_) {
        for (const auto& caller : instance->callers)
            endCaller(*caller);
        timer_.removeEntry(instance->editor());
    }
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
        instance.editorOpen = chance(0.25);
        mix.instances.push_back(instance);
    }
    const int packages = static_cast<int>(between(1, 50));
    int manyTimers = 0;
    for (int p = 0; p < packages; ++p) {
        PackagePlan plan;
        const double pick = std::uniform_real_distribution<double>(0, 1)(random);
        plan.kind = pick < 0.30   ? Kind::Light
                    : pick < 0.50 ? Kind::Heavy
                    : pick < 0.55 ? Kind::Overrun
                    : pick < 0.65 ? Kind::ProcessorBound
                    : pick < 0.70 ? Kind::ManyTimers
                    : pick < 0.75 ? Kind::EndlessLoop
                    : pick < 0.85 ? Kind::LongFirstRun
                                  : Kind::IdleHooks;
        if (plan.kind == Kind::ManyTimers && ++manyTimers > 2)
            plan.kind = Kind::Heavy;
        // Installed in one instance or more (a package of many timers in two at most).
        for (int i = 0; i < instances; ++i)
            if (chance(0.5))
                plan.instances.push_back(i);
        if (plan.instances.empty())
            plan.instances.push_back(static_cast<int>(between(0, instances - 1)));
        if (plan.kind == Kind::ManyTimers && plan.instances.size() > 2)
            plan.instances.resize(2);
        const auto installed = static_cast<std::int64_t>(plan.instances.size());
        switch (plan.kind) {
        case Kind::Light: {
            plan.timers = static_cast<int>(between(1, 3));
            plan.period = milliseconds(between(50, 1000));
            // Its runs together, in every instance, take at most a third of an equal part of the
            // share (100 ms a second shared by the packages of the mix).
            const std::int64_t most = duration_cast<microseconds>(plan.period).count() * 100 / 1000 / 3 /
                                      (packages * plan.timers * installed);
            plan.costLow = microseconds(1);
            plan.costHigh = microseconds(std::clamp<std::int64_t>(most, 1, 2000));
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
            plan.timers = 2000;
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
        char name[32];
        std::snprintf(name, sizeof name, "P%02d-%s", p, kindName(plan.kind));
        plan.name = name;
        mix.packages.push_back(plan);
    }
    return mix;
}

std::string describe(const Mix& mix)
{
    std::string text = mix.name + ": " + std::to_string(mix.packages.size()) + " packages in " +
                       std::to_string(mix.instances.size()) + " instances\n";
    char line[256];
    for (std::size_t i = 0; i < mix.instances.size(); ++i) {
        const InstanceSpec& instance = mix.instances[i];
        std::snprintf(line,
                      sizeof line,
                      "  instance %zu opens at %.0f ms (holds %.0f ms)%s\n",
                      i,
                      toMs(instance.opensAt),
                      toMs(instance.openHolds),
                      instance.editorOpen ? ", editor open" : "");
        text += line;
    }
    for (const PackagePlan& plan : mix.packages) {
        std::string in;
        for (const int i : plan.instances)
            in += (in.empty() ? "" : ",") + std::to_string(i);
        std::snprintf(line,
                      sizeof line,
                      "  %s: %d x every %.0f ms, runs of %.3f-%.3f ms%s, in %s\n",
                      plan.name.c_str(),
                      plan.timers,
                      toMs(plan.period),
                      toMs(plan.costLow),
                      toMs(plan.costHigh),
                      plan.firstCost ? ", a first run of 400 ms" : "",
                      in.c_str());
        text += line;
    }
    return text;
}

} // namespace KrvTest::Schedule
