#pragma once
// The process's share of the main thread for what scripts schedule there (their timers' firings,
// their items' idle hooks), and the order of the packages within it: the arithmetic alone, every
// time given by the caller (when it asks, what a run took), so that it is the same with clocks the
// caller owns. ScriptSchedule (ScriptSchedule.h) asks it for every firing and idle hook of the
// process.
//
// A run has two measures: the wall-clock time it held the main thread (`held`), and what its
// deadline counts (`cost`: the processor time of its thread plus the time it waited, ScriptLimits),
// which a machine busy elsewhere does not stretch. The share is of the wall clock, but for the runs
// of light packages, which it counts as their deadlines do (so that many short runs a busy machine
// stretches hold the others back no more than their work); the order, what a package has used and
// who is light are of what the deadlines count, so a run the machine kept off the processor makes
// no package heavier than its work.
//
// - The share: a bucket of the wall clock, refilled at kBudget a kWindow and holding at most
//   kBudget. A run starts when what is in hand covers what it is expected to cost (what the same
//   caller cost its last time, else what its package's last run cost; nothing for a package that
//   never ran), at most kMostNeeded, and is charged what it held. A run that starts in hand may
//   take its whole deadline, so the bucket goes at most kDeadline below nothing.
// - The order: start-time fair queuing by package (Goyal, Vin and Cheng, 1996). The virtual time
//   is the earliest start tag of the packages waiting when a run starts (the start tag of the run
//   in service, as start-time fair queuing has it, where runs go in the order of their start
//   tags); a package that begins to wait takes the later of the virtual time and its own finish
//   tag as its start tag, and a run advances its package's finish
//   tag by its cost, so one that was idle gains no credit and one that overran goes after the
//   others by what it took. Runs are served by their expected finish tag (start tag plus expected
//   cost), so of packages that stand equal a short run goes before a long one. Of the packages
//   waiting, the light ones go first, in their order; then the first in the order, once the share
//   covers it; while it waits for the share, no package passes it but a light one or a first run.
//   A package whose start tag is ahead by more than kLightRun of what each package waiting would
//   have had of the runs since (each run's cost shared among them and the one that ran) is passed
//   by the others, unless none of them can run: a package of short runs beside packages of long
//   ones runs between their runs, not many times in a row and then not for a round of theirs; a
//   package whose only run was its first, or that and one run of kStayLightRun at most, is not
//   held back so. A first run, outside the share, counts in its package's tags as the others'
//   runs do in theirs; a light package's run moves its finish tag no further than kLightRun past
//   the virtual time (served first, it keeps no lead to wait out when it turns heavy).
// - Light packages: a package whose runs are short (the running mean of what they cost, each run
//   weighed 1/kMeanRuns, the plain mean before; until it has run kFirstGuessRuns times, the last
//   run of the caller that asks classes it alone) and that has used, and asks for, less than an
//   equal part of the share (what it used fading with kLately; what its timers and items ask for,
//   each the running mean of its runs counted from kPriorRuns runs of nothing, over its period;
//   shared by the packages that asked or ran within kLately) may start while the bucket is below
//   what it needs, down to kLendFloor below nothing by what the deadlines count, passing the
//   packages ahead of it. A first run is a first guess, not part of either mean. One light at its
//   last run stays light while its runs cost at most kStayLightRun and it has used less than
//   kStayLightUse (one equal part when nothing is known of what its callers ask for, new at each
//   run); one light before is light while it asks for less than kStayLightDemand, in or out of
//   the class: a package that asks a little less than an equal part, whose spikes move every
//   measure, does not go in and out, and one kept waiting after a burst of them (it runs seldom,
//   and what it asks for is measured at its runs) comes back once it has used less than one.
// - Lent runs: a light run that started in hand is given its whole deadline (the share covers it),
//   unless it starts within kAfterLongRun of the end of a run that held the main thread longer
//   (the light packages behind it waited for that one); one started lent, or so, is given
//   kLightRun and what is left of kPastLineAllowance, which what lent
//   runs take past kLightRun, together, may take in any kPastLineWindow; it is stopped there (the
//   caller says so, naming its package). A package whose lent run was stopped is lent no more, so
//   none is stopped twice; one whose lent run passed kLightRun and ended by itself stays light.
// - Properties (what ScheduleSimulationTest checks over seeded mixes; wall-clock bounds hold plus
//   the time the machine kept the runs in between off the processor):
//   - over any 10 s the runs hold the main thread at most kBudget a kWindow, kBudget and one
//     deadline (1.6 s), and the lent runs kLightRun each past the floor and kPastLineAllowance
//     (1.7 s), first runs aside;
//   - a light package waits for the run under way, the light packages ahead of it, the floor and
//     the host's calls, whatever the others are, however many packages turn long: within 1 s of
//     each due time, plus what instances the host opened meanwhile held the main thread;
//   - packages that always have work waiting share what the share gave them equally, within one
//     run each; a light run that passes one delays it by the time the share takes to bring back
//     what that run held (ten times its length);
//   - a package has one place in the order, that of the first of its callers to fall due; the
//     others wait behind it in the order they fell due, woken when their turn comes, so a package
//     of many timers holds up only itself, and asking is a lookup.
// - First runs: the first run of a package new to the process is not held by the share while the
//   first runs of the last kFirstRunWindow cost less than kFirstRunAllowance (it passes the
//   packages waiting for the share as a light one does); past that, it waits for the share too.
//   In the order it has used nothing: after the light packages, it goes first.
// - While light packages run (a short run ended within kLately), a run that is not a light package's (a first
//   run too) starts only when its package was told at an earlier ask that it may run, and no long
//   run (one that held the main thread more than kLightRun) came since: told so, it asks again at
//   the main timer's next pass. The main timer asks its
//   entries in the order they came due, and a light package that came due during a long run is
//   asked before the next long one asks again, so it waits for one long run at most.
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
    // One call's deadline (ScriptLimits::kCallTime): the most a run takes.
    static constexpr std::chrono::milliseconds kDeadline{500};
    // A run that costs this much at most is short.
    static constexpr std::chrono::milliseconds kLightRun{5};
    // A package whose runs are shorter than this, held back by the share, asks again once it has
    // this much in hand: its runs then follow one another in one pass of the main timer until what
    // is in hand is spent, rather than one a pass.
    static constexpr std::chrono::milliseconds kBatch{1};
    // How far below nothing in hand, as the deadlines count, a light package may start: as far as a
    // run that started in hand can take the bucket, less a light run.
    static constexpr std::chrono::milliseconds kLendFloor{kDeadline - kLightRun};
    static constexpr std::chrono::seconds kFirstRunWindow{10};
    static constexpr std::chrono::seconds kFirstRunAllowance{2};
    // What the runs lent to light packages may take past kLightRun, together, in any
    // kPastLineWindow: a run started lent is given only kLightRun and what is left of it, and is
    // stopped there (its package is lent no more).
    static constexpr std::chrono::milliseconds kPastLineAllowance{100};
    // A light run started within this of the end of a run that held the main thread longer runs on
    // lent terms (kLightRun and what is left of kPastLineAllowance): the light packages' bound has
    // room for one run of a whole deadline before them, not two.
    static constexpr std::chrono::milliseconds kAfterLongRun{250};
    static constexpr std::chrono::seconds kPastLineWindow{10};
    // The running mean of what a package's runs cost weighs each new run by 1/kMeanRuns (the
    // plain mean until it has run that often).
    static constexpr int kMeanRuns = 32;
    // A package light at its last run stays light while its runs' mean is at most kStayLightRun and
    // it has used less than kStayLightUse lately; one light before, while it asks for less than
    // kStayLightDemand equal parts.
    static constexpr std::chrono::milliseconds kStayLightRun{2 * kLightRun};
    static constexpr double kStayLightDemand = 2.0;
    static constexpr double kStayLightUse = 1.5;
    // What a caller asks for is the mean of its runs counted from this many runs of nothing: a
    // spike among its first runs does not count as many.
    static constexpr int kPriorRuns = 8;
    // Until a package has run this often, its last run alone classes it.
    static constexpr int kFirstGuessRuns = 4;
    // What a package used fades with this time constant: what it used "lately".
    static constexpr std::chrono::seconds kLately{10};

    // The first caller of a package that waits behind other packages asks again at least this
    // often (it may become light, or the first, without another run ending).
    static constexpr std::chrono::milliseconds kAskAgainWithin{100};
    // A caller waiting behind others of its own package is woken when its turn comes; it asks
    // again at least this often besides.
    static constexpr std::chrono::seconds kParkedFor{10};
    // A caller that cannot be woken (an idle hook, asked at every idle) and has not asked again
    // this long after the time it was told waits no more (its item left).
    static constexpr std::chrono::seconds kGoneAfter{1};
    // A package told it is held back is told again only once it has not been held by its own use
    // for this long.
    static constexpr std::chrono::seconds kTellAgainAfter{60};

    // A caller the share can tell to ask again sooner than it was told (a timer's entry).
    class Waiter {
    public:
        virtual void askAgainAt(TimePoint at) = 0;

    protected:
        ~Waiter() = default;
    };

    // What holds a run back.
    enum class Hold {
        None,
        Queue, // callers of its own package that fell due before it
        Behind, // packages ahead of it in the order
        Share, // what is in hand does not cover it
        Ready, // it may run at its next ask, if no long run comes first
    };

    // The answer to a run that asks.
    struct Turn {
        bool run = false;
        // Run: outside the share, the first run of a package new to the process.
        bool firstRun = false;
        // Run: a light package's (the share counts it as its deadline does).
        bool light = false;
        // Run: a light package's, started while what is in hand did not cover it.
        bool lent = false;
        // Run: its deadline: kDeadline, less for a lent run (kLightRun and what is left of
        // kPastLineAllowance).
        Duration deadline{kDeadline};
        // Wait: ask again then (not sooner; sooner when woken).
        TimePoint until{};
        Hold hold = Hold::None;
        // Wait: its package is to be told that it is held back (the first time, or the first after
        // it ran freely for kTellAgainAfter): first in the order, it waits for the share, having
        // used at least an equal part of what the packages sharing used lately.
        bool tell = false;
        // Run: its start tag, for account.
        Duration start{0};
    };

    // A run of `caller` (a timer, an item) of the package `package` ("" for none) asks at `now`;
    // `took` is what the caller cost its last time (none before it ran); `period` how often it
    // asks when nothing holds it (a timer's interval, an editor's idle; zero for not known); a
    // caller that can be woken gives its waiter, which must outlive its asking (forget).
    Turn admit(const void* caller, const std::string& package, TimePoint now, std::optional<Duration> took,
               Waiter* waiter = nullptr, Duration period = Duration(0));
    // After a run that admit allowed: `admitted` is the package it was admitted for, `charged` the
    // package whose function ran (the same, or another's whose function the hook turned out to
    // be), ended at `now`, having held the main thread `held` and cost `cost`; `stopped` when it
    // was stopped at its deadline (a lent run's).
    void account(const Turn& turn, const std::string& admitted, const std::string& charged, TimePoint now,
                 Duration held, Duration cost, bool stopped = false);
    // A caller that will ask no more (ended, gone).
    void forget(const void* caller);

    // ---- What it charged (tests, the messages, a failing simulation) ----
    // What is in hand of the wall clock at `now`; below zero after an overrun.
    Duration inHand(TimePoint now);
    // The same as the deadlines count.
    Duration inHandAsCounted(TimePoint now);
    // All the runs of the package cost, first runs included.
    Duration charged(const std::string& package) const;
    // What the first runs of the last kFirstRunWindow cost, as of `now`.
    Duration firstRunsTook(TimePoint now);
    // What lent runs took past kLightRun in the last kPastLineWindow, as of `now`.
    Duration pastLineTook(TimePoint now);
    // The package has run in the process.
    bool hasRun(const std::string& package) const;
    // The package is light at `now` (as its first caller waiting, or its last run, makes it).
    bool isLight(const std::string& package, TimePoint now);
    // Its callers waiting.
    std::size_t waiting(const std::string& package) const;
    // The order as it stands: each package waiting with its tags, its callers and whether it is
    // light, and what is in hand.
    std::string describe(TimePoint now);

private:
    struct Package;
    struct Caller {
        const void* key = nullptr;
        Package* package = nullptr;
        Caller* previous = nullptr;
        Caller* next = nullptr;
        Waiter* waiter = nullptr;
        std::optional<Duration> took;
        TimePoint dueSince{};
        // When it was told to ask again (or woken for).
        TimePoint toldAt{};
    };
    struct Package {
        std::string name;
        bool ran = false;
        std::optional<Duration> lastTook;
        // Its finish tag: where its use stands in the fair queue's measure.
        Duration finish{0};
        // The running mean of what its runs cost (seconds), over `runs` runs.
        double mean = 0;
        int runs = 0;
        // It was light at its last run.
        bool wasLight = false;
        // It was light at some run: it may ask for up to kStayLightDemand equal parts.
        bool everLight = false;
        // A run lent to it was stopped at its deadline: it is lent no more.
        bool lentLong = false;
        // What it used lately (seconds of cost), as of usedAt.
        double use = 0;
        TimePoint usedAt{};
        Duration charged{0};
        // When it last asked or ran: it shares the share while that is within kLately.
        TimePoint activeAt{};
        bool active = false;
        // What its callers ask for: the sum of each one's cost (the lesser of its last and its
        // mean) over its period (seconds of cost a second).
        double demand = 0;
        // One of its callers found its turn at an ask since this many long runs (longRuns_).
        std::uint64_t ready = 0;
        // Its callers waiting, in the order they fell due.
        Caller* first = nullptr;
        Caller* last = nullptr;
        std::size_t waiting = 0;
        // Its place in the order while a caller of it waits.
        bool placed = false;
        Duration start{0};
        Duration after{0};
        TimePoint since{};
        std::uint64_t seq = 0;
        // Told it is held back, and when it was held last.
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
    // Who runs next, as the order stands.
    struct Choice {
        Package* package = nullptr; // runs now
        bool lent = false;
        Package* first = nullptr; // the first in the order
        TimePoint firstAt{}; // when the first could run, when it cannot now
    };

    // Brings in what the time passed since the last payment brings.
    void settle(TimePoint now);
    Package& packageNamed(const std::string& name);
    Caller& enqueue(const void* key, Package& package, TimePoint now);
    // Takes the caller out of its package's callers (and out of the process's): the next one, if
    // it was the first, is told to ask at once.
    void dequeue(Caller& caller);
    // Takes the caller, waiting behind others of its package, to the front of them.
    void moveToFront(Caller& caller);
    void place(Package& package);
    void unplace(Package& package);
    // Its place again, its first caller having changed.
    void replace(Package& package);
    // What its first caller waiting, else its last run, cost; none for a package that never ran.
    std::optional<Duration> known(const Package& package) const;
    Duration expected(const Package& package) const;
    Duration need(const Package& package) const;
    // Its first run may start outside the share.
    bool firstRunAllowed(const Package& package) const;
    double useAt(const Package& package, TimePoint now) const;
    void addUse(Package& package, TimePoint now, Duration cost);
    double totalUseAt(TimePoint now) const;
    void touch(Package& package, TimePoint now);
    // What the caller asks for, counted to its package.
    void noteDemand(const void* key, Package& package, std::optional<Duration> took, Duration period);
    bool light(const Package& package, TimePoint now) const;
    bool lendable(const Package& package, TimePoint now) const;
    // When the package could run as far as the share is concerned.
    TimePoint gateAt(const Package& package, TimePoint now) const;
    // Who runs next, for `asking` (a package whose first caller asks now).
    Choice choose(TimePoint now, const Package* asking = nullptr);
    void wake(Package& package, TimePoint at);
    void wakeNext(TimePoint now);
    // It used at least an equal part of what the packages sharing used lately.
    bool usedAnEqualPart(const Package& package, TimePoint now) const;

    std::unordered_map<std::string, Package> packages_;
    std::unordered_map<const void*, Caller> callers_;
    // What each caller that asked asks for, and of which package (until it is forgotten).
    struct Asking {
        Package* package = nullptr;
        double demand = 0;
        // The running mean of what its runs cost (seconds), over `runs` runs, and its last.
        std::optional<Duration> took;
        double mean = 0;
        int runs = 0;
    };
    std::unordered_map<const void*, Asking> asking_;
    std::set<Place> order_;
    std::set<std::pair<TimePoint, Package*>> active_; // by activeAt
    std::deque<std::pair<TimePoint, Duration>> firstRuns_;
    Duration firstRunsTook_{0};
    std::deque<std::pair<TimePoint, Duration>> pastLine_;
    Duration pastLineTook_{0};
    // What all packages used lately (seconds of cost), as of totalAt_.
    double totalUse_ = 0;
    TimePoint totalAt_{};
    // The bucket, of the wall clock and as the deadlines count.
    Duration inHand_{kBudget};
    Duration inHandCounted_{kBudget};
    TimePoint paidAt_{};
    TimePoint lastNow_{};
    // The virtual time: the earliest start tag of the packages waiting when a run starts.
    Duration served_{0};
    // The virtual time as the packages waiting were served, each run shared among them and the
    // one that ran: a package whose start tag is ahead of it by more than a light run waits for
    // the others, unless none can run.
    Duration shared_{0};
    // The start tags of the packages placed.
    std::multiset<Duration> starts_;
    // Counts the long runs (that held the main thread more than kLightRun): a run that is not a
    // light package's starts only at an ask made since the last one.
    std::uint64_t longRuns_ = 1;
    // When a run that held the main thread more than kAfterLongRun last ended.
    std::optional<TimePoint> longRunEnded_;
    // When a short run (a light package's, or a first run that may be one) last ended: with none
    // lately, there is none to ask first.
    std::optional<TimePoint> lightRanAt_;
    std::uint64_t nextSeq_ = 0;
};

} // namespace Krv
