#pragma once
// What the user changed of a sound the product put in place by itself: the initial preset it
// loaded when no state came, or played in the place of a project it could not load. Only the
// user's changes make such a sound the user's: what the host sets (its restore of a project's
// values, its automation, its generic controls) and what a script does on its own (a timer) play,
// but the sound stays the product's, so that a refused project's text is still what the host
// saves and a state that comes later is still a project's load.
//
// The user's changes are those made while the instance's editor handles the user's input
// (Sunfold::UserInput): each host parameter the editor's controls set, told with its value
// before (the change may wait for the next block), and whatever else the input changed, found by
// comparing the playing state as the input began and as it ended (an input that set host
// parameters is told by their values alone). A comparison that another change may have crossed
// (one of the host's, on another thread, or a timer's, begun before the input's end and not ended
// before its start) decides nothing; a later input that changes the
// sound decides it. A change undone (each value the user set back where it was, the state as it
// was before the user's first change) leaves the sound the product's again.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace Krv {

class UserChangeTracker {
public:
    // The playing state (the instrument's patch text), and the changes to the sound that are not
    // the user's, counted as each begins (before it reaches the sound: read after the state, a
    // count that sees a change the state shows) and as it ends (read before the state, a count of
    // changes the state shows whole).
    using StateReader = std::function<std::string()>;
    using ChangeCounter = std::function<std::uint64_t()>;

    UserChangeTracker(StateReader state, ChangeCounter othersBegun, ChangeCounter othersEnded);

    // A sound the product put in place plays from now on: nothing of it is the user's.
    void start();
    // The sound is the user's, or a state's: nothing is followed.
    void stop();
    bool following() const { return following_; }
    // Whether the user changed the sound since start() and has not undone it; false when not
    // following.
    bool changed() const;

    // The user's input in the editor: its outermost begin and end, and a modal loop inside it
    // that ended (what came before the loop is no longer compared: the loop let the host's and
    // the timers' work run).
    void inputBegins();
    void inputEnds();
    void inputResumes();
    // A host parameter the user set during the input, its value before and the one set.
    void userSetValue(int index, float before, float value);

private:
    // The state and the count as the input (or its part after a modal loop) began; a new
    // reference for undoing when the user had changed nothing.
    void takeInputStart();

    StateReader state_;
    ChangeCounter othersBegun_;
    ChangeCounter othersEnded_;
    bool following_ = false;
    int depth_ = 0;
    // The state before the user's first change, once an input began.
    bool haveBefore_ = false;
    std::string before_;
    // The input changed the state, and it is not back where it was.
    bool stateChanged_ = false;
    // The host parameters the user set: the value before the first change, the value set last.
    std::map<int, std::pair<float, float>> values_;
    // The input being handled: whether it is followed, the state and the others' ended count as
    // it began (no other change crossed it when as many had begun by its end);
    // whether it set host parameters (the values tell its change then: a value set back where it
    // was may leave a module a rounding away from its old state).
    bool inputFollowed_ = false;
    bool valueSetInInput_ = false;
    std::string inputStart_;
    std::uint64_t inputOthers_ = 0;
};

} // namespace Krv
