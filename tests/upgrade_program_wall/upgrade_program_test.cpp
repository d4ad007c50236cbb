// Firmware upgrades as an operator starts them: the real controller, headless, against a wall of
// three tiles whose firmware is older than the image in its data root, driven by TavScript.
#include "tests/support/controller_process.h"
#include "tests/support/firmware_images.h"
#include "tests/support/script_tool.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace tavrel::test;

namespace {

constexpr std::uint32_t kApplication = 0x08004000;
constexpr std::size_t kImageSize = 1500;
const char* const kWalls[] = {"0.0", "0.1", "0.2"};

class UpgradeProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAV_REQUIRE_WALL(found);
        wall = std::move(found);
        image = randomBytes(kImageSize, 291);
        std::filesystem::create_directories(tavrel.dataRoot() + "/iap");
        std::filesystem::rename(objcopyHex(tavrel.folder(), image),
                                tavrel.dataRoot() + "/iap/Tarn64 0x0123 test.hex");
        ASSERT_TRUE(tavrel.start()) << tavrel.failure();
        // The controller enumerates the wall by itself at start.
        ASSERT_TRUE(tavrel.waitForLog("Enumeration on all adapters complete...", 120))
            << tavrel.log() << tavrel.output();
        ASSERT_TRUE(engineStopped()) << tavrel.log();
        lua("KEEN SET");
        ASSERT_TRUE(say("technician ready"));
        for (const char* name : kWalls)
            walled.push_back(wall->tileState(name).value("id").toInt());
    }

    // Queues the text for the controller's script thread.
    void lua(const std::string& text)
    {
        const ToolRun run = runScriptTool({"--script", text}, {{"TAVREL_SHM_SUFFIX", tavrel.shmSuffix()}});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    // Runs the text, then prints `marker`; true once the marker is in the log. The marker is
    // printed in two pieces, so that an echo of the script text never matches it.
    bool say(const std::string& marker, const std::string& text = "")
    {
        lua(text + "\nprint('" + marker.substr(0, 1) + "' .. '" + marker.substr(1) + "')");
        return tavrel.waitForLog(marker, 60);
    }

    // Asks until the engine shows stopped and not updating (a worker gives the state back just
    // after its last line).
    bool engineStopped()
    {
        return waitFor(
            [&] {
                const std::string marker = "state " + std::to_string(++asked_);
                return say(marker + " asked", "print('" + marker + " ' .. tostring(isUpdating()) .. ' ' .. "
                                              "tostring(isRunning()))") &&
                       count(marker + " false false") == 1;
            },
            60);
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(tavrel.log());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    int count(const std::string& text) const
    {
        int n = 0;
        for (const auto& line : logLines())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // The ids of the tiles named right after (or right before) `text`, in log order from line
    // `from` on: a tile's name ends in its id.
    std::vector<int> ids(const std::string& text, bool nameFirst = false, std::size_t from = 0) const
    {
        std::vector<int> found;
        const auto lines = logLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const auto at = line.find(text);
            if (at == std::string::npos)
                continue;
            std::string name = nameFirst ? line.substr(0, at) : line.substr(at + text.size());
            name = name.substr(name.find_last_of(' ') == std::string::npos ? 0 : name.find_last_of(' ') + 1);
            const auto digits = name.find_first_of("0123456789");
            if (digits != std::string::npos)
                found.push_back(std::stoi(name.substr(digits)));
        }
        return found;
    }
    // Runs the text and waits until its walk is over: the engine back and stopped.
    std::size_t walk(const std::string& text)
    {
        const std::size_t from = logLines().size();
        lua(text);
        EXPECT_TRUE(tavrel.waitForLog("Upgrading Tile firmware ", 60)) << tavrel.log();
        EXPECT_TRUE(engineStopped()) << tavrel.log();
        return from;
    }

    std::unique_ptr<TileWall> wall;
    ControllerProcess tavrel;
    std::vector<std::uint8_t> image;
    std::vector<int> walled; // the ids the controller gave the tiles of kWalls

private:
    int asked_ = 0;
};

TEST_F(UpgradeProgram, UpgradesEveryTileLastFirstAndGivesTheEngineBack)
{
    // Slow loaders, so that the walk can be watched.
    wall->setFault("0.0", QJsonObject{{"delay", 1.0}, {"types", QJsonArray{"EnterBootloader"}}});
    wall->setFault("0.1", QJsonObject{{"delay", 1.0}, {"types", QJsonArray{"EnterBootloader"}}});
    wall->setFault("0.2", QJsonObject{{"delay", 1.0}, {"types", QJsonArray{"EnterBootloader"}}});
    lua("print('started ' .. tostring(upgrade(0x123)))");
    int probe = 0;
    bool sawUpdating = false;
    const bool done = waitFor(
        [&] {
            const std::string marker = "probe " + std::to_string(++probe);
            say(marker + " asked", "print('" + marker + " ' .. tostring(isUpdating()))");
            sawUpdating = sawUpdating || count(marker + " true") == 1;
            return count(": Upgrade completed *Great Success*") == 3;
        },
        180, 200);
    ASSERT_TRUE(done) << tavrel.log();
    EXPECT_EQ(count("started true"), 1);
    EXPECT_TRUE(sawUpdating);
    const std::vector<int> lastFirst{walled[2], walled[1], walled[0]};
    EXPECT_EQ(ids("Upgrading Tile firmware "), lastFirst);
    EXPECT_EQ(ids(": Upgrade completed *Great Success*", true), lastFirst);
    for (const char* tile : kWalls)
        EXPECT_EQ(wall->memory(tile, kApplication, kImageSize), image) << tile;
    EXPECT_TRUE(engineStopped()) << tavrel.log();
}

TEST_F(UpgradeProgram, BusyNetworkTurnsUpgradesAwayAndCancelStopsTheWalk)
{
    ASSERT_TRUE(say("hook set", "completions = 0\n"
                                "event = event or {}\n"
                                "event.on_complete = function() completions = completions + 1 "
                                "print('on_complete ' .. completions) end"));
    // A ping holds the tile network of the stopped engine for about ten seconds: the worker
    // finds it taken.
    lua("ping(1, 1, 100, 100, 1000)");
    ASSERT_TRUE(tavrel.waitForLog("Pinging Tile ", 60)) << tavrel.log();
    lua("print('busy ' .. tostring(upgrade(0x123)))");
    ASSERT_TRUE(tavrel.waitForLog("on_complete 1", 60)) << tavrel.log();
    EXPECT_EQ(count("busy true"), 1);
    EXPECT_EQ(count("Upgrade thread could not get exclusive access... exiting..."), 1);
    ASSERT_TRUE(tavrel.waitForLog(": all pings received", 90)) << tavrel.log();
    ASSERT_TRUE(engineStopped()) << tavrel.log();

    // The first tile walked never answers its bootloader: about ten seconds of attempts, while
    // a second upgrade is refused and a cancel stops the walk before the next tile (the failure
    // alone would not: errors do not stop this walk).
    wall->setFault("0.2", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
    lua("upgradeStopOnError(false) upgrade(0x123)");
    ASSERT_TRUE(tavrel.waitForLog("Upgrading Tile firmware ", 60)) << tavrel.log();
    lua("print('second ' .. tostring(upgrade(0x123)))");
    ASSERT_TRUE(tavrel.waitForLog("second false", 60)) << tavrel.log();
    EXPECT_EQ(count("cannot do firmware upgrade with the screen running"), 1);
    lua("cancel()");
    ASSERT_TRUE(tavrel.waitForLog("Upgrade canceled by user...", 90)) << tavrel.log();
    EXPECT_EQ(ids("Upgrading Tile firmware "), std::vector<int>{walled[2]});
    EXPECT_EQ(count(" FAILED firmware upgrade"), 1);
    EXPECT_EQ(wall->count("0.1", "EnterBootloader"), 0);
    EXPECT_TRUE(engineStopped()) << tavrel.log();
}

TEST_F(UpgradeProgram, ScriptsGetTheirAnswersFromTheController)
{
    const std::string first = "'" + wall->tileState("0.0").value("ip").toString().toStdString() + "'";
    lua("print('missing ' .. tostring(upgrade(0x124)))\n"
        "u = uid(0x11223344, 0x55667788, 0x0BADCAFE)\n"
        "print('uid written ' .. tostring(protocol.writeUid(" + first + ", u, 7)))\n"
        "print('uid reported ' .. tostring(tostring(status(" + first + ").local_board_uid) == tostring(u)))");
    ASSERT_TRUE(tavrel.waitForLog("uid reported ", 60)) << tavrel.log();
    EXPECT_EQ(count("Firmware Not Found:      292 0x0124"), 1);
    EXPECT_EQ(count("missing false"), 1);
    EXPECT_EQ(count("uid written true"), 1);
    EXPECT_EQ(count("uid reported true"), 1);
    // Its worker starts only once writeUid has given the tile network back.
    lua("upgradeCalibration('no-such-tile', 'tile.cal3', 0)");
    EXPECT_TRUE(tavrel.waitForLog("Tile not found...", 60)) << tavrel.log();
    ASSERT_TRUE(engineStopped()) << tavrel.log();

    // A range given higher tile first is walked from the higher id down.
    std::size_t from = walk("upgrade(3, 2, 0x123)");
    EXPECT_EQ(ids("Upgrading Tile firmware ", false, from), (std::vector<int>{3, 2}));

    // The middle tile fails and the walk goes on past it.
    wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
    from = walk("upgradeStopOnError(false) upgrade(0x123)");
    EXPECT_EQ(ids(": Upgrade completed *Great Success*", true, from), (std::vector<int>{walled[2], walled[0]}));
    EXPECT_EQ(ids(": Upgrade was a *Noble Failure*", true, from), std::vector<int>{walled[1]});
}

} // namespace
