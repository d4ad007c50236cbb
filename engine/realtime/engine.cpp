/*
 * Runs the engine's frame timer and the waits that let other threads follow it. The timer thread
 * loops through three steps: coarseWait keeps at least minFrame milliseconds between wake-ups,
 * waitForTick waits for the timing mode's boundary, and tick records that boundary in tickTime and
 * the smoothing figures before tickCondition is notified. The engine and queueing threads call
 * followTick, which waits from their last tick time until tickTime moves past it on a tick that
 * suits their divider. Timing values are read from the atomics in `timing`; periodRing and
 * plannedOffset belong to the timer thread alone.
 */
#include "engine/realtime/engine.h"
#include "engine/realtime/prompt_wakeups.h"

#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_threads.h"
#include "engine/realtime/frame_timing.h"
#include "engine/sources/black_magic.h"
#include "engine/sources/capture_timing.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/message_hub.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <shared_mutex>
#include <string>

namespace tavrel {

namespace {
// The process's engine: set by the constructor, and cleared by the destructor only while it still
// points at that engine.
std::atomic<Engine*> theEngine{nullptr};
// Set on the first backward clock step, so the message is logged once per process.
std::atomic<bool> clockWentBack{false};

// Every worker loop checks one of these flags, so each thread still running leaves at its next
// check.
void raiseAllStopFlags()
{
    engineStop = true;
    queueStop = true;
    transferStop = true;
    timerStop = true;
}
} // namespace

Engine* engineInstance()
{
    return theEngine.load();
}

Engine::Engine() : videoEvent_(std::make_shared<VideoEvent>())
{
    publishTimingSettings();
    theEngine.store(this);
    registerLiveCycleFrame(&timing.cycleFrame);
}

Engine::~Engine()
{
    Engine* self = this;
    // compare_exchange leaves the pointer alone when another engine has replaced it meanwhile.
    theEngine.compare_exchange_strong(self, nullptr);
    withdrawLiveCycleFrame(&timing.cycleFrame);
    // Skipped on the engine thread itself, since joining the calling thread would throw.
    if (engineThread.joinable() && engineThread.get_id() != std::this_thread::get_id())
        engineThread.join();
    // The owner stops the engine first; a thread still running here would end the process.
    if (queueingThread.joinable() || timerThread.joinable() ||
        std::any_of(transferThreads.begin(), transferThreads.end(), [](auto& t) { return t.joinable(); })) {
        // The flags go up before any join, so each join waits only for a loop that is already
        // ending.
        raiseAllStopFlags();
        if (queueingThread.joinable())
            queueingThread.join();
        for (auto& t : transferThreads)
            if (t.joinable())
                t.join();
        if (timerThread.joinable())
            timerThread.join();
    }
}

void Engine::publishTimingSettings()
{
    // Each field is a separate atomic store, so a reader may briefly see some values old and some
    // new.
    timing.cycleFrame.store(settings.global.cycleFrame);
    timing.vsyncSkips.store(settings.global.vsyncSkips);
    timing.minFrame.store(settings.global.minFrame);
    timing.mainTiming.store(settings.global.mainTiming);
    timing.brightness.store(settings.global.brightness);
    timing.redBrightness.store(settings.global.redBrightness);
    timing.greenBrightness.store(settings.global.greenBrightness);
    timing.blueBrightness.store(settings.global.blueBrightness);
    timing.flowBackoff.store(settings.global.flowBackoff);
    timing.flowWindow.store(settings.global.flowWindow);
    timing.dedicatedEngineCore.store(settings.global.dedicatedEngineCore);
}

void Engine::startTimerThread()
{
    timerThread = std::thread([this] { timerThreadBody(); });
}

void Engine::joinTimerThread()
{
    // The loop checks the flag after every wait, so the join returns within one frame wait.
    timerStop = true;
    if (timerThread.joinable())
        timerThread.join();
}

void Engine::timerThreadBody()
{
    try {
        nameThread("Timer", platform::ThreadPriority::TimeCritical, 0, priorityCalls);
        const PromptWakeups prompt;
        FrameClock& c = *clock;
        // Each run starts with no Cycle history and no planned correction.
        periodRing.clear();
        plannedOffset = 0.0;
        double previous = c.now();
        bool first = true;
        while (!timerStop.load(std::memory_order_relaxed)) {
            coarseWait(previous, c);
            // The mode is read once per frame, so the wait and tick use the same mode even if
            // mainTiming changes meanwhile.
            const std::int32_t mode = timing.mainTiming.load(std::memory_order_relaxed);
            waitForTick(0, mode);
            // A wait cut short by the stop is no frame boundary.
            if (timerStop.load(std::memory_order_relaxed))
                break;
            const double now = c.now();
            const double interval = first ? 0.0 : now - previous;
            first = false;
            timerInterval.add(interval);
            timerPrediction.store(timerInterval.prediction(interval, now), std::memory_order_relaxed);
            tick(mode, now, interval);
            {
                std::lock_guard<std::mutex> guard(tickMutex);
            }
            tickCondition.notify_all();
            if (onVsyncTime)
                onVsyncTime(interval, timerInterval.average());
            previous = now;
        }
        log("timer thread exited...", LogLevel::Plain);
    } catch (const std::exception& e) {
        log(std::string("Exception thrown in timer thread: ") + e.what(), LogLevel::Error);
        // An exception ends the whole run: every worker is told to stop.
        raiseAllStopFlags();
    } catch (...) {
        log("Exception thrown in timer thread...", LogLevel::Error);
        raiseAllStopFlags();
    }
}

void Engine::coarseWait(double x, FrameClock& c)
{
    const double diff = c.now() - x;
    // Example: minFrame 6 and a clock 10 ms behind x give diff -0.010, which is below 0.006, so
    // the wait lasts until x + 0.006, 16 ms away. A step back beyond 40 ms returns at once.
    if (diff < 0.0) {
        if (!clockWentBack.exchange(true))
            log("timer went back in time!!!!...", LogLevel::Plain);
        if (diff < -0.04)
            return;
    }
    const double minimum = timing.minFrame.load(std::memory_order_relaxed) * 0.001;
    if (diff >= minimum)
        return;
    // One sleep to the end of the gap rather than a wake-up every millisecond.
    while (c.now() - x < minimum)
        c.sleepUntil(x + minimum);
}

void Engine::waitForTick(int /*deviceIndex*/, std::int32_t mode)
{
    FrameClock& c = *clock;
    const double cycleFrame = timing.cycleFrame.load(std::memory_order_relaxed);
    auto m = static_cast<TimingMode>(mode);
    // Mixed picks its mode every frame: input 2 on the first screen gives Capture, anything else
    // Cycle.
    if (m == TimingMode::Mixed) {
        bool captureShown = false;
        {
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            captureShown = !ScreenList.empty() && ScreenList.front()->input == 2;
        }
        m = captureShown ? TimingMode::Capture : TimingMode::Cycle;
    }
    switch (m) {
    case TimingMode::Screen:
        if (verticalBlank) {
            verticalBlank->waitForVerticalBlank();
            return;
        }
        // The engine never starts without the device; keep ticking on the clock regardless.
        waitCycle(cycleFrame, c);
        return;
    case TimingMode::Capture: {
        const auto source = captureTimingSource();
        if (!source) {
            waitCycle(cycleFrame, c);
            return;
        }
        const double p = source->framePeriod();
        // Capture periods above 25 ms with no divider are split in half. Example: a 30 fps card (p
        // about 0.0333) gives halves of about 0.0167, so ticks come about 60 times a second. Odd
        // counter values wait on the capture, even ones wait on the corrected clock.
        if (p > 0.025 && timing.vsyncSkips.load(std::memory_order_relaxed) == 0) {
            const double h = p * 0.5;
            if (++halfFrameCounter & 1u)
                waitCapture(h, *source, c);
            else
                waitCycle(correctedPeriod(h), c);
        } else {
            waitCapture(p, *source, c);
        }
        return;
    }
    case TimingMode::Cycle:
    default: {
        const double period = correctedPeriod(cycleFrame);
        // A correction makes up what the ring holds, so the ring starts over: kept, that error
        // would be made up again when it leaves the ring, and every error would echo for ever.
        if (period != cycleFrame)
            periodRing.clear();
        // Remembered so that tick can take the deliberate change back out of the measured
        // interval.
        plannedOffset = period - cycleFrame;
        waitCycle(period, c);
        return;
    }
    }
}

double Engine::correctedPeriod(double x) const
{
    if (periodRing.empty())
        return x;
    // s is how far the ring's intervals overran their nominal total. Example: three intervals of
    // 0.0170 with x = 0.016667 give s = 0.051 - 0.050 = 0.001.
    const double s = periodRing.sum() - static_cast<double>(periodRing.size()) * x;
    // A drift above half a period is not corrected: the history is dropped and the nominal period
    // used.
    if (std::fabs(s) > x * 0.5) {
        // The ring is the timer thread's own; correctedPeriod runs only there.
        const_cast<PeriodRing&>(periodRing).clear();
        return x;
    }
    // Half the drift plus 0.5 ms is taken off (or added), but never more than the drift itself.
    // For s = 0.001 that is min(0.001, 0.001), so c = 0.015667, inside the 2 ms clamp.
    const double c = x - (s > 0 ? std::min(s * 0.5 + 0.0005, s) : std::max(s * 0.5 - 0.0005, s));
    return std::clamp(c, x - 0.002, x + 0.002);
}

void Engine::tick(std::int32_t mode, double now, double interval)
{
    const double last = tickTime.load(std::memory_order_relaxed);
    double d = now - last;
    if (mode == static_cast<std::int32_t>(TimingMode::Cycle)) {
        // When the previous stored tick lies more than 2 ms before now minus interval, the whole
        // gap since that tick counts instead.
        if (now - (last + interval) > 0.002)
            interval = d;
        // The ring holds only what the wait did not mean to do.
        periodRing.push(interval - plannedOffset);
        plannedOffset = 0.0;
        // In Cycle mode the smoothed tick period uses this interval; in the other modes it uses
        // the time since the last stored tick.
        d = interval;
    }
    tickPeriod.add(d);
    tickCount.fetch_add(1, std::memory_order_relaxed);

    // The rate code follows the configured frame time, not the measured one.
    const std::int32_t code = rateCodeFor(frameTime(timing.vsyncSkips.load(std::memory_order_relaxed),
                                                    timing.cycleFrame.load(std::memory_order_relaxed)));
    rateCode.store(code, std::memory_order_relaxed);
    // A new code is published only after it has differed for 11 ticks in a row; any tick that
    // matches the published code resets the count.
    if (code == publishedRateCode.load(std::memory_order_relaxed)) {
        rateChangeCount.store(0, std::memory_order_relaxed);
    } else {
        const std::int32_t changes = rateChangeCount.load(std::memory_order_relaxed) + 1;
        if (changes > 10) {
            publishedRateCode.store(code, std::memory_order_relaxed);
            rateChangeCount.store(0, std::memory_order_relaxed);
        } else {
            rateChangeCount.store(changes, std::memory_order_relaxed);
        }
    }

    // fetch_add returns the old count, so the event is posted only on the tick that brings the
    // counter to 5.
    if (tickCounter.fetch_add(1) + 1 == 5)
        postEvent(videoEvent_);
    // Stored last with release, pairing with followTick's acquire, so a follower that sees the new
    // time also sees this tick's counter and figures.
    tickTime.store(now, std::memory_order_release);
}

void Engine::waitFrameTime(double x)
{
    // The engine thread's form, which stops on engineStop.
    waitFrameTime(x, engineStop);
}

bool Engine::followTick(double& x, const std::atomic<bool>& stop, std::int32_t divider)
{
    FrameClock& c = *clock;
    while (!stop.load(std::memory_order_relaxed)) {
        coarseWait(x, c);
        waitFrameTime(x, stop);
        spinUntilTick(x, c);
        const double t = tickTime.load(std::memory_order_acquire);
        // tickTime still at or before x means no new tick has come yet, so the loop waits again.
        if (t <= x)
            continue; // the timer is late: a frame runs on a tick, never twice on one
        x = t;
        // A negative divider takes vsyncSkips plus extraFrameSkip as they stand at this tick.
        const std::int32_t n = divider >= 0 ? divider
                                            : timing.vsyncSkips.load(std::memory_order_relaxed) +
                                                  extraFrameSkip.load(std::memory_order_relaxed);
        if (tickIsDue(tickCounter.load(std::memory_order_relaxed), n))
            return true;
    }
    return false;
}

void Engine::waitFrameTime(double x, const std::atomic<bool>& stop)
{
    FrameClock& c = *clock;
    // Until three tick periods are measured, the configured frame time is used in place of the
    // average.
    const double a = tickPeriod.count() < 3
                         ? frameTime(timing.vsyncSkips.load(std::memory_order_relaxed),
                                     timing.cycleFrame.load(std::memory_order_relaxed))
                         : tickPeriod.average();
    while (!stop.load(std::memory_order_relaxed)) {
        const double e = c.now() - x;
        // Returns once a full average period or 100 ms has passed since x.
        if (e > 0.1 || e > a)
            return;
        if (e < -0.002)
            log("Frame just passed...", LogLevel::Error);
        passFrameTime(e, a, c);
    }
}

} // namespace tavrel
