#pragma once
// The process's share of the main thread for what scripts schedule there (their timers' firings,
// their items' idle hooks), and the order of the packages within it: the arithmetic alone, every
// time given by the caller (when it asks, what a run took), so that it is the same with a clock the
// caller owns. ScriptSchedule (ScriptSchedule.h) asks it for every firing and idle hook of the
// process.
//
// - The share: all runs together hold the main thread at most kBudget of every kWindow of the
//   wall clock, with at most kBudget in hand. A run starts when what is in hand for it covers what
//   it is expected to take (what the same timer or hook took its last time, else what its
//   package's last run took; nothing for a package that never ran), or kMostNeeded.
// - A run's overrun is its package's: what a run takes beyond what was in hand for it is charged
//   to the process all the same, but owed by its package, which runs again only once the time
//   passing has brought that back and what the run needs (the others' debts are theirs: a package
//   whose run took a little more than it had waits for that little); meanwhile the others run from
//   what the time passing brings, as if those debts were not there. A run that starts so (while
//   the process is below nothing in hand) may take what the process has in hand and one deadline
//   more (kCredit) at most: it is stopped there. So over any span the runs take at most kBudget a
//   kWindow of it, plus kBudget and one deadline.
// - The order: of the packages with work waiting, the one that will have used the least after its
//   run goes first (a fair queue by package: each package's use counts on from where the packages
//   served last stand, so one that was idle gains no credit for it), a tie to the one waiting
//   longer. A package has one place in the order however many timers or items of it wait; a
//   package that never ran has used nothing.
// - First runs: the first run of a package new to the process is not held by the share (nor put
//   in the order) while the first runs of the last kFirstRunWindow took less than
//   kFirstRunAllowance of the wall clock; past that, it takes its turn in the order.
// - Within a package, its timers and items waiting (those of every instance) take turns: each
//   one that begins to wait is told to ask again after those that began before it, one after
//   another as the share could let them run, not all at once; one that comes due again while
//   others of its package wait goes after them, and one told to ask again that still cannot run
//   keeps its turn.
// - The cost: asking is a lookup by caller and package (and the first of the order), never a walk
//   of every timer, and a package's waiting runs ask about as often as they can run.
//
// Threads: main thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace Krv {

class ScriptShare {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    static constexpr std::chrono::milliseconds kWindow{1000};
    static constexpr std::chrono::milliseconds kBudget{100};
    // The most a run waits to have in hand: a little short of full, since what light packages take
    // meanwhile keeps the share from ever being quite full.
    static constexpr std::chrono::milliseconds kMostNeeded{kBudget - std::chrono::milliseconds(1)};
    // How far below nothing in hand the process may go: one call's deadline
    // (ScriptLimits::kCallTime), the most a run that started in hand takes beyond it.
    static constexpr std::chrono::milliseconds kCredit{500};
    static constexpr std::chrono::seconds kFirstRunWindow{10};
    static constexpr std::chrono::seconds kFirstRunAllowance{2};
    // A package whose work has not asked again this long after it was told to is waiting no
    // more (its timers ended, its items left) and holds the others back no longer.
    static constexpr std::chrono::milliseconds kAskAgainWithin{100};
    // A package told it is held back is told again only once it has not been held by its own use
    // for this long.
    static constexpr std::chrono::seconds kTellAgainAfter{60};

    // What holds a run back.
    enum class Hold {
        None,
        Behind, // another package, which has used less, goes first; or runs of its own
        // package that began to wait before it
        Share, // what is in hand does not cover it
        Debt, // the same, while its package owes what a run of it took beyond what was in hand
    };

    // The answer to a run that asks.
    struct Turn {
        bool run = false;
        // Run: outside the share, the first run of a package new to the process.
        bool firstRun = false;
        // Run: it starts below nothing in hand, and is stopped once it took this much.
        std::optional<Duration> credit;
        // Wait: ask again then (not sooner).
        TimePoint until{};
        Hold hold = Hold::None;
        // Wait: its package is to be told that it is held back by its own use (the first time,
        // or the first after it ran freely for kTellAgainAfter): the share does not cover it
        // (what it owes included) while it has used the most of the share lately.
        bool tell = false;
        // Wait with Debt: what its package owes.
        Duration owed{0};
        // For account: where its package's run starts in the packages' use, and what was in hand
        // for it.
        Duration start{0};
        Duration inHand{0};
    };

    // A run of `caller` (a timer, an item) of the package `package` ("" for none) asks at `now`;
    // `took` is what the caller took its last time (none before it ran).
    Turn admit(const void* caller, const std::string& package, TimePoint now, std::optional<Duration> took);
    // After a run that admit allowed: `admitted` is the package it was admitted for, `charged` the
    // package whose function ran (the same, or another's whose function the hook turned out to
    // be), ended at `now`, having taken `took` of the wall clock.
    void account(const Turn& turn, const std::string& admitted, const std::string& charged, TimePoint now,
                 Duration took);
    // A caller that will ask no more (ended, gone): its package holds the others back no longer
    // once none of its callers waits.
    void forget(const void* caller);

    // ---- What it charged (tests, the messages) ----
    // What is in hand at `now`; below zero while the process owes.
    Duration inHand(TimePoint now);
    // What the package owes now (zero once the process is back in hand).
    Duration owes(const std::string& package) const;
    // All it charged to the package, first runs included.
    Duration charged(const std::string& package) const;
    // What the first runs of the last kFirstRunWindow took, as of `now`.
    Duration firstRunsTook(TimePoint now);
    // The package has run in the process.
    bool hasRun(const std::string& package) const;

private:
    struct Package {
        bool ran = false;
        std::optional<Duration> lastTook;
        // Its use in the fair queue's measure.
        Duration finish{0};
        // What it owes, while debtEpoch is the process's.
        Duration debt{0};
        std::uint64_t debtEpoch = 0;
        // When what its runs took lately will have been paid off at the share's pace: the later,
        // the more it has used lately.
        TimePoint paidOffAt{};
        Duration charged{0};
        // Its place in the order while work of it waits.
        bool placed = false;
        Duration start{0};
        Duration after{0};
        TimePoint since{};
        std::uint64_t seq = 0;
        // The latest time one of its callers was told to ask again.
        TimePoint asksAt{};
        // Its callers waiting, and the turn the next one to begin to wait takes.
        int waiting = 0;
        TimePoint nextTurn{};
        // Told it is held back, and when its own use held it last.
        bool told = false;
        TimePoint heldAt{};
    };
    struct Place {
        Duration after;
        TimePoint since;
        std::uint64_t seq;
        Package* package;
        bool operator<(const Place& other) const;
    };

    // Pays in what the time passed since the last payment brings; back in hand, nothing is owed.
    void settle(TimePoint now);
    Package& packageNamed(const std::string& name);
    bool owesNow(const Package& package) const;
    // When the time passing will have brought the process's own in hand to `target`.
    TimePoint inHandAt(Duration target, TimePoint now) const;
    // The first place of another package that goes before (after, since); those not asked
    // again in time are dropped.
    const Package* ahead(const Package& package, Duration after, TimePoint since, TimePoint now);
    void unplace(Package& package);
    Turn wait(Turn turn, const void* caller, Package& package, Duration start, Duration after, TimePoint since,
              TimePoint until, TimePoint now);
    Turn run(Turn turn, const void* caller, Package& package, Duration start);
    bool usedTheMost(const Package& package, TimePoint now) const;

    std::unordered_map<std::string, Package> packages_;
    std::set<Place> order_;
    std::set<std::pair<TimePoint, const Package*>> lately_; // by paidOffAt
    // The callers waiting: their package, and when they were told to ask again.
    std::unordered_map<const void*, std::pair<Package*, TimePoint>> callers_;
    std::deque<std::pair<TimePoint, Duration>> firstRuns_;
    Duration firstRunsTook_{0};
    // The process's in hand: below zero while it owes.
    Duration inHand_{kBudget};
    TimePoint paidAt_{};
    // What the packages owe together, while the process is below nothing in hand.
    Duration owed_{0};
    std::uint64_t debtEpoch_ = 1;
    // Where the package served last stood when its run began: a package starts no lower.
    Duration served_{0};
    std::uint64_t nextSeq_ = 0;
};

} // namespace Krv
