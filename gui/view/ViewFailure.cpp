#include "gui/view/ViewFailure.h"

#include "framework/platform/MessageBox.h"

#include <Poco/Exception.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <set>

namespace VSTGUI {

namespace {

std::atomic<std::uint64_t> failures{0};

struct Shown {
    std::mutex mutex;
    std::set<std::string> texts;
};

Shown& shown()
{
    // Never destroyed: a view may fail while static objects are being torn down.
    static Shown* instance = new Shown;
    return *instance;
}

} // namespace

void reportStyleError(const std::string& text)
{
    {
        Shown& s = shown();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.texts.insert(text).second)
            return;
    }
    Sunfold::messageBox("Style Error", text, true);
}

std::string currentExceptionText()
{
    try {
        throw;
    } catch (const Poco::Exception& e) {
        return e.displayText();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void reportCurrentException() noexcept
{
    failures.fetch_add(1, std::memory_order_relaxed);
    try {
        reportStyleError(currentExceptionText());
    } catch (...) {
        // Out of memory while reporting: the count above is all that is left.
    }
}

std::uint64_t swallowedFailureCount()
{
    return failures.load(std::memory_order_relaxed);
}

void resetStyleErrorReports()
{
    Shown& s = shown();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.texts.clear();
}

} // namespace VSTGUI
