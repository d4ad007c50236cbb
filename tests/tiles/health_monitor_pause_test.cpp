/*
 * Tests that HealthMonitorPause is counted: healthMonitorPaused() stays true while any pause
 * lives, whether pauses overlap on two threads or nest on one thread, and turns false only when
 * the last pause is destroyed. Two atomics serve as a handshake, so the first pause ends while the
 * other thread's is known to be alive.
 */
#include "tiles/health_monitor_pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tavrel;

namespace {

TEST(HealthMonitorPause, OverlappingPausesHoldTheChecksUntilTheLastEnds)
{
    // The test requires that no pause is left over from earlier tests in the process.
    ASSERT_FALSE(healthMonitorPaused());
    auto first = std::make_unique<HealthMonitorPause>();
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        HealthMonitorPause second;
        taken = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!taken)
        std::this_thread::yield();
    // The first ends while the other thread's is still alive.
    first.reset();
    EXPECT_TRUE(healthMonitorPaused());
    release = true;
    other.join();
    EXPECT_FALSE(healthMonitorPaused());

    {
        HealthMonitorPause outer;
        {
            HealthMonitorPause inner;
        }
        EXPECT_TRUE(healthMonitorPaused());
    }
    EXPECT_FALSE(healthMonitorPaused());
}

} // namespace
