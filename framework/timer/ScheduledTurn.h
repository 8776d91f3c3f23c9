#pragma once
// One turn of the main thread's scheduled work: a main-timer pass, an editor's idle, or a host's
// idle call that runs both. Whatever scripts have scheduled (their timers, their idle hooks) runs
// in turns, and a script context gives all it runs in one turn one call's deadline together, so a
// turn holds the main thread for at most that long per context however many timers or idle hooks
// are due. Turns nest: one begun while another runs on the same thread is part of it.
//
// Threads: a turn is begun and ended on one thread (the main thread, holding the main lock).
#include <cstdint>

namespace Sunfold {

class ScheduledTurn {
public:
    ScheduledTurn() noexcept;
    ~ScheduledTurn();
    ScheduledTurn(const ScheduledTurn&) = delete;
    ScheduledTurn& operator=(const ScheduledTurn&) = delete;

    // The number of the outermost turn running on the calling thread (each turn of the process
    // has its own), or 0 outside any turn.
    static std::uint64_t current() noexcept;
};

} // namespace Sunfold
