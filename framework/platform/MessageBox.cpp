#include "framework/platform/MessageBox.h"

#include <memory>
#include <mutex>
#include <unistd.h>

namespace Sunfold {

namespace {

std::mutex sinkMutex;
std::shared_ptr<const MessageSink> currentSink;

void writeToStandardError(const MessageBoxRequest& m)
{
    // One write, so that lines from several threads do not mix.
    const std::string line = m.caption + ": " + m.text + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

MessageSink setMessageSink(MessageSink sink)
{
    auto next = sink ? std::make_shared<const MessageSink>(std::move(sink)) : nullptr;
    std::lock_guard<std::mutex> lock(sinkMutex);
    std::swap(currentSink, next);
    return next ? *next : MessageSink();
}

bool messageBox(const std::string& caption, const std::string& text, bool warning, bool yesNo)
{
    try {
        std::shared_ptr<const MessageSink> sink;
        {
            std::lock_guard<std::mutex> lock(sinkMutex);
            sink = currentSink;
        }
        const MessageBoxRequest request{caption, text, warning, yesNo};
        if (sink)
            (*sink)(request);
        else
            writeToStandardError(request);
    } catch (...) {
    }
    return true;
}

} // namespace Sunfold
