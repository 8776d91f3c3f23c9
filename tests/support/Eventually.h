#pragma once
// Waits for what other threads do: polls a condition until it holds or a deadline passes that only
// a hang reaches, however busy the machine (for real threads only; a test that can pump its own
// clock does so instead).
#include <chrono>
#include <functional>
#include <thread>

namespace KrvTest {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace KrvTest
