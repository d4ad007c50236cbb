#pragma once
// Polls a condition until it holds or the time is up: tests wait generously, since a loaded
// machine may be slow, and never fail on a tight deadline.

#include <chrono>
#include <functional>
#include <thread>

namespace tavrel::test {

inline bool waitFor(const std::function<bool()>& done, double seconds, int pollMs = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

} // namespace tavrel::test
