/*
 * Binds the frame clock to programClock, real nanosleeps, sched_yield and the processor's pause
 * hint. programFrameClock hands out one shared instance.
 */
#include "engine/realtime/frame_clock.h"

#include "foundation/program_clock.h"

#include <cerrno>
#include <cstdint>

#include <sched.h>
#include <time.h>

namespace tavrel {

namespace {

class ProgramFrameClock final : public FrameClock {
public:
    double now() override { return programClock.elapsed(); }

    void sleepOneMillisecond() override
    {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }

    void sleepUntil(double t) override
    {
        // programClock counts the monotonic clock from its start: the same instant on both.
        const double left = t - now();
        if (left <= 0.0)
            return;
        timespec at{};
        clock_gettime(CLOCK_MONOTONIC, &at);
        // Whole seconds are carried out of the nanoseconds so that tv_nsec stays below 1e9. For
        // example, 0.0025 s left at tv_nsec 999000000 gives 1001500000 ns, which becomes one more
        // second and 1500000 ns.
        const auto ns = static_cast<std::int64_t>(left * 1e9) + at.tv_nsec;
        at.tv_sec += static_cast<time_t>(ns / 1000000000);
        at.tv_nsec = static_cast<long>(ns % 1000000000);
        // With an absolute deadline, a sleep cut short by a signal resumes toward the same instant
        // without drifting.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }

    void yieldProcessor() override { sched_yield(); }
    void pause() override { cpuPause(); }
};

} // namespace

FrameClock& programFrameClock()
{
    static ProgramFrameClock clock;
    return clock;
}

} // namespace tavrel
