// A Lua script in the real program under Xvfb moves the desktop region that streams to the wall
// of two strands of three tiles: the wall shows the new part of the desktop (bands of colour),
// the setting is saved, and the script lists the display's windows.
#include "tests/support/controller_process.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

using namespace tavrel::test;

namespace {

// The screen wizard's steps (one screen of both strands, on the Display input), then the main
// button once the screen's enumeration is reported.
const char* const kPage = R"(
import QtQuick 2.15
Item {
    id: root
    width: 800
    height: 600
    signal mainButtonClicked()
    property color mainButtonColor: "darkgreen"
    property int phase: 0
    function showSnack(text, colour, textColour) {}
    function makeScreen() {
        global.lock()
        global.pushScreens()
        global.clearPatterns()
        global.unlock()
        global.discardScreens()
        console.log("create: " + global.createScreen("Lua Wall", "wall-1", 3, 2,
                    ["Aa1", "Aa3", "Aa1", "Aa3", "Ab1", "Ab3", "Ab1", "Ab3"]))
        screenModel.get(0).input = 0
        phase = 1
        global.enumerate()
    }
    Connections {
        target: global
        function onTileCountChanged() {
            if (phase === 0 && global.tileCount > 0)
                Qt.callLater(root.makeScreen)
            else if (phase === 1) {
                phase = 2
                press.start()
            }
        }
    }
    Timer { id: press; interval: 1000; onTriggered: root.mainButtonClicked() }
}
)";

using Rgb = std::array<int, 3>;

// The colour at the middle of a tile's last picture; -1s while it has none.
Rgb middleColour(const TilePicture& p)
{
    const int samples[] = {6, 3, 2, 1, 3, 3};
    if (p.format < 0 || p.format > 5 || p.width == 0 || p.height == 0)
        return {-1, -1, -1};
    const std::size_t n = static_cast<std::size_t>(samples[p.format]);
    const std::size_t at = (static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * n;
    if (p.pixels.size() < at + n)
        return {-1, -1, -1};
    const std::uint8_t* s = &p.pixels[at];
    switch (p.format) {
    case 0:
        return {s[1], s[3], s[5]};
    case 1:
        return {s[0], s[1], s[2]};
    case 2:
        return {s[1], s[1], s[1]};
    case 3:
        return {s[0], s[0], s[0]};
    default: {
        const auto clamp = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v + 0.5); };
        const double y = s[0], cb = s[1] - 128.0, cr = s[2] - 128.0;
        return {clamp(y + 1.5748 * cr), clamp(y - 0.1873 * cb - 0.4681 * cr), clamp(y + 1.8556 * cb)};
    }
    }
}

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
    options.page = kPage;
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
