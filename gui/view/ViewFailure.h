#pragma once
// What the view layer does with an exception that reaches it from a view: nothing escapes a
// dispatch (draw, mouse, key, drop, idle, timer). The failing call counts as not done, the count
// of swallowed failures rises, and the first failure of each text is shown to the user once, as
// a "Style Error" message (style texts that cannot be read are by far the most common cause).
#include <cstdint>
#include <string>

namespace VSTGUI {

// Shows the text in the message sink under the caption "Style Error", once per text for the
// life of the process. Widgets that catch a style error themselves report it here too.
void reportStyleError(const std::string& text);

// The text of the exception being handled; call only inside a catch block.
std::string currentExceptionText();

// Counts the failure and reports the current exception; call only inside a catch block.
void reportCurrentException() noexcept;

// Number of exceptions the layer has swallowed since the process started.
std::uint64_t swallowedFailureCount();

// Forgets which texts were shown (tests).
void resetStyleErrorReports();

// Runs f(); an exception is reported and `onFailure` answered instead.
template <class F, class R>
R guardedCall(F&& f, R onFailure) noexcept
{
    try {
        return f();
    } catch (...) {
        reportCurrentException();
        return onFailure;
    }
}

template <class F>
bool guardedCall(F&& f) noexcept
{
    try {
        f();
        return true;
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

} // namespace VSTGUI
