/*
 * Timer keeps a monotonic start instant in nanoseconds and derives elapsed time from it. Pausing
 * stores the elapsed span in pausedElapsed_, whose non-zero value is the paused state, and
 * resuming rebuilds start_ from that span. StopWatch adds a period and a repeat count: lap numbers
 * are elapsed time divided by the period. Its update(), called repeatedly by the owner, fires the
 * callbacks on a lap change and stops a counted watch at count times period.
 */
#include "foundation/timer.h"

#include "platform/monotonic_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrel {

namespace {
constexpr double maxBackdate = 100.0 * 365.25 * 86400.0;

constexpr double nanosecondsToSeconds(std::int64_t ns)
{
    return static_cast<double>(ns) * 1e-9;
}
} // namespace

std::int64_t Timer::now()
{
    return platform::monotonicNanoseconds();
}

void Timer::start(double backdateSeconds)
{
    const std::int64_t t = now();
    running_ = true;
    lastTick_ = t;
    // Whole microseconds only. NaN counts as no backdate, and anything beyond a century is held
    // there, so that the conversion and the arithmetic below stay defined.
    const double seconds = std::isnan(backdateSeconds) ? 0.0 : std::clamp(backdateSeconds, -maxBackdate, maxBackdate);
    const auto backdateUs = static_cast<std::int64_t>(seconds * 1000000.0);
    // A positive backdate moves the start into the past, so elapsed() begins above zero. For
    // example, 1.5 s gives start_ = t - 1,500,000,000 ns.
    start_ = t - backdateUs * 1000;
    delta_ = 0.0;
    // Starting again also clears any pause in progress.
    pausedElapsed_ = 0;
}

void Timer::stop()
{
    running_ = false;
}

void Timer::pause(int mode)
{
    if (!running_)
        return;
    const bool paused = isPaused();
    if (!paused && (mode == Toggle || mode == Pause)) {
        // At least 1 ns so that a pause at the very start still counts as paused.
        pausedElapsed_ = std::max<std::int64_t>(1, now() - start_);
    } else if (paused && (mode == Toggle || mode == Resume)) {
        const std::int64_t t = now();
        // Resetting lastTick_ keeps the paused span out of the next tick() delta.
        lastTick_ = t;
        // Moving start_ forward by the pause makes elapsed() resume from the frozen value. For
        // example, paused at 4 s and resumed 10 s later, start_ becomes t minus 4 s.
        start_ = t - pausedElapsed_;
        pausedElapsed_ = 0;
    }
}

bool Timer::isPaused() const
{
    return pausedElapsed_ != 0;
}

double Timer::elapsed() const
{
    if (isPaused())
        return nanosecondsToSeconds(pausedElapsed_);
    return nanosecondsToSeconds(now() - start_);
}

double Timer::delta() const
{
    return delta_;
}

void Timer::tick()
{
    const std::int64_t t = now();
    const double d = nanosecondsToSeconds(t - lastTick_);
    // Gaps under 0.1 ms count as zero, so two ticks in the same frame report no movement.
    delta_ = d < 0.0001 ? 0.0 : d;
    lastTick_ = t;
}

bool Timer::isRunning() const
{
    return running_;
}

// ---- StopWatch ----

double StopWatch::totalLength() const
{
    // With count 3 and period 2 the total is 6 s. A watch without a count is one period long,
    // which also caps its backdate in start().
    return count_ > 0 ? count_ * period_ : period_;
}

double StopWatch::clampToTotal(double seconds) const
{
    return std::min(seconds, totalLength());
}

double StopWatch::totalElapsed() const
{
    return clampToTotal(Timer::elapsed());
}

int StopWatch::count() const
{
    return count_;
}

void StopWatch::setCount(int count)
{
    count_ = count;
}

int StopWatch::lapAt(double seconds) const
{
    if (count_ <= 0)
        return 0;
    // At or past count times period the watch has finished. For example, count 3, period 2, at 6.5
    // s gives 3.
    if (seconds >= count_ * period_)
        return count_;
    // Only a time before the start gets here with a period that is not above 0.
    if (period_ <= 0.0)
        return 0;
    // For example, 4.1 s with period 2 gives floor(2.05) = 2, the third lap counted from 0; a time
    // before the start gives a negative lap.
    return static_cast<int>(std::floor(clampToTotal(seconds) / period_));
}

int StopWatch::currentLap() const
{
    return lapAt(Timer::elapsed());
}

int StopWatch::trackedLap(double seconds) const
{
    if (count_ > 0)
        return lapAt(seconds);
    if (period_ <= 0.0 || seconds <= 0.0)
        return 0;
    // Without a count the lap number grows without end, so it is capped at INT_MAX before the
    // conversion to int.
    const double lap = std::floor(seconds / period_);
    return lap >= 2147483647.0 ? 2147483647 : static_cast<int>(lap);
}

void StopWatch::setOnFinished(Callback callback)
{
    onFinished = std::move(callback);
}

void StopWatch::setOnLap(Callback callback)
{
    onLap = std::move(callback);
}

void StopWatch::setOnTick(Callback callback)
{
    onTick = std::move(callback);
}

double StopWatch::period() const
{
    return period_;
}

void StopWatch::setPeriod(double seconds)
{
    period_ = seconds;
}

void StopWatch::start(double backdateSeconds)
{
    // The backdate is capped at the total length. A NaN passes through std::min unchanged, and
    // Timer::start then treats it as no backdate.
    Timer::start(std::min(backdateSeconds, totalLength()));
    // Seeding lastLap_ with the starting lap keeps the first update() after a backdated start from
    // reporting a lap change.
    lastLap_ = trackedLap(Timer::elapsed());
    if (onStart)
        onStart(*this);
}

double StopWatch::elapsed() const
{
    const double t = Timer::elapsed();
    // A finished counted watch reports the full period rather than the 0 that fmod would give at
    // an exact multiple.
    if (count_ > 0 && t >= count_ * period_)
        return period_;
    if (period_ <= 0.0)
        return t;
    // For example, 5 s with period 2 gives 1 s into the current lap.
    return std::fmod(t, period_);
}

void StopWatch::update()
{
    if (!isRunning())
        return;
    // While paused only onTick fires; lap changes and finishing are checked again after resume.
    if (!isPaused()) {
        const double t = Timer::elapsed();
        const int lap = trackedLap(t);
        if (lap != lastLap_ && onLap)
            onLap(*this);
        lastLap_ = lap;
        // On finishing, onTick fires here and the return skips the final onTick, so one update()
        // calls onTick at most once.
        if (count_ > 0 && clampToTotal(t) >= count_ * period_) {
            if (onTick)
                onTick(*this);
            if (onFinished)
                onFinished(*this);
            // stop() only clears running_, so later update() calls return at once while elapsed()
            // keeps counting.
            stop();
            return;
        }
    }
    if (onTick)
        onTick(*this);
}

} // namespace tavrel
