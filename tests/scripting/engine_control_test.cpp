// Engine control from Lua without the controller: the commands it posts, the state queries, the
// refusals and the busy start/stop mutex of the enumeration workers.
#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "foundation/settings_model.h"
#include "model/detached_workers.h"
#include "scripting/engine_control.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <QFileInfo>

#include <chrono>
#include <shared_mutex>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

// Logged at Caution when a worker cannot get the engine's start/stop mutex; the tests count it.
const std::string busy = "Engine thread could not get exclusive access... exiting...";
// Logged at Caution when an enumeration is asked for while the state is Running.
const std::string refused = "cannot enumerate with the screen running";

class EngineControl : public test::ScriptFixture {
protected:
    // Results of every recorded EnumerationEvent, in the order they were recorded; the cast is
    // reached only after the type id matches.
    std::vector<std::vector<EnumerationResult>> enumerationEvents()
    {
        std::vector<std::vector<EnumerationResult>> events;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event->typeId() == EnumerationEvent::TypeId)
                events.push_back(static_cast<const EnumerationEvent&>(*r.event).results);
        return events;
    }
    bool waitForEnumerationEvent()
    {
        // False if waitFor gives up before any enumeration event is recorded.
        return waitFor([&] { return !enumerationEvents().empty(); });
    }
    // The single entry a worker reports when it did nothing: adapter index -1, flags 0x10 and no
    // tiles. An ASSERT here returns only from this helper.
    static void expectFailureEntry(const std::vector<EnumerationResult>& results)
    {
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].adapterIndex, -1);
        EXPECT_EQ(results[0].flags, 0x10);
        EXPECT_EQ(results[0].tileCount, 0);
    }

    // The tests set its state and hold its startStopMutex, and the script's queries and workers
    // answer to both.
    Engine engine;
};

TEST_F(EngineControl, StateQueries)
{
    const struct {
        EngineState state;
        const char* expected; // isRunning isEnumerating isUpdating isStarting isStopping isStopped isPlaying
    } cases[] = {
        {EngineState::Stopped, "false false false false false true false"},
        {EngineState::Starting, "true false false true false false false"},
        {EngineState::Enumerating, "true true false false false false false"},
        {EngineState::Running, "true false false false false false true"},
        {EngineState::Stopping, "true false false false true false false"},
        {EngineState::Busy, "true false true false false false false"},
    };
    for (const auto& c : cases) {
        // The state is set directly; no command runs.
        engine.state = c.state;
        script.runText("answers = table.concat({tostring(isRunning()), tostring(isEnumerating()), "
                       "tostring(isUpdating()), tostring(isStarting()), tostring(isStopping()), "
                       "tostring(isStopped()), tostring(isPlaying())}, ' ')");
        EXPECT_EQ(global("answers"), c.expected) << static_cast<int>(c.state);
    }
    // Put back to Stopped so the following tests start from a stopped engine.
    engine.state = EngineState::Stopped;
}

TEST_F(EngineControl, CommandsArePostedNotWaitedFor)
{
    // Four calls, each expected as type id, then adapter index and start mode for a StartCommand:
    // -2 and manual for start(), -1 and auto for autoStart().
    script.runText("start() autoStart() stop() restart()");
    std::vector<std::string> commands;
    for (const auto& r : hub.records()) {
        if (r.kind != HubRecord::Command)
            continue;
        std::string text = std::to_string(r.command->typeId());
        if (const auto* start = dynamic_cast<const StartCommand*>(r.command.get()))
            text += ":" + std::to_string(start->adapterIndex) + (start->autoStart ? ":auto" : ":manual");
        commands.push_back(text);
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"0:-2:manual", "0:-1:auto", "1", "3"}));
}

TEST_F(EngineControl, UpgradeFlags)
{
    script.runText("fresh = tostring(upgradeStopOnError()) .. tostring(upgradeOldFallback())");
    EXPECT_EQ(global("fresh"), "truefalse");
    // Each cancel() adds one to this global counter.
    const std::uint32_t count = upgradeCancelCount;
    script.runText("upgradeStopOnError(false) upgradeSetOldFallback(true) cancel() cancel() "
                   "changed = tostring(upgradeStopOnError()) .. tostring(upgradeOldFallback())");
    EXPECT_EQ(global("changed"), "falsetrue");
    EXPECT_EQ(upgradeCancelCount, count + 2);
    EXPECT_FALSE(upgradeStopOnError);
    // Globals go back to the fresh values, true and false, seen at the start.
    upgradeStopOnError = true;
    upgradeOldFallback = false;
}

TEST_F(EngineControl, EnumerateRefusedWhileTheScreenRuns)
{
    engine.state = EngineState::Running;
    // Of the two calls, only one refusal is logged, and no enumeration event follows.
    script.runText("enumerate() enumerate(1, 2)");
    engine.state = EngineState::Stopped;
    // The refusal comes before any worker starts, so there is nothing to wait for.
    EXPECT_EQ(logCount(refused, LogLevel::Caution), 1u);
    EXPECT_TRUE(enumerationEvents().empty());
}

TEST_F(EngineControl, EnumerateOfANameNoAdapterHasDoesNothing)
{
    script.runText("enumerate('no such adapter') enumerate('no such adapter', 1) enumerate({})");
    // Nothing at all is recorded: no command, no event and no log.
    EXPECT_TRUE(hub.records().empty());
}

// Every worker takes the mutex, the one with an enumeration mode too: an enumeration beside a
// start, an upgrade or another enumeration would re-deal the adapter's tiles under them.
TEST_F(EngineControl, WorkersIncludingTheModeOneGiveUpWhenTheMutexIsBusySoNoTwoShareTheTileNetwork)
{
    auto adapter = std::make_shared<Adapter>();
    adapter->description = "busy0";
    AdapterList saved;
    {
        // The registry is swapped for one adapter under its unique lock and restored after the
        // loop.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapter};
    }
    const struct {
        const char* call;
    } cases[] = {{"enumerate()"}, {"enumerate('busy0')"}, {"enumerate(aid(1), 3)"}};
    for (const auto& c : cases) {
        // Cleared so each case counts only its own log and event.
        hub.clear();
        {
            // The wait stays inside the lock, so the worker tries the mutex while this thread
            // holds it.
            std::lock_guard<std::mutex> held(engine.startStopMutex);
            script.runText(c.call);
            ASSERT_TRUE(waitForEnumerationEvent()) << c.call;
        }
        // Exactly one busy log for each case.
        EXPECT_EQ(logCount(busy, LogLevel::Caution), 1u) << c.call;
        const auto events = enumerationEvents();
        ASSERT_EQ(events.size(), 1u) << c.call;
        expectFailureEntry(events[0]);
    }
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
}

// The workers hold the engine: counted until they end, so that the window owning the engine can
// wait for them before it goes.
TEST_F(EngineControl, EnumerationWorkersAreCountedUntilTheyEnd)
{
    ASSERT_EQ(runningDetachedWorkers(), 0u);
    {
        // The worker reloads the settings under the file mutex, holding the engine's mutex.
        std::unique_lock<std::mutex> held(controllerSettings().fileMutex);
        script.runText("enumerate()");
        EXPECT_TRUE(waitFor([] { return runningDetachedWorkers() == 1; }));
    }
    // Once the lock is released the worker ends and the count returns to 0.
    EXPECT_TRUE(waitFor([] { return runningDetachedWorkers() == 0; }));
    EXPECT_TRUE(waitForEnumerationEvent());
}

TEST_F(EngineControl, AdapterPageWorkerAlwaysEndsWithTheEvent)
{
    engine.state = EngineState::Running;
    // Called on this thread with the state Running, it refuses, and the refusal is logged.
    enumerateAdapterPageWorker(0);
    engine.state = EngineState::Stopped;
    EXPECT_EQ(logCount(refused, LogLevel::Caution), 1u);
    {
        std::unique_lock<std::mutex> held(engine.startStopMutex);
        // Run on another thread because this thread holds the std::mutex, and locking it twice
        // from one thread is undefined.
        std::thread worker([] { enumerateAdapterPageWorker(0); });
        worker.join();
    }
    // Matches the busy message by its prefix.
    EXPECT_EQ(logCount("Engine thread could not get exclusive access...", LogLevel::Caution), 1u);
    const auto events = enumerationEvents();
    // Both the refused run and the busy run sent a failure event.
    ASSERT_EQ(events.size(), 2u);
    expectFailureEntry(events[0]);
    expectFailureEntry(events[1]);
}

TEST_F(EngineControl, AnAdapterNoLongerListedIsNeverEnumeratedAsEveryAdapter)
{
    engine.state = EngineState::Running; // the worker refuses at once, and still reports
    auto listed = std::make_shared<Adapter>();
    AdapterList saved;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {listed};
    }
    // Neither a vanished adapter nor one no longer listed may become "every adapter".
    startAdapterPageEnumeration(nullptr);
    startAdapterPageEnumeration(std::make_shared<Adapter>());
    startAdapterPageEnumeration(listed);
    ASSERT_TRUE(waitForEnumerationEvent());
    // Waits long enough for a second event to show up if one were sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for a stray second event
    engine.state = EngineState::Stopped;
    const auto events = enumerationEvents();
    ASSERT_EQ(events.size(), 1u);
    expectFailureEntry(events[0]);
    EXPECT_EQ(logCount(refused, LogLevel::Caution), 1u);

    // From Lua too: an adapter value that outlived its place in the list enumerates nothing.
    script.runText("stale = aid(1)");
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = {};
    }
    hub.clear();
    script.runText("enumerate(stale) enumerate(stale, 2)");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(enumerationEvents().empty());
    // No detached worker is left running.
    EXPECT_EQ(runningDetachedWorkers(), 0u);
    // The guard is held to the end of the test while the registry is restored.
    std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
    adapterRegistry().adapters = saved;
}

TEST_F(EngineControl, SaveAndLoadSettingsFiles)
{
    test::TempDataRoot root;
    const float before = controllerSettings().global.brightness;
    controllerSettings().global.brightness = 0.25f;
    script.runText("save('%local%/copy.json')");
    // %local% resolved to the temporary data root, where the copy was written.
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(root.file("copy.json"))));
    controllerSettings().global.brightness = 0.75f;
    // Loading the copy brings back the 0.25 that was saved before the change to 0.75.
    script.runText("load('%local%/copy.json')");
    EXPECT_FLOAT_EQ(controllerSettings().global.brightness, 0.25f);
    controllerSettings().global.brightness = before;
}

} // namespace
