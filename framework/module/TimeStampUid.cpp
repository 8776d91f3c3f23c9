/*
 * Formats a clock's UTC seconds as uid texts, with one mutex guarding both the replaceable clock
 * and the last uid made, so callers on several threads take turns.
 */
#include "framework/module/TimeStampUid.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace Sunfold {

namespace {

class SystemUidClock : public IUidClock {
public:
    std::time_t nowUtc() override { return std::time(nullptr); }
    void waitMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemUidClock systemClock;
std::mutex uidMutex;
IUidClock* currentClock = &systemClock;
std::string lastUid;

} // namespace

IUidClock* setUidClock(IUidClock* clock)
{
    std::lock_guard<std::mutex> guard(uidMutex);
    IUidClock* previous = currentClock;
    currentClock = clock ? clock : &systemClock;
    // The built-in clock is reported as null, so passing the result back in restores either kind.
    return previous == &systemClock ? nullptr : previous;
}

std::string formatTimeStampUid(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0: 119 and 1 print as 201902.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string makeTimeStampUid()
{
    std::lock_guard<std::mutex> guard(uidMutex);
    std::string uid = formatTimeStampUid(currentClock->nowUtc());
    // The mutex stays held through the wait, so a clock must not call back into these functions,
    // and its time must move on or this never ends.
    while (uid == lastUid) {
        currentClock->waitMs(500);
        uid = formatTimeStampUid(currentClock->nowUtc());
    }
    lastUid = uid;
    return uid;
}

std::string timeStampNow()
{
    std::lock_guard<std::mutex> guard(uidMutex);
    return formatTimeStampUid(currentClock->nowUtc());
}

} // namespace Sunfold
