// The real program under Xvfb against the simulated wall: its built-in media player plays a
// folder in the renderer window, a screen captures that window by the title "Tavrel Media
// Player", and the tiles show the folder's pictures and video in name order. A corrupt and a
// missing file are reported and skipped, and the wall goes on.
#include "tests/support/controller_process.h"
#include "tests/support/media_files.h"
#include "tests/support/one_screen_page.h"
#include "tests/support/tile_colour.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>
#include <vector>


using namespace tavrel::test;

namespace {

// What the whole wall shows: "red", "green", "blue", "magenta", or empty while the tiles
// disagree or show something else.
std::string wallColour(TileWall& wall)
{
    std::string common;
    for (const WallTile& t : wall.tiles()) {
        const Rgb c = middleColour(wall.picture(t.name));
        const auto high = [](int v) { return v > 0xa0; };
        const auto low = [](int v) { return v >= 0 && v < 0x50; };
        std::string name;
        if (high(c[0]) && low(c[1]) && low(c[2]))
            name = "red";
        else if (low(c[0]) && high(c[1]) && low(c[2]))
            name = "green";
        else if (low(c[0]) && low(c[1]) && high(c[2]))
            name = "blue";
        else if (high(c[0]) && low(c[1]) && high(c[2]))
            name = "magenta";
        if (name.empty() || (!common.empty() && name != common))
            return {};
        common = name;
    }
    return common;
}

bool containsRun(const std::vector<std::string>& seen, const std::vector<std::string>& run)
{
    for (std::size_t i = 0; i + run.size() <= seen.size(); ++i)
        if (std::equal(run.begin(), run.end(), seen.begin() + static_cast<std::ptrdiff_t>(i)))
            return true;
    return false;
}

} // namespace

TEST(MediaOnTheWall, ThePlayersWindowPlaysAFolderOnTheTiles)
{
    TAV_REQUIRE_WALL(wall);
    wall->reset();
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    const QString d = media.path();
    ASSERT_TRUE(writeSolidPicture(d + "/1-red.png", qRgb(255, 0, 0)));
    ASSERT_TRUE(writeSolidPicture(d + "/2-green.png", qRgb(0, 255, 0)));
    ASSERT_TRUE(writeUnplayable(d + "/3-corrupt.png", d + "/4-missing.png"));
    ASSERT_TRUE(writeSolidPicture(d + "/5-blue.png", qRgb(0, 0, 255)));
    if (!writeSolidVideo(d + "/6-clip.avi", "0xffff00ff"))
        GTEST_SKIP() << "gst-launch-1.0 could not make the video";

    XvfbServer server(1280, 1024);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    std::string settings = ControllerProcess::defaultSettings(false);
    setGlobal(settings, "\"mediaFolder\": \"" + d.toStdString() + "\"");
    addMediaPlayer(settings, "\"size\": 2, \"screen\": 0", "\"mode\": 1, \"dwell\": 3, \"multiplier\": 1, \"transition\": 0, \"autoplay\": true");
    ControllerOptions options;
    options.page = oneScreenPage(3);
    options.display = server.display();
    options.settings = settings;
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    ASSERT_TRUE(program.waitForLog("Screen started", 120)) << program.log() << program.output();

    // The folder's colours in name order, the failed files left out, round after round.
    std::vector<std::string> seen;
    const std::vector<std::string> round = {"red", "green", "blue", "magenta", "red"};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!containsRun(seen, round) && std::chrono::steady_clock::now() < until) {
        const std::string now = wallColour(*wall);
        if (!now.empty() && (seen.empty() || seen.back() != now))
            seen.push_back(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string order;
    for (const auto& s : seen)
        order += s + " ";
    std::string tiles;
    for (const WallTile& t : wall->tiles()) {
        const Rgb c = middleColour(wall->picture(t.name));
        tiles += t.name + "=" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + " ";
    }
    EXPECT_TRUE(containsRun(seen, round)) << "seen: " << order << "\ntiles now: " << tiles << "\n"
                                          << program.output();
    const std::string log = program.log();
    EXPECT_NE(log.find("Media loading failed: 3-corrupt.png"), std::string::npos) << log;
    EXPECT_NE(log.find("Media loading failed: 4-missing.png"), std::string::npos) << log;
    EXPECT_EQ(program.stop(), 0) << program.output();
}
