// The frame timer at 60 Hz: where its time goes, and the old and the new way of waiting for a
// tick side by side, each alone and with every other processor kept busy.
//
// 1. Wake-up lateness of a 6 ms clock_nanosleep on a time-critical thread: with the default
//    timer slack, with a slack of 1 ns, and with the processors also held out of deep idle
//    states (/dev/cpu_dma_latency).
// 2. The same tick loop with the previous wake margin (the largest recent lateness fading by 2 %
//    a sleep, 0.1 to 0.8 ms, no wake-up settings) and with the engine's (the worst recent
//    lateness but one, 0.05 to 1.5 ms, PromptWakeups): how far each tick interval strays from the
//    period (median, 99th percentile, maximum), the thread's processor time, the mean margin, the
//    sleeps that woke later than their margin, and how late the spin ends after its target.
// 3. The engine's own timer thread, as the program runs it.
//
//   bench_frame_timer [seconds per run, default 30]

#include "bench/bench_figures.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_clock.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/prompt_wakeups.h"
#include "foundation/program_clock.h"
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::bench;

namespace {

constexpr double kPeriod = 1.0 / 60.0;

const char* policyName()
{
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy == SCHED_FIFO ? "SCHED_FIFO" : policy == SCHED_RR ? "SCHED_RR" : "SCHED_OTHER";
}

// Every other processor busy while it lives.
class Load {
public:
    explicit Load(unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~Load()
    {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Spread {
    double median = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99), v.back()};
}

// Runs `body` on a time-critical thread (as the timer thread asks for it) and returns its
// processor seconds.
double onTimerThread(const std::function<void()>& body)
{
    double cpu = 0;
    std::thread t([&] {
        platform::setCurrentThreadPriority(platform::ThreadPriority::TimeCritical, platform::systemPriorityCalls());
        body();
        cpu = threadCpu(pthread_self());
    });
    t.join();
    return cpu;
}

// 1. How late a sleep of 6 ms wakes.
void wakeLateness(const char* load, int samples)
{
    struct Setting {
        const char* name;
        bool slack;
        bool idleStates;
    };
    for (const Setting& s : {Setting{"default timer slack", false, false}, Setting{"timer slack 1 ns", true, false},
                             Setting{"slack 1 ns, idle states held", true, true}}) {
        std::vector<double> late;
        late.reserve(static_cast<std::size_t>(samples));
        const char* policy = "";
        std::string refusal;
        onTimerThread([&] {
            policy = policyName();
            std::optional<PromptWakeups> prompt;
            if (s.idleStates) {
                prompt.emplace();
                refusal = prompt->idleStatesRefusal();
            } else if (s.slack) {
                prctl(PR_SET_TIMERSLACK, 1ul, 0, 0, 0);
            }
            FrameClock& clock = programFrameClock();
            for (int i = 0; i < samples; ++i) {
                const double at = clock.now() + 0.006;
                clock.sleepUntil(at);
                late.push_back((clock.now() - at) * 1e3);
            }
        });
        const Spread d = spread(late);
        std::printf("  %-8s %-30s median %.3f  p99 %.3f  max %.3f ms  %s%s%s\n", load, s.name, d.median, d.p99, d.max,
                    policy, refusal.empty() ? "" : ", not held: ", refusal.c_str());
        std::fflush(stdout);
    }
}

// The wake margin before this change: the largest recent lateness, fading by 2 % a sleep.
class PreviousWakeMargin {
public:
    double seconds() const { return std::clamp(late_ + 0.00005, 0.0001, 0.0008); }
    void slept(double requested, double woke) { late_ = std::max(woke - requested, late_ * 0.98); }

private:
    double late_ = 0.0008;
};

struct TickFigures {
    Spread deviation; // ms
    double cpuShare = 0;
    double meanMargin = 0;  // ms
    unsigned overran = 0;   // sleeps that woke later than their margin
    Spread spinExit;        // us after the target, of the ticks whose sleep woke before it
    std::size_t ticks = 0;
};

// 2. The timer's wait as waitCycle does it (sleeps of at most 10 ms, then one to the margin
// before the tick, then the spin), with the given margin.
template <class Margin>
TickFigures tickLoop(double seconds, bool prompt)
{
    TickFigures f;
    std::vector<double> deviation, exits;
    double marginSum = 0;
    const auto ticks = static_cast<std::size_t>(seconds / kPeriod);
    deviation.reserve(ticks);
    exits.reserve(ticks);
    const double cpu = onTimerThread([&] {
        std::optional<PromptWakeups> wakeups;
        if (prompt)
            wakeups.emplace();
        Margin margin;
        FrameClock& clock = programFrameClock();
        double previous = clock.now();
        for (std::size_t k = 0; k < ticks; ++k) {
            const double at = previous + kPeriod;
            bool wokePast = false;
            for (;;) {
                const double now = clock.now();
                const double spinFrom = at - margin.seconds();
                if (now >= spinFrom)
                    break;
                if (spinFrom - now > 0.01) {
                    clock.sleepUntil(now + 0.01);
                    continue;
                }
                marginSum += margin.seconds();
                clock.sleepUntil(spinFrom);
                const double woke = clock.now();
                if (woke > at) {
                    ++f.overran;
                    wokePast = true;
                }
                margin.slept(spinFrom, woke);
            }
            double now = clock.now();
            while (now <= at) {
                cpuPause();
                now = clock.now();
            }
            if (!wokePast)
                exits.push_back((now - at) * 1e6);
            deviation.push_back(std::fabs(now - previous - kPeriod) * 1e3);
            previous = now;
        }
    });
    f.deviation = spread(deviation);
    f.spinExit = spread(exits);
    f.cpuShare = cpu / seconds;
    f.meanMargin = ticks ? marginSum / static_cast<double>(ticks) * 1e3 : 0;
    f.ticks = ticks;
    return f;
}

void printTicks(const char* load, const char* way, const TickFigures& f)
{
    std::printf("  %-8s %-4s ticks %5zu  deviation ms: median %.4f  p99 %.4f  max %.4f  CPU %5.2f%%  margin %.3f ms  "
                "woke past the tick %u  spin exit us: median %.1f  max %.1f\n",
                load, way, f.ticks, f.deviation.median, f.deviation.p99, f.deviation.max, 100.0 * f.cpuShare,
                f.meanMargin, f.overran, f.spinExit.median, f.spinExit.max);
    std::fflush(stdout);
}

// 3. The engine's timer thread.
void engineTimer(const char* load, double seconds)
{
    engineStop = false;
    timerStop = false;
    resetFrameTiming();
    programClock.start();
    Engine engine;
    engine.settings.global.mainTiming = 0;
    engine.settings.global.cycleFrame = kPeriod;
    engine.publishTimingSettings();
    std::vector<double> intervals;
    intervals.reserve(static_cast<std::size_t>(seconds * 60 * 2) + 100);
    engine.onVsyncTime = [&](double interval, double) {
        if (intervals.size() < intervals.capacity())
            intervals.push_back(interval);
    };
    engine.startTimerThread();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = threadCpu(engine.timerThread.native_handle());
    engine.joinTimerThread();
    std::vector<double> dev;
    for (std::size_t i = 1; i < intervals.size(); ++i) // the first wake-up has no interval
        dev.push_back(std::fabs(intervals[i] - kPeriod) * 1000.0);
    const Spread d = spread(dev);
    std::printf("  %-8s ticks %5zu  deviation ms: median %.4f  p99 %.4f  max %.4f  CPU %5.2f%%\n", load,
                intervals.size(), d.median, d.p99, d.max, 100.0 * cpu / seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 30.0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    programClock.start();
    std::printf("frame timer at 60 Hz, %.0f s per run, %u processors, load average %.1f\n", seconds, cores,
                loadAverage());
    const int samples = static_cast<int>(std::max(100.0, seconds * 30));
    const unsigned loaders = cores - 1;

    std::printf("1. wake-up lateness of a 6 ms sleep (%d sleeps each)\n", samples);
    wakeLateness("alone", samples);
    {
        Load load(loaders);
        wakeLateness("loaded", samples);
    }

    std::printf("2. ticks: the previous wait (old) and the engine's (new), same loop\n");
    printTicks("alone", "old", tickLoop<PreviousWakeMargin>(seconds, false));
    printTicks("alone", "new", tickLoop<WakeMargin>(seconds, true));
    {
        Load load(loaders);
        printTicks("loaded", "old", tickLoop<PreviousWakeMargin>(seconds, false));
        printTicks("loaded", "new", tickLoop<WakeMargin>(seconds, true));
    }

    std::printf("3. the engine's timer thread\n");
    engineTimer("alone", seconds);
    {
        Load load(loaders);
        engineTimer("loaded", seconds);
    }
    std::printf("load average at the end %.1f (%u other cores loaded where it says so)\n", loadAverage(), loaders);
    return 0;
}
