#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_threads.h"
#include "engine/realtime/frame_timing.h"
#include "engine/sources/capture_timing.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/program_clock.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/sim_frame_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace tavrel;
using tavrel::test::HubRecord;
using tavrel::test::HubRecorder;
using tavrel::test::SimCaptureCard;
using tavrel::test::SimFrameClock;
using tavrel::test::SimVerticalBlank;

namespace {

struct TickRecord {
    std::uint64_t counter;
    double time;
    double interval;
};

class FrameTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        engineStop = false;
        queueStop = false;
        transferStop = false;
        timerStop = false;
        extraFrameSkip = 0;
        resetFrameTiming();
        setCaptureTimingSource(nullptr);
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.clear();
    }

    void TearDown() override
    {
        setCaptureTimingSource(nullptr);
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.clear();
    }

    void configure(Engine& engine, std::int32_t mode, double cycleFrame, std::int32_t minFrame = 0,
                   std::int32_t vsyncSkips = 0)
    {
        engine.settings.global.mainTiming = mode;
        engine.settings.global.cycleFrame = cycleFrame;
        engine.settings.global.minFrame = minFrame;
        engine.settings.global.vsyncSkips = vsyncSkips;
        engine.publishTimingSettings();
    }

    // Runs the timer thread on the simulated clock until it has ticked `ticks` times.
    std::vector<TickRecord> runSimulated(Engine& engine, SimFrameClock& clock, int ticks)
    {
        std::vector<TickRecord> seen;
        seen.reserve(ticks);
        engine.clock = &clock;
        engine.onVsyncTime = [&](double interval, double) {
            seen.push_back({tickCounter.load(), tickTime.load(), interval});
            if (static_cast<int>(seen.size()) == ticks)
                timerStop = true;
        };
        timerStop = false;
        engine.startTimerThread();
        engine.timerThread.join();
        return seen;
    }

    void showFirstScreen(std::int32_t input)
    {
        auto screen = std::make_shared<Screen>();
        screen->input = input;
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.clear();
        ScreenList.push_back(screen);
    }

    static void expectInOrder(const std::vector<TickRecord>& ticks)
    {
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(ticks[i].counter, i + 1);
            if (i > 0) {
                EXPECT_GT(ticks[i].time, ticks[i - 1].time);
                EXPECT_NEAR(ticks[i].interval, ticks[i].time - ticks[i - 1].time, 1e-9);
            }
        }
    }

    static int videoEvents(const HubRecorder& recorder)
    {
        int n = 0;
        for (const auto& r : recorder.records())
            if (r.kind == HubRecord::Event && r.event->typeId() == VideoEvent::TypeId)
                ++n;
        return n;
    }

    static int countLines(const HubRecorder& recorder, const std::string& text)
    {
        const auto texts = recorder.logTexts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
};

} // namespace

TEST(RunningAverage, FirstSampleThenHalvesThenTenthWeight)
{
    RunningAverage average;
    const double samples[] = {10, 20, 20, 20, 20, 20, 30, 30};
    // 10; (20+10)/2 = 15; 17.5; 18.75; 19.375; 19.6875; then 0.9a + 0.1s.
    const double expected[] = {10, 15, 17.5, 18.75, 19.375, 19.6875, 20.71875, 21.646875};
    for (int i = 0; i < 8; ++i) {
        average.add(samples[i]);
        EXPECT_NEAR(average.average(), expected[i], 1e-9) << "sample " << i + 1;
        EXPECT_EQ(average.count(), static_cast<std::uint32_t>(i + 1));
    }
    EXPECT_NEAR(average.prediction(30, 100), 21.646875 - 30 + 100 + 21.646875, 1e-9);
    average.reset();
    EXPECT_EQ(average.count(), 0u);
    average.add(4);
    EXPECT_EQ(average.average(), 4);

    RunningAverage slow(0.01);
    for (int i = 0; i < 6; ++i)
        slow.add(1.0);
    slow.add(2.0);
    EXPECT_NEAR(slow.average(), 1.01, 1e-12);
}

TEST(FrameRateCode, FirstThresholdAboveTheFrameTimeWins)
{
    struct Case {
        double t;
        std::int32_t code;
    } cases[] = {
        {1.0 / 60, 8}, {2.0 / 60, 5}, {3.0 / 60, 1},
        {1.0 / 24.5, 3}, // not above 1/24.5
        {1.0 / 24.5 + 1e-6, 1}, {1.0 / 27.5, 5}, {1.0 / 27.5 + 1e-6, 3},
        {1.0 / 40, 2}, {1.0 / 40 + 1e-6, 5}, {1.0 / 55, 8}, {1.0 / 55 + 1e-6, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rateCodeFor(c.t), c.code) << c.t;

    extraFrameSkip = 1;
    EXPECT_NEAR(frameTime(0, 1.0 / 60), 2.0 / 60, 1e-12);
    EXPECT_NEAR(frameTime(1, 0.01), 0.03, 1e-12);
    extraFrameSkip = 0;
    EXPECT_NEAR(frameTime(2, 1.0 / 60), 0.05, 1e-12);
}

TEST_F(FrameTimer, PublishedCodeFollowsElevenDifferingTicks)
{
    Engine engine;
    configure(engine, 0, 1.0 / 60);
    publishedRateCode = 5;
    // The count starts at 10: a code that differs at the first tick of a run is published at once.
    engine.tick(1, 0.02, 0.02);
    EXPECT_EQ(rateCode.load(), 8);
    EXPECT_EQ(publishedRateCode.load(), 8);

    double t = 0.02;
    auto ticks = [&](int n, std::int32_t skips) {
        configure(engine, 1, 1.0 / 60, 0, skips);
        for (int i = 0; i < n; ++i)
            engine.tick(1, t += 0.02, 0.02);
    };
    ticks(10, 1); // code 5 for 10 ticks, then back
    EXPECT_EQ(rateCode.load(), 5);
    EXPECT_EQ(publishedRateCode.load(), 8);
    ticks(1, 0);
    EXPECT_EQ(rateChangeCount.load(), 0);
    ticks(10, 1);
    EXPECT_EQ(publishedRateCode.load(), 8);
    ticks(1, 1);
    EXPECT_EQ(publishedRateCode.load(), 5);
    EXPECT_EQ(rateChangeCount.load(), 0);

    // The health monitor's extra skip counts as a divider step: T = 3/60 gives 1.
    extraFrameSkip = 1;
    ticks(11, 1);
    EXPECT_EQ(publishedRateCode.load(), 1);
}

TEST_F(FrameTimer, VideoEventOnTickFiveOncePerRun)
{
    HubRecorder recorder;
    Engine engine;
    configure(engine, 1, 1.0 / 60);
    for (int run = 0; run < 2; ++run) {
        resetFrameTiming();
        recorder.clear();
        double t = 0;
        for (int i = 1; i <= 12; ++i) {
            engine.tick(1, t += 0.016, 0.016);
            EXPECT_EQ(videoEvents(recorder), i < 5 ? 0 : 1) << "tick " << i;
            EXPECT_EQ(tickCounter.load(), i);
            EXPECT_EQ(tickTime.load(), t);
        }
    }
}

// A wall runs for years: past 2^31 and 2^32 ticks the counter keeps counting up and the
// once-per-run VideoEvent is not posted again.
TEST_F(FrameTimer, TickCounterKeepsCountingPastThirtyTwoBits)
{
    HubRecorder recorder;
    Engine engine;
    configure(engine, 1, 1.0 / 60);
    for (const std::uint64_t start : {std::uint64_t{0x7FFFFFFF} - 2, std::uint64_t{0xFFFFFFFF} - 2}) {
        tickCounter.store(start);
        for (std::uint64_t i = 1; i <= 6; ++i) {
            engine.tick(1, tickTime.load() + 0.05, 0.05);
            EXPECT_EQ(tickCounter.load(), start + i);
        }
    }
    EXPECT_EQ(videoEvents(recorder), 0);
}

TEST_F(FrameTimer, TickFeedsThePeriodRingOnlyInCycleTiming)
{
    Engine engine;
    configure(engine, 0, 0.01);
    // First tick of a run: tickTime is 0 and the interval 0, so the ring gets the time since start.
    engine.tick(0, 0.5, 0.0);
    ASSERT_EQ(engine.periodRing.size(), 1u);
    EXPECT_DOUBLE_EQ(engine.periodRing[0], 0.5);
    EXPECT_DOUBLE_EQ(tickPeriod.average(), 0.5);
    // A wake-up interval consistent with the tick time is kept as measured.
    engine.tick(0, 0.511, 0.011);
    EXPECT_DOUBLE_EQ(engine.periodRing[1], 0.011);
    for (int i = 0; i < 10; ++i)
        engine.tick(0, 0.511 + 0.01 * (i + 1), 0.01);
    EXPECT_EQ(engine.periodRing.size(), 8u);
    EXPECT_NEAR(engine.periodRing[7], 0.01, 1e-12);
    EXPECT_EQ(tickCount.load(), 12);

    for (std::int32_t mode : {1, 2, 3}) {
        engine.periodRing.clear();
        engine.tick(mode, tickTime.load() + 0.01, 0.01);
        EXPECT_TRUE(engine.periodRing.empty()) << "mode " << mode;
    }
}

TEST_F(FrameTimer, RingCorrectionHalvesTheErrorWithinTwoMilliseconds)
{
    Engine engine;
    const double x = 1.0 / 60;
    struct Case {
        std::vector<double> intervals;
        double expected;
    } cases[] = {
        {{}, x},
        {{x}, x},
        {{x + 0.001}, x - 0.001},                   // half of 1 ms plus 0.5 ms
        {{x + 0.0002}, x - 0.0002},                 // never more than the error itself
        {{x + 0.001, x + 0.001, x + 0.001}, x - 0.002}, // 1.5 + 0.5 ms
        {std::vector<double>(8, x + 0.001), x - 0.002}, // 4.5 ms, clamped to 2 ms
        {{x - 0.001}, x + 0.001},
        {{x - 0.0002, x - 0.0002}, x + 0.0004},
        {{x - 0.0015, x - 0.0015, x - 0.0015, x - 0.0015}, x + 0.002},
    };
    for (const auto& c : cases) {
        engine.periodRing.clear();
        for (double v : c.intervals)
            engine.periodRing.push(v);
        EXPECT_NEAR(engine.correctedPeriod(x), c.expected, 1e-12) << c.intervals.size() << " intervals";
        EXPECT_EQ(engine.periodRing.size(), c.intervals.size());
    }
    // More than half a period of drift in sum: the ring is cleared and the period is nominal.
    engine.periodRing.clear();
    for (int i = 0; i < 5; ++i)
        engine.periodRing.push(x + 0.002);
    EXPECT_DOUBLE_EQ(engine.correctedPeriod(x), x);
    EXPECT_TRUE(engine.periodRing.empty());
}

// The timer sleeps to shortly before the tick and spins only for the wake margin: a little more
// than its sleeps have lately woken late, within WakeMargin's bounds.
TEST_F(FrameTimer, WaitCycleSleepsToItsWakeMarginBeforeTheTickSoTheTimerLeavesItsCoreMostOfTheFrame)
{
    struct Case {
        double start;
        double wakeLate; // of every sleep
        double busy;     // the spin once the margin has settled
    };
    for (const Case& c : {Case{0.0, 0.0, WakeMargin::kMinimum}, Case{0.0153, 0.0, WakeMargin::kMinimum},
                          Case{0.0, 0.0003, 0.00035}, Case{0.0, 0.005, WakeMargin::kMaximum}}) {
        timerWakeMargin.reset();
        SimFrameClock clock;
        clock.wakeLate = c.wakeLate;
        const double target = 1.0 / 60;
        double busy = 0;
        for (int tick = 0; tick < 200; ++tick) {
            tickTime = clock.now();
            clock.set(tickTime.load() + c.start);
            clock.record(true);
            waitCycle(target, clock);
            const auto records = clock.records();
            clock.record(false);
            EXPECT_GT(clock.now() - tickTime.load(), target);
            // No sleep may end past the tick unless it woke late.
            EXPECT_LE(clock.now() - tickTime.load(), target + std::max(c.wakeLate, 2e-6)) << c.start;
            double busyStart = clock.now();
            for (const auto& r : records)
                if (r.step != SimFrameClock::Step::Sleep && r.at >= tickTime.load()) {
                    busyStart = r.at;
                    break;
                }
            busy = clock.now() - busyStart;
            EXPECT_LE(busy, WakeMargin::kMaximum + 1e-5) << "a real-time thread leaves its core most of the frame";
        }
        if (c.wakeLate < 0.003)
            EXPECT_NEAR(busy, std::max(0.0, c.busy - c.wakeLate), 3e-5) << c.wakeLate;
        else
            EXPECT_NEAR(timerWakeMargin.seconds(), WakeMargin::kMaximum, 1e-9);
    }
    timerWakeMargin.reset();
}

// The margin covers the worst recent wake-up but one: a lone late wake-up costs one tick, not
// seconds of spinning; two in the window are covered; the window forgets them.
TEST(WakeMarginRule, CoversTheWorstRecentWakeUpButOne)
{
    struct Case {
        const char* name;
        std::vector<double> late; // of successive sleeps
        double margin;
    };
    const std::size_t n = WakeMargin::kRecent;
    auto usual = [](std::size_t count) { return std::vector<double>(count, 0.0001); };
    auto with = [](std::vector<double> v, std::vector<double> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const Case cases[] = {
        {"nothing slept yet", {}, WakeMargin::kInitial},
        {"before the window settles the worst counts", {0.0001, 0.0009, 0.0001}, 0.00095},
        {"usual sleeps", usual(n), 0.00015},
        {"one late wake-up in the window", with(usual(n), {0.0009}), 0.00015},
        {"two late wake-ups", with(with(usual(n), {0.0009}), {0.0006}), 0.00065},
        {"far beyond the bound", with(usual(n), {0.004, 0.004}), WakeMargin::kMaximum},
        {"the window forgets", with(with(usual(n), {0.0009, 0.0009}), usual(n)), 0.00015},
        {"sleeps that wake early count as on time", std::vector<double>(n, -0.001), WakeMargin::kMinimum},
    };
    for (const Case& c : cases) {
        WakeMargin margin;
        double t = 0;
        for (double late : c.late) {
            margin.slept(t, t + late);
            t += 1.0 / 60;
        }
        EXPECT_NEAR(margin.seconds(), c.margin, 1e-9) << c.name;
    }
}

TEST_F(FrameTimer, WaitCaptureEndsOnAFrameInTheLastMillisecondOrOneMillisecondLate)
{
    const double period = 0.02;
    struct Case {
        const char* name;
        double offset;
        bool delivers;
        double endsAt;
    } cases[] = {
        {"frame within the last millisecond", 0.0195, true, 0.0195},
        {"frame just after the period", 0.0203, true, 0.0203},
        {"frame earlier in the wait ends it a millisecond early", 0.008, true, 0.019},
        {"no frame: the period plus 1 ms", 0.0, false, 0.021},
        {"next frame too late", 0.0300, true, 0.021},
    };
    for (const auto& c : cases) {
        SimFrameClock clock;
        SimCaptureCard card(clock, 0.04, c.offset, c.delivers);
        tickTime = 0.0;
        clock.record(true);
        waitCapture(period, card, clock);
        EXPECT_NEAR(clock.now(), c.endsAt, 2e-6) << c.name;
        double busyStart = clock.now();
        for (const auto& r : clock.records())
            if (r.step != SimFrameClock::Step::Sleep) {
                busyStart = r.at;
                break;
            }
        EXPECT_LE(clock.now() - busyStart, 0.0025 + 2e-5) << c.name;
    }
}

TEST_F(FrameTimer, SpinUntilTickGivesUpAfterOneAndAHalfMilliseconds)
{
    SimFrameClock clock;
    clock.set(1.0);
    tickTime = 0.9;
    spinUntilTick(0.9, clock);
    EXPECT_GT(clock.now() - 1.0, 0.0015);
    EXPECT_LT(clock.now() - 1.0, 0.0015 + 0.00003);

    const double before = clock.now();
    spinUntilTick(0.8, clock); // the tick has already moved on
    EXPECT_EQ(clock.now(), before);
}

TEST_F(FrameTimer, CoarseWaitKeepsMinFrameAndToleratesASmallStepBack)
{
    HubRecorder recorder;
    Engine engine;
    configure(engine, 0, 1.0 / 60, 6);
    SimFrameClock clock;
    clock.set(2.0);
    engine.coarseWait(2.0, clock);
    EXPECT_NEAR(clock.now(), 2.006, 1e-9);

    engine.coarseWait(1.99, clock); // already 16 ms ago
    EXPECT_NEAR(clock.now(), 2.006, 1e-9);

    clock.set(3.0);
    engine.coarseWait(3.01, clock); // 10 ms back: still keeps the gap after x
    EXPECT_NEAR(clock.now(), 3.016, 1e-9);
    clock.set(4.0);
    engine.coarseWait(4.05, clock); // beyond 40 ms back: no wait at all
    EXPECT_EQ(clock.now(), 4.0);
    // Once per process: none when an earlier test in this process already saw a step back.
    EXPECT_LE(countLines(recorder, "timer went back in time!!!!..."), 1);
}

TEST_F(FrameTimer, FrameJustPassedIsLoggedWhileTheClockIsMoreThanTwoMillisecondsBehind)
{
    HubRecorder recorder;
    Engine engine;
    configure(engine, 0, 0.01);
    SimFrameClock clock;
    engine.clock = &clock;
    struct Case {
        double ahead; // x - clock now
        int lines;
    } cases[] = {{0.0035, 2}, {0.0025, 1}, {0.0019, 0}, {0.0, 0}, {-0.005, 0}};
    for (const auto& c : cases) {
        recorder.clear();
        clock.set(1.0);
        engine.waitFrameTime(1.0 + c.ahead);
        EXPECT_EQ(countLines(recorder, "Frame just passed..."), c.lines) << c.ahead;
        // T (10 ms) after x while the tick period has fewer than 3 samples.
        EXPECT_GT(clock.now() - (1.0 + c.ahead), 0.01) << c.ahead;
        EXPECT_LT(clock.now() - (1.0 + c.ahead), 0.0101) << c.ahead;
    }

    // With 3 samples or more, the tick period's average is the expected interval.
    for (int i = 0; i < 3; ++i)
        tickPeriod.add(0.02);
    clock.set(1.0);
    engine.waitFrameTime(1.0);
    EXPECT_GT(clock.now() - 1.0, 0.02);
    EXPECT_LT(clock.now() - 1.0, 0.0201);

    engineStop = true;
    clock.set(1.0);
    engine.waitFrameTime(1.0);
    EXPECT_EQ(clock.now(), 1.0);
}

TEST_F(FrameTimer, CycleTicksFollowTheCorrectedPeriod)
{
    HubRecorder recorder;
    Engine engine;
    configure(engine, 0, 0.005);
    SimFrameClock clock;
    const auto ticks = runSimulated(engine, clock, 40);
    ASSERT_EQ(ticks.size(), 40u);
    expectInOrder(ticks);
    EXPECT_EQ(tickCounter.load(), 40);
    EXPECT_EQ(tickPeriod.count(), 40u);
    EXPECT_EQ(videoEvents(recorder), 1);
    // The waits overshoot by a pause step each; the ring pulls the average back to the period.
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i].interval, 0.005, 0.0006) << i;
    const double average = (ticks.back().time - ticks[9].time) / 30.0;
    EXPECT_NEAR(average, 0.005, 0.00002);
    EXPECT_EQ(countLines(recorder, "Timer thread created..."), 1);
    EXPECT_EQ(countLines(recorder, "timer thread exited..."), 1);
}

// A tick that comes late is made up by the next interval, once: the error does not come back
// when it leaves the ring. Kept against the written ring, which keeps the intervals a correction
// has made up (and the correction itself as a new error), so every error would be corrected
// again and again: the ring starts over after a correction and holds only unplanned error.
TEST_F(FrameTimer, ALateTickIsMadeUpOnceSinceTheRingStartsOverAfterACorrection)
{
    Engine engine;
    configure(engine, 0, 0.005);
    SimFrameClock clock;
    std::vector<double> intervals;
    engine.clock = &clock;
    engine.onVsyncTime = [&](double interval, double) {
        intervals.push_back(interval);
        // The sleeps towards the twelfth tick wake 1.8 ms late.
        clock.wakeLate = intervals.size() == 11 ? 0.0018 : 0.0;
        if (intervals.size() == 60)
            timerStop = true;
    };
    timerStop = false;
    engine.startTimerThread();
    engine.timerThread.join();
    ASSERT_EQ(intervals.size(), 60u);
    EXPECT_GT(intervals[11], 0.005 + 0.0002);
    EXPECT_LT(intervals[12], 0.005 - 0.0002);
    for (std::size_t i = 14; i < intervals.size(); ++i)
        EXPECT_NEAR(intervals[i], 0.005, 0.00005) << i;
}

TEST_F(FrameTimer, MinFrameKeepsTheGapWhateverTheSource)
{
    Engine engine;
    configure(engine, 0, 0.005, 6);
    SimFrameClock clock;
    const auto ticks = runSimulated(engine, clock, 20);
    expectInOrder(ticks);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i].interval, 0.006 - 1e-9) << i;
}

TEST_F(FrameTimer, ScreenTicksOnTheVerticalBlank)
{
    Engine engine;
    configure(engine, 1, 1.0 / 60);
    SimFrameClock clock;
    clock.set(0.003);
    engine.verticalBlank = std::make_unique<SimVerticalBlank>(clock, 50);
    const auto ticks = runSimulated(engine, clock, 12);
    expectInOrder(ticks);
    for (const auto& t : ticks) {
        const double blanks = t.time * 50;
        EXPECT_NEAR(blanks, std::round(blanks), 1e-6) << t.time;
    }
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i].interval, 0.02, 1e-6);
    EXPECT_TRUE(engine.periodRing.empty());
}

TEST_F(FrameTimer, CaptureWithoutACardRunsOnTheUncorrectedCycleFrame)
{
    Engine engine;
    configure(engine, 2, 0.01);
    SimFrameClock clock;
    const auto ticks = runSimulated(engine, clock, 12);
    expectInOrder(ticks);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i].interval, 0.01, 2e-6) << i; // no correction: a pause past 10 ms at most
    EXPECT_TRUE(engine.periodRing.empty());
}

TEST_F(FrameTimer, SlowCaptureTicksAtTwiceItsRateAlternatingCardAndClock)
{
    Engine engine;
    configure(engine, 2, 1.0 / 60);
    SimFrameClock clock;
    // 25 frames per second, arriving at 19.5 ms + k x 40 ms.
    setCaptureTimingSource(std::make_shared<SimCaptureCard>(clock, 0.04, 0.0195));
    const auto ticks = runSimulated(engine, clock, 16);
    expectInOrder(ticks);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if (i % 2 == 0) {
            // Odd tick numbers wait for the card and land on a frame.
            const double k = (ticks[i].time - 0.0195) / 0.04;
            EXPECT_NEAR(k, std::round(k), 1e-4) << "tick " << i + 1 << " at " << ticks[i].time;
        } else {
            EXPECT_NEAR(ticks[i].interval, 0.02, 2e-6) << "tick " << i + 1;
        }
    }

    // With a divider the slow card's frames are followed one by one.
    resetFrameTiming();
    clock.set(0.0);
    setCaptureTimingSource(std::make_shared<SimCaptureCard>(clock, 0.04, 0.0395));
    configure(engine, 2, 1.0 / 60, 0, 1);
    const auto divided = runSimulated(engine, clock, 8);
    expectInOrder(divided);
    for (std::size_t i = 1; i < divided.size(); ++i)
        EXPECT_NEAR(divided[i].interval, 0.04, 2e-6) << i;
}

TEST_F(FrameTimer, MixedFollowsTheFirstScreensInput)
{
    Engine engine;
    configure(engine, 3, 0.01);
    SimFrameClock clock;
    // 50 frames per second, the first arriving within the first wait's last millisecond.
    setCaptureTimingSource(std::make_shared<SimCaptureCard>(clock, 0.02, 0.0195));

    showFirstScreen(2); // a capture input: ticks follow the 50 Hz card
    auto ticks = runSimulated(engine, clock, 8);
    expectInOrder(ticks);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const double k = (ticks[i].time - 0.0195) / 0.02;
        EXPECT_NEAR(k, std::round(k), 1e-4) << ticks[i].time;
    }
    EXPECT_TRUE(engine.periodRing.empty());

    resetFrameTiming();
    clock.set(0.0);
    showFirstScreen(1); // a pattern: the engine's clock, without ring correction
    ticks = runSimulated(engine, clock, 8);
    expectInOrder(ticks);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i].interval, 0.01, 2e-6) << i;
    EXPECT_TRUE(engine.periodRing.empty());
}

TEST_F(FrameTimer, RealClockTicksInOrder)
{
    HubRecorder recorder;
    programClock.start();
    for (std::int32_t mode : {0, 1, 2, 3}) {
        resetFrameTiming();
        Engine engine;
        configure(engine, mode, 0.005, 1);
        engine.verticalBlank = std::make_unique<platform::ClockVerticalBlank>(200);
        std::vector<TickRecord> ticks;
        ticks.reserve(1000);
        engine.onVsyncTime = [&](double interval, double) {
            if (ticks.size() < ticks.capacity())
                ticks.push_back({tickCounter.load(), tickTime.load(), interval});
        };
        timerStop = false;
        engine.startTimerThread();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (tickCounter.load() < 12 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        engine.joinTimerThread();
        ASSERT_GE(ticks.size(), 12u) << "mode " << mode;
        expectInOrder(ticks);
        EXPECT_LE(ticks.back().time, programClock.elapsed());
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_GE(ticks[i].interval, 0.001) << "mode " << mode; // minFrame
    }
    EXPECT_EQ(videoEvents(recorder), 4);
}

TEST_F(FrameTimer, RunStoppedBeforeTickFivePostsNoVideoEvent)
{
    HubRecorder recorder;
    programClock.start();
    Engine engine;
    configure(engine, 0, 0.25);
    engine.startTimerThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tickCounter.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.joinTimerThread();
    const std::uint64_t ticks = tickCounter.load();
    ASSERT_GE(ticks, 1u);
    if (ticks >= 5u)
        GTEST_SKIP() << "the machine was too slow to stop the run before tick 5";
    EXPECT_EQ(videoEvents(recorder), 0);
}

TEST_F(FrameTimer, WithoutRealTimeTheTimerRunsNicedAndSaysSoOnce)
{
    HubRecorder recorder;
    const bool reportedBefore = priorityFallbackReported();
    for (int run = 0; run < 2; ++run) {
        resetFrameTiming();
        Engine engine;
        configure(engine, 0, 0.005);
        SimFrameClock clock;
        engine.priorityCalls.setFifo = [](int) { return EPERM; };
        runSimulated(engine, clock, 3);
    }
    int lines = 0;
    for (const auto& text : recorder.logTexts())
        if (text.rfind("Real-time scheduling is not permitted", 0) == 0)
            ++lines;
    EXPECT_EQ(lines, reportedBefore ? 0 : 1);
    EXPECT_TRUE(priorityFallbackReported());
}
