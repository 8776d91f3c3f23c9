/*
 * Swaps in a message sink on construction, collects the requests it gets under a mutex, and puts
 * the earlier sink back on destruction.
 */
#pragma once
// Captures every message box shown while the object lives (nothing reaches standard error).
#include "framework/platform/MessageBox.h"

#include <mutex>
#include <vector>

namespace KrvTest {

class MessageCapture {
public:
    MessageCapture()
    {
        // The sink keeps this object's address, hence no copying; nested captures must end in
        // reverse order.
        previous_ = Sunfold::setMessageSink([this](const Sunfold::MessageBoxRequest& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(m);
        });
    }
    ~MessageCapture() { Sunfold::setMessageSink(previous_); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<Sunfold::MessageBoxRequest> messages() const
    {
        // Returns a copy, so callers read it without holding the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sunfold::MessageBoxRequest> messages_;
    Sunfold::MessageSink previous_;
};

} // namespace KrvTest
