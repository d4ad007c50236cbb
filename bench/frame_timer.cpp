// The frame timer at 60 Hz on the engine's clock: how far each tick interval strays from the
// period (median, 99th percentile, maximum) and how much processor time the timer thread uses,
// first alone, then with every other processor kept busy.
//
//   bench_frame_timer [seconds per run, default 30]

#include "engine/engine.h"
#include "engine/engine_flags.h"
#include "engine/frame_timing.h"
#include "foundation/program_clock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tavrel;

namespace {

double threadCpuSeconds(pthread_t thread)
{
    clockid_t id;
    if (pthread_getcpuclockid(thread, &id) != 0)
        return -1.0;
    timespec ts{};
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

const char* policyName(pthread_t thread)
{
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(thread, &policy, &param);
    return policy == SCHED_FIFO ? "SCHED_FIFO" : policy == SCHED_RR ? "SCHED_RR" : "SCHED_OTHER";
}

void run(const char* title, double seconds, unsigned loaders)
{
    std::atomic<bool> stopLoad{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < loaders; ++i)
        load.emplace_back([&] {
            volatile unsigned long x = 0;
            while (!stopLoad.load(std::memory_order_relaxed))
                x = x + 1;
        });

    engineStop = false;
    timerStop = false;
    resetFrameTiming();
    programClock.start();
    Engine engine;
    engine.settings.global.mainTiming = 0;
    engine.settings.global.cycleFrame = 1.0 / 60.0;
    engine.publishTimingSettings();
    std::vector<double> intervals;
    intervals.reserve(static_cast<std::size_t>(seconds * 60 * 2) + 100);
    engine.onVsyncTime = [&](double interval, double) {
        if (intervals.size() < intervals.capacity())
            intervals.push_back(interval);
    };
    engine.startTimerThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const char* policy = policyName(engine.timerThread.native_handle());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 0.2));
    const double cpu = threadCpuSeconds(engine.timerThread.native_handle());
    engine.joinTimerThread();
    stopLoad = true;
    for (auto& t : load)
        t.join();

    std::vector<double> dev;
    for (std::size_t i = 1; i < intervals.size(); ++i) // the first wake-up has no interval
        dev.push_back(std::fabs(intervals[i] - 1.0 / 60.0) * 1000.0);
    std::sort(dev.begin(), dev.end());
    auto pct = [&](double p) {
        return dev.empty() ? 0.0 : dev[std::min(dev.size() - 1, static_cast<std::size_t>(p * (dev.size() - 1) + 0.5))];
    };
    std::printf("%-28s ticks %6zu  deviation ms: median %.4f  p99 %.4f  max %.4f  timer CPU %.3f s (%.2f%%)  %s\n",
                title, intervals.size(), pct(0.5), pct(0.99), dev.empty() ? 0.0 : dev.back(), cpu,
                100.0 * cpu / seconds, policy);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 30.0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("frame timer at 60 Hz, %.0f s per run, %u processors\n", seconds, cores);
    run("alone", seconds, 0);
    char title[64];
    std::snprintf(title, sizeof(title), "%u other cores loaded", cores - 1);
    run(title, seconds, cores - 1);
    return 0;
}
