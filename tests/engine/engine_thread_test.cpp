// The engine thread's start-ups that end before any worker starts: the state events, the log and
// the final StopEvent.
#include "engine/realtime/engine.h"
#include "engine/sources/desktop_capture.h"
#include "engine/realtime/engine_flags.h"
#include "engine/wall/screen_list.h"
#include "engine/sources/window_capture.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_monitor.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <shared_mutex>
#include <utility>

using namespace tavrel;
using tavrel::test::HubRecord;
using tavrel::test::HubRecorder;
using tavrel::test::ScreenListGuard;
using tavrel::test::SectionRig;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The engine events in order: state changes as their state number, StartEvent as "start",
// StopEvent as "stop".
std::vector<std::string> engineEvents(const HubRecorder& hub)
{
    // Only event records are read, so log lines and commands recorded by the hub never appear
    // here, and events of any other type add nothing; the result holds just these three kinds, in
    // the order the hub received them.
    std::vector<std::string> out;
    for (const auto& r : hub.records()) {
        if (r.kind != HubRecord::Event)
            continue;
        // The state-change cast is tried first, and its state is written as a number, so Starting,
        // Enumerating and Stopped come out as "1", "2" and "0".
        if (auto s = std::dynamic_pointer_cast<StateChangeEvent>(r.event))
            out.push_back(std::to_string(static_cast<int>(s->state)));
        else if (r.event->typeId() == StartEvent::TypeId)
            out.push_back("start");
        else if (r.event->typeId() == StopEvent::TypeId)
            out.push_back("stop");
    }
    return out;
}

// Puts the registry's adapters back afterwards.
struct RegistryGuard {
    // A copy of the registry's adapter list, taken when the guard is built and written back by its
    // destructor.
    AdapterList saved;
    RegistryGuard()
    {
        // An exclusive lock on the registry's shared mutex, so no other holder of that mutex sees
        // the list while it is being copied and cleared.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        // Each test starts from an empty registry and pushes only the adapters it needs.
        adapterRegistry().adapters.clear();
    }
    ~RegistryGuard()
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        // The destructor runs on leaving the scope, so the saved list comes back even when an
        // assertion ends the test early.
        adapterRegistry().adapters = saved;
    }
};

void runToEnd(Engine& engine)
{
    // The real thread body is installed, so start runs engineThreadMain itself; -2 is the adapter
    // index a StartCommand built with NoEnumeration carries (checked in the events test).
    engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
    engine.start(-2);
    // Joining lets every event and log line of the run be recorded before the test reads the hub;
    // the check covers a start that made no thread.
    if (engine.engineThread.joinable())
        engine.engineThread.join();
}

TEST(EngineThread, WithoutAdaptersToEnumerateItStopsAtStartUp)
{
    ScreenListGuard lists;
    RegistryGuard registry;
    HubRecorder hub;
    Engine engine;
    runToEnd(engine);
    // Starting, then Enumerating, then Stopped, and the StopEvent last.
    EXPECT_THAT(engineEvents(hub), ElementsAre("1", "2", "0", "stop"));
    EXPECT_THAT(hub.logTexts(), Contains("No Adapters set up for enumeration..."));
    EXPECT_THAT(hub.logTexts(), Contains("Engine thread exited..."));
    // The start-up ends before the queueing thread would be created.
    EXPECT_THAT(hub.logTexts(), Not(Contains("queueing thread created...")));
    // Once as the thread is named, once more when its stop flags are cleared.
    const auto logs = hub.logTexts();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Engine thread created..."), 2);
    // The run has ended, so the engine's state is back to Stopped.
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    // No timer thread was started, so none is left to join.
    EXPECT_FALSE(engine.timerThread.joinable());
}

TEST(EngineThread, EveryStartHandsItsSectionsToTheHealthMonitor)
{
    // A stub monitor that only records each list of sections it is given; it offers no I/O service
    // and ignores tile replies.
    struct SectionsMonitor : TileMonitor {
        std::shared_ptr<IoService> ioService() const override { return nullptr; }
        void handleTileReply(AdapterRegistry&, const UdpEndpoint&, const std::uint8_t*, std::size_t) override {}
        void ensureSectionRecords(const std::vector<std::shared_ptr<ScreenSection>>& s) override { seen.push_back(s); }
        std::vector<std::vector<std::shared_ptr<ScreenSection>>> seen;
    };
    ScreenListGuard lists;
    RegistryGuard registry;
    SectionRig rig(10, 2, 1, 1);
    // One screen and its one section are the whole wall the engine sees at start.
    ScreenList = {rig.screen};
    SectionList = {rig.section};
    auto owned = std::make_unique<SectionsMonitor>();
    // A reference is kept before ownership moves into the registry, so the calls can still be read
    // afterwards.
    SectionsMonitor& monitor = *owned;
    // The registry hands back the monitor it held, which is put back at the end of the test.
    auto previous = adapterRegistry().replaceHealthMonitor(std::move(owned));
    Engine engine;
    runToEnd(engine); // no adapter to enumerate: start-up completes and stops
    // One start gives exactly one call, with the section list as it was at start.
    ASSERT_EQ(monitor.seen.size(), 1u);
    EXPECT_EQ(monitor.seen[0], std::vector<std::shared_ptr<ScreenSection>>{rig.section});
    adapterRegistry().replaceHealthMonitor(std::move(previous));
}

TEST(EngineThread, WithoutSectionsItNeverRunsAndItsDesktopRectangleIsEmptyNotNegative)
{
    ScreenListGuard lists;
    RegistryGuard registry;
    auto adapter = std::make_shared<Adapter>();
    adapter->autoEnumerate = true;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        // An auto-enumerating adapter is present, so the "No Adapters" path is passed and the
        // start-up goes on to find that the section list is empty.
        adapterRegistry().adapters.push_back(adapter);
    }
    HubRecorder hub;
    Engine engine;
    // The cloud's configuration report is built at every start, once the layout is known.
    int layoutsBuilt = 0;
    std::thread::id builtOn;
    bool afterTheTimingLine = false;
    // The callback runs on the engine thread, so it records its thread id and a snapshot of the
    // log taken at that moment, to show the layout is built after the timing line.
    engine.onLayoutBuilt = [&] {
        ++layoutsBuilt;
        builtOn = std::this_thread::get_id();
        const auto logs = hub.logTexts();
        afterTheTimingLine = std::any_of(logs.begin(), logs.end(),
                                         [](const std::string& t) { return t.rfind("Primary Timing: ", 0) == 0; });
    };
    runToEnd(engine);
    EXPECT_EQ(layoutsBuilt, 1);
    // The layout is built on the engine thread, not on the test's thread.
    EXPECT_NE(builtOn, std::this_thread::get_id());
    EXPECT_TRUE(afterTheTimingLine);
    EXPECT_THAT(hub.logTexts(), Contains("No valid sections in system..."));
    EXPECT_THAT(hub.logTexts(), Not(Contains("No Adapters set up for enumeration...")));
    // Started from the screen's size, no sections would give a negative width and height.
    EXPECT_THAT(hub.logTexts(), Contains("Screen Bounds: 0, 0, 0, 0"));
    EXPECT_THAT(engineEvents(hub), ElementsAre("1", "2", "0", "stop"));
}

TEST(EngineThread, APendingAutoStartEndsOnlyAfterAGoodEnumeration)
{
    // stillPending is what autoStartingFlag must hold after the engine thread has ended.
    struct Case {
        const char* what;
        bool adapterWithoutAddress;
        std::int32_t adapterIndex;
        bool stillPending;
    } cases[] = {
        {"no enumeration", false, -2, false},
        {"an adapter without an address (bad)", true, -1, true},
    };
    for (const Case& c : cases) {
        // The guards live inside the loop, so each case puts the screen lists and the registry
        // back before the next one.
        ScreenListGuard lists;
        RegistryGuard registry;
        if (c.adapterWithoutAddress) {
            auto adapter = std::make_shared<Adapter>();
            adapter->autoEnumerate = true;
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            adapterRegistry().adapters.push_back(adapter);
        }
        // autoStartingFlag is shared by the whole process: it is set before each start and cleared
        // again at the end of the test.
        autoStartingFlag = true;
        Engine engine;
        engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
        // The first case starts with -2, the no-enumeration index, and the flag ends up cleared;
        // the second has an adapter with no address and the flag stays set.
        engine.start(c.adapterIndex);
        if (engine.engineThread.joinable())
            engine.engineThread.join();
        EXPECT_EQ(autoStartingFlag.load(), c.stillPending) << c.what;
    }
    autoStartingFlag = false;
}

// The one section of the lists, 130 by 45 pixels from the desktop's origin; its pixel size.
std::pair<std::int32_t, std::int32_t> placeOneSection(SectionRig& rig)
{
    // The screen sits at (100, 40) and the section is offset by (30, 5) inside it, so the
    // section's desktop origin is 130 + 0 and 45, i.e. (130, 45).
    rig.screen->x = 100;
    rig.screen->y = 40;
    rig.section->sectionMap.offsetX = 30;
    rig.section->sectionMap.offsetY = 5;
    // Linking the section to the screen is what adds the screen's position to the section's
    // offset.
    rig.section->screenLink = rig.screen;
    ScreenList = {rig.screen};
    SectionList = {rig.section};
    return {rig.section->pixelWidth(), rig.section->pixelHeight()};
}

TEST(EngineScrapeRegion, ANewScrapeInputIsTakenAtTheNextLiveReload)
{
    ScreenListGuard lists;
    SectionRig rig(10, 2, 1, 1);
    const auto [w, h] = placeOneSection(rig);

    Engine engine;
    // A 1920 by 1080 screen holds the whole section, so the section's rectangle is used unchanged.
    engine.screenWidth = 1920;
    engine.screenHeight = 1080;
    WindowCapture windows;
    engine.windowCapture = &windows;
    engine.reloadLiveSettings(); // no capture object yet: nothing to take
    engine.desktopCapture = std::make_shared<DuplicationCapture>(false);
    ScreenInput input;
    input.x = 7;
    input.y = 3;
    input.width = 4; // below the smallest capture size
    input.height = 200;
    input.destWidth = 5000;
    input.stretch = true;
    {
        // The pending input is written under its mutex, and the changed flag is raised only after
        // it is complete.
        std::lock_guard<std::mutex> guard(engine.scrapeInput.mutex);
        engine.scrapeInput.pending = input;
    }
    engine.scrapeInput.changed = true;
    // This reload takes the pending input: it clears changed, copies the input into current, and
    // writes the section's size back into the pending extents.
    engine.reloadLiveSettings();

    EXPECT_FALSE(engine.scrapeInput.changed.load());
    EXPECT_EQ(engine.scrapeInput.current.x, 7);
    EXPECT_EQ(engine.scrapeInput.pending.extentWidth, w);
    EXPECT_EQ(engine.scrapeInput.pending.extentHeight, h);
    std::lock_guard<std::mutex> guard(engine.desktopCapture->mutex);
    const ScrapeRegion& r = engine.desktopCapture->requested;
    // x is the section's left edge plus the input's x: 130 + 7 = 137; y is 45 + 3 = 48.
    EXPECT_EQ(r.x, 130 + 7);
    EXPECT_EQ(r.y, 45 + 3);
    // The size requested is the section's w by h, not the input's 4 by 200.
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    // The capture width of 4 is raised to 8, while the height of 200 is kept as given.
    EXPECT_EQ(r.captureWidth, 8);
    EXPECT_EQ(r.captureHeight, 200);
    EXPECT_EQ(r.destWidth, 5000);
    // destWidth keeps the input's 5000, while destHeight becomes the section height h.
    EXPECT_EQ(r.destHeight, h);
    EXPECT_TRUE(r.stretch);
    // The bounds are the section rectangle's origin, without the input's offset.
    EXPECT_EQ(r.boundsX, 130);
    EXPECT_EQ(r.boundsY, 45);
    // The window capture takes the same rectangle.
    const WindowCapture::Region wr = windows.region();
    // The window capture gets (137, 48, w, h), the same x, y, width and height as the desktop
    // capture.
    EXPECT_EQ(std::vector<std::int32_t>({wr.x, wr.y, wr.width, wr.height}), std::vector<std::int32_t>({137, 48, w, h}));
}

// The sections' desktop rectangle starts from the screen's size: its left and top edges never
// lie past the screen's width and height, its right and bottom ones never before 0.
TEST(EngineScrapeRegion, TheSectionsRectangleStartsFromTheScreensSize)
{
    ScreenListGuard lists;
    SectionRig rig(10, 2, 1, 1);
    const auto [w, h] = placeOneSection(rig);
    const struct {
        std::int32_t screenWidth, screenHeight;
        std::vector<std::int32_t> rect; // x, y, width, height
    } cases[] = {
        {1920, 1080, {130, 45, w, h}},           // the section lies on the screen
        {0, 0, {0, 0, 130 + w, 45 + h}},         // no display: from the desktop's origin
        {100, 1080, {100, 45, 30 + w, h}},       // the section starts past the screen's width
        {1920, 20, {130, 20, w, 25 + h}},        // and past its height
    };
    for (const auto& c : cases) {
        // Each case uses a fresh engine and window capture, so no region from an earlier case
        // carries over.
        Engine engine;
        engine.screenWidth = c.screenWidth;
        engine.screenHeight = c.screenHeight;
        WindowCapture windows;
        engine.windowCapture = &windows;
        engine.desktopCapture = std::make_shared<DuplicationCapture>(false);
        // Only the changed flag is raised, so the reload takes whatever pending input the engine
        // already holds.
        engine.scrapeInput.changed = true;
        engine.reloadLiveSettings();
        const WindowCapture::Region r = windows.region();
        // For 100 by 1080, the left edge starts at 100 and stays there because the section begins
        // at 130; the right edge is 130 + w, so the width is 30 + w.
        EXPECT_EQ(std::vector<std::int32_t>({r.x, r.y, r.width, r.height}), c.rect)
            << c.screenWidth << " x " << c.screenHeight;
        // The pending extents follow the sections' rectangle, not the section's own size.
        EXPECT_EQ(engine.scrapeInput.pending.extentWidth, c.rect[2]);
        EXPECT_EQ(engine.scrapeInput.pending.extentHeight, c.rect[3]);
    }
}

} // namespace
