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

// What the whole share brings over kLately, in seconds: a package has used less than an equal part
// lately while what it used, times the packages sharing, stays below it.
constexpr double kShareLately =
    kLatelySeconds * double(ScriptShare::kBudget.count()) / double(ScriptShare::kWindow.count());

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
    while (!pastLine_.empty() && pastLine_.front().first + kPastLineWindow <= now) {
        pastLineTook_ -= pastLine_.front().second;
        pastLine_.pop_front();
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
    // The next one leads its package now: it asks at once, for its place and its turn.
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

std::optional<Duration> ScriptShare::known(const Package& package) const
{
    if (package.first && package.first->took)
        return *package.first->took;
    return package.lastTook;
}

Duration ScriptShare::expected(const Package& package) const
{
    // A package that never ran goes first among those that are not light, as one that has used
    // nothing.
    return known(package).value_or(Duration(0));
}

Duration ScriptShare::need(const Package& package) const
{
    // One that never ran needs only something in hand.
    return std::clamp(known(package).value_or(Duration(0)), Duration(1), Duration(kMostNeeded));
}

bool ScriptShare::firstRunAllowed(const Package& package) const
{
    return !package.ran && firstRunsTook_ < Duration(kFirstRunAllowance);
}

void ScriptShare::place(Package& package)
{
    if (package.placed || !package.first)
        return;
    package.placed = true;
    package.start = std::max(served_, package.finish);
    starts_.insert(package.start);
    package.after = package.start + expected(package);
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
    // The same start tag: it waits on; only its first caller, and so its expected finish, changed.
    order_.erase(Place{package.after, package.since, package.seq, &package});
    package.after = package.start + expected(package);
    package.since = package.first->dueSince;
    order_.insert(Place{package.after, package.since, package.seq, &package});
}

double ScriptShare::useAt(const Package& package, TimePoint now) const
{
    if (package.use <= 0)
        return 0;
    if (now <= package.usedAt)
        return package.use;
    return package.use * std::exp(-seconds(now - package.usedAt) / kLatelySeconds);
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
    return now > totalAt_ ? totalUse_ * std::exp(-seconds(now - totalAt_) / kLatelySeconds) : totalUse_;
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

bool ScriptShare::light(const Package& package, TimePoint now) const
{
    if (!package.ran || package.lentLong)
        return false;
    // The mean of its runs; its first runs each class it alone (the asking caller's last, else the
    // package's).
    const std::optional<Duration> took = known(package);
    const double cost = package.runs < kFirstGuessRuns && took ? seconds(*took) : package.mean;
    if (cost > seconds(Duration(package.wasLight ? kStayLightRun : kLightRun)))
        return false;
    // One light at its last run stays light until it has used kStayLightUse equal parts (what its
    // callers ask for known); one light before, until it asks for kStayLightDemand, in or out of
    // the class: the spikes of one that asks a little less than an equal part do not take it in
    // and out, and one kept waiting after a burst of them (it runs seldom, and what it asks for is
    // measured at its runs) comes back once it has used less than an equal part. One whose callers
    // are new at each run (nothing known of what they ask for) is light only while it has used
    // less than an equal part.
    const double sharing = double(std::max<std::size_t>(1, active_.size()));
    const double use = package.wasLight && package.demand > 0 ? kStayLightUse : 1.0;
    const double demand = package.everLight ? kStayLightDemand : 1.0;
    return useAt(package, now) * sharing < kShareLately * use &&
           package.demand * sharing < kShareLately / kLatelySeconds * demand;
}

bool ScriptShare::lendable(const Package& package, TimePoint now) const
{
    return inHandCounted_ >= -Duration(kLendFloor) && light(package, now);
}

TimePoint ScriptShare::gateAt(const Package& package, TimePoint now) const
{
    TimePoint at = now + toBring(std::max(need(package), Duration(kBatch)) - inHand_);
    if (light(package, now))
        at = std::min(at, now + toBring(-Duration(kLendFloor) - inHandCounted_));
    return at;
}

ScriptShare::Choice ScriptShare::choose(TimePoint now, const Package* asking)
{
    Choice choice;
    bool firstCovered = false;
    Package* firstRun = nullptr;
    Package* ahead = nullptr;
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
        // One whose start tag is ahead of the virtual time waits for the others to catch up, unless
        // none has a turn yet, or all it ran is its first run and one short run (a guess of what
        // its runs cost: one spike there would make it wait several of the others' runs).
        const bool guessed =
            package.runs == 0 || (package.runs == 1 && package.mean <= seconds(Duration(kStayLightRun)));
        if (package.start > std::max(served_, shared_) + kLightRun && !guessed && !newOne) {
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
    caller.took = took;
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
        // A light run started soon after a long run runs on lent terms: the light packages that
        // came due meanwhile have waited for that run, and may be behind this one.
        turn.lent = choice.lent || (isLight && longRunEnded_ && now - *longRunEnded_ < kAfterLongRun);
        // A lent run is not covered by the share: it may take a light run, and what is left of
        // the allowance past it.
        if (turn.lent)
            turn.deadline = std::min(Duration(kDeadline),
                                     Duration(kLightRun) + std::max(Duration(0), kPastLineAllowance - pastLineTook_));
        turn.start = package.start;
        // The virtual time moves on to the earliest start tag of the packages waiting, this one's
        // included: it never runs ahead of one that waits, which would lose its place to those that
        // come and go.
        served_ = std::max(served_, starts_.empty() ? package.start : std::min(package.start, *starts_.begin()));
        dequeue(caller);
        return turn;
    }
    if (choice.package)
        wake(*choice.package, now);
    if (choice.first == &package) {
        turn.hold = Hold::Share;
        turn.until = choice.firstAt;
    } else if (inHandCounted_ < -Duration(kLendFloor) && light(package, now)) {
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
    if (turn.firstRun) {
        firstRuns_.emplace_back(now, cost);
        firstRunsTook_ += cost;
    } else {
        inHand_ -= turn.light ? cost : held;
        inHandCounted_ -= cost;
    }
    // A first run is outside the share, but counts to its package's use in the order as the
    // others' runs meanwhile count to theirs.
    charged.finish = (&charged == &admitted ? turn.start : std::max(served_, charged.finish)) + cost;
    // A light package, served before the others, keeps no lead in the order beyond a light run: one
    // that turns heavy takes its turn among them as one that has used its part.
    if (turn.light)
        charged.finish = std::min(charged.finish, std::max(served_, shared_) + Duration(kLightRun));
    charged.lastTook = cost;
    // What each package waiting would have had of the run, shared as it was served: a package
    // ahead of it by more than a light run waits for the others.
    if (!turn.firstRun)
        shared_ += cost / std::int64_t(order_.size() + 1);
    shared_ = std::max(shared_, served_);
    // A first run (its package new to the process, compiling, touching its memory the first
    // time) is a first guess of what its runs cost, not part of their mean.
    if (!turn.firstRun || charged.runs > 0) {
        charged.runs = std::min(charged.runs + 1, int(kMeanRuns));
        charged.mean += (seconds(cost) - charged.mean) / charged.runs;
    }
    // Past the line, or stopped at its deadline (which may be the line itself): what it took past
    // the line is of the allowance; stopped, its package is lent no more. One that ended by itself
    // leaves its package light: a run now and then past the line is within the allowance.
    if (turn.lent && (cost > kLightRun || cost >= turn.deadline || stopped)) {
        if (stopped || cost >= turn.deadline)
            charged.lentLong = true;
        const Duration past = std::max(Duration(0), cost - Duration(kLightRun));
        pastLine_.emplace_back(now, past);
        pastLineTook_ += past;
    }
    // What waited to run asks again before it does: the light packages that came due meanwhile go
    // first.
    if (held > kLightRun)
        ++longRuns_;
    if (held > kAfterLongRun)
        longRunEnded_ = now;
    // A short run may be a light package's (its first run cannot tell yet).
    if (turn.light || cost <= kLightRun)
        lightRanAt_ = now;
    addUse(charged, now, cost);
    touch(charged, now);
    charged.wasLight = light(charged, now);
    charged.everLight = charged.everLight || charged.wasLight;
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
    asking.package = &package;
    // What it cost, as the running mean of its runs (a new cost is a new run), counted from
    // kPriorRuns runs of nothing: neither one run that passed the line nor one short run tells what
    // a caller asks for, and a spike among its first runs does not count as many. Its package's
    // first run (compiling, touching its memory the first time) is a first guess, not part of it.
    if (took && took != asking.took) {
        asking.took = took;
        if (!package.ran || package.runs > 0) {
            asking.runs = std::min(asking.runs + 1, int(kMeanRuns));
            asking.mean += (seconds(*took) - asking.mean) / std::min(asking.runs + kPriorRuns, kMeanRuns);
        }
    }
    asking.demand = asking.runs > 0 && period > Duration(0) ? asking.mean / std::max(seconds(period), 0.001) : 0.0;
    package.demand += asking.demand;
}

void ScriptShare::forget(const void* key)
{
    if (const auto asked = asking_.find(key); asked != asking_.end()) {
        asked->second.package->demand -= asked->second.demand;
        asking_.erase(asked);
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

std::size_t ScriptShare::waiting(const std::string& package) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() ? found->second.waiting : 0;
}

std::string ScriptShare::describe(TimePoint now)
{
    settle(now);
    const auto ms = [](Duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char line[256];
    std::snprintf(line,
                  sizeof line,
                  "in hand %.3f ms (%.3f ms as counted), virtual time %.3f ms, %zu packages sharing\n",
                  ms(inHand_),
                  ms(inHandCounted_),
                  ms(served_),
                  active_.size());
    std::string text = line;
    for (const Place& at : order_) {
        const Package& package = *at.package;
        std::snprintf(line,
                      sizeof line,
                      "  \"%s\": start %.3f, expected finish %.3f, finish %.3f, %zu waiting (first due %.3f s ago, "
                      "told %+.3f s), used lately %.3f s%s\n",
                      package.name.c_str(),
                      ms(package.start),
                      ms(package.after),
                      ms(package.finish),
                      package.waiting,
                      seconds(now - package.first->dueSince),
                      seconds(package.first->toldAt - now),
                      useAt(package, now),
                      light(package, now) ? ", light" : "");
        text += line;
    }
    return text;
}

} // namespace Krv
