// The engine thread: one run of the engine from start-up (settings, enumeration, checks, buffers,
// timing device, desktop capture) through the frame loop (pattern and blanking renders, the
// desktop scrape) to the shut-down that joins the workers in reverse order of their start.

#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_threads.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/proof_feed.h"
#include "engine/realtime/section_slot.h"
#include "engine/sources/black_magic.h"
#include "engine/sources/desktop_capture.h"
#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "engine/sources/window_capture.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "foundation/program_clock.h"
#include "platform/x11_desktop.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_monitor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <shared_mutex>
#include <string>

namespace tavrel {

namespace {

// Indexed by the main timing setting after it is clamped to 0 through 3.
const char* const kTimingNames[] = {"Primary Timing: Cycle", "Primary Timing: Screen", "Primary Timing: Capture",
                                    "Primary Timing: Mixed"};

// The desktop rectangle all sections cover, started from the screen's size as the capture has
// always been: a left edge never lies past the screen's width, a right one never before 0. No
// sections: an empty rectangle (the start alone would give a negative extent).
PixelRect sectionDesktopBounds(const std::vector<std::shared_ptr<ScreenSection>>& sections, std::int32_t screenWidth,
                               std::int32_t screenHeight)
{
    if (sections.empty())
        return {};
    std::int32_t x0 = screenWidth;
    std::int32_t y0 = screenHeight;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    for (const auto& section : sections) {
        std::shared_lock<std::shared_mutex> guard(section->lock);
        const std::int32_t x = section->screenOffsetX();
        const std::int32_t y = section->screenOffsetY();
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        // Summed in 64 bits and then saturated to 32, so a large offset plus a width cannot wrap;
        // e.g. offset 100 and width 1920 give a right edge of 2020.
        x1 = std::max(x1, saturate32(std::int64_t{x} + section->pixelWidth()));
        y1 = std::max(y1, saturate32(std::int64_t{y} + section->pixelHeight()));
    }
    // With a 1920-wide screen and one section at x 100 and width 1920, x0 is 100 and x1 is 2020,
    // so the width is 1920.
    return {x0, y0, saturate32(std::int64_t{x1} - x0), saturate32(std::int64_t{y1} - y0)};
}

// Counts a black frame of the stop countdown; the last one stops the engine (true).
bool countDownStop()
{
    std::int32_t n = stopCountdown.load();
    // The compare-exchange loop decrements only above zero and leaves n at the value seen before
    // its own decrement, so only the call that takes 1 to 0 stops the engine; from 5 that is the
    // fifth call.
    while (n > 0 && !stopCountdown.compare_exchange_weak(n, n - 1)) {
    }
    if (n != 1)
        return false;
    engineStop = true;
    return true;
}

// Polls until done() or the deadline; false when the deadline passed or `stop` was raised.
template <typename Done>
bool waitUntil(Done done, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stop)
{
    while (!done()) {
        if (stop.load() || std::chrono::steady_clock::now() > deadline)
            return false;
        // Polls every millisecond, so the wait ends within about a millisecond of done() turning
        // true.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::uint32_t blankingPattern()
{
    // Checked in order: the sections page first, then black, then identify; with none set, during
    // the stop countdown, black is drawn.
    if (tempSections.load(std::memory_order_relaxed))
        return PatternRenderer::kSectionsPattern;
    if (blanked.load(std::memory_order_relaxed))
        return PatternRenderer::kBlackPattern;
    if (tempScreenSetup.load(std::memory_order_relaxed))
        return PatternRenderer::kIdentifyPattern;
    return PatternRenderer::kBlackPattern;
}

AdapterList adapterListCopy()
{
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    // A copy under the shared lock, so the caller walks the adapters without holding the registry.
    return registry.adapters;
}

bool enumerates(const Adapter& adapter)
{
    std::shared_lock<std::shared_mutex> guard(adapter.lock);
    // Read under a shared lock because enumeration writes the adapter under its exclusive lock.
    return adapter.autoEnumerate;
}

} // namespace

bool Engine::setUpVerticalBlank()
{
    // The device is opened only once and then kept, so later starts reuse it.
    if (!verticalBlank) {
        auto device = std::make_unique<platform::ClockVerticalBlank>();
        if (!device->open()) {
            log("Failed to use DirectX for VSYNC...", LogLevel::Warning);
            // The caller stops the engine when this returns false.
            return false;
        }
        log(device->canInterrupt() ? "Hardware can generate a vertical blank interrupt"
                                   : "Hardware can *not* generate a vertical blank interrupt",
            LogLevel::Plain);
        log("Monitor frequency: " + std::to_string(device->monitorFrequency()), LogLevel::Plain);
        verticalBlank = std::move(device);
    }
    log("Created 1 ddraw instances for VSYNC...", LogLevel::Plain);
    return true;
}

WindowCapture& Engine::windowCaptureObject()
{
    // The engine's own capture object if it has one, otherwise the process-wide one.
    return windowCapture ? *windowCapture : tavrel::windowCapture();
}

void Engine::setUpDesktopCapture(const std::vector<std::shared_ptr<ScreenSection>>& sections)
{
    std::shared_ptr<ScreenInput> display;
    std::shared_ptr<WindowInput> window;
    firstCard_.reset();
    // Only the first input of each kind is used; any later one of the same kind is ignored.
    for (const auto& input : settings.inputs) {
        if (auto s = std::dynamic_pointer_cast<ScreenInput>(input); s && !display)
            display = s;
        else if (auto c = std::dynamic_pointer_cast<BlackMagicInput>(input); c && !firstCard_)
            firstCard_ = c;
        else if (auto w = std::dynamic_pointer_cast<WindowInput>(input); w && !window)
            window = w;
    }
    int error = 0;
    // Without a desktop the size stays 0 by 0, and the bounds then start from the origin.
    if (const auto desktop = platform::X11Desktop::open(desktopDisplayName.c_str(), error)) {
        screenWidth = desktop->width();
        screenHeight = desktop->height();
    } else {
        screenWidth = 0;
        screenHeight = 0;
    }
    const PixelRect bounds = sectionDesktopBounds(sections, screenWidth, screenHeight);
    if (display) {
        // The capture is created only on the first start, with true passed when scrapeMode is 1.
        if (!desktopCapture)
            desktopCapture = std::make_shared<DuplicationCapture>(display->scrapeMode == 1, desktopDisplayName);
        const ScrapeRegion region = scrapeRegionFor(*display, bounds);
        {
            // At start the extent reaches from the desktop's origin to the sections' far edges.
            std::lock_guard<std::mutex> guard(scrapeInput.mutex);
            scrapeInput.pending = *display;
            scrapeInput.pending.extentWidth = region.width;
            scrapeInput.pending.extentHeight = region.height;
            // changed is left true, so the first frame's reloadLiveSettings calls
            // updateScrapeRegion, which narrows the region to the sections' extent.
            scrapeInput.current = scrapeInput.pending;
            scrapeInput.changed = true;
        }
        // The region is requested before setUp runs.
        desktopCapture->requestRegion(region);
        desktopCapture->setUp();
    }
    if (firstCard_) {
        // The capture card gets the size of the sections' bounds.
        captureRegionWidth = bounds.width;
        captureRegionHeight = bounds.height;
    }
    if (window) {
        WindowCapture& capture = windowCaptureObject();
        capture.setRegion(bounds.x, bounds.y, bounds.width, bounds.height);
        capture.setWindowOffset(window->offsetX, window->offsetY);
    }
    log("Screen Bounds: " + std::to_string(bounds.x) + ", " + std::to_string(bounds.y) + ", " +
            std::to_string(bounds.width) + ", " + std::to_string(bounds.height),
        LogLevel::Plain);
}

void Engine::updateScrapeRegion()
{
    if (!desktopCapture)
        return;
    // The sections are copied, so the screen-list lock is not held while the bounds are measured.
    std::vector<std::shared_ptr<ScreenSection>> sections;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        sections = SectionList;
    }
    // Without sections there is no extent to take: the region stays as it is.
    if (sections.empty())
        return;
    const PixelRect bounds = sectionDesktopBounds(sections, screenWidth, screenHeight);
    ScreenInput current;
    {
        std::lock_guard<std::mutex> guard(scrapeInput.mutex);
        scrapeInput.pending.extentWidth = bounds.width;
        scrapeInput.pending.extentHeight = bounds.height;
        // exchange clears the flag and tells in one step whether the pending input must become
        // current.
        if (scrapeInput.changed.exchange(false))
            scrapeInput.current = scrapeInput.pending;
        current = scrapeInput.current;
    }
    ScrapeRegion region = scrapeRegionFor(current, bounds);
    // Unlike the region of the engine start, this one spans the sections' extent only.
    region.width = bounds.width;
    region.height = bounds.height;
    // The destination is never smaller than the extent; e.g. bounds 1920 wide and a destWidth of
    // 1280 give 1920.
    region.destWidth = std::max(bounds.width, current.destWidth);
    region.destHeight = std::max(bounds.height, current.destHeight);
    desktopCapture->requestRegion(region);
    // The window capture gets the same origin and the sections' size.
    windowCaptureObject().setRegion(region.x, region.y, bounds.width, bounds.height);
}

void Engine::startWorkers()
{
    // Nothing starts once start-up has already raised the stop flag.
    if (engineStop.load())
        return;
    startTimerThread();
    // The timer thread is started first and given 100 ms before the transfer and queueing threads
    // start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const AdapterList adapters = adapterListCopy();
    for (const auto& adapter : adapters) {
        // The per-adapter frame counters start from zero on each run.
        adapter->framesSent = 0;
        adapter->notifyFrame = 0;
        adapter->lastNotifyTime = 0;
    }
    startTransferThreads(adapters);
    startQueueingThread();
}

void Engine::stopHoldingMutex()
{
    // forceStop would try-lock the mutex this thread holds.
    setState(EngineState::Stopping, true);
    engineStop = true;
    queueStop = true;
    transferStop = true;
    timerStop = true;
}

void Engine::engineThreadMain(std::int32_t adapterIndex)
{
    // Blocks until start releases the mutex, then holds it through start-up so that no start, stop
    // or borrow interferes.
    std::unique_lock<std::mutex> lock(startStopMutex);
    std::vector<std::shared_ptr<ScreenSection>> sections;
    std::vector<std::shared_ptr<Screen>> screens;
    bool countedDown = false;
    try {
        nameThread("Engine", platform::ThreadPriority::Normal, 0, priorityCalls);
        // The flags of a previous run are cleared before anything can raise them again.
        engineStop = false;
        queueStop = false;
        transferStop = false;
        timerStop = false;
        stopCountdown = 0;
        log("Engine thread created...", LogLevel::Plain);
        {
            std::lock_guard<std::mutex> guard(timingStatsMutex());
            engineTimingStats() = EngineTimingStats{};
            resetFrameTiming();
            queueTime.reset();
            scrapeTime.reset();
            engineFrameTime.reset();
        }
        // Settings are copied before enumeration, which reads videoOnly from them.
        reloadSettings();

        // The saved state is Starting; enumerate's guard would restore Enumerating, so the saved
        // state is stored again afterwards.
        const EngineState saved = state.load();
        setState(EngineState::Enumerating, true);
        // Forced, because the state is already Enumerating and an unforced call would be refused.
        const std::vector<EnumerationResult> results = enumerate(adapterIndex, true, 0);
        postEvent(std::make_shared<EnumerationEvent>(results));
        // Any bad result stops the engine; otherwise the pending automatic start is cleared.
        if (std::any_of(results.begin(), results.end(), isBadEnumeration))
            engineStop = true;
        else
            autoStartingFlag = false; // the automatic start has done its part
        if (!layoutReady)
            stopHoldingMutex();
        state.store(saved);
        // Stopping is announced only after the saved state has been put back, so it is the last
        // state posted.
        if (engineStop.load())
            setState(EngineState::Stopping, true);

        programClock.start();
        const AdapterList adapters = adapterListCopy();
        // With no adapter set to enumerate, the engine stops.
        if (std::none_of(adapters.begin(), adapters.end(), [](const auto& a) { return enumerates(*a); })) {
            log("No Adapters set up for enumeration...", LogLevel::Error, 4);
            engineStop = true;
        }
        {
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            sections = SectionList;
            screens = ScreenList;
        }
        buildSectionSlots(sections);
        resetPacketSets(sections);
        if (!setUpVerticalBlank())
            stopHoldingMutex();
        if (const auto feed = proofFeed())
            feed->clearRecords();
        const std::int32_t mode = settings.global.mainTiming;
        // The clamp keeps the index inside the four names.
        log(kTimingNames[std::clamp(mode, 0, 3)], LogLevel::Plain);
        {
            AdapterRegistry& registry = adapterRegistry();
            std::shared_lock<std::shared_mutex> guard(registry.lock);
            if (registry.healthMonitor)
                registry.healthMonitor->ensureSectionRecords(sections);
        }
        if (onLayoutBuilt)
            onLayoutBuilt();
        if (sections.empty()) {
            engineStop = true;
            log("No valid sections in system...", LogLevel::Error);
        }
        setUpDesktopCapture(sections);
        // Running and the start event are posted only when no step above raised the stop flag.
        if (!engineStop.load()) {
            setState(EngineState::Running, true);
            postEvent(std::make_shared<StartEvent>());
        }
        // Released before the workers start, so stop and restart can take the mutex while the
        // frame loop runs; the loop ends when engineStop is set.
        lock.unlock();
        startWorkers();
        countedDown = runFrameLoop(sections, screens);
    } catch (const std::exception& e) {
        log(std::string("Exception thrown in main engine thread: ") + e.what(), LogLevel::Error);
        // Chooses by whether start-up had reached the unlock: with the mutex still held
        // stopHoldingMutex is used, otherwise forceStop.
        lock.owns_lock() ? stopHoldingMutex() : forceStop();
    } catch (...) {
        log("Exception thrown in main engine thread...", LogLevel::Error);
        lock.owns_lock() ? stopHoldingMutex() : forceStop();
    }

    // Re-taken for shut-down, so no start or borrow runs until the workers are joined and Stopped
    // is posted.
    if (!lock.owns_lock())
        lock.lock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The black hand-off runs only when the stop countdown, not an error or a force stop, ended
    // the loop.
    if (countedDown)
        leaveWallBlack(sections);
    // Joined in reverse order of their start: queueing, transfer, then timer.
    joinQueueingThread();
    joinTransferThreads();
    joinTimerThread();
    log("Engine thread exited...", LogLevel::Plain);
    setState(EngineState::Stopped, true);
    postEvent(std::make_shared<StopEvent>());
}

void Engine::renderSection(ScreenSection& section, Screen& screen, SectionSlot& slot, std::uint32_t pattern, float time)
{
    {
        // The screen lock is taken before the section lock; the render goes into the slot and is
        // published only after both are released.
        std::shared_lock<std::shared_mutex> screenGuard(screen.lock);
        std::shared_lock<std::shared_mutex> sectionGuard(section.lock);
        const FrameInfo fi = section.frameInfo();
        slot.render.ensure(fi);
        screen.patternRenderer.render(pattern, section, fi, slot.render, colourBytesFor(fi, screen), time);
    }
    publishSection(slot, slot.render);
}

SectionSlot* Engine::slotFor(const ScreenSection& section)
{
    const auto index = static_cast<std::size_t>(section.listIndex);
    // A negative or out-of-range list index gives nullptr, and callers skip the section.
    return section.listIndex >= 0 && index < sectionSlots.size() ? sectionSlots[index].get() : nullptr;
}

bool Engine::runFrameLoop(const std::vector<std::shared_ptr<ScreenSection>>& sections,
                          const std::vector<std::shared_ptr<Screen>>& screens)
{
    FrameClock& c = *clock;
    double x = tickTime.load(std::memory_order_acquire);
    double previous = c.now();
    const std::int32_t captureSkip = settings.global.captureSkip;
    // followTick paces the loop on the timing ticks and ends it once engineStop is set.
    while (followTick(x, engineStop, captureSkip)) {
        const double now = c.now();
        double interval = now - previous;
        // Intervals under 0.1 ms count as zero, so pattern animations do not advance on them.
        if (interval < 0.0001)
            interval = 0;
        previous = now;
        // Brightness, the cycle frame and the scrape input are refreshed every frame.
        reloadLiveSettings();
        const std::int32_t skips = timing.vsyncSkips.load(std::memory_order_relaxed);
        {
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            for (const auto& screen : ScreenList)
                screen->patternRenderer.advance(interval, skips);
        }
        // A card that stopped delivering is restarted; the GUI thread does it, so that its waits
        // do not hold up this frame.
        if (firstCard_ && firstCard_->stalled())
            firstCard_->requestRestart();

        // Decided once per frame, so that a stop blanks every section of the frame alike.
        const bool stopping = stopCountdown.load() > 0;
        const bool blanking = stopping || blankingActive();
        bool scraped = false;
        for (const auto& section : sections) {
            const std::shared_ptr<Screen> screen = section->screenLink.lock();
            // Sections whose screen is gone are skipped.
            if (!screen)
                continue;
            if (blanking || screen->input == InputKind::Pattern) {
                SectionSlot* slot = slotFor(*section);
                if (!slot)
                    continue;
                const PatternRenderer& renderer = screen->patternRenderer;
                if (blanking)
                    renderSection(*section, *screen, *slot, blankingPattern(), static_cast<float>(c.now()));
                else
                    renderSection(*section, *screen, *slot, static_cast<std::uint32_t>(renderer.pattern),
                                  static_cast<float>(renderer.phase));
            } else if (screen->input == InputKind::Display && desktopCapture && !scraped) {
                scraped = true;
                const double t0 = c.now();
                desktopCapture->scrape();
                scrapeTime.add(c.now() - t0);
            }
        }
        engineFrameTime.add(interval);
        {
            std::lock_guard<std::mutex> guard(timingStatsMutex());
            engineTimingStats().engineTime = engineFrameTime.average();
            engineTimingStats().scrapeTime = scrapeTime.average();
        }
        // Returns true only when the countdown ended the loop, so the caller leaves the wall
        // black.
        if (stopping && countDownStop())
            return true;
    }
    (void)screens;
    return false;
}

void Engine::leaveWallBlack(const std::vector<std::shared_ptr<ScreenSection>>& sections)
{
    std::int32_t frameSkip = 0;
    for (const auto& section : sections)
        frameSkip = std::max(frameSkip, std::clamp(section->frameSkip.load(), 0, 100));
    const double frame = frameTime(timing.vsyncSkips.load(), timing.cycleFrame.load());
    // One second plus ten frames per skip step; e.g. frame skip 1 and a 0.02 s frame give 1 + 10 *
    // 2 * 0.02 = 1.4 s.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(1.0 + 10.0 * (frameSkip + 1) * frame));

    // A copy the queueing thread began before the stop ends with its frame; it copies no more.
    const std::uint64_t copying = queueFrames.load();
    // Every wait shares this one deadline and returns early once the queueing thread's stop flag
    // is raised.
    waitUntil([&] { return queueFrames.load() > copying; }, deadline, queueStop);
    // So these black pictures are the last any section gets.
    for (const auto& section : sections) {
        const std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (SectionSlot* slot = slotFor(*section); screen && slot)
            renderSection(*section, *screen, *slot, PatternRenderer::kBlackPattern, 0.0f);
    }
    // Built by a queueing frame that began after them...
    const std::uint64_t published = queueFrames.load();
    waitUntil([&] { return queueFrames.load() >= published + 2; }, deadline, queueStop);
    // ...sent by every transfer thread (a frame that began after the build, as many more as the
    // sections skip), and shown by the VSync of the frame after it.
    for (std::size_t i = 0; i < transferFrameCount_; ++i) {
        // Each transfer thread's count is read when its own wait begins, and the wait runs until
        // that count has moved on by 3 plus the frame skip.
        const std::uint64_t done = transferFramesDone_[i].load();
        waitUntil([&] { return transferFramesDone_[i].load() >= done + 3 + static_cast<std::uint64_t>(frameSkip); },
                  deadline, transferStop);
    }
}

} // namespace tavrel
