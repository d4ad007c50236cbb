/*
 * Supplies the engine's frame clock on top of the program clock: elapsed time, a one-millisecond
 * nanosleep, a scheduler yield and cpuPause.
 */
#include "engine/frame_clock.h"

#include "foundation/program_clock.h"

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

    void yieldProcessor() override { sched_yield(); }
    void pause() override { cpuPause(); }
};

} // namespace

FrameClock& programFrameClock()
{
    // A function-local static, so one instance is built on the first call and every caller shares
    // it.
    static ProgramFrameClock clock;
    return clock;
}

} // namespace tavrel
