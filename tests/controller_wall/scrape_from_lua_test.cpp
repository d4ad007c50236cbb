// A Lua script in the real program under Xvfb moves the desktop region that streams to the wall
// of two strands of three tiles: the wall shows the new part of the desktop (bands of colour),
// the setting is saved, and the script lists the display's windows.
#include "tests/support/controller_process.h"
#include "tests/support/one_screen_page.h"
#include "tests/support/tile_colour.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

using namespace tavrel::test;

namespace {

// Every tile shows mostly the one channel (0 red, 1 green, 2 blue) of a band.
bool everyTileShows(TileWall& wall, int channel, std::string& seen)
{
    return waitFor(
        [&] {
            seen.clear();
            bool all = true;
            for (const WallTile& t : wall.tiles()) {
                const Rgb c = middleColour(wall.picture(t.name));
                seen += t.name + "=" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
                        std::to_string(c[2]) + " ";
                for (int k = 0; k < 3; ++k)
                    all = all && (k == channel ? c[k] > 0x80 : c[k] >= 0 && c[k] < 0x40);
            }
            return all;
        },
        60, 100);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings text holds `"key": value` as a whole number.
bool holdsNumber(const std::string& text, const std::string& key, int value)
{
    const std::string entry = "\"" + key + "\": " + std::to_string(value);
    for (auto at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
        const auto next = at + entry.size();
        if (next == text.size() || !std::isdigit(static_cast<unsigned char>(text[next])))
            return true;
    }
    return false;
}

} // namespace

TEST(ScrapeFromLua, ScriptMovesTheDesktopRegionOnTheWall)
{
    TAV_REQUIRE_WALL(wall);
    wall->reset();
    XvfbServer server(3000, 2000);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    // Bands below and beside the program's own window.
    ASSERT_TRUE(server.fill(0, 1100, 1000, 900, 0xFF0000));
    ASSERT_TRUE(server.fill(1000, 1100, 1000, 900, 0x00FF00));
    ASSERT_TRUE(server.fill(2000, 1100, 1000, 900, 0x0000FF));

    QTemporaryDir stepsDir;
    ASSERT_TRUE(stepsDir.isValid());
    const std::string steps = stepsDir.path().toStdString();
    ControllerOptions options;
    options.page = oneScreenPage(0);
    options.display = server.display();
    options.files = {{"startup.lua", "steps = [[" + steps + "]]\ndofile([[" + std::string(TAV_SOURCE_DIR) +
                                         "/tests/controller_wall/scrape_from_lua.lua]])\n"}};
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    const std::string root = program.dataRoot();
    const auto go = [&](int n) { std::ofstream(steps + "/go" + std::to_string(n)) << "\n"; };
    const auto done = [&](int n) { return program.waitForLog("step " + std::to_string(n) + " done", 60); };

    ASSERT_TRUE(program.waitForLog("Screen started", 120)) << program.log() << program.output();
    std::string seen;
    go(1);
    ASSERT_TRUE(done(1)) << program.log();
    EXPECT_TRUE(everyTileShows(*wall, 0, seen)) << seen;
    go(2);
    ASSERT_TRUE(done(2)) << program.log();
    EXPECT_TRUE(everyTileShows(*wall, 1, seen)) << seen;

    // 65535 keeps x; the new y is in the settings file about a second later.
    go(3);
    ASSERT_TRUE(done(3)) << program.log();
    EXPECT_TRUE(program.waitForLog("region at 1100.0 120.0", 10)) << program.log();
    const std::string settings = root + "/settings_v5.json";
    EXPECT_TRUE(waitFor([&] { return holdsNumber(readFile(settings), "y", 120); }, 30)) << readFile(settings);
    EXPECT_TRUE(holdsNumber(readFile(settings), "x", 1100));

    // The program's own window is one of the display's windows.
    go(4);
    ASSERT_TRUE(done(4)) << program.log();
    const std::string log = program.log();
    EXPECT_NE(log.find("Windows"), std::string::npos) << log;
    EXPECT_NE(log.find("  title  \""), std::string::npos) << log;
    EXPECT_NE(log.find("list without a filter: false"), std::string::npos) << log;
    EXPECT_EQ(program.stop(), 0) << program.output();
}
