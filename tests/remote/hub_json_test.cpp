/*
 * Tests the JSON text built for the hub: engine timing figures, error time texts, per-type keys,
 * filtered error lists and small message bodies. Each test compares the whole compact text, so key
 * order and number formatting are part of every expectation. TimingFixture saves the global
 * adapter list and timing statistics in SetUp, fills them with known values and restores both in
 * TearDown. The time tests change the time zone or LC_TIME and LOCPATH, and put them back.
 */
#include "remote/hub_json.h"

#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/frame_timing.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/settings_model.h"
#include "remote/error_registry.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/tz_guard.h"
#include "tiles/adapter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;
using namespace std::chrono;

namespace {

// Builds with the document's allocator, so the built value lives as long as doc while it is
// written out.
std::string write(const std::function<rapidjson::Value(JsonAllocator&)>& build)
{
    rapidjson::Document doc;
    return jsonToString(build(doc.GetAllocator()));
}

// Gives the engine's adapter list `count` adapters and known timing figures; restores both after.
class TimingFixture : public ::testing::Test {
protected:
    void setAdapters(std::size_t count)
    {
        // SectionAdapterList is global and guarded by screenListLock, hence the exclusive lock.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        SectionAdapterList.clear();
        for (std::size_t i = 0; i < count; ++i)
            SectionAdapterList.push_back(std::make_shared<Adapter>());
    }

    void SetUp() override
    {
        {
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            savedAdapters_ = SectionAdapterList;
        }
        std::lock_guard<std::mutex> guard(timingStatsMutex());
        savedStats_ = engineTimingStats();
        EngineTimingStats& stats = engineTimingStats();
        for (std::size_t i = 0; i < EngineTimingStats::adapterSlots; ++i) {
            // Slot i gets 0.016 + 0.001 × i, so slot 0 writes 0.016 and slot 1 writes 0.017.
            stats.adapterVsync[i] = 0.016 + 0.001 * static_cast<double>(i);
            stats.adapterTransfer[i] = 0.002;
        }
        stats.jitter = 0.0005;
        stats.vsyncDelays = 3;
        stats.vsyncDrops = 1;
        // One sample each: 0.016667 and 0.25 appear as hardwareVsync and threadVsync.
        tickPeriod.reset();
        tickPeriod.add(0.016667);
        timerInterval.reset();
        timerInterval.add(0.25);
        stats.engineTime = 0.125;
        stats.queueTime = 1.0;
    }

    void TearDown() override
    {
        tickPeriod.reset();
        timerInterval.reset();
        {
            std::unique_lock<std::shared_mutex> guard(screenListLock);
            SectionAdapterList = savedAdapters_;
        }
        std::lock_guard<std::mutex> guard(timingStatsMutex());
        engineTimingStats() = savedStats_;
    }

private:
    std::vector<std::shared_ptr<Adapter>> savedAdapters_;
    EngineTimingStats savedStats_;
};

} // namespace

TEST_F(TimingFixture, OneAdapterHasNoJitterFigures)
{
    setAdapters(1);
    // With one adapter the jitter, vsyncDelays and vsyncDrops keys are left out.
    EXPECT_EQ(write(timingStatsToJson), R"({"adapters":[{"vsync":0.016,"transfer":0.002}],)"
                                        R"("hardwareVsync":0.016667,"threadVsync":0.25,"threadEngine":0.125,"threadQueue":1.0})");
}

TEST_F(TimingFixture, TwoAdaptersAddJitterDelaysAndDrops)
{
    setAdapters(2);
    EXPECT_EQ(write(timingStatsToJson),
              R"({"adapters":[{"vsync":0.016,"transfer":0.002},{"vsync":0.017,"transfer":0.002}],)"
              R"("jitter":0.0005,"vsyncDelays":3,"vsyncDrops":1,)"
              R"("hardwareVsync":0.016667,"threadVsync":0.25,"threadEngine":0.125,"threadQueue":1.0})");
}

TEST_F(TimingFixture, NoAdaptersAndMoreThanTheEngineKeeps)
{
    setAdapters(0);
    EXPECT_EQ(write(timingStatsToJson),
              R"({"adapters":[],"hardwareVsync":0.016667,"threadVsync":0.25,"threadEngine":0.125,"threadQueue":1.0})");

    // More adapters than slots: the array is cut at adapterSlots and the jitter figures still
    // appear.
    setAdapters(EngineTimingStats::adapterSlots + 3);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(write(timingStatsToJson).c_str()).HasParseError());
    EXPECT_EQ(doc["adapters"].Size(), EngineTimingStats::adapterSlots);
    EXPECT_TRUE(doc.HasMember("jitter"));
}

TEST(ErrorTime, IsUtcWithSpelledOutClockTime)
{
    // The zone is New York, yet the text is UTC; the 999 ms are dropped, not rounded up to :11.
    test::TzGuard zone("America/New_York");
    // 2024-05-06 13:45:10 UTC
    const auto time = system_clock::from_time_t(1715003110) + milliseconds(999);
    EXPECT_EQ(errorTimeText(time), "2024-05-06T13:45:10Z");
    EXPECT_EQ(errorTimeText(system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
}

TEST(ErrorTime, DoesNotFollowTheLocale)
{
    // A locale whose clock time differs from the C locale's ("01:45:10 PM"), built for this test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string command =
        "localedef -i en_US -f UTF-8 '" + dir.path().toStdString() + "/en_US.UTF-8' >/dev/null 2>&1";
    // The test is skipped, not failed, where localedef is missing.
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "localedef cannot build en_US.UTF-8 here";
    const char* oldPath = std::getenv("LOCPATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // LC_TIME and LOCPATH are saved so they can be restored before the checks run.
    const std::string savedLocale = std::setlocale(LC_TIME, nullptr);
    ::setenv("LOCPATH", dir.path().toUtf8().constData(), 1);
    ASSERT_NE(std::setlocale(LC_TIME, "en_US.UTF-8"), nullptr);

    const std::time_t t = 1715003110;
    std::tm utc{};
    gmtime_r(&t, &utc);
    char clock[32];
    // strftime returns the count written, which ends the text; %X is the locale's clock time.
    clock[std::strftime(clock, sizeof clock, "%X", &utc)] = 0;
    const std::string localeClock = clock;
    const std::string text = errorTimeText(system_clock::from_time_t(t));

    std::setlocale(LC_TIME, savedLocale.c_str());
    if (oldPath)
        ::setenv("LOCPATH", savedPath.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    // Confirms the locale really differs from the C locale, so the next check shows errorTimeText
    // does not use the locale's clock time.
    EXPECT_EQ(localeClock, "01:45:10 PM");
    EXPECT_EQ(text, "2024-05-06T13:45:10Z");
}

TEST(ErrorKeys, TypeStatAndParameterKeys)
{
    struct Case {
        int type;
        const char* key;
        const char* stat;
        const char* param;
    };
    // 0x2008 and -1 have no key and give "noError"; types without a stat or parameter give empty
    // strings.
    for (const Case& c : {
             Case{0, "noError", "", ""},
             Case{1, "controllerCpuLoading", "load", ""},
             Case{0x1000, "screenMapFileMissing", "sections", "filenames"},
             Case{0x2008, "noError", "", ""},
             Case{0x2019, "tileAvgPhase", "actualAvg", "targetAvg"},
             Case{0x4003, "adapterDhcpRangeTooSmall", "available", "required"},
             Case{0x4012, "adapterHalfDuplex", "", ""},
             Case{0x6002, "screenProofFrozen", "", ""},
             Case{-1, "noError", "", ""},
         }) {
        EXPECT_STREQ(errorTypeKey(c.type), c.key) << c.type;
        EXPECT_STREQ(statKey(c.type), c.stat) << c.type;
        EXPECT_STREQ(errorParamKey(c.type), c.param) << c.type;
    }
}

TEST(ErrorList, FiltersIdKeysAndData)
{
    const auto raised = system_clock::from_time_t(1715003110);
    BoardUid uid = test::freshUid();
    // Written as signed 32-bit values: 0x80000000 becomes -2147483648 and 0xFFFFFFFF becomes -1,
    // as tileId expects.
    uid.w0 = 0x80000000u;
    uid.w2 = 0xFFFFFFFFu;
    const auto tile = tileForUid(uid).first;
    const auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "eth1";
    const auto screen = std::make_shared<Screen>();
    screen->uid = "scr-1";
    // Controller-level entries carry this as controllerId; cleared at the end.
    controllerSettings().global.clientId = "wall-7";

    // Entry fields: object, raise time, stat, parameter, then a changed flag and an active flag.
    // The Active filter takes active entries, New takes entries both active and changed, Resolved
    // takes entries changed but not active.
    ErrorRegistry registry;
    // Types out of order on purpose: the map visits them ascending.
    registry.errors[0x4003] = {
        {adapter, raised, std::int32_t{4}, std::int32_t{12}, true, true},
    };
    // The same tile twice: the first entry is active and unchanged, the second changed and
    // resolved.
    registry.errors[0x2006] = {
        {tile, raised, 85.5, ErrorValue{}, false, true},                    // active, reported before
        {tile, raised, std::int32_t{900}, ErrorValue{}, true, false},       // resolved
    };
    registry.errors[0x1000] = {
        {screen, raised, std::vector<std::int32_t>{1, 2}, std::vector<std::string>{"a.map", "b.map"}, true, true},
    };
    registry.errors[1] = {
        {std::monostate{}, raised, ErrorValue{}, ErrorValue{}, true, true},
    };
    // An unknown type that has resolved; it is written as "noError" about the controller.
    registry.errors[0x7777] = {
        {std::monostate{}, raised, std::string("x"), ErrorValue{}, true, false},
    };
    registry.errors[0x4000] = {
        {adapter, raised, ErrorValue{}, ErrorValue{}, false, false}, // neither active nor changed
    };

    const std::string t = R"("time":"2024-05-06T13:45:10Z")";
    const std::string tileId = R"("tileId":[-2147483648,)" + std::to_string(static_cast<std::int32_t>(uid.w1)) + ",-1]";

    // Active filter: codes ascending; data holds the stat and parameter under their type's keys
    // and is left out where both are empty, as for code 1.
    EXPECT_EQ(write([&](JsonAllocator& a) { return errorListToJson(registry, ErrorFilterActive, a); }),
              R"([{"error":"controllerCpuLoading","errorList":[{"controllerId":"wall-7",)" + t + "}]},"
              R"({"error":"screenMapFileMissing","errorList":[{"screenId":"scr-1",)" + t +
                  R"(,"data":{"sections":[1,2],"filenames":["a.map","b.map"]}}]},)"
                  R"({"error":"tileLedTempWarning","errorList":[{)" + tileId + "," + t + R"(,"data":{"temperature":85.5}}]},)"
                  R"({"error":"adapterDhcpRangeTooSmall","errorList":[{"adapterId":"eth1",)" + t +
                  R"(,"data":{"available":4,"required":12}}]}])");

    // New drops the active 0x2006 entry because it is not flagged as changed.
    EXPECT_EQ(write([&](JsonAllocator& a) { return errorListToJson(registry, ErrorFilterNew, a); }),
              R"([{"error":"controllerCpuLoading","errorList":[{"controllerId":"wall-7",)" + t + "}]},"
              R"({"error":"screenMapFileMissing","errorList":[{"screenId":"scr-1",)" + t +
                  R"(,"data":{"sections":[1,2],"filenames":["a.map","b.map"]}}]},)"
                  R"({"error":"adapterDhcpRangeTooSmall","errorList":[{"adapterId":"eth1",)" + t +
                  R"(,"data":{"available":4,"required":12}}]}])");

    // Resolved entries carry no data; an unknown type is "noError" about the controller.
    EXPECT_EQ(write([&](JsonAllocator& a) { return errorListToJson(registry, ErrorFilterResolved, a); }),
              R"([{"error":"tileLedTempWarning","errorList":[{)" + tileId + "," + t + "}]},"
              R"({"error":"noError","errorList":[{"controllerId":"wall-7",)" + t + "}]}]");

    // Filter 0 matches no entry, giving an empty array.
    EXPECT_EQ(write([&](JsonAllocator& a) { return errorListToJson(registry, 0, a); }), "[]");
    controllerSettings().global.clientId.clear();
}

TEST(HubJson, SmallBodies)
{
    // Quotes in the message are escaped, and code is 0.
    EXPECT_EQ(write([](JsonAllocator& a) { return errorToJson("bad \"x\"", a); }),
              R"({"message":"bad \"x\"","code":0})");
    EXPECT_EQ(write([](JsonAllocator& a) { return isRunningToJson(true, a); }), R"({"isRunning":true})");
    rapidjson::Document doc;
    // makeJsonMessage wraps the body under the given key.
    EXPECT_EQ(makeJsonMessage(logMessageToJson("t", 3, doc.GetAllocator()), "message"),
              R"({"message":{"text":"t","level":3}})");
}
