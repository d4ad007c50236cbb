/*
 * Keeps the timer thread's tick state and the waits that end on a frame boundary. Each wait
 * measures clock.now() against tickTime, sleeps until the adaptive wake margin before its mark,
 * and then spins. The final sleep's lateness feeds timerWakeMargin, which sizes the next spin.
 * resetFrameTiming clears the counters, averages and margin for a new run.
 */
#include "engine/realtime/frame_timing.h"

#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_clock.h"
#include "engine/sources/capture_timing.h"

#include <algorithm>

namespace tavrel {

std::atomic<double> tickTime{0.0};
std::atomic<std::uint64_t> tickCounter{0};
std::atomic<std::uint64_t> tickCount{0};
RunningAverage tickPeriod;
std::atomic<std::int32_t> rateCode{8};
std::atomic<std::int32_t> publishedRateCode{8};
std::atomic<std::int32_t> rateChangeCount{10};
RunningAverage timerInterval;
std::atomic<double> timerPrediction{0.0};
std::uint32_t halfFrameCounter = 0;

void resetFrameTiming()
{
    tickCounter.store(0);
    tickCount.store(0);
    tickTime.store(0.0, std::memory_order_release);
    tickPeriod.reset();
    timerInterval.reset();
    timerPrediction.store(0.0);
    rateChangeCount.store(10);
    halfFrameCounter = 0;
    timerWakeMargin.reset();
}

double frameTime(std::int32_t vsyncSkips, double cycleFrame)
{
    // Example: vsyncSkips 1, extraFrameSkip 0 and cycleFrame 1/60 s give 2/60 s, about 33.3 ms.
    return (vsyncSkips + extraFrameSkip.load(std::memory_order_relaxed) + 1) * cycleFrame;
}

// Example: 1/30 s (0.0333) is not above 1/27.5 (0.0364) but is above 1/40 (0.025), so the code is
// 5.
std::int32_t rateCodeFor(double t)
{
    if (t > 1.0 / 24.5)
        return 1;
    if (t > 1.0 / 27.5)
        return 3;
    if (t > 1.0 / 40.0)
        return 5;
    if (t > 1.0 / 55.0)
        return 2;
    return 8;
}

void passFrameTime(double e, double target, FrameClock& clock)
{
    // With a 10 ms target, e under 8.5 ms sleeps, e from 9 ms on pauses, and anything in between
    // yields.
    if (e < target - 0.0015)
        clock.sleepOneMillisecond();
    else if (e >= target - 0.001)
        clock.pause();
    else
        clock.yieldProcessor();
}

WakeMargin timerWakeMargin;

void WakeMargin::slept(double requested, double woke)
{
    late_[next_] = std::max(woke - requested, 0.0);
    next_ = (next_ + 1) % kRecent;
    count_ = std::min(count_ + 1, kRecent);
    // Example: after 16 or more sleeps, with the worst 3 ms late and the second 0.4 ms late, the
    // margin is 0.45 ms.
    double worst = 0.0, second = 0.0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (late_[i] > worst) {
            second = worst;
            worst = late_[i];
        } else if (late_[i] > second) {
            second = late_[i];
        }
    }
    // Until the window says what is usual, the worst counts.
    margin_ = std::clamp((count_ >= kSettled ? second : worst) + 0.00005, kMinimum, kMaximum);
}

void WakeMargin::reset()
{
    next_ = 0;
    count_ = 0;
    margin_ = kInitial;
}

namespace {

// Sleeps the timer until `spinFrom` seconds after tickTime (in sleeps of at most 10 ms, so that a
// stop is seen), recording how late the last one woke. False when it is already there.
bool sleepTowards(double spinFrom, FrameClock& clock)
{
    const double base = tickTime.load(std::memory_order_acquire);
    const double at = base + spinFrom;
    const double now = clock.now();
    if (now >= at)
        return false;
    // When the mark is more than 10 ms away, this naps 10 ms and records nothing, since only a
    // sleep aimed at the mark measures lateness.
    if (at - now > 0.01) {
        clock.sleepUntil(now + 0.01);
        return true;
    }
    clock.sleepUntil(at);
    timerWakeMargin.slept(at, clock.now());
    return true;
}

} // namespace

void waitCycle(double target, FrameClock& clock)
{
    while (!timerStop.load(std::memory_order_relaxed)) {
        const double e = clock.now() - tickTime.load(std::memory_order_acquire);
        if (e > target)
            return;
        if (!sleepTowards(target - timerWakeMargin.seconds(), clock))
            clock.pause();
    }
}

void waitCapture(double period, const CaptureTimingSource& source, FrameClock& clock)
{
    // The counter is read once at entry, so only a frame that arrives during the wait counts as
    // new.
    const std::uint64_t seen = source.frameCounter();
    while (!timerStop.load(std::memory_order_relaxed)) {
        const double e = clock.now() - tickTime.load(std::memory_order_acquire);
        const bool newFrame = source.frameCounter() != seen;
        // Example: with a 16.7 ms period, a frame at 16.0 ms ends the wait then; with no frame,
        // the wait ends past 17.7 ms.
        if (e > period) {
            if (e > period + 0.001 || newFrame)
                return;
        } else if (e >= period - 0.001 && newFrame) {
            return;
        }
        if (!sleepTowards(period - 0.001 - timerWakeMargin.seconds(), clock))
            clock.pause();
    }
}

void spinUntilTick(double x, FrameClock& clock)
{
    const double start = clock.now();
    // Pauses alone for the first 0.1 ms, then also yields, and gives up after 1.5 ms even if no
    // tick came.
    while (tickTime.load(std::memory_order_acquire) <= x) {
        clock.pause();
        const double d = clock.now() - start;
        if (d > 0.0015)
            return;
        if (d > 0.0001)
            clock.yieldProcessor();
    }
}

} // namespace tavrel
