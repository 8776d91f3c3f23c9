/*
 * Holds the round-robin memory and the per-note buckets, and the rule that steps through a group.
 * All arrays are sized at construction, so selecting a note only overwrites them. A selection runs
 * clear, count, seal, add, and then reads the groups.
 */
#include "sampler/engine/RoundRobinTracker.h"

#include "framework/dsp/ProcessRandom.h"
#include "sampler/multisample/RoundRobinList.h"

namespace Krv::Sampler {

RoundRobinTracker::RoundRobinTracker(uint32_t groups)
    : last_(std::make_unique<int32_t[]>(groups)), size_(groups)
{
    clear();
}

void RoundRobinTracker::clear() noexcept
{
    for (uint32_t g = 0; g < size_; ++g)
        last_[g] = kNone;
}

RoundRobinSortedList::RoundRobinSortedList(uint32_t groups, uint32_t regions)
    : groups_(groups),
      counts_(std::make_unique<uint32_t[]>(groups)),
      offsets_(std::make_unique<uint32_t[]>(groups)),
      fill_(std::make_unique<uint32_t[]>(groups)),
      items_(std::make_unique<int32_t[]>(regions))
{
}

void RoundRobinSortedList::clear() noexcept
{
    for (uint32_t g = 0; g < groups_; ++g)
        counts_[g] = 0;
}

// Running totals give each bucket its start: counts 2, 0, 3 become offsets 0, 2, 2. fill_ starts
// equal to offsets_ and moves on with each add, while offsets_ stays for reading.
void RoundRobinSortedList::seal() noexcept
{
    uint32_t at = 0;
    for (uint32_t g = 0; g < groups_; ++g) {
        offsets_[g] = at;
        fill_[g] = at;
        at += counts_[g];
    }
}

uint32_t chooseRoundRobin(int32_t mode, uint32_t n, int32_t last, bool& pingPongForward) noexcept
{
    if (n <= 1)
        return 0;
    const bool hasLast = last >= 0 && static_cast<uint32_t>(last) < n;
    uint32_t i = 0;
    if (hasLast)
        i = static_cast<uint32_t>(last);
    else if (mode == RoundRobinList::Next)
        i = n;
    else if (mode == RoundRobinList::PingPong)
        i = pingPongForward ? n : 0;
    bool forward = true;
    uint32_t chosen = i;
    switch (mode) {
    case RoundRobinList::Next:
        chosen = i + 1 < n ? i + 1 : 0;
        break;
    case RoundRobinList::Previous:
        chosen = (i == 0 ? n : i) - 1;
        break;
    case RoundRobinList::PingPong:
        if (pingPongForward) {
            if (i + 1 < n) {
                chosen = i + 1;
            } else {
                // Turning back skips the end just played, so three regions run 0, 1, 2, 1, 0, 1. n
                // is at least 2 here, so n - 2 cannot wrap.
                chosen = n - 2;
                forward = false;
            }
        } else if (i > 0) {
            chosen = i - 1;
            forward = false;
        } else {
            chosen = 1;
            forward = true;
        }
        break;
    case RoundRobinList::Random: {
        const uint32_t s = Sunfold::Dsp::ProcessRandom::next();
        // Scales the top random byte to the group: n = 4 with byte 200 gives 800 >> 8 = 3. The
        // same region may come twice running.
        chosen = (((n % 65536u) * (s >> 24)) % 65536u) >> 8;
        break;
    }
    default:
        // No rotation: the last region again, the first without one.
        chosen = i < n ? i : 0;
        break;
    }
    pingPongForward = forward;
    return chosen;
}

} // namespace Krv::Sampler
