#pragma once
// The user's input an editor is handling on this thread: a press, a drag, a release, the wheel, a
// key or a drop, from the moment the editor's frame takes it until its views are done with it.
// What an instance changes meanwhile on this thread is the user's doing; what the host or a timer
// changes is not. An editor's frame holds a Turn for the instance it edits while its views handle
// the input; a pass of the main timer stands aside (a pop-up's loop runs the timer inside the click
// that opened it, and a script's timer is not the user); a modal loop that ends inside a turn tells
// its listener, since what the turn does from then on answers the loop.
//
// Threads: the thread holding the main lock. Each thread has its own turns; they nest.
#include <atomic>
#include <cstdint>

namespace Sunfold {

class UserInput {
public:
    // What hears of the user's input: the instance whose editor takes it.
    class Listener {
    public:
        // The outermost turn of this listener on the thread begins, and ends.
        virtual void userInputBegins() {}
        virtual void userInputEnds() {}
        // A modal loop inside the turn (a pop-up) ended: what follows answers it.
        virtual void userInputResumes() {}

    protected:
        ~Listener() = default;
    };

    // The listener's turn: it is the current one on this thread while the object lives. A turn of
    // no listener changes nothing.
    class Turn {
    public:
        explicit Turn(Listener* listener);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Listener* listener_;
        Listener* previous_;
    };

    // No listener's turn while the object lives (a timer's pass); counted as it begins and as it
    // ends (asidesBegun, asidesEnded).
    class Aside {
    public:
        Aside();
        ~Aside();
        Aside(const Aside&) = delete;
        Aside& operator=(const Aside&) = delete;

    private:
        Listener* previous_;
    };

    // The listener whose turn runs on this thread; null outside every turn and while aside.
    static Listener* current();
    // The asides of the process begun and ended so far, on any thread: what one changes comes
    // after its begin is counted and before its end is. A reader that sees a change sees its
    // begin counted (asidesBegun after the reading); one that reads asidesEnded before reading
    // sees what the asides counted there changed.
    static std::uint64_t asidesBegun();
    static std::uint64_t asidesEnded();
    // A modal loop ended on this thread: the current listener, if any, hears of it.
    static void modalLoopEnded();
};

} // namespace Sunfold
