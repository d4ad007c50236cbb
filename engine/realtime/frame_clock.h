#pragma once
// The clock the timing waits read, with the three ways they pass time: a 1 ms sleep, a yield of
// the processor and one pause instruction. The engine uses programClock; tests substitute a
// simulated clock to follow every step of a wait.

namespace tavrel {

class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Seconds on the engine's clock.
    virtual double now() = 0;
    virtual void sleepOneMillisecond() = 0;
    // Sleeps until the clock reads t (at once when it already does), in one sleep where the clock
    // allows it; a sleeper may wake late, never early.
    virtual void sleepUntil(double t)
    {
        while (now() < t)
            sleepOneMillisecond();
    }
    virtual void yieldProcessor() = 0;
    virtual void pause() = 0;
};

// programClock with real sleeps, yields and pause instructions.
FrameClock& programFrameClock();

inline void cpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace tavrel
