#pragma once
// A modal loop of the main thread: a pop-up that runs its own event loop inside the user's click
// that opened it, and lets go of the main lock while it waits for input so that host calls from
// other threads are not held up until it closes.
//
// Letting go of the lock means another thread may come to close the editor or the plug-in while
// the loop's caller is still deep inside the views. Each loop belongs to an owner (the editor
// window it is modal over); endAll(owner), called by that editor's or plug-in's close before it
// takes anything down, ends the owner's open loops and waits, with the main lock let go, until
// each thread that ran one has left the main lock altogether: by then the views and the editor are
// no longer on any stack. Loops of other owners (other plug-in instances' editors in the process)
// stay open.
//
// Threads: a loop is made, asked and destroyed on the thread that runs it, while it holds the main
// lock (only withoutMainLock lets go of it); end and endAll may be called from any thread holding
// the main lock.
#include <chrono>
#include <condition_variable>
#include <thread>

namespace Sunfold {

class ModalLoop {
public:
    // A loop modal over what the owner stands for; the owner is only compared, never used.
    explicit ModalLoop(const void* owner);
    ~ModalLoop();
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // True once end() or endAll() asked the loop to stop.
    bool ended() const;
    void end();

    // Runs wait() (a poll for input, bounded by the caller) with every hold of the main lock the
    // calling thread has let go, then takes them all again.
    template <class Wait>
    void withoutMainLock(Wait&& wait)
    {
        const int depth = releaseMainLock();
        try {
            wait();
        } catch (...) {
            retakeMainLock(depth);
            throw;
        }
        retakeMainLock(depth);
    }

    // Ends every open loop of the owner. A loop run by another thread is waited for (the main lock
    // let go meanwhile) until that thread has left the main lock; a loop of the calling thread ends
    // when control returns to it.
    static void endAll(const void* owner);
    // Loops open in the process.
    static int openCount();

private:
    static int releaseMainLock();
    static void retakeMainLock(int depth);

    const void* owner_;
    std::thread::id thread_;
    bool ended_ = false;
};

} // namespace Sunfold
