#pragma once
// Message boxes for the user. There is no modal box here: every message goes to one
// process-wide sink (standard error by default; tests capture it, an editor may show it later).
// Showing a message never waits for an answer; the caller must not be the audio thread.

#include <functional>
#include <string>

namespace Sunfold {

struct MessageBoxRequest {
    std::string caption;
    std::string text;
    bool warning = false; // the warning icon
    bool yesNo = false;   // Yes and No buttons instead of OK alone
};

// Receives every message. It is called on the thread that shows the message, possibly on several
// threads at once, and must not block.
using MessageSink = std::function<void(const MessageBoxRequest&)>;

// Installs the sink (an empty one restores standard error) and returns the previous one
// (empty when it was standard error).
MessageSink setMessageSink(MessageSink sink);

// Also receives every message, after the sink: the editors queue it to show it themselves, when
// they are open or when they next open.
// Same rules as the sink; null for none. Returns the previous one.
using MessageObserver = void (*)(const MessageBoxRequest&);
MessageObserver setMessageObserver(MessageObserver observer);

// While it lives, the messages this thread gives are the given instance's (its effect object):
// a host's call into the instance, or work the instance runs on the main thread. The observer
// reads it (currentMessageOwner) to tell whose message it is: an editor that is closed keeps its
// own instance's messages, and those of no instance, to show when it opens. Nests.
class ScopedMessageOwner {
public:
    explicit ScopedMessageOwner(const void* owner) noexcept;
    ~ScopedMessageOwner();
    ScopedMessageOwner(const ScopedMessageOwner&) = delete;
    ScopedMessageOwner& operator=(const ScopedMessageOwner&) = delete;

private:
    const void* previous_;
};

// The instance this thread gives messages for; null outside every ScopedMessageOwner.
const void* currentMessageOwner() noexcept;

// Hands the message to the sink and answers as a box that was not shown: true, like No. So a
// caller that retries while the answer is Yes stops. Never throws.
bool messageBox(const std::string& caption, const std::string& text, bool warning = false, bool yesNo = false);

} // namespace Sunfold
