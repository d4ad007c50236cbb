// The tick's cadences, polls and feeds on a hand-driven clock: each test moves time and waits
// for a pass to have run at the new time, so nothing depends on how fast the machine is.

#include "remote/health_monitor.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/utf8_text.h"
#include "remote/stats_subscription.h"
#include "remote/tile_stat_feed.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/manual_monitor_clock.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;

namespace {

constexpr MonitorTime kSecond = kTicksPerSecond;
constexpr MonitorTime kMs = kTicksPerSecond / 1000;

using ManualClock = test::ManualMonitorClock;

// A monitor on a clock the test moves, with every cloud call and check pass recorded.
struct TickRig : ::testing::Test {
    void SetUp() override
    {
        HealthMonitorHooks h;
        h.engineState = [this] { return engine.load(); };
        h.flushOutgoing = [this] { return ++flushes, 0; };
        h.publishOut = [this](std::string text) {
            std::lock_guard<std::mutex> guard(m);
            out.push_back(std::move(text));
            return 0;
        };
        h.publish = [this](std::string topic, std::string text) {
            std::lock_guard<std::mutex> guard(m);
            published.emplace_back(std::move(topic), std::move(text));
            return 0;
        };
        h.unsubscribeClient = [this](const std::shared_ptr<StatsSubscription>& s) {
            std::lock_guard<std::mutex> guard(m);
            unsubscribed.push_back(s->key);
            return 0;
        };
        h.requestMediaSync = [this] { ++mediaSyncs; };
        h.idleChecks = [this] { ++idleChecks; };
        h.tileChecks = [this] { ++tileChecks; };
        monitor = std::make_unique<HealthMonitor>(clock, &registry);
        monitor->setHooks(h);
        start = clock->steadyNow.load();
    }
    void TearDown() override { monitor->stopThreads(); }

    // Moves the monotonic clock to start + t and waits until whole passes ran at that time (each
    // pass reads the clock first; a reset reads it once more).
    void at(MonitorTime t)
    {
        clock->steadyNow = start + t;
        const long seen = clock->reads.load();
        ASSERT_TRUE(test::waitFor([&] { return clock->reads.load() >= seen + 3; }, 30));
    }
    std::size_t feedCount(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(monitor->feedMutex);
        return monitor->feeds.count(key);
    }
    int count(const std::string& word)
    {
        std::lock_guard<std::mutex> guard(m);
        int n = 0;
        for (const auto& text : out)
            n += text.find(word) != std::string::npos;
        return n;
    }
    std::vector<std::pair<std::string, std::string>> reports()
    {
        std::lock_guard<std::mutex> guard(m);
        return published;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    AdapterRegistry registry;
    std::unique_ptr<HealthMonitor> monitor;
    std::atomic<EngineState> engine{EngineState::Stopped};
    std::atomic<int> flushes{0}, mediaSyncs{0}, idleChecks{0}, tileChecks{0};
    std::mutex m;
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> published;
    std::vector<std::string> unsubscribed;
    MonitorTime start = 0;
};

} // namespace

TEST_F(TickRig, CadencesRunOnTheMonotonicClock)
{
    at(0);
    EXPECT_EQ(idleChecks, 1); // the first pass checks at once
    at(10 * kSecond);
    EXPECT_EQ(idleChecks, 1) << "intervals compare strictly";
    at(10 * kSecond + 1);
    EXPECT_EQ(idleChecks, 2);

    // A stepped wall clock changes nothing.
    clock->wallNow = clock->wallNow + 86400 * kSecond;
    at(60 * kSecond);
    EXPECT_EQ(count("heartbeat"), 0);
    at(60 * kSecond + 1);
    EXPECT_EQ(count("heartbeat"), 1);
    at(90 * kSecond);
    EXPECT_EQ(count("heartbeat"), 1);

    at(510 * kSecond);
    EXPECT_EQ(count("activeErrors"), 0);
    at(510 * kSecond + kMs);
    EXPECT_EQ(count("activeErrors"), 1);
    // Both are due after the jump; one job a pass, the error report first.
    at(3540 * kSecond + kMs);
    EXPECT_EQ(count("activeErrors"), 2);
    EXPECT_EQ(mediaSyncs, 1);

    // After the cloud link came back, the next pass reports the active errors.
    monitor->activeErrorsDue();
    at(3541 * kSecond);
    EXPECT_EQ(count("activeErrors"), 3);
    EXPECT_GT(flushes, 5);
}

TEST_F(TickRig, EngineStartResetsThenChecksTheTiles)
{
    at(0);
    EXPECT_EQ(idleChecks, 1);
    engine = EngineState::Running;
    // First running pass: the tile statistics reset; the pass after empties the registry and
    // runs the idle checks; the running checks follow after the check interval.
    at(kMs);
    at(kMs);
    EXPECT_EQ(idleChecks, 2);
    EXPECT_FALSE(monitor->resetPending);
    EXPECT_EQ(tileChecks, 0);
    at(10 * kSecond + 2 * kMs);
    EXPECT_EQ(tileChecks, 1);
    // The registry reset moved the next active-error report 70 s on.
    at(70 * kSecond);
    EXPECT_EQ(count("activeErrors"), 0);
    at(70 * kSecond + 2 * kMs);
    EXPECT_EQ(count("activeErrors"), 1);
}

TEST_F(TickRig, PollIntervalIsHeldAtTheTickFor2000Tiles)
{
    auto adapter = std::make_shared<Adapter>();
    for (std::uint32_t i = 1; i <= 2000; ++i) {
        auto tile = test::freshTile();
        tile->id = i;
        tile->adapterLink = adapter;
        adapter->tiles.push_back(tile);
    }
    registry.adapters.push_back(adapter);
    at(0);
    engine = EngineState::Running;
    // 5000 ms / 2000 tiles would be 2.5 ms; steps of 3 ms poll every other step.
    for (int step = 1; step <= 20; ++step)
        at(step * 3 * kMs);
    std::lock_guard<std::mutex> guard(monitor->tileRecordMutex);
    EXPECT_GE(monitor->tileRecords.size(), 9u);
    EXPECT_LE(monitor->tileRecords.size(), 12u);
}

TEST_F(TickRig, StatFeedReportsGrowToTheIntervalAndExpire)
{
    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    screen->uid = "screen-1";
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.push_back(screen);
    }
    at(0);
    const auto feed = monitor->subscribeStatFeed("abc", "screen-1", "vsyncDrops", 60);
    EXPECT_EQ(feed->interval, 30);
    at(kMs);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].first.find("/client/abc/in"), std::string::npos);
    EXPECT_NE(reports()[0].second.find("\"statUpdate\""), std::string::npos);
    at(8 * kSecond + kMs);
    EXPECT_EQ(reports().size(), 1u);
    at(8 * kSecond + 2 * kMs);
    EXPECT_EQ(reports().size(), 2u);
    at(38 * kSecond + 2 * kMs);
    EXPECT_EQ(reports().size(), 2u);
    at(38 * kSecond + 3 * kMs);
    EXPECT_EQ(reports().size(), 3u);

    // A ping keeps the feed; 60 s without one ends it.
    {
        std::lock_guard<std::mutex> guard(monitor->feedMutex);
        feed->lastSeen = monitor->now();
    }
    at(98 * kSecond + 3 * kMs);
    EXPECT_EQ(feedCount("abc"), 1u);
    at(98 * kSecond + 4 * kMs);
    EXPECT_EQ(feedCount("abc"), 0u);
    std::lock_guard<std::mutex> guard(m);
    EXPECT_EQ(unsubscribed, std::vector<std::string>{"abc"});
}

TEST_F(TickRig, FeedOfAMissingScreenAdvancesWithoutReports)
{
    test::ScreenListGuard screens;
    at(0);
    const auto feed = monitor->subscribeEventFeed("ev", 300);
    EXPECT_TRUE(feed->eventFeedOn);
    EXPECT_FALSE(feed->statFeedOn);
    monitor->subscribeStatFeed("ev", "nowhere", "serial", 300);
    at(kMs);
    at(9 * kSecond);
    EXPECT_TRUE(reports().empty());
    std::lock_guard<std::mutex> guard(monitor->feedMutex);
    EXPECT_EQ(feed->period, 128); // 2, then 8, then 128, as if reports had gone out
}

// ---- the statistics message ----

namespace {

struct StatScreen : ::testing::Test {
    void SetUp() override
    {
        screen = std::make_shared<Screen>();
        for (int count : {3, 2}) {
            auto section = std::make_shared<ScreenSection>(screen);
            for (int i = 0; i < count; ++i) {
                auto tile = test::freshTile();
                tile->id = static_cast<std::uint32_t>(tiles.size() + 1);
                section->tiles.push_back(tile);
                tiles.push_back(tile);
            }
            screen->sections.push_back(section);
        }
    }
    rapidjson::Value message(const std::string& name)
    {
        return makeStatMessage(name, *screen, monitor.get(), reference, doc.GetAllocator());
    }

    std::shared_ptr<Screen> screen;
    std::vector<std::shared_ptr<Tile>> tiles;
    std::unique_ptr<HealthMonitor> monitor = std::make_unique<HealthMonitor>();
    MonitorTime reference = 1700000000 * kSecond;
    rapidjson::Document doc;
};

} // namespace

TEST_F(StatScreen, ValuesFollowTheTilesInSectionOrder)
{
    tiles[0]->stats.vsyncMin = 16667;
    tiles[1]->stats.dropped = 2147483648u;
    tiles[2]->status.serial = {'S', 'N', '1'};
    const auto record = monitor->tileRecord(tiles[3]);
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->replyTimes.push_back(reference - 29 * kSecond / 10);
        record->statsReplies = 4;
    }

    const auto minVsync = message("minVsync");
    ASSERT_TRUE(minVsync.IsObject());
    EXPECT_STREQ(minVsync["command"].GetString(), "statUpdate");
    EXPECT_STREQ(minVsync["stat"].GetString(), "minVsync");
    const auto& values = minVsync["values"];
    ASSERT_EQ(values.Size(), 5u);
    const std::string first = tiles[0]->name();
    ASSERT_TRUE(values[0].HasMember(first.c_str()));
    EXPECT_EQ(values[0][first.c_str()].GetDouble(), static_cast<double>(16667.0f * 0.001f));
    EXPECT_NE(values[0][first.c_str()].GetDouble(), 16.667);

    struct Case {
        const char* stat;
        std::size_t tile;
        std::int64_t expected;
    } cases[] = {{"vsyncDrops", 1, -2147483648LL}, {"lastComms", 3, 2}, {"lastComms", 4, 0},
                 {"statsReceived", 3, 4}, {"statsReceived", 0, 0}};
    for (const Case& c : cases) {
        const auto m = message(c.stat);
        const std::string name = tiles[c.tile]->name();
        ASSERT_TRUE(m["values"][static_cast<rapidjson::SizeType>(c.tile)].HasMember(name.c_str())) << c.stat;
        EXPECT_EQ(m["values"][static_cast<rapidjson::SizeType>(c.tile)][name.c_str()].GetInt64(), c.expected) << c.stat;
    }
    const auto serial = message("serial");
    EXPECT_STREQ(serial["values"][2][tiles[2]->name().c_str()].GetString(), "SN1");
    // Nothing set a debug value: an empty object per tile.
    const auto debug = message("debug");
    ASSERT_EQ(debug["values"].Size(), 5u);
    for (const auto& v : debug["values"].GetArray())
        EXPECT_EQ(v.MemberCount(), 0u);

    const auto unknown = message("no such");
    ASSERT_TRUE(unknown.IsString());
    EXPECT_STREQ(unknown.GetString(), "Unknown Stat:no such");
    EXPECT_EQ(tileStatGetters().size(), 35u);
}

// Serial and inventory are bytes from the tile: the feed repairs them as the tile info does, so a
// client never gets text that is no UTF-8.
TEST_F(StatScreen, TileTextsAreValidUtf8AsInTheTileInfo)
{
    tiles[0]->status.serial = {'S', '\xFF', 'N', '\xC3'};
    tiles[0]->status.inventory = {'\xE2', '\x82', 'I'};
    tiles[0]->status.firmware = TileStatus::kFirmwareWithInventory;
    const rapidjson::Value info = tileInfoToJson(tiles[0]->status, doc.GetAllocator());
    const std::string name = tiles[0]->name();
    for (const char* stat : {"serial", "inventory"}) {
        const auto m = message(stat);
        const std::string sent = m["values"][0][name.c_str()].GetString();
        EXPECT_EQ(sent, info[stat].GetString()) << stat;
        EXPECT_EQ(validUtf8(sent), sent) << stat;
        EXPECT_EQ(sent.find('\xFF'), std::string::npos) << stat;
    }
}

TEST(StatReportInterval, TableAndDefault)
{
    const std::pair<const char*, std::int64_t> cases[] = {
        {"debug", 2}, {"avgVsync", 10}, {"longFrames", 30}, {"localTemp", 60}, {"serial", 3600}, {"nope", 10}};
    for (const auto& c : cases)
        EXPECT_EQ(statReportInterval(c.first), c.second) << c.first;
}

TEST_F(TickRig, SectionRecordsFollowTheEngineStarts)
{
    auto screen = std::make_shared<Screen>();
    auto kept = std::make_shared<ScreenSection>(screen);
    auto gone = std::make_shared<ScreenSection>(screen);
    monitor->ensureSectionRecords({kept, gone});
    monitor->ensureSectionRecords({kept, gone});
    EXPECT_EQ(monitor->sectionRecordCount(), 2u);
    gone.reset();
    monitor->ensureSectionRecords({kept});
    EXPECT_EQ(monitor->sectionRecordCount(), 1u);
}
