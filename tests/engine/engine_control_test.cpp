// The engine's start/stop control, lending, the frame-rate choice, the section checks after an
// enumeration and the settings copies. The engine thread itself is a stand-in body here.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/wall/adapter_sections.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::HubRecord;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// The log checks compare these texts exactly.
const std::string kNoAccess = "Engine thread could not get exclusive access... exiting...";
const std::string kIgnoring = "Engine is already starting or stopping... ignoring...";

// Only state-change events are kept, in the order they were posted, so logs and other events do
// not affect the comparisons.
std::vector<EngineState> postedStates(const HubRecorder& hub)
{
    std::vector<EngineState> states;
    for (const auto& r : hub.records())
        if (r.kind == HubRecord::Event && r.event && r.event->typeId() == StateChangeEvent::TypeId)
            states.push_back(static_cast<const StateChangeEvent&>(*r.event).state);
    return states;
}

// These stop flags are process-wide, and stop sets the countdown to 5, so the fixture clears them
// before and after each test to keep one test's stop from carrying into the next.
void resetStopFlags()
{
    engineStop = false;
    queueStop = false;
    transferStop = false;
    timerStop = false;
    stopCountdown = 0;
}

// Holds a mutex on another thread until released (a thread may not try-lock what it owns).
class HeldElsewhere {
public:
    // The constructor returns only once the other thread owns m. The lambda captures the promise
    // by reference, which works only because the constructor waits on the future before returning.
    explicit HeldElsewhere(std::mutex& m)
    {
        std::promise<void> locked;
        auto ready = locked.get_future();
        // The lambda locks m first, then signals, then waits for release while still holding m.
        thread_ = std::thread([&m, &locked, this] {
            std::unique_lock<std::mutex> guard(m);
            locked.set_value();
            std::unique_lock<std::mutex> wait(mutex_);
            condition_.wait(wait, [this] { return released_; });
        });
        ready.wait();
    }
    // released_ is set under mutex_ before the notify, so the wait cannot miss it. join then
    // returns after the thread's guard has unlocked m, so m is free once the destructor ends.
    ~HeldElsewhere()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool released_ = false;
    std::thread thread_;
};

// A stand-in engine thread: running (3) until a stop is requested, then stopped (0).
void runUntilStopRequested(Engine& engine, std::vector<std::int32_t>& starts, std::mutex& startsMutex,
                           std::int32_t adapterIndex)
{
    {
        // The index is recorded under a mutex because this runs on the engine thread while the
        // test thread reads the list.
        std::lock_guard<std::mutex> guard(startsMutex);
        starts.push_back(adapterIndex);
    }
    // The body sets Running and Stopped directly without posting events, so the hub sees only the
    // transitions that start and stop post themselves.
    engine.state = EngineState::Running;
    // The body polls every millisecond until stop moves the state to Stopping.
    while (engine.state.load() != EngineState::Stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.state = EngineState::Stopped;
}

class EngineControl : public ::testing::Test {
protected:
    void SetUp() override { resetStopFlags(); }
    void TearDown() override { resetStopFlags(); }
    Engine engine;
};

TEST_F(EngineControl, BusyMutexRefusesStartAndStopWithoutChange)
{
    // The same refusal is checked from both a stopped and a running engine.
    for (EngineState s : {EngineState::Stopped, EngineState::Running}) {
        engine.state = s;
        HubRecorder hub;
        {
            HeldElsewhere held(engine.startStopMutex);
            engine.start(-1);
            engine.stop();
        }
        // Start and stop each log the refusal once, which makes two lines.
        EXPECT_THAT(hub.logTexts(), ElementsAre(kNoAccess, kNoAccess));
        EXPECT_EQ(engine.state.load(), s);
        EXPECT_FALSE(engine.engineThread.joinable());
        EXPECT_TRUE(postedStates(hub).empty());
    }
}

TEST_F(EngineControl, RequestsInTheWrongStateAreIgnored)
{
    struct Case {
        EngineState state;
        bool start;
    };
    // A start is ignored only while the engine is already starting or stopping. A stop is ignored
    // in those two states and when the engine is already stopped.
    for (const Case& c : {Case{EngineState::Starting, true}, Case{EngineState::Stopping, true},
                          Case{EngineState::Stopped, false}, Case{EngineState::Starting, false},
                          Case{EngineState::Stopping, false}}) {
        engine.state = c.state;
        HubRecorder hub;
        c.start ? engine.start(-1) : engine.stop();
        EXPECT_THAT(hub.logTexts(), ElementsAre(kIgnoring)) << static_cast<int>(c.state);
        EXPECT_EQ(engine.state.load(), c.state);
        EXPECT_FALSE(engine.engineThread.joinable());
        // The mutex was given back.
        EXPECT_TRUE(engine.startStopMutex.try_lock());
        engine.startStopMutex.unlock();
    }
}

TEST_F(EngineControl, StartRunsTheEngineThreadAndStopJoinsIt)
{
    std::vector<std::int32_t> starts;
    std::mutex startsMutex;
    engine.engineThreadBody = [&](std::int32_t i) { runUntilStopRequested(engine, starts, startsMutex, i); };
    HubRecorder hub;
    // The argument to start reaches the thread body unchanged, which is why starts holds 2.
    engine.start(2);
    ASSERT_TRUE(engine.engineThread.joinable());
    while (engine.state.load() != EngineState::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(engine.isActive());

    // stop joins the thread before it returns, so the thread is no longer joinable and the state
    // is Stopped.
    engine.stop();
    EXPECT_FALSE(engine.engineThread.joinable());
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    EXPECT_FALSE(engine.isActive());
    // A stop that runs normally leaves the countdown at 5.
    EXPECT_EQ(stopCountdown.load(), 5);
    EXPECT_THAT(starts, ElementsAre(2));
    EXPECT_THAT(postedStates(hub), ElementsAre(EngineState::Starting, EngineState::Stopping));
}

TEST_F(EngineControl, SecondStartWhileRunningRestarts)
{
    std::vector<std::int32_t> starts;
    std::mutex startsMutex;
    engine.engineThreadBody = [&](std::int32_t i) { runUntilStopRequested(engine, starts, startsMutex, i); };
    HubRecorder hub;
    engine.start(-1);
    while (engine.state.load() != EngineState::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A start while the engine is running stops the old thread and then starts a new one with the
    // new index, so each of start and stop is posted twice.
    engine.start(-2);
    EXPECT_THAT(hub.logTexts(), Contains("Engine already started... attempting re-start..."));
    while (engine.state.load() != EngineState::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.stop();
    EXPECT_THAT(starts, ElementsAre(-1, -2));
    EXPECT_THAT(postedStates(hub), ElementsAre(EngineState::Starting, EngineState::Stopping, EngineState::Starting,
                                               EngineState::Stopping));
}

TEST_F(EngineControl, StartJoinsAThreadThatEndedOnItsOwn)
{
    // This body ends at once, leaving a finished but still joinable thread.
    engine.engineThreadBody = [this](std::int32_t) { engine.state = EngineState::Stopped; };
    engine.start(-2);
    while (engine.state.load() != EngineState::Stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HubRecorder hub;
    engine.start(-2); // no restart: the old thread is joined first
    EXPECT_THAT(hub.logTexts(), Not(Contains("Engine already started... attempting re-start...")));
    // The second start launched a new thread, so it must be joined here.
    engine.engineThread.join();
}

TEST_F(EngineControl, StopWithoutAnEngineThreadStopsAtOnce)
{
    // The engine is Running, but no thread was ever started.
    engine.state = EngineState::Running;
    HubRecorder hub;
    engine.stop();
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    // With no thread to join, stop goes straight to Stopped and posts only that state.
    EXPECT_THAT(postedStates(hub), ElementsAre(EngineState::Stopped));
}

TEST_F(EngineControl, ForceStopActsWhileTheMutexIsHeld)
{
    engine.state = EngineState::Starting;
    HubRecorder hub;
    {
        HeldElsewhere held(engine.startStopMutex);
        // forceStop does not wait for startStopMutex, so it takes effect even while another thread
        // holds it.
        engine.forceStop();
    }
    EXPECT_EQ(engine.state.load(), EngineState::Stopping);
    // All four stop flags are raised together.
    EXPECT_TRUE(engineStop && queueStop && transferStop && timerStop);
    EXPECT_THAT(postedStates(hub), ElementsAre(EngineState::Stopping));
    // Free again afterwards.
    EXPECT_TRUE(engine.startStopMutex.try_lock());
    engine.startStopMutex.unlock();
}

TEST_F(EngineControl, ForceStopOnAStoppedEngineLeavesItStartable)
{
    HubRecorder hub;
    // On a stopped engine, forceStop raises the flags but changes no state and posts nothing. The
    // flags stay set until the fixture clears them.
    engine.forceStop();
    EXPECT_TRUE(engineStop && queueStop && transferStop && timerStop);
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    EXPECT_TRUE(postedStates(hub).empty());
    engine.engineThreadBody = [](std::int32_t) {};
    engine.start(-2);
    // The start still launches a thread, so the raised flags do not block it.
    EXPECT_TRUE(engine.engineThread.joinable());
    engine.engineThread.join();
}

TEST_F(EngineControl, RestoreStateOnEveryPath)
{
    engine.state = EngineState::Running;
    {
        // The guard writes back the state it was given when it is destroyed, even if the state
        // changed in between.
        auto guard = engine.restoreState(EngineState::Running);
        engine.state = EngineState::Busy;
    }
    EXPECT_EQ(engine.state.load(), EngineState::Running);
    try {
        // The guard also writes back its state during stack unwinding, so an exception still
        // leaves the state given.
        auto guard = engine.restoreState(EngineState::Stopped);
        engine.state = EngineState::Enumerating;
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
}

TEST_F(EngineControl, BorrowingTheEngine)
{
    HubRecorder hub;
    {
        // The loan is valid while it is in scope, and the engine is Busy for that whole time.
        auto loan = engine.borrow("Set id");
        ASSERT_TRUE(loan);
        EXPECT_EQ(engine.state.load(), EngineState::Busy);
        // The second borrow has to come from another thread, because try-locking a mutex the same
        // thread already owns is undefined. It fails and logs with its own name, "Reset".
        EXPECT_FALSE(std::async(std::launch::async, [this] { return engine.borrow("Reset") != nullptr; }).get());
        // A start meanwhile is refused by the try-lock.
        std::thread([this] { engine.start(-1); }).join();
        EXPECT_EQ(engine.state.load(), EngineState::Busy);
    }
    // Ending the loan returns the engine to Stopped and frees the mutex.
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    EXPECT_TRUE(engine.startStopMutex.try_lock());
    engine.startStopMutex.unlock();

    engine.state = EngineState::Running;
    // A borrow while the engine is Running is refused with a message naming the purpose, and the
    // state is left alone.
    EXPECT_FALSE(engine.borrow("Calibration load"));
    EXPECT_EQ(engine.state.load(), EngineState::Running);
    EXPECT_THAT(hub.logTexts(), ElementsAre("Reset could not get exclusive access... exiting...", kNoAccess,
                                            "Engine must be stopped for Calibration load..."));
}

TEST_F(EngineControl, EnumerateMarksReadyOrRefusesWhileRunning)
{
    // Enumerating with -2 on a stopped engine returns no results and marks the layout ready.
    EXPECT_TRUE(engine.enumerate(-2, false, 0).empty());
    EXPECT_TRUE(engine.layoutReady);

    for (EngineState s : {EngineState::Enumerating, EngineState::Running, EngineState::Stopping}) {
        engine.state = s;
        HubRecorder hub;
        // While the engine is busy, the call returns one result for the requested index, with flag
        // 0x8 and no tiles, and leaves the state as it was.
        const auto results = engine.enumerate(-1, false, 0);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].adapterIndex, -1);
        EXPECT_EQ(results[0].flags, 0x8);
        EXPECT_EQ(results[0].tileCount, 0);
        EXPECT_THAT(hub.logTexts(), ElementsAre("Cannot enumerate while screen is running"));
        EXPECT_EQ(engine.state.load(), s);
    }
}

// Joining itself would throw on the engine thread; the stop it asked for still comes.
TEST_F(EngineControl, StopAskedOnTheEngineThreadRequestsTheStopWithoutJoiningItself)
{
    HubRecorder hub;
    std::promise<void> started;
    std::shared_future<void> startReturned = started.get_future().share();
    engine.engineThreadBody = [this, startReturned](std::int32_t) {
        // The body waits until start has returned, because start holds startStopMutex until then
        // and stop on this thread would otherwise be refused.
        startReturned.wait(); // start holds startStopMutex until it returns
        engine.state = EngineState::Running;
        // Called on the engine thread itself, stop only requests the stop: the state goes to
        // Stopping and the countdown to 5, and the test thread does the join.
        engine.stop();
    };
    engine.start(-2);
    started.set_value();
    ASSERT_TRUE(engine.engineThread.joinable());
    engine.engineThread.join();
    EXPECT_EQ(engine.state.load(), EngineState::Stopping);
    EXPECT_EQ(stopCountdown.load(), 5);
    for (const std::string& text : hub.logTexts())
        EXPECT_EQ(text.find("Exception thrown in engine thread"), std::string::npos) << text;
}

// Reading past the adapter list would be undefined: an index beyond it is a failed enumeration.
TEST_F(EngineControl, EnumeratingAnAdapterBeyondTheListFailsInsteadOfReadingPastIt)
{
    HubRecorder hub;
    // Index 1000 is beyond the registered adapters.
    const auto results = engine.enumerate(1000, false, 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].adapterIndex, 1000);
    EXPECT_TRUE(isBadEnumeration(results[0]));
    EXPECT_EQ(results[0].tileCount, 0);
    EXPECT_THAT(hub.logTexts(), Contains("Enumeration: there is no adapter 1000..."));
    // The failed enumeration leaves the engine Stopped.
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
}

// Starts the engine with no address space left for another thread's stack; exits 0 when the start
// threw and left the engine startable.
[[noreturn]] void startWithoutRoomForAThread()
{
    Engine engine;
    engine.engineThreadBody = [](std::int32_t) {};
    long pages = 0;
    // The first field of /proc/self/statm is the process size in pages; if it cannot be read,
    // pages stays 0.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // Room for small allocations, none for a stack.
    const rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20),
                       RLIM_INFINITY};
    // Exit code 2 marks a setup failure, so it cannot be confused with the test's own failure code
    // 1.
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
    bool threw = false;
    try {
        engine.start(-2);
    } catch (const std::system_error&) {
        threw = true;
    }
    // The engine counts as startable only if it is back in Stopped and holds no joinable thread.
    const bool startable = engine.state.load() == EngineState::Stopped && !engine.engineThread.joinable();
    // _Exit ends the process at once without running destructors or atexit handlers.
    std::_Exit(threw && startable ? 0 : 1);
}

// Left in state 1 the engine would refuse every later start; the caller still hears of the failure.
TEST(EngineControlDeathTest, AStartWhoseThreadCannotBeMadeThrowsAndLeavesTheEngineStartable)
{
    // With the threadsafe style, the child process runs the test binary again from the start,
    // instead of forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

TEST(EnumerationFlags, BadMaskAndFrameRateNames)
{
    // Each of these bits alone is enough to make an enumeration bad.
    for (std::int32_t bit : {0x1, 0x4, 0x20, 0x40, 0x400, 0x800, 0x1000, 0x2000})
        EXPECT_TRUE(isBadEnumeration({0, bit, 0})) << bit;
    // Bits 0x2, 0x8 and 0x200 are only reported, even when combined.
    EXPECT_FALSE(isBadEnumeration({0, 0x2 | 0x8 | 0x200, 0}));
    EXPECT_STREQ(frameRateName(0), "Fast");
    EXPECT_STREQ(frameRateName(1), "Normal");
    EXPECT_STREQ(frameRateName(2), "Slow");
    EXPECT_STREQ(frameRateName(3), "Super Slow");
    // Every value above 3 gets the name "Super Slow", as 7 shows.
    EXPECT_STREQ(frameRateName(7), "Super Slow");
}

// A wall of screens and one adapter feeding them, in the process-wide lists.
class WallModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        adapter = std::make_shared<Adapter>();
        adapter->deviceName = "wall0";
        adapter->autoEnumerate = true;
        // The adapter list is process-wide, so each test replaces it with just this adapter.
        SectionAdapterList = {adapter};
    }
    void TearDown() override
    {
        SectionAdapterList.clear();
        // The registry is changed under its exclusive lock. Removing the adapter also undoes the
        // registration that SectionChecks makes.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        auto& list = adapterRegistry().adapters;
        list.erase(std::remove(list.begin(), list.end(), adapter), list.end());
    }

    std::shared_ptr<Screen> addScreen(const std::string& name, std::int32_t format)
    {
        auto screen = std::make_shared<Screen>();
        screen->name = name;
        screen->format = format;
        ScreenList.push_back(screen);
        return screen;
    }

    // Each section is linked both ways: into its screen and into the adapter that feeds it.
    std::shared_ptr<ScreenSection> addSection(const std::shared_ptr<Screen>& screen, std::int32_t width,
                                              std::int32_t height, std::size_t tiles)
    {
        auto section = std::make_shared<ScreenSection>(screen);
        section->width = width;
        section->height = height;
        section->tileType = tileType;
        section->adapterLink = adapter;
        for (std::size_t i = 0; i < tiles; ++i)
            section->tiles.push_back(test::freshTile());
        screen->sections.push_back(section);
        adapter->sections.push_back(section);
        return section;
    }

    test::ScreenListGuard screens;
    std::shared_ptr<Adapter> adapter;
    // The tile type is looked up once for each fixture, when the fixture is constructed.
    const std::int32_t tileType = findTileDef("MODEL-10").tileType;
};

class FrameRate : public WallModel {
protected:
    Engine engine;
};

TEST_F(FrameRate, DividerFollowsLoadAgainstBandwidth)
{
    auto wall = addScreen("Wall", PixelFormat::Rgb16);
    addSection(wall, 2, 1, 2);
    auto other = addScreen("", PixelFormat::Yuv422);
    const double cycle = 1.0 / 60.0;
    // The cycle is 1/60 s, so load is bytes per frame times 60 times 0.86.
    engine.settings.global.cycleFrame = cycle;
    // Bytes per second x 0.86 of the whole wall, as the divider sees it at 0.
    const double load = bytesPerFrame(*adapter) / cycle * 0.86;

    struct Case {
        double bandwidth; // multiple of load
        std::int32_t divider;
        const char* name;
    };
    // Each bandwidth sits just above load divided by (divider + 1). For example, load / 1.99 is
    // more than load / 2, so divider 1 is enough, while divider 0 would need the full load.
    // Divider 9 still has the name "Super Slow".
    for (const Case& c : {Case{1.01, 0, "Fast"}, Case{1 / 1.99, 1, "Normal"}, Case{1 / 2.99, 2, "Slow"},
                          Case{1 / 9.99, 9, "Super Slow"}}) {
        adapter->bandwidth = static_cast<std::uint64_t>(load * c.bandwidth);
        engine.settings.global.vsyncSkips = 0;
        // The active formats are reset on every pass, so each pass shows what selectFrameRate
        // sets.
        wall->activeFormat = other->activeFormat = PixelFormat::Yuv420;
        HubRecorder hub;
        engine.selectFrameRate();
        EXPECT_EQ(engine.settings.global.vsyncSkips, c.divider) << c.name;
        EXPECT_EQ(engine.timing.vsyncSkips.load(), c.divider);
        // Only the screens behind the overloaded adapter drop to Rgb8.
        EXPECT_EQ(wall->activeFormat, c.divider == 0 ? PixelFormat::Rgb16 : PixelFormat::Rgb8);
        // The second screen has no sections on this adapter, so it keeps its own format.
        EXPECT_EQ(other->activeFormat, PixelFormat::Yuv422);
        // The unnamed second screen is logged as "Screen 2".
        EXPECT_THAT(hub.logTexts(), ElementsAre(std::string("Frame Rate: ") + c.name,
                                                std::string("WallFormat: ") + (c.divider ? "Rgb8" : "Rgb16"),
                                                "Screen 2Format: Yuv422"));
    }
}

TEST_F(FrameRate, BytesPerSecondAreComparedWithBitsPerSecondAsTheyAre)
{
    auto wall = addScreen("Wall", PixelFormat::Rgb8);
    addSection(wall, 1, 1, 1);
    // At 60 frames a second, the bandwidth is exactly the load in bytes, with no 0.86 margin.
    const double bytesPerSecond = bytesPerFrame(*adapter) * 60.0;
    // Eight times too little in bits, yet enough in the figure compared.
    adapter->bandwidth = static_cast<std::uint64_t>(bytesPerSecond);
    engine.selectFrameRate();
    EXPECT_EQ(engine.settings.global.vsyncSkips, 0);
}

TEST_F(FrameRate, AutoFormatStartsFromFastInRgb8)
{
    auto wall = addScreen("Wall", PixelFormat::Rgb16);
    addSection(wall, 1, 1, 1);
    addScreen("Side", PixelFormat::L8);
    // With a bandwidth of 0 there is nothing to compare against, so the divider comes only from
    // the settings.
    adapter->bandwidth = 0; // unknown link: nothing to compare
    engine.settings.global.autoFormat = true;
    engine.settings.global.vsyncSkips = 2;
    HubRecorder hub;
    engine.selectFrameRate();
    // autoFormat resets the divider to Fast and logs every screen as Rgb8, including Side, which
    // has no sections.
    EXPECT_EQ(engine.settings.global.vsyncSkips, 0);
    EXPECT_THAT(hub.logTexts(), ElementsAre("Frame Rate: Fast", "WallFormat: Rgb8", "SideFormat: Rgb8"));

    engine.settings.global.autoFormat = false;
    engine.settings.global.vsyncSkips = 2;
    hub.clear();
    engine.selectFrameRate();
    // Without autoFormat, the divider of 2 is kept, logged as "Slow", and each screen keeps its
    // own format.
    EXPECT_EQ(engine.settings.global.vsyncSkips, 2);
    EXPECT_THAT(hub.logTexts(), ElementsAre("Frame Rate: Slow", "WallFormat: Rgb16", "SideFormat: L8"));
}

class SectionChecks : public WallModel {
protected:
    void SetUp() override
    {
        WallModel::SetUp();
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        // The adapter is registered at the end of the registry, so its index is valid for
        // checkEnumeration.
        adapter->index = static_cast<std::int32_t>(adapterRegistry().adapters.size());
        adapterRegistry().adapters.push_back(adapter);
    }
    EnumerationResult check(std::int32_t flags = 0)
    {
        // Each check starts from a fresh result carrying the adapter's index and the flags given,
        // so the results of earlier checks do not carry over.
        EnumerationResult r{adapter->index, flags, 0};
        engine.checkEnumeration(r);
        return r;
    }
    Engine engine;
};

TEST_F(SectionChecks, FlagsOfTheSectionChecks)
{
    auto screen = addScreen("Wall", PixelFormat::Rgb8);
    auto section = addSection(screen, 2, 2, 4);
    EXPECT_EQ(check().flags, 0);

    section->tiles.pop_back(); // fewer tiles than places: reported, not bad
    adapter->enumerationFaults = 3;
    // A check that sets no error flag resets the fault count, from 3 to 0 here.
    EXPECT_EQ(check().flags, 0x2);
    EXPECT_EQ(adapter->enumerationFaults, 0u);

    adapter->missing = 2; // now an incomplete section is an error
    // With missing at 2, the same shortfall also sets error bit 0x40.
    EXPECT_EQ(check().flags, 0x2 | 0x40);
    EXPECT_EQ(check().flags, 0x2 | 0x40);
    // Each of the two failing checks added one fault, which gives 2.
    EXPECT_EQ(adapter->enumerationFaults, 2u);
    adapter->missing = 1;

    // Auto-wire: every tile must report both neighbours; holes only count when detected.
    auto autoScreen = addScreen("Auto", PixelFormat::Rgb8);
    auto autoSection = addSection(autoScreen, 2, 1, 2);
    autoSection->wiring = Wiring::AutoWire;
    autoSection->autoColumns = 2;
    autoSection->autoRows = 1;
    // The plain section gets its fourth tile back, so only the auto-wired section can set flags
    // from here on.
    section->tiles.push_back(test::freshTile());
    for (std::size_t i = 0; i < 2; ++i) {
        autoSection->tiles[i]->horizontalNeighbour = 7;
        autoSection->tiles[i]->verticalNeighbour = 8;
        autoSection->tiles[i]->tileX = 0; // both in one cell: a hole at (1, 0)
        autoSection->tiles[i]->tileY = 0;
    }
    EXPECT_EQ(check().flags, 0);
    autoSection->detectHoles = true;
    EXPECT_EQ(check().flags, 0x20);
    autoSection->tiles[1]->tileX = 1;
    EXPECT_EQ(check().flags, 0);
    autoSection->tiles[1]->verticalNeighbour = 0;
    // A tile with no vertical neighbour sets 0x1, even with no hole.
    EXPECT_EQ(check().flags, 0x1);
    autoSection->tiles[1]->verticalNeighbour = 8;

    adapter->missing = 2;
    autoSection->autoColumns = 1; // detected grid differs from the configured one
    autoSection->autoRows = 2;
    // Only bit 0x40 is checked here: the detected grid is 2 x 1 while the configured grid is 1 x
    // 2.
    EXPECT_EQ(check().flags & 0x40, 0x40);

    // A section whose screen is gone is not checked.
    adapter->missing = 1;
    autoSection->autoColumns = 2;
    autoSection->autoRows = 1;
    section->tiles.clear();
    section->screenLink.reset();
    // With its screen link reset and its tiles cleared, the plain section sets no flag.
    EXPECT_EQ(check().flags, 0);
}

TEST(EngineSettingsCopy, ReloadTakesBothMutexesWithoutDeadlock)
{
    Engine engine;
    ControllerSettings& process = controllerSettings();
    const GlobalSettings saved = process.global;
    process.global.vsyncSkips = 2;
    process.global.cycleFrame = 1.0 / 50.0;
    process.global.autoFormat = true;

    // Another thread takes the two mutexes in the opposite order meanwhile.
    std::atomic<bool> done{false};
    // This thread takes fileMutex, then settingsMutex, over and over until done.
    std::thread other([&] {
        while (!done) {
            std::lock_guard<std::mutex> a(process.fileMutex);
            std::lock_guard<std::mutex> b(engine.settingsMutex);
        }
    });
    // 2000 reloads race the other thread, and finishing at all shows the two mutexes never
    // deadlocked.
    for (int i = 0; i < 2000; ++i)
        engine.reloadSettings();
    done = true;
    other.join();

    EXPECT_EQ(engine.settings.global.vsyncSkips, 2);
    EXPECT_TRUE(engine.settings.global.autoFormat);
    // The reload copies the settings and also the atomic timing values that the other threads
    // read.
    EXPECT_EQ(engine.timing.vsyncSkips.load(), 2);
    EXPECT_DOUBLE_EQ(engine.timing.cycleFrame.load(), 1.0 / 50.0);
    // The process settings are shared by all tests, so the saved copy is put back.
    process.global = saved;
}

TEST(EngineSettingsCopy, LiveReloadSkipsABusyFrame)
{
    Engine engine;
    ControllerSettings& process = controllerSettings();
    const GlobalSettings saved = process.global;
    process.global.brightness = 0.25f;
    process.global.blueBrightness = 0.5f;
    process.global.cycleFrame = 1.0 / 30.0;
    process.global.vsyncSkips = 3; // not a live value
    {
        HeldElsewhere held(process.fileMutex);
        // fileMutex is held on another thread, so the live reload skips this frame instead of
        // waiting.
        engine.reloadLiveSettings();
        // The brightness is still 1.0, the engine's value before any reload.
        EXPECT_FLOAT_EQ(engine.settings.global.brightness, 1.0f);
    }
    engine.reloadLiveSettings();
    EXPECT_FLOAT_EQ(engine.settings.global.brightness, 0.25f);
    EXPECT_FLOAT_EQ(engine.settings.global.blueBrightness, 0.5f);
    // Where the queueing and transfer threads read them.
    EXPECT_FLOAT_EQ(static_cast<float>(engine.timing.brightness.load()), 0.25f);
    EXPECT_FLOAT_EQ(engine.timing.blueBrightness.load(), 0.5f);
    EXPECT_DOUBLE_EQ(engine.timing.cycleFrame.load(), 1.0 / 30.0);
    // vsyncSkips is not a live value, so the live reload leaves it at 0 even though the process
    // settings hold 3.
    EXPECT_EQ(engine.settings.global.vsyncSkips, 0);
    process.global = saved;
}

} // namespace
