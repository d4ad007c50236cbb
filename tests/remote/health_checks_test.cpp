// The running checks on a hand-driven clock: the test writes the tiles' histories as the reply
// handlers would, moves time 10 s a step and looks at what each check pass raised, resolved
// and sent.

#include "remote/health_monitor.h"

#include "engine/realtime/engine_flags.h"
#include "foundation/settings_model.h"
#include "remote/error_registry.h"
#include "remote/hub_json.h"
#include "shell/objects/list_models.h"
#include "shell/window/health_monitor_hooks.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/manual_monitor_clock.h"
#include "tests/support/quiet_health_monitor.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <tuple>

using namespace tavrel;

namespace {

// One second in monitor ticks; every whole-second offset in these tests is scaled by it so times
// stay in clock units.
constexpr MonitorTime kSecond = kTicksPerSecond;

// Drives a HealthMonitor through hooks that record its outgoing texts, error-model calls,
// error-bar figures, engine restarts and check passes; the engine always reports running, so
// passes take the running path.
struct CheckRig : ::testing::Test {
    void SetUp() override
    {
        // The error registry is global, so entries left by an earlier test would show as active or
        // change what a pass sends.
        errorRegistry().reset();
        HealthMonitorHooks h;
        h.engineState = [] { return EngineState::Running; };
        h.flushOutgoing = [] { return 0; };
        // Runs on the monitor's thread while the test reads out through sent(), hence the lock on
        // m.
        h.publishOut = [this](std::string text) {
            std::lock_guard<std::mutex> guard(m);
            out.push_back(std::move(text));
            return 0;
        };
        h.errorModelDue = [this] { ++models; };
        // The hook fires with the new bar state and the number of active entries.
        h.errorChanges = [this](int state, int count) {
            barState = state;
            barCount = count;
        };
        // Reads the atomic cpu each pass, so a test can change the sample between passes.
        h.cpuSample = [this] { return cpu.load(); };
        h.restartEngine = [this](bool) { ++restarts; };
        h.networkLoad = [] {};
        h.daemonState = [] { return std::pair(true, true); };
        // Counted so passAt can tell that a check pass ran after the clocks moved.
        h.tileChecks = [this] { ++checks; };
        monitor = std::make_unique<HealthMonitor>(clock, &registry);
        monitor->setHooks(h);
        // Kept so a test can change one hook and install the set again, as the measurement test
        // does.
        hooks = h;
        monitor->checkInterval = 9999; // a pass at every 10 s step
        // Both timelines are anchored here: passAt and wallAt offset from these values.
        start = clock->steadyNow.load();
        wallStart = clock->wallNow.load();
        // The first running pass resets the statistics, the next one the registry.
        clock->reads = 0;
        // Counting reads from zero only sees passes that ran with the hooks in place, so the reset
        // passes have finished before a test writes any history and cannot clear what it then
        // checks.
        ASSERT_TRUE(test::waitFor([&] { return clock->reads.load() > 4; }, 30));
    }
    void TearDown() override
    {
        // Threads stop before the members their hooks capture (this, m, the atomics) are
        // destroyed.
        monitor->stopThreads();
        errorRegistry().reset();
    }

    // A fresh tile with a filled-in status (result 1, firmware, address, MAC), returned as the
    // monitor's record, which is where the tests write histories.
    std::shared_ptr<TileRecord> tile()
    {
        auto t = test::freshTile();
        t->status.result = 1;
        t->status.firmware = 300;
        t->status.ledBoardFirmware = 10;
        t->status.ip = 0x0A000001;
        t->status.mac.bytes = {0, 1, 2, 3, 4, 5};
        return monitor->tileRecord(t);
    }
    // History entries are stamped on the wall timeline; passAt moves the wall clock by the same
    // offsets, so stamps and passes line up.
    MonitorTime wallAt(MonitorTime t) const { return wallStart + t; }

    // One check pass at start + seconds (steps at least 10 s apart).
    void passAt(int seconds)
    {
        // Taken before the clocks move, so the wait only counts a pass that ran at the new time.
        const int before = checks.load();
        // Both clocks move by the same offset: cadences run on the steady clock, the histories on
        // the wall clock.
        clock->wallNow = wallStart + seconds * kSecond;
        clock->steadyNow = start + seconds * kSecond;
        ASSERT_TRUE(test::waitFor([&] { return checks.load() > before; }, 30)) << "no check pass at " << seconds;
    }
    // A null record gives the empty ErrorObject, the key the CPU test uses for controller-level
    // entries.
    static ErrorObject objectOf(const std::shared_ptr<TileRecord>& record)
    {
        return record ? ErrorObject(record->tile) : ErrorObject();
    }
    static ErrorObject objectOf(const std::shared_ptr<Adapter>& adapter) { return adapter; }
    template <typename Of>
    bool active(std::int32_t code, const Of& of)
    {
        // Taken under registryMutex, the lock the monitor holds while it changes entries; a
        // missing entry and an inactive one both read as false.
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        const ErrorEntry* e = errorRegistry().find(code, objectOf(of));
        return e && e->active;
    }
    template <typename Of>
    ErrorValue stat(std::int32_t code, const Of& of)
    {
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        const ErrorEntry* e = errorRegistry().find(code, objectOf(of));
        return e ? e->stat : ErrorValue{};
    }
    // The error messages sent so far.
    std::vector<std::string> sent()
    {
        // Matches the closing quote of the newErrors, resolvedErrors and activeErrors commands and
        // skips every other message.
        std::lock_guard<std::mutex> guard(m);
        std::vector<std::string> errors;
        for (const auto& text : out)
            if (text.find("Errors\"") != std::string::npos)
                errors.push_back(text);
        return errors;
    }

    std::shared_ptr<test::ManualMonitorClock> clock = std::make_shared<test::ManualMonitorClock>();
    HealthMonitorHooks hooks;
    AdapterRegistry registry;
    std::unique_ptr<HealthMonitor> monitor;
    // The bar figures start at -1 so a hook that never fired differs from state 0.
    std::atomic<int> checks{0}, models{0}, restarts{0}, barState{-1}, barCount{-1};
    std::atomic<double> cpu{0.1};
    std::mutex m;
    std::vector<std::string> out;
    MonitorTime start = 0, wallStart = 0;
};

} // namespace

// LED-board and local temperatures, dropped VSyncs, and what each pass sends.
TEST_F(CheckRig, TemperaturesAndDroppedVsyncsWithTheirHysteresis)
{
    // One tile per condition, so each code is checked against its own object.
    const auto led = tile();
    const auto local = tile();
    const auto vsync = tile();
    for (int k = 1; k <= 40; ++k) {
        const int t = 10 * k;
        // Two entries per 10 s step, 5 s apart, so each pass finds the latest two new samples.
        for (int at : {t - 5, t}) {
            TileStatus hot = led->tile->status;
            // 950 up to the pass at 90, 850 from then on; the stat later holds 850 × 0.1 = 85.
            hot.ledBoardTemp = t <= 90 ? 950 : 850;
            TileStatus warm = local->tile->status;
            warm.localBoardTemp = 1300;
            TileStats calm;
            TileStats dropping;
            // Drops are 0 before 205, 4 at 205 and 210, 7 from 215: the pass at 210 sees 4 and
            // raises 0x2011, the pass at 220 sees 7 and raises 0x2012.
            dropping.dropped = at < 205 ? 0 : at < 215 ? 4 : 7;
            for (const auto& [record, status, stats] : {std::tuple{led, hot, calm}, std::tuple{local, warm, calm},
                                                        std::tuple{vsync, vsync->tile->status, dropping}}) {
                std::lock_guard<std::mutex> guard(record->lock);
                record->addStatus(wallAt(at * kSecond), status);
                record->addStats(wallAt(at * kSecond), stats);
            }
        }
        // Counted before the pass, so the passes where nothing changed can be shown to send
        // nothing.
        const std::size_t sentBefore = sent().size();
        const int modelsBefore = models.load();
        passAt(t);
        SCOPED_TRACE("pass at " + std::to_string(t));
        // 30 s of history are needed first.
        EXPECT_EQ(active(0x2009, led), t >= 40 && t < 400);
        // The error set at 40 holds until 400 although the readings fell to 850 after 90; only
        // once it clears does the warning become active.
        EXPECT_EQ(active(0x2006, led), t >= 400) << "the warning waits for the error to clear";
        EXPECT_EQ(active(0x200A, local), t >= 40);
        EXPECT_FALSE(active(0x2007, local)) << "1300 is above the warning band";
        EXPECT_EQ(active(0x2011, vsync), t == 210);
        EXPECT_EQ(active(0x2012, vsync), t >= 220);
        // At 50 and 300 no condition changes, so no message goes out and no model is published.
        if (t == 50 || t == 300) {
            EXPECT_EQ(sent().size(), sentBefore) << "nothing changed: nothing sent";
            EXPECT_EQ(models.load(), modelsBefore);
        }
        // At 220 the new critical goes out first, then the resolved warning, as two separate
        // messages.
        if (t == 220) {
            const auto texts = sent();
            ASSERT_EQ(texts.size(), sentBefore + 2);
            EXPECT_NE(texts[sentBefore].find("\"newErrors\""), std::string::npos);
            EXPECT_NE(texts[sentBefore].find("tileVsyncDroppedCritical"), std::string::npos);
            EXPECT_NE(texts[sentBefore + 1].find("\"resolvedErrors\""), std::string::npos);
            EXPECT_NE(texts[sentBefore + 1].find("tileVsyncDroppedWarning"), std::string::npos);
        }
    }
    EXPECT_EQ(std::get<double>(stat(0x2006, led)), 850 * 0.1);
    EXPECT_EQ(std::get<std::int32_t>(stat(0x2012, vsync)), 7);
    // Three entries stay active at the end, one per tile.
    EXPECT_EQ(barState.load(), 2);
    EXPECT_EQ(barCount.load(), 3) << "led warning, local error, vsync critical";
}

TEST_F(CheckRig, CpuLoadingNeedsAValidSampleAboveTheLimit)
{
    // Passes are 11 s apart, which keeps to passAt's minimum step of 10 s.
    struct Case {
        double sample;
        bool raised;
    } cases[] = {{-1.0, false}, {0.86, true}, {0.5, false}, {-1.0, false}};
    int t = 0;
    for (const Case& c : cases) {
        cpu = c.sample;
        passAt(t += 11);
        EXPECT_EQ(active(0x0001, std::shared_ptr<TileRecord>()), c.raised) << c.sample;
    }
    // The stat follows each sample even when the sample is invalid, so the final -1 replaces 0.86.
    EXPECT_EQ(std::get<double>(stat(0x0001, std::shared_ptr<TileRecord>())), -1.0) << "the value of the last sample";
    const auto texts = sent();
    ASSERT_FALSE(texts.empty());
    rapidjson::Document doc;
    // The first error message is the raise at 0.86; its load sits under
    // payload.errors[0].errorList[0].data.
    doc.Parse(texts.front().c_str());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_STREQ(doc["command"].GetString(), "newErrors");
    const auto& entry = doc["payload"]["errors"][0];
    EXPECT_STREQ(entry["error"].GetString(), "controllerCpuLoading");
    EXPECT_DOUBLE_EQ(entry["errorList"][0]["data"]["load"].GetDouble(), 0.86);
}

// Tiles that stay silent restart the engine after 2 minutes, at the earliest 3 minutes after
// it started, then at most every 2 minutes.
TEST_F(CheckRig, SilentTilesRestartTheEngine)
{
    const auto silent = tile();
    std::vector<int> restartsAt;
    for (int k = 1; k <= 36; ++k) {
        const int t = 10 * k;
        // Requests are recorded every 5 s with no reply, so the tile stays silent.
        silent->addRequestTime(wallAt((t - 5) * kSecond));
        silent->addRequestTime(wallAt(t * kSecond));
        const int before = restarts.load();
        passAt(t);
        EXPECT_EQ(active(0x2000, silent), t >= 90) << t;
        if (restarts.load() > before)
            restartsAt.push_back(t);
    }
    // The first restart comes at 210, two minutes after the raise at 90 and past three minutes of
    // running; the second at 340 is more than 120 s after it.
    EXPECT_EQ(restartsAt, (std::vector<int>{210, 340}));
}

// An overloaded adapter throttles the engine until its error resolved and the load fell to
// what the halved frame rate should give.
TEST_F(CheckRig, NetworkLoadingThrottlesUntilTheLoadFell)
{
    auto adapter = std::make_shared<Adapter>();
    adapter->autoEnumerate = true;
    adapter->ip = 0x0A000001;
    {
        // Exclusive lock, because the monitor's thread reads the adapter list.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.adapters.push_back(adapter);
    }
    // The throttle setting and extraFrameSkip are globals: saved or zeroed here and restored at
    // the end.
    const bool throttleWas = controllerSettings().global.throttleNetwork;
    controllerSettings().global.throttleNetwork = true;
    extraFrameSkip = 0;
    struct Step {
        double load;
        bool raised;
        int skip;
    } steps[] = {{95, true, 1}, {60, false, 1}, {40, false, 0}, {95, true, 1}};
    int t = 0;
    for (const Step& s : steps) {
        adapter->networkLoad = s.load;
        passAt(t += 11);
        EXPECT_EQ(active(0x0002, adapter), s.raised) << s.load;
        EXPECT_EQ(extraFrameSkip.load(), s.skip) << s.load;
    }
    // The stat keeps the 95 of the last raising step.
    EXPECT_EQ(std::get<double>(stat(0x0002, adapter)), 95.0);
    extraFrameSkip = 0;
    controllerSettings().global.throttleNetwork = throttleWas;
}

// Every pass a check pass, each one starting a network-load measurement on a thread of its own:
// a measurement thread that is slow to get going must not hold up the next check pass.
TEST_F(CheckRig, CheckPassesGoOnWhileMeasurementsStartAndEnd)
{
    std::atomic<int> measured{0};
    HealthMonitorHooks h = hooks;
    h.networkLoad = [&] { ++measured; };
    // Replaces the hooks while the monitor's threads are running.
    monitor->setHooks(h);
    monitor->checkInterval = -1;
    for (int round = 0; round < 4; ++round) {
        const int before = checks.load();
        // Four rounds of 100 further passes each; a failure reports how many passes ran in the
        // round.
        ASSERT_TRUE(test::waitFor([&] { return checks.load() >= before + 100; }, 60))
            << "check passes stopped after " << checks.load() - before;
    }
    EXPECT_GT(measured.load(), 0);
}

// The diagnostics list shows lists as empty texts; the cloud gets them whole.
TEST(ErrorModel, ListValuesAreEmptyInTheModelAndWholeInJson)
{
    const std::unique_ptr<HealthMonitor> quiet = test::quietHealthMonitor();
    ASSERT_TRUE(quiet);
    HealthMonitor& monitor = *quiet;
    auto adapter = std::make_shared<Adapter>();
    adapter->description = "Port A";
    {
        std::lock_guard<std::mutex> guard(monitor.registryMutex);
        // Set under registryMutex, as the monitor does; setCondition returns the entry so its stat
        // can be filled.
        ErrorEntry* e = errorRegistry().setCondition(0x4004, adapter, true);
        ASSERT_TRUE(e);
        e->stat = std::vector<std::string>{"10.0.0.5", "10.0.0.6"};
        errorRegistry().setCondition(0x4002, adapter, true)->stat = std::int32_t{10000};
    }
    test::HubRecorder hub;
    // Items come out in code order: 0x4002 first though it was set second.
    std::unique_ptr<ErrorListModel> model(publishErrorModel(monitor));
    ASSERT_EQ(model->items().size(), 2);
    const ErrorItem* timeout = model->items()[0];
    EXPECT_EQ(timeout->category, 0x4002);
    // An int stat becomes its decimal text.
    EXPECT_EQ(timeout->arg1, QStringLiteral("10000"));
    const ErrorItem* conflict = model->items()[1];
    EXPECT_EQ(conflict->category, 0x4004);
    EXPECT_EQ(conflict->object, QStringLiteral("Port A"));
    // A string list becomes an empty text in the model.
    EXPECT_EQ(conflict->arg1, QString());
    // 20 characters, the length of a time text such as "2024-05-06T13:45:10Z".
    EXPECT_EQ(conflict->time.size(), 20);
    bool broadcast = false;
    // Publishing announces the model as a summary property with text "errors".
    for (const auto& r : hub.records())
        broadcast = broadcast || (r.kind == test::HubRecord::Property && r.object == "summary" && r.text == "errors");
    EXPECT_TRUE(broadcast);

    rapidjson::Document doc;
    const rapidjson::Value list = errorListToJson(errorRegistry(), ErrorFilterActive, doc.GetAllocator());
    ASSERT_EQ(list.Size(), 2u);
    // Index 1 is 0x4004 because the export also visits codes in ascending order.
    const auto& addresses = list[1]["errorList"][0]["data"]["ipAddresses"];
    ASSERT_TRUE(addresses.IsArray());
    ASSERT_EQ(addresses.Size(), 2u);
    EXPECT_STREQ(addresses[1].GetString(), "10.0.0.6");
    // A plain TEST has no TearDown, so threads and the global registry are cleaned up here.
    monitor.stopThreads();
    errorRegistry().reset();
}
