#pragma once
// The process's share of the main thread for what scripts schedule there (their timers' firings,
// their items' idle hooks), and the order of the packages within it: the arithmetic alone, every
// time given by the caller (when it asks, what a run took), so that it is the same with clocks the
// caller owns. ScriptSchedule (ScriptSchedule.h) asks it for every firing and idle hook of the
// process. docs/scripts.md ("The order") derives each bound below from these rules.
//
// A run has two measures: the wall-clock time it held the main thread (`held`), and what its
// deadline counts (`cost`: the processor time of its thread plus the time it waited, ScriptLimits),
// which a machine busy elsewhere does not stretch. The share is of the wall clock but for light
// packages' runs, which it counts as their deadlines do; everything else here is of `cost`.
//
// Everything is per package, however many instances and timers it has: a package's measures are
// those of all its runs, in every instance.
//
// 1. The share: a bucket refilled at kBudget a kWindow, holding at most kBudget. A run is covered
//    when what is in hand reaches its package's need (the package's expected cost, at least
//    something, at most kMostNeeded); a covered run has its whole deadline (kDeadline). One that
//    waits for the share asks again once the need and at least kBatch are in hand.
// 2. First runs: the first run of a package new to the process is not held by the share while the
//    first runs of the last kFirstRunWindow cost less than kFirstRunAllowance. It is a guess of what
//    the package's runs cost (compiling, a first touch of memory), used only until another run: it
//    counts in no mean or demand (but in what the package used, and in its finish tag).
// 3. Light packages: a package is light while it has run, carries no mark, its runs cost at most
//    kLightRun on average (a mean that weighs each new run 1/kMeanRuns; its first run until it has
//    run again), and it has used lately (fading over kLately) and asks for (each timer's or item's
//    mean cost over its period) less than an equal part of the share (shared by the packages that
//    asked or ran within kLately); one light at its last run, less than kStayLight equal parts
//    (while what its callers ask for is known). A light run past kLightRun right after one within it
//    counts in neither the mean, its caller's demand nor, past kLightRun, what the package used
//    lately, unless the next run (the package's; the caller's, for the demand) is past it too.
// 4. Light packages go first, in the order of their start tags alone (not of what they are expected
//    to cost), and may start lent while what is in hand (as the deadlines count, leaving out what
//    the allowance below took) is above kLendFloor below nothing: a lent run has kLightRun and what
//    is left of kPastLineAllowance, which what lent runs take past kLightRun, together, may take in
//    any kPastLineWindow. So does a light run started within kAfterLongRun of the end of a run that
//    held the main thread longer. What lent runs took past kLightRun is not counted against the
//    floor up to kPastLineAllowance; what they took beyond it (native work that went on past their
//    deadlines) is, so that only the last lent run's native work may take the bucket further.
// 5. Stops and marks: a lent run that reaches its deadline is stopped. A stop cut in its script's
//    steps puts its package on trial: the package's next light run is given kLightRun alone (lent,
//    covered or not). That trial stopped too, or another such stop within kMarkFor of the last (of the
//    end of its mark, after one held), is held against the package: it marks it for kMarkFor, and so does a light package's run longer than a lent run
//    may be (kLightRun and kPastLineAllowance: had it been lent, it would have been stopped). A
//    marked package is served as one that is not light (its runs are covered, with their whole
//    deadline). A stop that cost more than its deadline and kPastDeadline was held in native work
//    the deadline does not cut (the built-in call it was in, or a collection of its instance's
//    heap: ScriptLimits): it counts as a light run past kLightRun that ended (so it ends a trial,
//    as such a run does), and is never held against its package. A stop cut in its script's steps
//    and a run that marked its package count in the share and in what the package is expected to
//    cost (a stop as a whole deadline), in the finish tag as a light run does (no further than
//    kLightRun past the reach), not in the measures of its class of rule 3 (of what it used
//    lately, a light run): once a mark has faded, the package is of the class its other runs make
//    it. The caller says every stop, naming the package, whether it is held against it, and
//    whether other packages' lent runs had taken more than half the allowance (othersSpent).
// 6. The order of the others: fair queuing by package. A package that begins to wait takes the
//    later of the virtual time (the earliest start tag of the packages waiting when a run starts, as
//    start-time fair queuing has it: Goyal, Vin and Cheng 1996) and its finish tag as its start tag,
//    and a run moves its package's finish tag by what it cost (a light run or a first run no further
//    than kLightRun past the reach). Of the packages whose start tag is within kLightRun of the
//    reach (what each package waiting would have had of the runs, each run's cost shared among them
//    and the one that ran, and never among fewer than the packages sharing that are not light: the
//    eligibility of worst-case fair queuing, Bennett and Zhang 1996), or that have run fewer than
//    kGuessRuns times beyond their first, or of all of them when none is, the one of the least
//    expected finish (start tag and expected cost) goes first, equal ones by when they fell due; it
//    runs once covered, and while it waits for the share nothing passes it but a light package or a
//    first run. A package whose mark fades while it waits takes its place again for what it is
//    expected to cost then.
// 7. A light package is asked first: while a short run (a light package's, or one within
//    kLightRun) ended in the last kLately, after a run that held the main thread longer than
//    kLightRun a run that is not a light package's starts only at an ask made since it was told it
//    may run.
//
// A package's expected cost is the largest of its runs (a stopped one as a whole deadline), halved
// every kMarkFor since, or its last run if more (a first run too; nothing for a package that has
// not run).
//
// A package none of whose callers asked for kGoneAfter (its instances closed) comes back expected
// at the mean of its runs, its finish tag no further than the start tags' virtual time, and having
// used nothing lately (what it ran and used in a project it left is not what it runs in the next);
// its mean and its marks stay as they are.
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
    // The light line: what a light package's runs cost on average at most, and what a lent run is
    // given before the allowance.
    static constexpr std::chrono::milliseconds kLightRun{5};
    // A package whose runs are shorter than this, held back by the share, asks again once it has
    // this much in hand: its runs then follow one another in one pass of the main timer until what
    // is in hand is spent, rather than one a pass.
    static constexpr std::chrono::milliseconds kBatch{1};
    // How far below nothing in hand, as the deadlines count, a light package may start: as far as a
    // covered run can take the bucket, less a light run.
    static constexpr std::chrono::milliseconds kLendFloor{kDeadline - kLightRun};
    static constexpr std::chrono::seconds kFirstRunWindow{10};
    static constexpr std::chrono::seconds kFirstRunAllowance{2};
    // What lent runs may take past kLightRun, together, in any kPastLineWindow.
    static constexpr std::chrono::milliseconds kPastLineAllowance{100};
    static constexpr std::chrono::seconds kPastLineWindow{10};
    // A light run started within this of the end of a run that held the main thread longer runs on
    // lent terms: the light packages that came due during that run have waited one long run, and
    // are not to wait a second.
    static constexpr std::chrono::milliseconds kAfterLongRun{250};
    // A stopped run that cost more than its deadline and this went on in native work the deadline
    // does not cut (the built-in call it was in, or a collection of its instance's heap); the
    // deadline stops a script's own steps within a fraction of it (0.05-0.3 ms past 5 ms measured,
    // on a busy machine).
    static constexpr std::chrono::milliseconds kPastDeadline{1};
    // How long a stop marks its package, and how long its largest run takes to count half in what it
    // is expected to cost.
    static constexpr std::chrono::seconds kMarkFor{10};
    // The mean of what a package's runs cost weighs each new run by 1/kMeanRuns (the plain mean
    // until it has run that often), so that what it ran long ago fades.
    static constexpr int kMeanRuns = 32;
    // A package that has run fewer times than this beyond its first run is not held back for being
    // ahead of the others: what it is expected to cost is still a guess.
    static constexpr int kGuessRuns = 4;
    // A package light at its last run stays light while it has used and asks for less than this
    // many equal parts.
    static constexpr double kStayLight = 2.0;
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
        // Run: on lent terms (kLightRun and what is left of kPastLineAllowance).
        bool lent = false;
        // Run, lent: other packages' lent runs had taken more than half the allowance past kLightRun
        // in the kPastLineWindow before its start (not its own).
        bool othersSpent = false;
        // Run: its package's trial after a stop (given kLightRun alone, whether lent or covered).
        bool trial = false;
        // Run, lent: a stop of it would be held against its package (mark it): it is the trial, or
        // the package was stopped within kMarkFor before.
        bool stopMarks = false;
        // Run: its deadline: kDeadline, less for a lent run.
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
    // A run admitted so and stopped at its deadline having cost `cost` was cut in its script's own
    // steps (not held past the deadline in native work).
    static bool stoppedInScript(const Turn& turn, Duration cost);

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
    // The package is light at `now`.
    bool isLight(const std::string& package, TimePoint now);
    // The package carries a stop's mark at `now`.
    bool isMarked(const std::string& package, TimePoint now) const;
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
        TimePoint dueSince{};
        // When it was told to ask again (or woken for).
        TimePoint toldAt{};
    };
    struct Package {
        std::string name;
        // It has run (a first run too): its next run is not a first run.
        bool ran = false;
        // Its runs beyond its first run (up to kMeanRuns) and their mean cost (seconds).
        int runs = 0;
        double mean = 0;
        // Its last run's cost, and the largest of its runs, as of peakAt, halved every kMarkFor since.
        std::optional<Duration> lastTook;
        Duration peak{0};
        TimePoint peakAt{};
        // A stop marks it until then.
        TimePoint markedUntil{};
        // When it was last stopped, and whether its next run is the trial of that stop.
        std::optional<TimePoint> stoppedAt;
        bool onTrial = false;
        // What the run that marked it cost, until its caller says so.
        std::optional<Duration> markingTook;
        // What the runs that marked it used past a light run (seconds of cost, fading as `use`),
        // as of excusedAt: of their marks, not of its class.
        double excused = 0;
        TimePoint excusedAt{};
        // Its last run, a light run past kLightRun after one within it: what it cost, and used past
        // kLightRun (seconds) as of when it ended. It counts in neither the mean nor, past
        // kLightRun, in what the package used lately unless the next run is past kLightRun too.
        struct Outlier {
            Duration cost;
            double excess;
            TimePoint at;
        };
        std::optional<Outlier> outlier;
        // Its last run cost more than kLightRun.
        bool lastPast = false;
        // It was light at its last run.
        bool wasLight = false;
        // Its finish tag: where its use stands in the fair queue's measure.
        Duration finish{0};
        // What it used lately (seconds of cost), as of usedAt.
        double use = 0;
        TimePoint usedAt{};
        Duration charged{0};
        // When it last asked or ran: it shares the share while that is within kLately.
        TimePoint activeAt{};
        bool active = false;
        // What its callers ask for (seconds of cost a second), and how many ask.
        double demand = 0;
        int asking = 0;
        // When the last of them asked no more.
        TimePoint leftAt{};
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
    // Its place again, what it is expected to cost having changed.
    void replace(Package& package);
    Duration expected(const Package& package) const;
    Duration need(const Package& package) const;
    // What its place in the order counts it to cost.
    Duration placeCost(const Package& package) const;
    // The run is one past kLightRun right after one within it.
    static bool outlierRun(const Turn& turn, const Package& package, Duration cost);
    static void countInMean(Package& package, Duration cost);
    // Its first run may start outside the share.
    bool firstRunAllowed(const Package& package) const;
    double useAt(const Package& package, TimePoint now) const;
    static double excusedAt(const Package& package, TimePoint now);
    void addUse(Package& package, TimePoint now, Duration cost);
    double totalUseAt(TimePoint now) const;
    void touch(Package& package, TimePoint now);
    // One of its callers asks no more.
    void leave(Package& package);
    // What the caller asks for, counted to its package.
    void noteDemand(const void* key, Package& package, std::optional<Duration> took, Duration period);
    void notePeak(Package& package, TimePoint now, Duration cost);
    static Duration peakAt(const Package& package, TimePoint now);
    bool light(const Package& package, TimePoint now) const;
    // The packages sharing that are not light.
    std::size_t heavySharing(TimePoint now) const;
    // How far what is in hand, as the deadlines count and leaving out what lent runs took past the
    // line, is above the lending floor.
    Duration lendingRoom() const;
    // What the package's own lent runs took past kLightRun in the last kPastLineWindow.
    Duration pastLineOf(const Package& package) const;
    bool lendable(const Package& package, TimePoint now) const;
    // What the packages waiting are measured against for their reach.
    Duration virtualTime() const;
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
        // The mean of what its runs cost (seconds), over `runs` runs, and its last.
        std::optional<Duration> took;
        double mean = 0;
        int runs = 0;
        // A run past kLightRun right after one within it, counted only if the next is past it too;
        // and whether the last run counted was past it.
        std::optional<Duration> pending;
        bool pastLine = false;
    };
    std::unordered_map<const void*, Asking> asking_;
    std::set<Place> order_;
    std::set<std::pair<TimePoint, Package*>> active_; // by activeAt
    // When each mark fades, and whose.
    std::deque<std::pair<TimePoint, Package*>> marksFading_;
    std::deque<std::pair<TimePoint, Duration>> firstRuns_;
    Duration firstRunsTook_{0};
    // What each lent run took past kLightRun, when it ended and whose.
    struct PastLine {
        TimePoint at;
        Duration took;
        const Package* package;
    };
    std::deque<PastLine> pastLine_;
    Duration pastLineTook_{0};
    // What all packages used lately (seconds of cost), as of totalAt_.
    double totalUse_ = 0;
    TimePoint totalAt_{};
    // The bucket, of the wall clock and as the deadlines count.
    Duration inHand_{kBudget};
    Duration inHandCounted_{kBudget};
    TimePoint paidAt_{};
    TimePoint lastNow_{};
    // The virtual time of the start tags: the earliest start tag of the packages waiting when a run
    // starts (start-time fair queuing's).
    Duration served_{0};
    // The virtual time of the reach: each run's cost shared among the packages waiting and the one
    // that ran (what each would have had of the runs, served as a fluid).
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
