#pragma once
// A process-wide handler that tests or later layers can replace while other threads call it.

#include <memory>
#include <mutex>
#include <utility>

namespace Sunfold::Platform {

template <typename Handler> class ReplaceableHandler {
public:
    // Installs the handler (an empty one means "the built-in behaviour") and returns the
    // previous one (empty when it was the built-in behaviour).
    Handler replace(Handler handler)
    {
        auto next = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(current_, next);
        return next ? *next : Handler();
    }

    // The installed handler, or null for the built-in behaviour. Callers call it outside the
    // lock, so a handler may itself replace the handler.
    std::shared_ptr<const Handler> current() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Handler> current_;
};

} // namespace Sunfold::Platform
