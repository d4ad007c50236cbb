// The console's error reports: errors() for everything, tile.warnings() and tile.errors() for
// the tiles only, each as one block of log lines at the levels of the error's severity.

#include "engine/wall/screen.h"
#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/quiet_health_monitor.h"
#include "tests/support/script_fixture.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

using namespace tavrel;

namespace {

// Installs a quiet health monitor for each test and puts the previous one back afterwards.
// Teardown also resets the error registry, so conditions set by one test do not appear in the
// next.
struct ErrorReport : test::ScriptFixture {
    void SetUp() override
    {
        test::ScriptFixture::SetUp();
        std::unique_ptr<HealthMonitor> quiet = test::quietHealthMonitor();
        ASSERT_TRUE(quiet);
        // replaceHealthMonitor hands back the monitor it displaces. It is kept in `saved` so
        // TearDown can restore it.
        saved = adapterRegistry().replaceHealthMonitor(std::move(quiet));
        // The dynamic_cast yields null if the installed monitor is not a HealthMonitor, which each
        // test checks with ASSERT_TRUE(monitor).
        monitor = dynamic_cast<HealthMonitor*>(adapterRegistry().healthMonitor.get());
    }
    void TearDown() override
    {
        // The registry is reset before the saved monitor returns.
        errorRegistry().reset();
        adapterRegistry().replaceHealthMonitor(std::move(saved));
        test::ScriptFixture::TearDown();
    }
    // The log lines of one report, with their levels.
    std::vector<std::pair<std::string, LogLevel>> report(const std::string& lua)
    {
        // The hub is cleared first, so only the lines of this one script come back. Records other
        // than log lines are skipped.
        hub.clear();
        script.runText(lua);
        std::vector<std::pair<std::string, LogLevel>> lines;
        for (const auto& r : hub.records())
            if (r.kind == test::HubRecord::Log)
                lines.emplace_back(r.text, r.level);
        return lines;
    }

    std::unique_ptr<TileMonitor> saved;
    HealthMonitor* monitor = nullptr;
};

using Lines = std::vector<std::pair<std::string, LogLevel>>;

} // namespace

TEST_F(ErrorReport, ListsActiveErrorsByKindOrSaysThereAreNone)
{
    ASSERT_TRUE(monitor);
    // With nothing set, errors() gives one success line, "No Issues", while tile.warnings() words
    // it "No Warnings".
    EXPECT_EQ(report("errors()"), (Lines{{"No Issues", LogLevel::Success}}));
    EXPECT_EQ(report("tile.warnings()"), (Lines{{"No Warnings", LogLevel::Success}}));

    auto tile = test::freshTile();
    tile->id = 7;
    auto adapter = std::make_shared<Adapter>();
    adapter->description = "Tile port";
    auto screen = std::make_shared<Screen>();
    screen->index = 1;
    {
        // Conditions are set under the monitor's registryMutex.
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        ErrorRegistry& reg = errorRegistry();
        // A fixed tick time makes every occurrence line carry the same known timestamp, which is
        // `when` below.
        reg.tickTime = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
        reg.setCondition(0x0001, {}, true);        // controller warning
        reg.setCondition(0x2000, tile, true);      // tile error
        reg.setCondition(0x2003, tile, true);      // tile warning
        reg.setCondition(0x4000, adapter, true);   // adapter error
        reg.setCondition(0x6001, screen, true);    // screen error
        reg.setCondition(0x2016, tile, true);
        // Setting 0x2016 and clearing it again leaves it out of every report.
        reg.setCondition(0x2016, tile, false);     // resolved: not listed
    }
    const std::string when = "2023-11-14T22:13:20Z";
    // Issues are grouped General, Tile, Adapter, Screen, each under a heading. Each issue is
    // indented five spaces at its severity's level, with a plain line beneath giving time and
    // owner. The adapter's line has one more leading space, and the screen with index 1 is named
    // "Screen 2".
    EXPECT_EQ(report("errors()"), (Lines{
                                      {"General Issues", LogLevel::Heading},
                                      {"     Cpu Loading", LogLevel::Warning},
                                      {"Tile Issues", LogLevel::Heading},
                                      {"     Tile Cannot Communicate", LogLevel::Error},
                                      {"          " + when + "    Tile: " + tile->name(), LogLevel::Plain},
                                      {"     Tile Firmware Old", LogLevel::Warning},
                                      {"          " + when + "    Tile: " + tile->name(), LogLevel::Plain},
                                      {"Adapter Issues", LogLevel::Heading},
                                      {"     Adapter Missing", LogLevel::Error},
                                      {"           " + when + "    Adapter: Tile port", LogLevel::Plain},
                                      {"Screen Issues", LogLevel::Heading},
                                      {"     Screen Proof Blank", LogLevel::Error},
                                      {"          " + when + "    Screen: Screen 2", LogLevel::Plain},
                                  }));
    // tile.errors() lists only the tile's error and leaves out its warning and all non-tile
    // issues.
    EXPECT_EQ(report("tile.errors()"), (Lines{
                                           {"Tile Errors", LogLevel::Heading},
                                           {"     Tile Cannot Communicate", LogLevel::Error},
                                           {"          " + when + "    Tile: " + tile->name(), LogLevel::Plain},
                                       }));
    // tile.warnings() is the mirror image: only the tile's warning, under "Tile Warnings".
    EXPECT_EQ(report("tile.warnings()"), (Lines{
                                             {"Tile Warnings", LogLevel::Heading},
                                             {"     Tile Firmware Old", LogLevel::Warning},
                                             {"          " + when + "    Tile: " + tile->name(), LogLevel::Plain},
                                         }));
}
