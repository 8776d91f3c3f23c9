/*
 * Passes each message to the installed sink, or to standard error when there is none, and then to
 * the observer, both on the calling thread. Sink and observer are shared by the whole process,
 * while the message owner is kept per thread.
 */
#include "framework/platform/MessageBox.h"

#include "framework/platform/ReplaceableHandler.h"

#include <atomic>

#include <unistd.h>

namespace Sunfold {

namespace {

Platform::ReplaceableHandler<MessageSink> sink;
std::atomic<MessageObserver> observer{nullptr};

void writeToStandardError(const MessageBoxRequest& m)
{
    // One write, so that lines from several threads do not mix.
    const std::string line = m.caption + ": " + m.text + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    // A write may take only part of the line, so the loop goes on from the first unwritten byte;
    // an error drops the rest.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

thread_local const void* messageOwner = nullptr;

} // namespace

ScopedMessageOwner::ScopedMessageOwner(const void* owner) noexcept : previous_(messageOwner)
{
    messageOwner = owner;
}

ScopedMessageOwner::~ScopedMessageOwner()
{
    messageOwner = previous_;
}

const void* currentMessageOwner() noexcept
{
    return messageOwner;
}

MessageSink setMessageSink(MessageSink next) { return sink.replace(std::move(next)); }

MessageObserver setMessageObserver(MessageObserver next) { return observer.exchange(next); }

bool messageBox(const std::string& caption, const std::string& text, bool warning, bool yesNo)
{
    try {
        const auto current = sink.current();
        const MessageBoxRequest request{caption, text, warning, yesNo};
        if (current)
            (*current)(request);
        else
            writeToStandardError(request);
        // Reached only when the sink did not throw: both calls share the try block.
        if (MessageObserver watch = observer.load())
            watch(request);
    } catch (...) {
    }
    return true;
}

} // namespace Sunfold
