/*
 * Checks how a requested thread priority becomes an outcome. Stubbed calls for the real-time
 * request and the nice request force each branch, and then the real calls run once on a spare
 * thread. It also checks the clock-driven vertical blank: blank times come from the monitor
 * frequency, and a wait never returns before the blank computed for it.
 */
#include "platform/monotonic_clock.h"
#include "platform/thread_priority.h"
#include "platform/vertical_blank.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace tavrel::platform;

namespace {
// Stub for the real-time call. It refuses with EPERM, and the outcome reports that code back as
// fifoError.
int refuse(int)
{
    return EPERM;
}
int accept(int)
{
    return 0;
}
// Stub for the nice call. The two-argument form fits the nice slot of PriorityCalls.
int refuseNice(pid_t, int)
{
    return EACCES;
}
int acceptNice(pid_t, int)
{
    return 0;
}
} // namespace

TEST(ThreadPriority, TimeCriticalFallsBackToARaisedNiceValue)
{
    // Each row holds a priority, a pair of stubs, and the outcome kind and nice value expected
    // from them.
    struct Case {
        ThreadPriority priority;
        PriorityCalls calls;
        PriorityOutcome::Kind kind;
        int nice;
    } cases[] = {
        {ThreadPriority::TimeCritical, {&accept, &refuseNice}, PriorityOutcome::Kind::RealTime, 0},
        {ThreadPriority::TimeCritical, {&refuse, &acceptNice}, PriorityOutcome::Kind::Nice, kTimeCriticalNice},
        {ThreadPriority::TimeCritical, {&refuse, &refuseNice}, PriorityOutcome::Kind::Unchanged, 0},
        {ThreadPriority::AboveNormal, {&accept, &acceptNice}, PriorityOutcome::Kind::Nice, kAboveNormalNice},
        {ThreadPriority::BelowNormal, {&accept, &acceptNice}, PriorityOutcome::Kind::Nice, kBelowNormalNice},
        {ThreadPriority::Normal, {&accept, &acceptNice}, PriorityOutcome::Kind::Unchanged, 0},
    };
    for (const auto& c : cases) {
        const PriorityOutcome outcome = setCurrentThreadPriority(c.priority, c.calls);
        // The priority is printed on failure, so the failing row can be told apart.
        EXPECT_EQ(outcome.kind, c.kind) << static_cast<int>(c.priority);
        EXPECT_EQ(outcome.niceValue, c.nice);
    }
    // With both calls refused, fifoError carries the real-time stub's EPERM, not the nice stub's
    // EACCES.
    EXPECT_EQ(setCurrentThreadPriority(ThreadPriority::TimeCritical, {&refuse, &refuseNice}).fifoError, EPERM);
}

TEST(ThreadPriority, RealCallsGiveRealTimeOrAFallback)
{
    // In a thread of its own, so the test runner keeps its priority.
    PriorityOutcome outcome;
    std::thread([&] { outcome = setCurrentThreadPriority(ThreadPriority::TimeCritical); }).join();
    // Either result passes. A granted real-time request must carry kTimeCriticalFifoPriority, and
    // a refused one must record a nonzero fifoError.
    if (outcome.kind == PriorityOutcome::Kind::RealTime)
        EXPECT_EQ(outcome.fifoPriority, kTimeCriticalFifoPriority);
    else
        EXPECT_NE(outcome.fifoError, 0);
}

TEST(VerticalBlank, StandInWaitsForTheNextBlankOnTheMonotonicClock)
{
    // At 100 Hz the blank period is 10,000,000 ns.
    ClockVerticalBlank blank(100);
    EXPECT_TRUE(blank.open());
    EXPECT_EQ(blank.monitorFrequency(), 100);
    // Blanks fall on whole periods. A time exactly on a blank (10,000,000) gives the following
    // one, and 19,999,999 still rounds up to 20,000,000.
    EXPECT_EQ(blank.nextBlankAfter(0), 10000000);
    EXPECT_EQ(blank.nextBlankAfter(10000000), 20000000);
    EXPECT_EQ(blank.nextBlankAfter(19999999), 20000000);
    for (int i = 0; i < 3; ++i) {
        // The expected blank is computed before the wait, so a wait that returned early would read
        // a clock value below it.
        const std::int64_t expected = blank.nextBlankAfter(monotonicNanoseconds());
        EXPECT_TRUE(blank.waitForVerticalBlank());
        EXPECT_GE(monotonicNanoseconds(), expected);
    }
}
