#include "script/ScriptShare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Krv {

namespace {

using Duration = ScriptShare::Duration;
using TimePoint = ScriptShare::TimePoint;

// What the time passing brings in `span`, at kBudget a kWindow.
Duration brought(Duration span)
{
    return Duration(static_cast<std::int64_t>(static_cast<double>(span.count()) * ScriptShare::kBudget.count() /
                                              ScriptShare::kWindow.count()));
}

// How long the time passing takes to bring `amount`.
Duration toBring(Duration amount)
{
    if (amount <= Duration(0))
        return Duration(0);
    return Duration(static_cast<std::int64_t>(static_cast<double>(amount.count()) * ScriptShare::kWindow.count() /
                                              ScriptShare::kBudget.count())) +
           Duration(1);
}

double seconds(Duration d)
{
    return std::chrono::duration<double>(d).count();
}

constexpr double kLatelySeconds = std::chrono::duration<double>(ScriptShare::kLately).count();

// `amount` as of `since`, faded over kLately to `now`.
double fadedLately(double amount, TimePoint since, TimePoint now)
{
    return amount > 0 && now > since ? amount * std::exp(-seconds(now - since) / kLatelySeconds) : amount;
}

// What the whole share brings over kLately, in seconds: a package has used less than an equal part
// lately while what it used, times the packages sharing, stays below it.
constexpr double kShareLately =
    kLatelySeconds * double(ScriptShare::kBudget.count()) / double(ScriptShare::kWindow.count());

// What the whole share brings in a second, in seconds.
constexpr double kSharePerSecond = double(ScriptShare::kBudget.count()) / double(ScriptShare::kWindow.count());

} // namespace

bool ScriptShare::Place::operator<(const Place& other) const
{
    if (after != other.after)
        return after < other.after;
    if (since != other.since)
        return since < other.since;
    return seq < other.seq;
}

void ScriptShare::settle(TimePoint now)
{
    if (now > paidAt_) {
        const Duration more = brought(now - paidAt_);
        inHand_ = std::min(Duration(kBudget), inHand_ + more);
        inHandCounted_ = std::min(Duration(kBudget), inHandCounted_ + more);
    }
    // A clock set back (a test's) pays nothing and starts again from here.
    paidAt_ = now;
    lastNow_ = now;
    while (!firstRuns_.empty() && firstRuns_.front().first + kFirstRunWindow <= now) {
        firstRunsTook_ -= firstRuns_.front().second;
        firstRuns_.pop_front();
    }
    while (!pastLine_.empty() && pastLine_.front().at + kPastLineWindow <= now) {
        pastLineTook_ -= pastLine_.front().took;
        pastLine_.pop_front();
    }
    // A package whose mark faded while it waited takes its place again for what it is expected to
    // cost now: it may be light again, or first. Whoever called settle wakes the first that may run
    // (an ask, the end of a run), so it asks then.
    while (!marksFading_.empty() && marksFading_.front().first <= now) {
        Package& faded = *marksFading_.front().second;
        marksFading_.pop_front();
        if (faded.placed)
            replace(faded);
    }
    while (!active_.empty() && active_.begin()->first + kLately < now) {
        // What all used lately is of the packages sharing.
        Package& gone = *active_.begin()->second;
        totalUse_ = std::max(0.0, totalUseAt(now) - useAt(gone, now));
        totalAt_ = std::max(totalAt_, now);
        gone.active = false;
        active_.erase(active_.begin());
    }
}

ScriptShare::Package& ScriptShare::packageNamed(const std::string& name)
{
    auto [found, added] = packages_.try_emplace(name);
    if (added)
        found->second.name = name;
    return found->second;
}

ScriptShare::Caller& ScriptShare::enqueue(const void* key, Package& package, TimePoint now)
{
    Caller& caller = callers_[key];
    caller.key = key;
    caller.package = &package;
    caller.dueSince = now;
    caller.toldAt = now;
    caller.previous = package.last;
    caller.next = nullptr;
    if (package.last)
        package.last->next = &caller;
    else
        package.first = &caller;
    package.last = &caller;
    ++package.waiting;
    return caller;
}

void ScriptShare::dequeue(Caller& caller)
{
    Package& package = *caller.package;
    const bool wasFirst = package.first == &caller;
    if (caller.previous)
        caller.previous->next = caller.next;
    else
        package.first = caller.next;
    if (caller.next)
        caller.next->previous = caller.previous;
    else
        package.last = caller.previous;
    --package.waiting;
    callers_.erase(caller.key);
    if (!package.first) {
        unplace(package);
        return;
    }
    if (!wasFirst)
        return;
    // The next one leads its package now: it asks at once, for its turn.
    Caller& next = *package.first;
    if (next.toldAt > lastNow_) {
        next.toldAt = lastNow_;
        if (next.waiter)
            next.waiter->askAgainAt(lastNow_);
    }
    if (package.placed)
        replace(package);
}

void ScriptShare::moveToFront(Caller& caller)
{
    Package& package = *caller.package;
    caller.previous->next = caller.next;
    if (caller.next)
        caller.next->previous = caller.previous;
    else
        package.last = caller.previous;
    caller.previous = nullptr;
    caller.next = package.first;
    package.first->previous = &caller;
    package.first = &caller;
    if (package.placed)
        replace(package);
}

Duration ScriptShare::peakAt(const Package& package, TimePoint now)
{
    // Halved every kMarkFor.
    if (package.peak <= Duration(0) || now <= package.peakAt)
        return package.peak;
    const double halvings =
        std::chrono::duration<double>(now - package.peakAt) / std::chrono::duration<double>(kMarkFor);
    return Duration(static_cast<std::int64_t>(static_cast<double>(package.peak.count()) * std::exp2(-halvings)));
}

Duration ScriptShare::expected(const Package& package) const
{
    // The largest of its recent runs, in any instance, by any of its timers or items, fading: another
    // instance's timer of a package that has just run long is expected to run as long. One that has
    // not run goes first among the others, as one that has used nothing.
    return std::max(package.lastTook.value_or(Duration(0)), peakAt(package, lastNow_));
}

Duration ScriptShare::placeCost(const Package& package) const
{
    // The light packages go first in the order of their start tags alone: whatever a long run of
    // one lately (its collection's, its stop's) left in what it is expected to cost.
    return light(package, lastNow_) ? Duration(0) : expected(package);
}

Duration ScriptShare::need(const Package& package) const
{
    return std::clamp(expected(package), Duration(1), Duration(kMostNeeded));
}

bool ScriptShare::firstRunAllowed(const Package& package) const
{
    return !package.ran && firstRunsTook_ < Duration(kFirstRunAllowance);
}

bool ScriptShare::outlierRun(const Turn& turn, const Package& package, Duration cost)
{
    return turn.light && cost > kLightRun && !package.lastPast;
}

void ScriptShare::countInMean(Package& package, Duration cost)
{
    package.runs = std::min(package.runs + 1, int(kMeanRuns));
    package.mean += (seconds(cost) - package.mean) / package.runs;
}

bool ScriptShare::stoppedInScript(const Turn& turn, Duration cost)
{
    // The deadline a run is given is of whole milliseconds (ScriptSchedule).
    return cost <= std::chrono::floor<std::chrono::milliseconds>(turn.deadline) + kPastDeadline;
}

Duration ScriptShare::pastLineOf(const Package& package) const
{
    Duration own{0};
    for (const PastLine& run : pastLine_)
        own += run.package == &package ? run.took : Duration(0);
    return own;
}

Duration ScriptShare::virtualTime() const
{
    return std::max(served_, shared_);
}

void ScriptShare::place(Package& package)
{
    if (package.placed || !package.first)
        return;
    package.placed = true;
    package.start = std::max(served_, package.finish);
    starts_.insert(package.start);
    package.after = package.start + placeCost(package);
    package.since = package.first->dueSince;
    package.seq = nextSeq_++;
    order_.insert(Place{package.after, package.since, package.seq, &package});
}

void ScriptShare::unplace(Package& package)
{
    if (!package.placed)
        return;
    order_.erase(Place{package.after, package.since, package.seq, &package});
    starts_.erase(starts_.find(package.start));
    package.placed = false;
}

void ScriptShare::replace(Package& package)
{
    // The same start tag: it waits on; its first caller, or what it is expected to cost, changed.
    order_.erase(Place{package.after, package.since, package.seq, &package});
    package.after = package.start + placeCost(package);
    package.since = package.first->dueSince;
    order_.insert(Place{package.after, package.since, package.seq, &package});
}

double ScriptShare::useAt(const Package& package, TimePoint now) const
{
    return std::max(0.0, fadedLately(package.use, package.usedAt, now));
}

double ScriptShare::excusedAt(const Package& package, TimePoint now)
{
    return fadedLately(package.excused, package.excusedAt, now);
}

void ScriptShare::addUse(Package& package, TimePoint now, Duration cost)
{
    package.use = useAt(package, now) + seconds(cost);
    package.usedAt = now;
    totalUse_ = totalUseAt(now) + seconds(cost);
    totalAt_ = std::max(totalAt_, now);
}

double ScriptShare::totalUseAt(TimePoint now) const
{
    return fadedLately(totalUse_, totalAt_, now);
}

void ScriptShare::touch(Package& package, TimePoint now)
{
    if (package.active) {
        active_.erase({package.activeAt, &package});
    } else {
        totalUse_ = totalUseAt(now) + useAt(package, now);
        totalAt_ = std::max(totalAt_, now);
    }
    package.activeAt = now;
    package.active = true;
    active_.emplace(now, &package);
}

void ScriptShare::notePeak(Package& package, TimePoint now, Duration cost)
{
    package.peak = std::max(peakAt(package, now), cost);
    package.peakAt = now;
}

bool ScriptShare::light(const Package& package, TimePoint now) const
{
    if (!package.ran || now < package.markedUntil)
        return false;
    // Its first run is the guess of what its runs cost until another run replaces it.
    const double cost = package.runs > 0 ? package.mean : seconds(package.lastTook.value_or(Duration(0)));
    if (cost > seconds(Duration(kLightRun)))
        return false;
    // One light at its last run stays light up to kStayLight equal parts: one near an equal part,
    // whose measures its spikes move, does not go in and out of the class. Not one of timers new at
    // each run, of which nothing is known but what the package used.
    const double parts = package.wasLight && package.demand > 0 ? kStayLight : 1.0;
    const double sharing = double(std::max<std::size_t>(1, active_.size()));
    // What the runs that marked it used is of their marks.
    const double used = std::max(0.0, useAt(package, now) - excusedAt(package, now));
    return used * sharing < kShareLately * parts && package.demand * sharing < kSharePerSecond * parts;
}

std::size_t ScriptShare::heavySharing(TimePoint now) const
{
    std::size_t count = 0;
    for (const auto& [at, package] : active_)
        count += light(*package, now) ? 0 : 1;
    return count;
}

Duration ScriptShare::lendingRoom() const
{
    // What lent runs took past the line is bounded by its own allowance, not by the floor: up to
    // the allowance, it is given back. What they took beyond it (native work their deadlines do
    // not cut, a sort or a collection that ran on past the line) stays charged, or a package
    // whose every other run ends so would hold the main thread as long as it likes, each run
    // costing the room only the light line.
    return inHandCounted_ + std::min(pastLineTook_, Duration(kPastLineAllowance)) + Duration(kLendFloor);
}

bool ScriptShare::lendable(const Package& package, TimePoint now) const
{
    return lendingRoom() >= Duration(0) && light(package, now);
}

TimePoint ScriptShare::gateAt(const Package& package, TimePoint now) const
{
    TimePoint at = now + toBring(std::max(need(package), Duration(kBatch)) - inHand_);
    if (light(package, now))
        at = std::min(at, now + toBring(-lendingRoom()));
    return at;
}

ScriptShare::Choice ScriptShare::choose(TimePoint now, const Package* asking)
{
    Choice choice;
    bool firstCovered = false;
    Package* firstRun = nullptr;
    Package* ahead = nullptr;
    const Duration reach = virtualTime() + kLightRun;
    for (auto at = order_.begin(); at != order_.end();) {
        Package& package = *at->package;
        ++at;
        Caller& first = *package.first;
        if (!first.waiter && first.toldAt + kGoneAfter < now) {
            // An item no longer asked (it left its view, or stopped wanting idle): it waits no
            // more. Its package's next caller, if any, takes its place.
            dequeue(first);
            at = order_.begin();
            choice = Choice{};
            firstCovered = false;
            firstRun = nullptr;
            ahead = nullptr;
            continue;
        }
        // One that cannot be woken (an idle hook, asked at each idle of its editor) goes when it
        // asks: the others do not wait for it meanwhile.
        if (!first.waiter && &package != asking)
            continue;
        // A first run is not held by the share.
        const bool newOne = firstRunAllowed(package);
        const bool covered = newOne || inHand_ >= need(package);
        // The light packages go first, in their order, passing the others.
        if (light(package, now) && (covered || lendable(package, now))) {
            choice.package = &package;
            choice.lent = !covered;
            return choice;
        }
        // One whose start tag is beyond the reach waits for the others to catch up, unless none is
        // within it, or it has run too few times for its tags to be more than a guess.
        if (package.start > reach && !newOne && package.runs >= kGuessRuns) {
            if (!ahead)
                ahead = &package;
            continue;
        }
        if (!choice.first) {
            choice.first = &package;
            firstCovered = covered;
            if (!covered)
                choice.firstAt = gateAt(package, now);
        } else if (newOne && !firstRun) {
            firstRun = &package;
        }
    }
    if (!choice.first && ahead) {
        choice.first = ahead;
        firstCovered = firstRunAllowed(*ahead) || inHand_ >= need(*ahead);
        if (!firstCovered)
            choice.firstAt = gateAt(*ahead, now);
    }
    // Then the first in the order once the share covers it; while it waits for the share, a first
    // run passes it.
    if (choice.first && firstCovered)
        choice.package = choice.first;
    else if (firstRun)
        choice.package = firstRun;
    return choice;
}

void ScriptShare::wake(Package& package, TimePoint at)
{
    Caller& first = *package.first;
    if (at >= first.toldAt)
        return;
    first.toldAt = at;
    if (first.waiter)
        first.waiter->askAgainAt(at);
}

void ScriptShare::wakeNext(TimePoint now)
{
    const Choice choice = choose(now);
    if (choice.package)
        wake(*choice.package, now);
    else if (choice.first)
        wake(*choice.first, choice.firstAt);
}

bool ScriptShare::usedAnEqualPart(const Package& package, TimePoint now) const
{
    const double use = useAt(package, now);
    if (use <= 0)
        return false;
    const double total = totalUseAt(now);
    const double sharing = double(std::max<std::size_t>(1, active_.size()));
    // A hair under, for the rounding of the fading.
    return use * sharing >= total * (1 - 1e-9);
}

ScriptShare::Turn ScriptShare::admit(const void* key, const std::string& name, TimePoint now,
                                     std::optional<Duration> took, Waiter* waiter, Duration period)
{
    settle(now);
    Package& package = packageNamed(name);
    noteDemand(key, package, took, period);
    // A caller now of another package than the one it waited for (an idle hook whose function
    // turned out to be another package's) waits for that one no more.
    if (const auto found = callers_.find(key); found != callers_.end() && found->second.package != &package)
        dequeue(found->second);
    Turn turn;
    const auto found = callers_.find(key);
    Caller& caller = found != callers_.end() ? found->second : enqueue(key, package, now);
    caller.waiter = waiter;
    // A caller that can be woken does not wait behind one that cannot (an idle hook, asked only at
    // its editor's idles): it goes first in its package.
    if (package.first != &caller && waiter && !package.first->waiter)
        moveToFront(caller);
    place(package);
    if (package.first != &caller) {
        // Behind the callers of its own package that fell due before it: it is woken when it
        // leads its package.
        turn.hold = Hold::Queue;
        turn.until = std::max(caller.toldAt, now + kParkedFor);
        caller.toldAt = turn.until;
        return turn;
    }
    if (now < caller.toldAt) {
        // Asked before the time it was told (an idle hook, asked at every idle).
        turn.hold = Hold::Behind;
        turn.until = caller.toldAt;
        return turn;
    }
    touch(package, now);
    // A package new to the process: its first run, outside the share while the allowance lasts
    // (but in the order: after the light packages waiting).
    const bool firstRun = firstRunAllowed(package);
    const Choice choice = choose(now, &package);
    if (choice.package == &package) {
        const bool isLight = !firstRun && light(package, now);
        if (!isLight && lightRanAt_ && now - *lightRanAt_ < kLately && package.ready != longRuns_) {
            // It asks once more, after the light packages that came due before it.
            package.ready = longRuns_;
            caller.toldAt = now;
            turn.hold = Hold::Ready;
            turn.until = now;
            return turn;
        }
        unplace(package);
        turn.run = true;
        turn.firstRun = firstRun;
        turn.light = isLight;
        // After a stop, the package's next light run is its trial: given a light run alone, it
        // shows whether its own runs are short (the stop was of something not its own: its
        // instance's collection, the allowance spent) or long.
        turn.trial = isLight && package.onTrial;
        // A light run started soon after a long run runs on lent terms: the light packages that
        // came due meanwhile have waited for that run, and may be behind this one.
        turn.lent = choice.lent || turn.trial || (isLight && longRunEnded_ && now - *longRunEnded_ < kAfterLongRun);
        if (turn.lent) {
            const Duration left = std::max(Duration(0), kPastLineAllowance - pastLineTook_);
            turn.deadline =
                turn.trial ? Duration(kLightRun) : std::min(Duration(kDeadline), Duration(kLightRun) + left);
            turn.othersSpent = (pastLineTook_ - pastLineOf(package)) * 2 > kPastLineAllowance;
            turn.stopMarks = turn.trial || (package.stoppedAt && now - *package.stoppedAt < kMarkFor);
        }
        turn.start = package.start;
        // The start tags' virtual time moves on to the earliest start tag of the packages waiting,
        // this one's included: never past one that waits, which would lose its place.
        served_ = std::max(served_, starts_.empty() ? package.start : std::min(package.start, *starts_.begin()));
        dequeue(caller);
        return turn;
    }
    if (choice.package)
        wake(*choice.package, now);
    if (choice.first == &package) {
        turn.hold = Hold::Share;
        turn.until = choice.firstAt;
    } else if (lendingRoom() < Duration(0) && light(package, now)) {
        turn.hold = Hold::Share;
        turn.until = std::min(now + kAskAgainWithin, gateAt(package, now));
    } else {
        // Behind the first, or behind a light package that runs now: asked again once its turn may
        // have come, or woken as runs end.
        turn.hold = Hold::Behind;
        turn.until = now + kAskAgainWithin;
    }
    caller.toldAt = turn.until;
    // Held back by the share, first in the order (each package that waits its turn among many
    // comes to be), having used at least an equal part lately.
    if (turn.hold == Hold::Share && !light(package, now) && usedAnEqualPart(package, now)) {
        turn.tell = !package.told || now - package.heldAt >= kTellAgainAfter;
        package.told = true;
        package.heldAt = now;
    }
    return turn;
}

void ScriptShare::account(const Turn& turn, const std::string& admittedName, const std::string& chargedName,
                          TimePoint now, Duration held, Duration cost, bool stopped)
{
    settle(now);
    Package& admitted = packageNamed(admittedName);
    Package& charged = packageNamed(chargedName);
    admitted.ran = true;
    charged.ran = true;
    charged.charged += cost;
    // A light run longer than a lent run may be (it would have been stopped, had it been lent)
    // marks its package, and so does a stop held against it (its trial's, or one within kMarkFor of
    // another): the mark and what it is expected to cost carry it. Neither, nor a stop on trial,
    // counts in the measures of its class (its mean, what its callers ask for; what it used lately
    // counts of it a light run).
    const bool longLight = turn.light && !stopped && cost > kLightRun + kPastLineAllowance;
    // A stop that went on well past its deadline was held in native work the deadline does not cut
    // (the built-in call it was in, or a collection of its instance's heap): it is judged as a run
    // that ran past the line and ended, not as its script's steps cut there.
    const bool cut = stopped && stoppedInScript(turn, cost);
    const bool marking = longLight || (cut && turn.stopMarks);
    const bool unusual = longLight || cut;
    // Its caller tells what the run cost at its next ask (a stopped one tells nothing).
    if (longLight)
        charged.markingTook = cost;
    if (turn.firstRun) {
        // A first run is a guess of what the package's runs cost: it counts in the allowance alone.
        firstRuns_.emplace_back(now, cost);
        firstRunsTook_ += cost;
    } else {
        inHand_ -= turn.light ? cost : held;
        inHandCounted_ -= cost;
        // The run moves the reach by its cost shared among the packages waiting and the one that ran.
        shared_ = std::max(shared_ + cost / std::int64_t(std::max(order_.size() + 1, heavySharing(now))), served_);
        // The cost of a run that marked its package is not what the package's runs cost: its mark
        // and its expected cost carry it.
        if (!unusual && !outlierRun(turn, charged, cost))
            countInMean(charged, cost);
        // A stopped run would have run longer: until its mark fades, its package is expected at a
        // whole deadline.
        notePeak(charged, now, cut ? Duration(kDeadline) : cost);
    }
    addUse(charged, now, cost);
    const double past = seconds(cost - std::min(cost, Duration(kLightRun)));
    if (unusual) {
        charged.excused = excusedAt(charged, now) + past;
        charged.excusedAt = now;
    }
    // A light run past the light line right after one within it may be of something not its own (its
    // instance's collection): it counts in neither its package's mean nor, past the line, in what it
    // used lately, unless the package's next run is past the line too.
    if (!turn.firstRun && !unusual) {
        const bool isPast = past > 0;
        if (charged.outlier && isPast) {
            charged.excused =
                std::max(0.0, excusedAt(charged, now) - fadedLately(charged.outlier->excess, charged.outlier->at, now));
            charged.excusedAt = now;
            countInMean(charged, charged.outlier->cost);
        }
        charged.outlier.reset();
        if (outlierRun(turn, charged, cost)) {
            charged.excused = excusedAt(charged, now) + past;
            charged.excusedAt = now;
            charged.outlier = Package::Outlier{cost, past, now};
        }
        charged.lastPast = isPast;
    }
    // What a lent run took past the line is of the allowance.
    if (turn.lent && (cost > kLightRun || stopped)) {
        const Duration past = std::max(Duration(0), cost - Duration(kLightRun));
        pastLine_.push_back(PastLine{now, past, &charged});
        pastLineTook_ += past;
    }
    // A stop not held against its package puts it on trial; a run that ends by itself ends the
    // trial (its own runs are short).
    if (cut) {
        charged.onTrial = !turn.stopMarks;
        // A stop held against the package counts as one until its mark fades: the next, within
        // kMarkFor of that, is held at once.
        charged.stoppedAt = turn.stopMarks ? now + kMarkFor : now;
    } else if (&charged == &admitted) {
        charged.onTrial = false;
    }
    // Every run moves its package's finish tag by its cost, a first run too: outside the share, it
    // is the package's use of the main thread as the others' runs meanwhile are theirs.
    charged.finish = (&charged == &admitted ? turn.start : std::max(served_, charged.finish)) + cost;
    // A light package, served before the others, keeps no lead: one that leaves the class is
    // within reach at once; nor does a first run, a guess of what its runs cost.
    if (turn.light || turn.firstRun)
        charged.finish = std::min(charged.finish, virtualTime() + Duration(kLightRun));
    // A first run is the only guess of what the next will cost while there is no other.
    if (!stopped)
        charged.lastTook = cost;
    if (marking) {
        charged.markedUntil = now + kMarkFor;
        marksFading_.emplace_back(charged.markedUntil, &charged);
    }
    // What waited to run asks again before it does: the light packages that came due meanwhile go
    // first.
    if (held > kLightRun)
        ++longRuns_;
    if (held > kAfterLongRun)
        longRunEnded_ = now;
    // A short run may be a light package's (a first run cannot tell yet).
    if (turn.light || cost <= kLightRun)
        lightRanAt_ = now;
    touch(charged, now);
    charged.wasLight = !turn.firstRun && light(charged, now);
    // The package's callers still waiting take their place after this run; one charged a run it
    // did not admit (its function called from another's item) goes after that run too.
    place(admitted);
    if (&charged != &admitted && charged.placed) {
        unplace(charged);
        place(charged);
    }
    wakeNext(now);
}

void ScriptShare::noteDemand(const void* key, Package& package, std::optional<Duration> took, Duration period)
{
    Asking& asking = asking_[key];
    if (asking.package)
        asking.package->demand -= asking.demand;
    if (asking.package != &package) {
        if (asking.package)
            leave(*asking.package);
        // Back after none of its callers asked for a while (its instances closed, a project opened
        // again): what it ran last before it left is not what it runs when it comes back. It is
        // expected at the mean of its runs, and takes its turns from where the packages waiting
        // stand, as a new one does; its mean and its marks stay as they are.
        if (package.asking++ == 0 && package.runs > 0 && lastNow_ - package.leftAt >= kGoneAfter) {
            package.lastTook = Duration(static_cast<std::int64_t>(package.mean * 1e9));
            package.peak = Duration(0);
            package.finish = std::min(package.finish, served_);
            // What it used there is of the project it left, as what its callers asked for is: used
            // lately, it would be served as one that is not light, its next long run expected again.
            if (package.active) {
                totalUse_ = std::max(0.0, totalUseAt(lastNow_) - useAt(package, lastNow_));
                totalAt_ = std::max(totalAt_, lastNow_);
            }
            package.use = 0;
            package.usedAt = lastNow_;
            package.excused = 0;
            package.excusedAt = lastNow_;
        }
    }
    asking.package = &package;
    // What it cost, as the mean of its runs (a new cost is a new run), each weighing 1/kMeanRuns from
    // nothing: a spike among its first runs does not count as many. Its package's first run is not
    // one of them.
    if (took && took != asking.took) {
        asking.took = took;
        // The run that marked its package is of the mark, not of what its callers ask for.
        if (took == package.markingTook)
            package.markingTook.reset();
        else if (!package.ran || package.runs > 0) {
            const auto count = [&asking](Duration cost) {
                asking.runs = std::min(asking.runs + 1, int(kMeanRuns));
                asking.mean += (seconds(cost) - asking.mean) / kMeanRuns;
                asking.pastLine = cost > kLightRun;
            };
            // One run past the light line among runs within it is what its own runs show only if
            // the next is past it too: something not its own (its instance's collection) may
            // have lengthened it.
            const bool past = *took > kLightRun;
            if (asking.pending) {
                if (past)
                    count(*asking.pending);
                asking.pending.reset();
                count(*took);
            } else if (past && asking.runs > 0 && !asking.pastLine) {
                asking.pending = took;
            } else {
                count(*took);
            }
        }
    }
    asking.demand = asking.runs > 0 && period > Duration(0) ? asking.mean / std::max(seconds(period), 0.001) : 0.0;
    package.demand += asking.demand;
}

void ScriptShare::leave(Package& package)
{
    if (--package.asking == 0)
        package.leftAt = lastNow_;
}

void ScriptShare::forget(const void* key)
{
    if (const auto asked = asking_.find(key); asked != asking_.end()) {
        Package& package = *asked->second.package;
        package.demand -= asked->second.demand;
        asking_.erase(asked);
        leave(package);
    }
    const auto found = callers_.find(key);
    if (found == callers_.end())
        return;
    dequeue(found->second);
    wakeNext(lastNow_);
}

ScriptShare::Duration ScriptShare::inHand(TimePoint now)
{
    settle(now);
    return inHand_;
}

ScriptShare::Duration ScriptShare::inHandAsCounted(TimePoint now)
{
    settle(now);
    return inHandCounted_;
}

ScriptShare::Duration ScriptShare::charged(const std::string& package) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() ? found->second.charged : Duration(0);
}

ScriptShare::Duration ScriptShare::firstRunsTook(TimePoint now)
{
    settle(now);
    return firstRunsTook_;
}

ScriptShare::Duration ScriptShare::pastLineTook(TimePoint now)
{
    settle(now);
    return pastLineTook_;
}

bool ScriptShare::hasRun(const std::string& package) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() && found->second.ran;
}

bool ScriptShare::isLight(const std::string& package, TimePoint now)
{
    settle(now);
    const auto found = packages_.find(package);
    return found != packages_.end() && light(found->second, now);
}

bool ScriptShare::isMarked(const std::string& package, TimePoint now) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() && now < found->second.markedUntil;
}

std::size_t ScriptShare::waiting(const std::string& package) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() ? found->second.waiting : 0;
}

std::string ScriptShare::describe(TimePoint now)
{
    settle(now);
    const auto ms = [](Duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char line[400];
    std::snprintf(line,
                  sizeof line,
                  "in hand %.3f ms (%.3f ms as counted), virtual time %.3f ms (start tags %.3f ms), %zu packages "
                  "sharing, lent past the line %.3f ms\n",
                  ms(inHand_),
                  ms(inHandCounted_),
                  ms(virtualTime()),
                  ms(served_),
                  active_.size(),
                  ms(pastLineTook_));
    std::string text = line;
    for (const Place& at : order_) {
        const Package& package = *at.package;
        std::snprintf(line,
                      sizeof line,
                      "  \"%s\": start %.3f, expected finish %.3f, finish %.3f, %zu waiting (first due %.3f s ago, "
                      "told %+.3f s), mean %.3f ms, used lately %.3f s (%.3f s of a mark), asks %.3f ms a second%s%s\n",
                      package.name.c_str(),
                      ms(package.start),
                      ms(package.after),
                      ms(package.finish),
                      package.waiting,
                      std::chrono::duration<double>(now - package.first->dueSince).count(),
                      std::chrono::duration<double>(package.first->toldAt - now).count(),
                      package.mean * 1000,
                      useAt(package, now),
                      excusedAt(package, now),
                      package.demand * 1000,
                      light(package, now) ? ", light" : "",
                      now < package.markedUntil ? ", marked" : "");
        text += line;
    }
    return text;
}

} // namespace Krv
