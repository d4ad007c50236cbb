/*
 * Exercises Timer and StopWatch through their public calls with real sleeps and the monotonic
 * nanosecond clock Timer::now. Timer tests cover starting with a backdate, including values held
 * to a century or treated as zero, elapsed time that keeps running after stop, pauses that freeze
 * the count, and tick deltas that round tiny gaps to zero. StopWatch tests drive a counted or
 * endless watch by calling update in a loop and record the callbacks as one letter each in a
 * Journal, so the order start, lap, tick and finish can be compared as a string. Lap arithmetic is
 * checked directly through lapAt and clampToTotal, including a zero period.
 */
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

using namespace tavrel;
using namespace std::chrono_literals;

namespace {
// Timer::now counts nanoseconds, so for example 50000 ns becomes 0.00005 s.
double seconds(std::int64_t ns)
{
    return static_cast<double>(ns) * 1e-9;
}
} // namespace

TEST(Timer, BackdatedStartReportsTheBackdateAtOnce)
{
    Timer timer;
    EXPECT_FALSE(timer.isRunning());
    timer.start(2.5);
    EXPECT_TRUE(timer.isRunning());
    EXPECT_GE(timer.elapsed(), 2.5);
    EXPECT_LT(timer.elapsed(), 3.5);
    // The first delta after start is zero, even though elapsed already includes the backdate.
    EXPECT_EQ(timer.delta(), 0.0);
}

TEST(Timer, BackdatesThatNoClockCanHoldAreRefusedOrHeld)
{
    constexpr double century = 100.0 * 365.25 * 86400.0;
    struct Case {
        double backdate;
        double low;
        double high;
    };
    // NaN counts as no backdate, while plus or minus infinity and 1e300 are held to one century of
    // 365.25-day years, so elapsed lands within a second of plus or minus that span.
    const Case cases[] = {
        {std::nan(""), 0.0, 1.0},
        {std::numeric_limits<double>::infinity(), century, century + 1.0},
        {1e300, century, century + 1.0},
        {-std::numeric_limits<double>::infinity(), -century, -century + 1.0},
    };
    for (const Case& c : cases) {
        Timer timer;
        timer.start(c.backdate);
        EXPECT_GE(timer.elapsed(), c.low) << c.backdate;
        EXPECT_LT(timer.elapsed(), c.high) << c.backdate;
    }
    StopWatch watch;
    watch.setPeriod(1.0);
    watch.start(std::nan(""));
    // A NaN backdate on a StopWatch likewise starts from zero rather than from its total.
    EXPECT_LT(watch.totalElapsed(), 1.0);
}

TEST(Timer, ElapsedKeepsGrowingAfterStop)
{
    Timer timer;
    timer.start();
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
    const double before = timer.elapsed();
    std::this_thread::sleep_for(5ms);
    // stop leaves the timer running in time: elapsed still grows by at least the 5 ms slept.
    EXPECT_GE(timer.elapsed(), before + 0.005);
}

TEST(Timer, PausedStretchDoesNotCount)
{
    Timer timer;
    timer.start(1.0);
    timer.pause(Timer::Pause);
    ASSERT_TRUE(timer.isPaused());
    const double frozen = timer.elapsed();
    std::this_thread::sleep_for(10ms);
    timer.pause(Timer::Pause); // already paused: the first pause holds
    timer.pause(Timer::Pause);
    EXPECT_EQ(timer.elapsed(), frozen);

    std::this_thread::sleep_for(100ms);
    const std::int64_t resumeFrom = Timer::now();
    // Toggle on a paused timer resumes it; the paused 100 ms plus the earlier 10 ms must not be
    // added to elapsed.
    timer.pause(Timer::Toggle);
    EXPECT_FALSE(timer.isPaused());
    const double resumed = timer.elapsed();
    const std::int64_t resumeTo = Timer::now();
    EXPECT_GE(resumed, frozen);
    // At most the time since the resume call began was added; the 100 ms pause was not.
    EXPECT_LE(resumed, frozen + seconds(resumeTo - resumeFrom) + 1e-6);
}

TEST(Timer, PauseModesOnlyActWhereTheyApplyAndAPauseAtTheVeryStartStillHolds)
{
    Timer idle;
    idle.pause(Timer::Pause);
    // A pause on a timer never started leaves it unpaused.
    EXPECT_FALSE(idle.isPaused()) << "ignored while not running";

    Timer timer;
    timer.start();
    timer.pause(Timer::Resume);
    EXPECT_FALSE(timer.isPaused());
    timer.pause(Timer::Toggle);
    EXPECT_TRUE(timer.isPaused()) << "even at the very start";
    timer.pause(Timer::Resume);
    EXPECT_FALSE(timer.isPaused());
    timer.pause(Timer::Toggle);
    timer.stop();
    // Toggle on a stopped timer changes nothing: it was paused before stop and stays paused.
    timer.pause(Timer::Toggle);
    EXPECT_TRUE(timer.isPaused()) << "a stopped timer stays as it was";
}

TEST(Timer, TickDeltaIsZeroUnderATenthOfAMillisecond)
{
    Timer timer;
    timer.start();
    bool checked = false;
    // Up to 100 attempts, because a busy machine may put more than 50 us between two ticks; only a
    // quick pair is judged.
    for (int attempt = 0; attempt < 100 && !checked; ++attempt) {
        const std::int64_t from = Timer::now();
        timer.tick();
        timer.tick();
        if (Timer::now() - from < 50000) {
            EXPECT_EQ(timer.delta(), 0.0);
            checked = true;
        }
    }
    EXPECT_TRUE(checked) << "no two ticks came within 50 us";
    std::this_thread::sleep_for(5ms);
    timer.tick();
    // After a 5 ms sleep the delta must show at least that gap.
    EXPECT_GE(timer.delta(), 0.005);
}

namespace {
// Each callback appends one letter: S start, L lap, T tick, F finish. The lambdas capture this, so
// the journal must stay alive while the watch can call them.
struct Journal {
    std::string events;
    void attach(StopWatch& watch)
    {
        // onStart is a plain field, the other three callbacks go through setters.
        watch.onStart = [this](StopWatch&) { events += 'S'; };
        watch.setOnLap([this](StopWatch&) { events += 'L'; });
        watch.setOnTick([this](StopWatch&) { events += 'T'; });
        watch.setOnFinished([this](StopWatch&) { events += 'F'; });
    }
};
} // namespace

TEST(StopWatch, CountedWatchCallsLapTickAndFinishInOrderThenStops)
{
    StopWatch watch;
    Journal journal;
    journal.attach(watch);
    watch.setCount(3);
    watch.setPeriod(0.05);
    watch.start();
    int updates = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The 10 s deadline keeps a watch that never finishes from hanging the test.
    while (watch.isRunning() && std::chrono::steady_clock::now() < deadline) {
        watch.update();
        ++updates;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(watch.isRunning());
    const std::string& e = journal.events;
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e.front(), 'S');
    // The last update fires its lap, then its tick, then the finish, in that order.
    EXPECT_EQ(e.substr(e.size() - 3), "LTF");
    EXPECT_EQ(std::count(e.begin(), e.end(), 'T'), updates) << "one tick per update";
    const auto laps = std::count(e.begin(), e.end(), 'L');
    EXPECT_GE(laps, 1);
    // Sleeps can cover more than one period per update, so between one and three lap calls are
    // seen.
    EXPECT_LE(laps, 3);
    EXPECT_EQ(watch.elapsed(), 0.05) << "a finished watch reports one full period";
    EXPECT_EQ(watch.currentLap(), 3);
    // Three laps of 0.05 s; EXPECT_DOUBLE_EQ allows for the rounding of the product.
    EXPECT_DOUBLE_EQ(watch.totalElapsed(), 0.15);
    watch.update();
    EXPECT_EQ(std::count(e.begin(), e.end(), 'T'), updates) << "nothing after the finish";
}

TEST(StopWatch, BackdateBeyondTheTotalFinishesOnTheFirstUpdate)
{
    StopWatch watch;
    Journal journal;
    journal.attach(watch);
    watch.setCount(3);
    watch.setPeriod(1.0);
    watch.start(10.0);
    // Timer::elapsed bypasses the lap reduction; the 10 s backdate is held to the watch's 3 s
    // total.
    EXPECT_GE(watch.Timer::elapsed(), 3.0);
    EXPECT_LT(watch.Timer::elapsed(), 4.0);
    watch.update();
    // The first update finishes at once: start, one tick and finish, with no lap call.
    EXPECT_EQ(journal.events, "STF");
    EXPECT_FALSE(watch.isRunning());
    EXPECT_EQ(watch.elapsed(), 1.0);
}

TEST(StopWatch, LapNumbersAndTimeWithinTheLap)
{
    StopWatch watch;
    watch.setCount(3);
    watch.setPeriod(2.0);
    // With period 2 and count 3: 0.5 is lap 0, 2.0 begins lap 1, 5.9 is still lap 2, 6.0 and
    // beyond read as lap 3, the count.
    EXPECT_EQ(watch.lapAt(0.5), 0);
    EXPECT_EQ(watch.lapAt(2.0), 1);
    EXPECT_EQ(watch.lapAt(5.9), 2);
    EXPECT_EQ(watch.lapAt(6.0), 3);
    EXPECT_EQ(watch.lapAt(60.0), 3);
    // The total is count * period = 6, so 7 is clamped to 6.
    EXPECT_EQ(watch.clampToTotal(7.0), 6.0);
    watch.start(2.5);
    // Backdated 2.5 s into a 2 s period, elapsed is the 0.5 s remainder within lap 1.
    EXPECT_GE(watch.elapsed(), 0.5);
    EXPECT_LT(watch.elapsed(), 1.5);
    EXPECT_EQ(watch.currentLap(), 1);
    watch.setCount(0);
    EXPECT_EQ(watch.lapAt(5.0), 0);
    // With count 0 the watch is endless: every time is lap 0, and clamping gives one period, 2.0
    // here.
    EXPECT_EQ(watch.clampToTotal(7.0), 2.0);
}

TEST(StopWatch, EndlessWatchReportsOneLapPerPeriod)
{
    StopWatch watch;
    Journal journal;
    journal.attach(watch);
    watch.setPeriod(1.0);
    watch.start(0.95);
    std::this_thread::sleep_for(60ms);
    journal.events.clear();
    watch.update();
    watch.update();
    // The 0.95 s backdate plus 60 ms crosses the 1 s mark, so the first update reports one lap and
    // its tick, and the second update only a tick.
    EXPECT_EQ(journal.events, "LTT");
    EXPECT_TRUE(watch.isRunning());
}

// Without a period a counted watch has run its whole length at once. An endless one has no lap to
// take a remainder of: it reports its time rather than the NaN a remainder by 0 gives.
TEST(StopWatch, AZeroPeriodCountedWatchIsFinishedAtOnceAndAnEndlessOneReportsItsTimeInsteadOfNaN)
{
    StopWatch watch;
    watch.setCount(3);
    // With count 3 and no period, lapAt returns the count for any time, even 0.
    EXPECT_EQ(watch.lapAt(0.0), 3);
    EXPECT_EQ(watch.lapAt(5.0), 3);
    Journal journal;
    journal.attach(watch);
    watch.start();
    EXPECT_EQ(watch.currentLap(), 3);
    watch.update();
    EXPECT_EQ(journal.events, "STF");
    EXPECT_EQ(watch.elapsed(), 0.0);

    StopWatch endless;
    // Timer::start bypasses the StopWatch start, which would hold the backdate to the length of 0.
    endless.Timer::start(2.0); // its own start holds a backdate to its length, 0 here
    EXPECT_EQ(endless.lapAt(5.0), 0);
    EXPECT_GE(endless.elapsed(), 2.0);
    // An endless watch with period 0 returns its raw elapsed, 2 s plus the little time since
    // start.
    EXPECT_LT(endless.elapsed(), 3.0);
}
