#pragma once
// Uids made from the current UTC time: fourteen digits, year to second ("20190225143000").
// Two uids made in the same second would clash, so the maker waits in 500 ms steps until the
// time stamp differs from the last one it made (process-wide).

#include <ctime>
#include <string>

namespace Sunfold {

// Where the uid maker gets the time and how it waits; tests inject one so that nothing sleeps.
class IUidClock {
public:
    virtual ~IUidClock() = default;
    virtual std::time_t nowUtc() = 0;
    virtual void waitMs(int ms) = 0;
};

// Installs a clock for the uid maker; null restores the system clock. Returns the previous one.
IUidClock* setUidClock(IUidClock* clock);

// "%Y%m%d%H%M%S" of the clock's UTC time.
std::string formatTimeStampUid(std::time_t t);

// A new time-stamp uid, different from the last one made in this process.
std::string makeTimeStampUid();

// The time-stamp text of the clock's current time; never waits and is not remembered as made.
std::string timeStampNow();

} // namespace Sunfold
