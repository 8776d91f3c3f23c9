#include "script/ScriptShare.h"

#include <algorithm>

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
    return Duration(static_cast<std::int64_t>(static_cast<double>(amount.count()) * ScriptShare::kWindow.count() /
                                              ScriptShare::kBudget.count())) +
           Duration(1);
}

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
        inHand_ = std::min(Duration(kBudget), inHand_ + brought(now - paidAt_));
        paidAt_ = now;
    } else {
        // A clock set back (a test's) pays nothing and starts again from here.
        paidAt_ = now;
    }
    if (inHand_ >= Duration(0) && owed_ > Duration(0)) {
        owed_ = Duration(0);
        ++debtEpoch_;
    }
    while (!firstRuns_.empty() && firstRuns_.front().first + kFirstRunWindow <= now) {
        firstRunsTook_ -= firstRuns_.front().second;
        firstRuns_.pop_front();
    }
}

ScriptShare::Package& ScriptShare::packageNamed(const std::string& name)
{
    return packages_[name];
}

bool ScriptShare::owesNow(const Package& package) const
{
    return package.debtEpoch == debtEpoch_ && package.debt > Duration(0);
}

TimePoint ScriptShare::inHandAt(Duration target, TimePoint now) const
{
    return now + toBring(std::max(Duration(0), target - inHand_));
}

void ScriptShare::unplace(Package& package)
{
    if (!package.placed)
        return;
    order_.erase(Place{package.after, package.since, package.seq, &package});
    package.placed = false;
}

const ScriptShare::Package* ScriptShare::ahead(const Package& package, Duration after, TimePoint since, TimePoint now)
{
    const Place mine{after, since, package.seq, nullptr};
    for (auto first = order_.begin(); first != order_.end();) {
        Package* other = first->package;
        if (other == &package) {
            ++first;
            continue;
        }
        if (other->asksAt + kAskAgainWithin < now) {
            // Its work asks no more: it waits no more.
            ++first;
            unplace(*other);
            continue;
        }
        const bool before = first->after < mine.after || (first->after == mine.after && first->since < mine.since);
        return before ? other : nullptr;
    }
    return nullptr;
}

bool ScriptShare::usedTheMost(const Package& package, TimePoint now) const
{
    return package.paidOffAt > now && !lately_.empty() && package.paidOffAt >= lately_.rbegin()->first;
}

ScriptShare::Turn ScriptShare::admit(const void* caller, const std::string& name, TimePoint now,
                                     std::optional<Duration> took)
{
    settle(now);
    Package& package = packageNamed(name);
    // A caller now of another package than the one it waited for (an idle hook whose function
    // turned out to be another package's) waits for that one no more.
    if (const auto found = callers_.find(caller); found != callers_.end() && found->second.first != &package)
        forget(caller);
    Turn turn;
    turn.inHand = inHand_;
    // A package new to the process: its first run, outside the share while the allowance lasts.
    if (!package.ran && firstRunsTook_ < Duration(kFirstRunAllowance)) {
        turn.firstRun = true;
        return run(turn, caller, package, std::max(served_, package.finish));
    }
    // What it is expected to take: what it took last, else what its package's last run took, else
    // nothing (a package that never ran).
    const Duration expected = took ? *took : package.lastTook ? *package.lastTook : Duration(0);
    // Where its package stood when it began to wait: the others served meanwhile move on past it,
    // and it comes first in its turn.
    const Duration start = package.placed ? package.start : std::max(served_, package.finish);
    const Duration after = start + expected;
    const TimePoint since = package.placed ? package.since : now;
    const Duration need = std::clamp(expected, Duration(1), Duration(kMostNeeded));
    // A run told to wait takes the next turn of its package, after those told before it (each as
    // far after the one before as the share needs to bring what it takes). One that asks before
    // the time it was told (an idle hook, asked at every idle) is told it again.
    const auto told = callers_.find(caller);
    const bool waiting = told != callers_.end();
    if (waiting && now < told->second.second) {
        turn.hold = Hold::Behind;
        turn.until = told->second.second;
        return turn;
    }
    const auto waitUntil = [&](TimePoint until, Hold hold) {
        turn.hold = hold;
        until = std::max(until, package.nextTurn);
        package.nextTurn = until + std::min(toBring(need), Duration(kAskAgainWithin));
        return wait(turn, caller, package, start, after, since, until, now);
    };

    // Behind the runs of its own package that wait already.
    if (!waiting && package.waiting > 0)
        return waitUntil(now, Hold::Behind);
    // Behind a package that has used less (its work asks again soon).
    if (const Package* other = ahead(package, after, since, now))
        return waitUntil(std::max(now, other->asksAt), Hold::Behind);
    // What the process has in hand for it: what the time passing brought since the overruns it
    // does not owe (the others owe them), until the process is back in hand.
    const Duration ownDebt = owesNow(package) ? package.debt : Duration(0);
    const Duration others = owed_ - ownDebt;
    const Duration available = std::min(Duration(kBudget), inHand_ + others);
    if (available < need) {
        // Brought on until the process is back in hand, which then covers it alone.
        const TimePoint until = need <= others ? now + toBring(need - available) : inHandAt(need, now);
        turn.owed = ownDebt;
        return waitUntil(until, ownDebt > Duration(0) ? Hold::Debt : Hold::Share);
    }
    if (inHand_ < Duration(0)) {
        const Duration credit = inHand_ + Duration(kCredit);
        if (credit < need)
            return waitUntil(inHandAt(need - Duration(kCredit), now), Hold::Share);
        turn.credit = credit;
    }
    turn.inHand = available;
    return run(turn, caller, package, start);
}

ScriptShare::Turn ScriptShare::wait(Turn turn, const void* caller, Package& package, Duration start, Duration after,
                                    TimePoint since, TimePoint until, TimePoint now)
{
    if (!package.placed) {
        package.placed = true;
        package.start = start;
        package.after = after;
        package.since = since;
        package.seq = nextSeq_++;
        package.asksAt = until;
        order_.insert(Place{after, since, package.seq, &package});
    } else {
        package.asksAt = std::max(package.asksAt, until);
    }
    if (const auto [told, added] = callers_.try_emplace(caller, &package, until); added)
        ++package.waiting;
    else
        told->second.second = until;

    // Held by its own use: by the share (what it owes included) while it has used the most lately.
    if ((turn.hold == Hold::Debt || turn.hold == Hold::Share) && usedTheMost(package, now)) {
        turn.tell = !package.told || now - package.heldAt >= kTellAgainAfter;
        package.told = true;
        package.heldAt = now;
    }
    turn.until = until;
    return turn;
}

ScriptShare::Turn ScriptShare::run(Turn turn, const void* caller, Package& package, Duration start)
{
    if (const auto found = callers_.find(caller); found != callers_.end()) {
        --found->second.first->waiting;
        callers_.erase(found);
    }
    // Its package leaves its place: those of its work still waiting take a new one after this run.
    unplace(package);
    served_ = std::max(served_, start);
    turn.run = true;
    turn.start = start;
    return turn;
}

void ScriptShare::account(const Turn& turn, const std::string& admitted, const std::string& chargedName, TimePoint now,
                          Duration took)
{
    settle(now);
    Package& ran = packageNamed(admitted);
    Package& charged = packageNamed(chargedName);
    ran.ran = true;
    charged.ran = true;
    charged.charged += took;
    if (turn.firstRun) {
        firstRuns_.emplace_back(now, took);
        firstRunsTook_ += took;
    } else {
        inHand_ -= took;
        // Beyond what was in hand for it: its package owes that.
        const Duration overrun = took - std::max(Duration(0), turn.inHand);
        if (overrun > Duration(0) && inHand_ < Duration(0)) {
            if (charged.debtEpoch != debtEpoch_) {
                charged.debt = Duration(0);
                charged.debtEpoch = debtEpoch_;
            }
            charged.debt += overrun;
            owed_ += overrun;
        }
    }
    const Duration start = &charged == &ran ? turn.start : std::max(served_, charged.finish);
    charged.finish = start + took;
    charged.lastTook = took;
    // What it used lately, paid off at the share's pace.
    lately_.erase({charged.paidOffAt, &charged});
    charged.paidOffAt = std::max(charged.paidOffAt, now) + toBring(took);
    lately_.emplace(charged.paidOffAt, &charged);
}

void ScriptShare::forget(const void* caller)
{
    const auto found = callers_.find(caller);
    if (found == callers_.end())
        return;
    Package& package = *found->second.first;
    callers_.erase(found);
    if (--package.waiting <= 0) {
        package.waiting = 0;
        unplace(package);
    }
}

ScriptShare::Duration ScriptShare::inHand(TimePoint now)
{
    settle(now);
    return inHand_;
}

ScriptShare::Duration ScriptShare::owes(const std::string& package) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() && owesNow(found->second) ? found->second.debt : Duration(0);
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

bool ScriptShare::hasRun(const std::string& package) const
{
    const auto found = packages_.find(package);
    return found != packages_.end() && found->second.ran;
}

} // namespace Krv
