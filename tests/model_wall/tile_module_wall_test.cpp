// The Lua module `tile` against the simulated wall (one strand of three tiles): status and the
// writes, the tests, the statistics reset, debug output and reset through the tile server, the
// statistics the health monitor stored and the register line. Texts are queued for the script
// thread as the controller queues them; this thread is the GUI thread.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "remote/health_monitor.h"
#include "tests/support/script_wall.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <thread>

using namespace tavrel;

namespace {

// Fixture for the tile module tests. It adds a log counter that checks the exact level, a
// print-and-read helper, and access to the simulated tile's diagnostics and to the controller's
// tiles.
class TileModuleWall : public test::ScriptWall {
protected:
    TileModuleWall() : ScriptWall("TileModuleWall") {}

    // Log lines with exactly this text at this level.
    int countAt(const std::string& text, int level) const
    {
        // Counts only Log records whose whole text matches and whose level, taken as an int,
        // equals the one given. The same text at another level is not counted.
        int n = 0;
        for (const auto& r : hub.records())
            if (r.kind == test::HubRecord::Log && r.text == text && static_cast<int>(r.level) == level)
                ++n;
        return n;
    }

    // Prints the Lua expression's value and returns the text.
    std::string value(const std::string& expression)
    {
        const std::string tag = "value " + std::to_string(++values_) + ": ";
        lua("print('" + tag + "' .. tostring(" + expression + "))");
        for (const auto& text : hub.logTexts())
            if (text.rfind(tag, 0) == 0)
                return text.substr(tag.size());
        return "<none>";
    }

    QJsonObject diagnostics(const std::string& tile)
    {
        // Reads the "diagnostics" object the simulated tile recorded. When there is none, toObject
        // gives an empty object, so callers poll for a key instead of failing.
        return wall->tileState(tile).value("diagnostics").toObject();
    }
    std::shared_ptr<Tile> controllerTile(std::size_t i)
    {
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        return i < adapter->tiles.size() ? adapter->tiles[i] : nullptr;
    }

private:
    int values_ = 0;
};

TEST_F(TileModuleWall, StatusAndTheWritesReachTheTile)
{
    // The wall's own description of tile "0.1", used as the expected serial and firmware.
    const auto& described = wall->tile("0.1");
    EXPECT_EQ(value("tile.status(" + at("0.1") + ").result"), "1");
    EXPECT_EQ(value("tile.status(" + at("0.1") + ").serial"), described.serial);
    EXPECT_EQ(value("tile.firmware(" + at("0.1") + ")"), std::to_string(described.firmware));

    lua("tile.serial(" + at("0.1") + ", 'SN-NEW') tile.inventory(" + at("0.1") + ", 'INV-7')");
    EXPECT_EQ(value("tile.serial(" + at("0.1") + ")"), "SN-NEW");
    EXPECT_EQ(value("tile.inventory(" + at("0.1") + ")"), "INV-7");
    lua("tile.popThreshold(" + at("0.1") + ", 33)");
    EXPECT_EQ(value("tile.popThreshold(" + at("0.1") + ")"), "33");

    // A text of 33 characters is refused before anything is sent.
    const int writes = wall->count("0.1", "WriteSerial");
    lua("tile.serial(" + at("0.1") + ", string.rep('x', 33))");
    EXPECT_EQ(count("Serial must be less than 32 characters..."), 1);
    // The engine's start/stop mutex is busy: nothing is sent either.
    {
        // Holding the start/stop mutex on this thread while the script writes makes both writes
        // fail to get exclusive access. Each failure is logged once at level 5.
        std::lock_guard<std::mutex> busy(engine.startStopMutex);
        lua("tile.serial(" + at("0.1") + ", 'SN-BUSY') tile.popThreshold(" + at("0.1") + ", 5)");
    }
    EXPECT_EQ(countAt("writeSerial could not get exclusive access... exiting...", 5), 1);
    EXPECT_EQ(countAt("popThreshold could not get exclusive access... exiting...", 5), 1);
    EXPECT_EQ(wall->count("0.1", "WriteSerial"), writes);
    // The simulated tile still holds the serial written earlier, not SN-BUSY.
    EXPECT_EQ(wall->tileState("0.1").value("serial").toString(), "SN-NEW");
}

TEST_F(TileModuleWall, ASilentTileGivesTheStatusError)
{
    // Only AnybodyThere packets go unanswered. The status call takes at least 2.5 s before it
    // gives 65535, and that error is logged at level 0.
    wall->setFault("0.2", QJsonObject{{"silent", true}, {"types", QJsonArray{"AnybodyThere"}}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(value("tile.status(" + at("0.2") + ").result"), "65535");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(endingWith(": Failed to respond to status...").size(), 1u);
    EXPECT_EQ(countAt("Tile returned a status error: 65535", 0), 1);
    // Reading the serial of the silent tile gives empty text and logs the same status error once
    // more, this time at level 5.
    EXPECT_EQ(value("tile.serial(" + at("0.2") + ")"), "");
    EXPECT_EQ(countAt("Tile returned a status error: 65535", 5), 1);
}

TEST_F(TileModuleWall, PopThresholdWriteRetriesOnFailedAnswers)
{
    wall->setFault("0.0", QJsonObject{{"result", 0}, {"types", QJsonArray{"proofSetStatus"}}});
    lua("tile.popThreshold(" + at("0.0") + ", 9)");
    EXPECT_EQ(endingWith(": Responded to status with failure... retrying...").size(), 3u);
    EXPECT_EQ(endingWith(": Failed to respond to write pop...").size(), 1u);
    const auto texts = hub.logTexts();
    const auto failed = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find(": Failed to respond to write pop...") != std::string::npos;
    });
    ASSERT_NE(failed, texts.end());
    EXPECT_NE((failed - 1)->find("retrying"), std::string::npos);
}

TEST_F(TileModuleWall, CableAndLedTests)
{
    // Sets the values the simulated tile reports: two cable port results with distances, an LED
    // count of 17, and two open-circuit LED entries.
    wall->setValues("0.0", QJsonObject{{"cable", QJsonObject{{"port1_result", 1}, {"port1_distance", 12},
                                                             {"port2_result", 3}, {"port2_distance", 0}}},
                                       {"led_count", 17},
                                       {"oc_leds", QJsonArray{QJsonArray{1, 0, 1}, QJsonArray{3, 2, 0}}}});
    lua("tile.cableTest(" + at("0.0") + ")");
    EXPECT_EQ(countAt("Tile Cable Result: ", 0), 1);
    EXPECT_EQ(countAt("Port 1: 1 Distance: 12", 0), 1);
    EXPECT_EQ(countAt("Port 2: 3 Distance: 0", 0), 1);
    EXPECT_EQ(value("tile.ledErrorDetect(" + at("0.0") + ")"), "17");
    EXPECT_EQ(countAt("Tile Led Error Detect Result:", 0), 1);
    EXPECT_EQ(countAt("Led Count: 17", 0), 1);

    // Two open-circuit entries give a summary of 2. The expected map is built from the tile's own
    // width and height: rows of dots with a single '*' at column 1 of row 0, logged at level 4.
    EXPECT_EQ(value("tile.ledErrorSummary(" + at("0.0") + ")"), "2");
    EXPECT_EQ(countAt("Tile Led Summary Report Detect Result:", 8), 1);
    const std::string width = value("tile.width(" + at("0.0") + ")");
    const std::string height = value("tile.height(" + at("0.0") + ")");
    const std::size_t w = std::stoul(width);
    std::string map;
    for (std::size_t y = 0; y < std::stoul(height); ++y) {
        std::string row(w, '.');
        if (y == 0 && w > 1)
            row[1] = '*';
        map += row + "\n";
    }
    EXPECT_EQ(countAt(map, 4), 1) << width << " x " << height;

    // Forty entries give 40, and an empty list gives 0 together with the "no dead LEDs" line at
    // level 6.
    QJsonArray forty;
    for (int i = 0; i < 40; ++i)
        forty.append(QJsonArray{0, 0, 1});
    wall->setValues("0.0", QJsonObject{{"oc_leds", forty}});
    EXPECT_EQ(value("tile.ledErrorSummary(" + at("0.0") + ")"), "40");
    wall->setValues("0.0", QJsonObject{{"oc_leds", QJsonArray{}}});
    EXPECT_EQ(value("tile.ledErrorSummary(" + at("0.0") + ")"), "0");
    EXPECT_EQ(countAt("Tile LED summary: no dead LEDs detected", 6), 1);

    // A reply too short for its count is no reply.
    wall->setFault("0.0", QJsonObject{{"short", 12}, {"types", QJsonArray{"LedErrorDetect"}}});
    EXPECT_EQ(value("tile.ledErrorDetect(" + at("0.0") + ")"), "-1");
    EXPECT_EQ(countAt("Tile failed to respond to led test...", 5), 1);
    EXPECT_EQ(wall->count("0.0", "LedErrorDetect"), 4);
    // A CableTest that is never answered logs its own failure line at level 5.
    wall->setFault("0.0", QJsonObject{{"silent", true}, {"types", QJsonArray{"CableTest"}}});
    lua("tile.cableTest(" + at("0.0") + ")");
    EXPECT_EQ(countAt("Tile failed to respond to cable test...", 5), 1);
}

TEST_F(TileModuleWall, ResetStatsIsOneSixteenBytePacket)
{
    // Frame counter taken before the reset, because the simulated tile records the reset's value
    // relative to it.
    const auto frames = static_cast<int>(adapter->framesSent);
    lua("tile.resetStats(" + at("0.2") + ")");
    // The packet arrives asynchronously, hence the polling. It must be exactly one packet of 16
    // bytes.
    ASSERT_TRUE(pass([&] { return wall->count("0.2", "ResetStats") == 1; }));
    const auto packets = wall->received("0.2", "ResetStats");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 16u);
    // The adapter's frame counter plus 10.
    EXPECT_EQ(diagnostics("0.2").value("stats_resets").toArray(), (QJsonArray{frames + 10}));
}

TEST_F(TileModuleWall, DebugAndResetGoThroughTheTileServer)
{
    AdapterRegistry& registry = adapterRegistry();
    {
        // The tile server is started under the registry's exclusive lock, and its port is the one
        // the tile must be told in the debug packet.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_TRUE(registry.startTileServer());
    }
    const int port = registry.tileServer->localPort();
    // The call returns 1 at once, but the tile records the flag and port later. Both the off and
    // the on state are awaited by polling.
    EXPECT_EQ(value("tile.debug(" + at("0.1") + ", false)"), "1");
    ASSERT_TRUE(pass([&] { return !diagnostics("0.1").value("debug").isNull(); }));
    EXPECT_EQ(diagnostics("0.1").value("debug").toObject(), (QJsonObject{{"flag", 0}, {"port", port}}));
    EXPECT_EQ(value("tile.debug(" + at("0.1") + ", true)"), "1");
    ASSERT_TRUE(pass([&] { return diagnostics("0.1").value("debug").toObject().value("flag").toInt() == 1; }));

    // Reset packets counted before the call, so that exactly one more must arrive.
    const int resets = wall->count("0.1", "Reset");
    EXPECT_EQ(value("tile.reset(" + at("0.1") + ")"), "1");
    ASSERT_TRUE(pass([&] { return wall->count("0.1", "Reset") == resets + 1; }));
}

TEST_F(TileModuleWall, StatisticsTheMonitorStoredAndTheRegisterLine)
{
    auto* monitor = dynamic_cast<HealthMonitor*>(adapterRegistry().healthMonitor.get());
    ASSERT_TRUE(monitor);
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_TRUE(registry.startTileServer());
    }
    const auto tile = controllerTile(0);
    ASSERT_TRUE(tile);
    // The tile is handed to the monitor's record before the stat request is sent. The test then
    // polls tile.stats until the stored values show.
    monitor->tileRecord(tile);
    const std::string name = wall->tile("0.0").name;
    wall->setValues("0.0", QJsonObject{{"stats", QJsonObject{{"vsync_avg", 1234}, {"dropped", 5}, {"short", 6}}}});
    registry.tileServer->sendRequestStat(*tile);
    // The controller's tile name as a quoted Lua string, the form tile.stats and tile.registers
    // are called with here.
    const std::string t = "'" + tile->name() + "'";
    ASSERT_TRUE(pass([&] { return value("tile.stats(" + t + ").vsync_avg") == "1234"; }));
    EXPECT_EQ(value("tile.stats(" + t + ").dropped .. ' ' .. tile.stats(" + t + ").short"), "5 6");
    EXPECT_EQ(value("tile.statsCount() >= 1"), "true");

    // Registers 0x3 and 0x19 are 3 and 25 in decimal. The expected line is the tile name followed
    // by 26 values for registers 0 to 25, each after two spaces: 77 at index 3, 25 at index 25,
    // and 0 for all the others.
    wall->setValues("0.0", QJsonObject{{"registers", QJsonObject{{"0x3", 77}, {"0x19", 25}}}});
    lua("tile.registers(" + t + ")");
    std::string line = tile->name();
    for (int r = 0; r < 26; ++r)
        line += "  " + std::to_string(r == 3 ? 77 : r == 25 ? 25 : 0);
    EXPECT_EQ(countAt(line, 0), 1) << ::testing::PrintToString(hub.logTexts());
}

// A silent tile keeps the register table waiting for seconds: the screens lock is not held
// meanwhile, so a structural change on the GUI thread is not held up.
TEST_F(TileModuleWall, TheRegisterTableLetsTheScreensLockGoWhileATileIsSilent)
{
    // The Tech screen's first section is given only tile 1, so the register table reads just that
    // silent tile.
    buildScreen();
    std::shared_ptr<ScreenSection> section;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (const auto& screen : ScreenList)
            if (screen && screen->name.str() == "Tech" && !screen->sections.empty())
                section = screen->sections.front();
    }
    ASSERT_TRUE(section);
    {
        std::unique_lock<std::shared_mutex> guard(section->lock);
        section->tiles = {controllerTile(1)};
    }
    wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"readRegister"}}});
    // The script runs on the script thread, and the "Scrn" header line shows that the table has
    // begun before the reads are awaited.
    runScript("tile.registers()\nprint('registers done')");
    const auto headerShown = [&] {
        for (const auto& text : hub.logTexts())
            if (text.rfind("  Scrn: \"Tech\"", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(pass(headerShown))
        << ::testing::PrintToString(hub.logTexts());

    // The exclusive try_lock, made from the GUI thread, can succeed only while the table holds no
    // shared lock on the screen list. It is retried for up to 5 s.
    bool taken = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!taken && std::chrono::steady_clock::now() < end) {
        taken = screenListLock.try_lock();
        if (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (taken)
        screenListLock.unlock();
    EXPECT_TRUE(taken);
    // The script has not ended yet, so the lock was obtained while the table was still waiting on
    // the silent tile. All 26 register reads then fail.
    EXPECT_FALSE(logged("registers done")) << "the table had already ended";
    ASSERT_TRUE(pass([&] { return logged("registers done"); }));
    EXPECT_EQ(endingWith(": Failed to respond to register read...").size(), 26u);
}

} // namespace
