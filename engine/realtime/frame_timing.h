#pragma once
// The engine's metronome state, written by the timer thread only and read by every engine
// thread, and the waits that end on the next frame boundary.

#include "engine/realtime/running_average.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tavrel {

class CaptureTimingSource;
class FrameClock;

// Seconds of programClock at the last tick; 0 at engine start.
extern std::atomic<double> tickTime;
// Ticks since engine start (64-bit: a wall runs for years).
extern std::atomic<std::uint64_t> tickCounter;
// Ticks seen by the tick step; tells when the smoothing has settled.
extern std::atomic<std::uint64_t> tickCount;

// A tick whose counter is a multiple of divider + 1 (every tick for a divider of 0 or less).
inline bool tickIsDue(std::uint64_t counter, std::int32_t divider)
{
    return divider <= 0 || counter % (static_cast<std::uint64_t>(divider) + 1) == 0;
}
// Running average of the tick interval ("hardwareVsync").
extern RunningAverage tickPeriod;
// Frame-rate code of the last tick, the one the VSync packets carry, and the run of ticks whose
// code differed from the carried one.
extern std::atomic<std::int32_t> rateCode;
extern std::atomic<std::int32_t> publishedRateCode;
extern std::atomic<std::int32_t> rateChangeCount;
// Interval between timer wake-ups ("threadVsync") and where the next is expected.
extern RunningAverage timerInterval;
extern std::atomic<double> timerPrediction;
// Alternates capture-locked and clock-timed ticks when the timer runs at twice a slow capture rate.
extern std::uint32_t halfFrameCounter;

// Clears the timing state for a new engine run (the published rate code is kept).
void resetFrameTiming();

// Frame time T of the running engine: (vsyncSkips + extraFrameSkip + 1) x cycleFrame.
double frameTime(std::int32_t vsyncSkips, double cycleFrame);

// Code carried by the VSync packets for a frame time: first match of 1/24.5 s -> 1,
// 1/27.5 s -> 3, 1/40 s -> 5, 1/55 s -> 2 (each "above"), otherwise 8.
std::int32_t rateCodeFor(double frameSeconds);

// One step of a wait that has e of target seconds behind it: a 1 ms sleep while more than
// 1.5 ms remain, a pause instruction in the last millisecond and a yield in between. The busy
// part of a wait is thus at most 1.5 ms before its target.
void passFrameTime(double e, double target, FrameClock& clock);

// How long before a tick the timer stops sleeping and spins: a little more than the worst of its
// recent sleeps woke late, between kMinimum and kMaximum. The spin keeps a tick on time when a
// sleep wakes late; the margin keeps it short (its processor time) when sleeps wake on time. The
// single latest wake-up of the window is left out: covering it would mean spinning for seconds,
// missing it costs one tick.
class WakeMargin {
public:
    static constexpr double kMinimum = 0.00005;
    static constexpr double kMaximum = 0.0015;
    static constexpr std::size_t kRecent = 128; // sleeps, about two seconds of frames
    static constexpr std::size_t kSettled = 16;
    static constexpr double kInitial = 0.0008; // until the first sleep says more

    double seconds() const { return margin_; }
    // A sleep meant to end at `requested` ended at `woke`.
    void slept(double requested, double woke);
    void reset();

private:
    std::array<double, kRecent> late_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    double margin_ = kInitial;
};
extern WakeMargin timerWakeMargin; // the timer thread's

// Waits until target seconds have passed since tickTime, or timerStop: sleeps until the wake
// margin before, then spins.
void waitCycle(double target, FrameClock& clock);

// Waits for the capture card's next frame about period seconds after tickTime: a frame within
// the last millisecond ends the wait, and without one it ends 1 ms after the period. Sleeps until
// the wake margin before that last millisecond.
void waitCapture(double period, const CaptureTimingSource& source, FrameClock& clock);

// Follows the timer for at most 1.5 ms until tickTime has moved past x.
void spinUntilTick(double x, FrameClock& clock);

} // namespace tavrel
