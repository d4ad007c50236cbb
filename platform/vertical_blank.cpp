/*
 * Paces vertical-blank waits on the monotonic clock: each wait sleeps until the next whole
 * multiple of the refresh period.
 */
#include "platform/vertical_blank.h"

#include "platform/monotonic_clock.h"

#include <cerrno>
#include <ctime>

namespace tavrel::platform {

ClockVerticalBlank::ClockVerticalBlank(int frequencyHz)
    : frequency_(frequencyHz > 0 ? frequencyHz : 60), periodNs_(1000000000LL / frequency_)
{
}

bool ClockVerticalBlank::open()
{
    return true;
}

int ClockVerticalBlank::monitorFrequency() const
{
    return frequency_;
}

bool ClockVerticalBlank::canInterrupt() const
{
    return true;
}

std::int64_t ClockVerticalBlank::nextBlankAfter(std::int64_t nowNs) const
{
    // At 60 Hz the period is 16666666 ns, so nowNs 20000000 gives 33333332. A time exactly on a
    // blank moves on to the next one.
    return (nowNs / periodNs_ + 1) * periodNs_;
}

bool ClockVerticalBlank::waitForVerticalBlank()
{
    const std::int64_t target = nextBlankAfter(monotonicNanoseconds());
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(target / 1000000000LL);
    ts.tv_nsec = static_cast<long>(target % 1000000000LL);
    // The deadline is absolute, so restarting after an interruption does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return true;
}

} // namespace tavrel::platform
