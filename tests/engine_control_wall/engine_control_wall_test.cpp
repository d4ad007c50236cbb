// The engine's enumeration against the simulated wall: the harness's adapter read from the system,
// one screen configured for it, a fresh data root for "last.map". The executable runs against a
// wall of 3 tiles and one of 10 (tests/CMakeLists.txt); each test skips itself on the other.
#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "remote/health_monitor.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::TileWall;
using ::testing::Contains;

namespace {

// SetUp skips the test when the environment names no wall, resets the wall, then fetches the
// adapter set to enumerate it; the screen-list guard and data root are members, so they outlive
// every test body.
class EngineWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        // fromEnvironment writes the cause into reason when it returns no wall, and the skip
        // message carries it.
        wall = TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        wall->reset();
        adapter = test::enumeratingWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
    }

    // One screen "Wall" with one section of width x height tiles on the wall's adapter.
    std::shared_ptr<ScreenSection> configure(std::int32_t width, std::int32_t height)
    {
        // The exclusive lock covers the whole change; the section names its adapter by deviceName,
        // and relinkSectionsByName runs before rebuildSections.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        auto screen = createScreen().first;
        screen->name = "Wall";
        auto section = std::make_shared<ScreenSection>(screen);
        section->width = width;
        section->height = height;
        section->adapterName = adapter->deviceName;
        screen->sections.push_back(section);
        relinkSectionsByName(adapterRegistry());
        rebuildSections(adapterRegistry());
        return section;
    }

    std::size_t wallTiles() const { return wall->tiles().size(); }

    std::unique_ptr<TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    // The guard and temporary data root are constructed with the fixture, so "last.map" is written
    // to a fresh folder each test.
    test::ScreenListGuard screens;
    test::TempDataRoot root;
};

TEST_F(EngineWall, AllAdaptersOnAWallOfThreeTiles)
{
    if (wallTiles() != 3)
        GTEST_SKIP() << "for a wall of 3 tiles";
    auto section = configure(3, 1);
    Engine engine;
    HubRecorder hub;
    const std::string lastMap = root.file("last.map");
    ASSERT_FALSE(std::filesystem::exists(lastMap));

    // An adapter index of -1 enumerates every adapter, which the "all adapters" log line confirms;
    // the later call with a single index logs "on adapter" instead.
    const auto results = engine.enumerate(-1, false, 0);

    // Only the adapter set to enumerate is reported.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].adapterIndex, adapter->index);
    EXPECT_EQ(results[0].flags, 0);
    EXPECT_EQ(results[0].tileCount, 3);
    EXPECT_TRUE(engine.layoutReady);
    EXPECT_EQ(engine.state.load(), EngineState::Stopped);
    EXPECT_TRUE(std::filesystem::exists(lastMap));
    EXPECT_EQ(section->tiles.size(), 3u);
    EXPECT_EQ(adapter->strands.size(), 1u);
    // On the single strand, each tile's strandPosition equals its index and strandIndex stays 0.
    for (std::size_t i = 0; i < adapter->tiles.size(); ++i) {
        EXPECT_EQ(adapter->tiles[i]->strandPosition, i);
        EXPECT_EQ(adapter->tiles[i]->strandIndex, 0u);
    }
    EXPECT_EQ(adapter->enumerationFaults, 0u);

    // The log label is "Adapter " plus the index letter plus the friendly name in " ( ... )",
    // falling back to deviceName when the friendly name is empty.
    const std::string label = std::string("Adapter ") + static_cast<char>('A' + adapter->index) + " ( " +
                              (adapter->friendlyName.empty() ? adapter->deviceName : adapter->friendlyName) + " )";
    const auto logs = hub.logTexts();
    EXPECT_THAT(logs, Contains(label + " enumerating..."));
    EXPECT_THAT(logs, Contains("Enumeration on all adapters complete..."));
    EXPECT_THAT(logs, Contains("Frame Rate: Fast"));

    std::vector<std::string> signalNames;
    // Records with a kind of Signal0 or higher on the "global" object are signals, kept in the
    // order they were recorded.
    for (const auto& r : hub.records())
        if (r.kind >= test::HubRecord::Signal0 && r.object == "global")
            signalNames.push_back(r.text);
    EXPECT_EQ(signalNames.front(), "enumeratingStart");
    EXPECT_EQ(signalNames.back(), "enumeratingEnd");
    EXPECT_THAT(signalNames, Contains("enumeratingAdapterStart"));
    EXPECT_THAT(signalNames, Contains("enumeratingAdapterResult"));

    // The same wall again: the last good layout matches, nothing new to write.
    const auto written = std::filesystem::last_write_time(lastMap);
    // The file is backdated by an hour, so an unchanged time after the second run proves it was
    // not rewritten; a fresh write would give a later time.
    std::filesystem::last_write_time(lastMap, written - std::chrono::hours(1));
    const auto again = engine.enumerate(adapter->index, false, 0);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].tileCount, 3);
    EXPECT_EQ(std::filesystem::last_write_time(lastMap), written - std::chrono::hours(1));
    EXPECT_THAT(hub.logTexts(), Contains("Enumeration on adapter complete..."));
}

TEST_F(EngineWall, FewerPlacesThanTilesMakeTheOrphanScreen)
{
    if (wallTiles() != 10)
        GTEST_SKIP() << "for a wall of 10 tiles";
    // A 4 x 2 section has 8 places for the 10 tiles, so the 2 left over go to an extra "Orphan
    // Tiles" screen.
    auto section = configure(4, 2);
    Engine engine;

    const auto results = engine.enumerate(-1, false, 0);

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tileCount, 10);
    EXPECT_EQ(results[0].flags, 0); // the section is full; the rest are orphans, not a fault
    EXPECT_EQ(section->tiles.size(), 8u);
    // A shared lock is enough here, since ScreenList is only read.
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    ASSERT_EQ(ScreenList.size(), 2u);
    const auto& extra = ScreenList.back();
    EXPECT_TRUE(extra->isExtra);
    EXPECT_EQ(extra->name, "Orphan Tiles");
    ASSERT_EQ(extra->sections.size(), 1u);
    EXPECT_EQ(extra->sections[0]->name, std::string("Orphan ") + static_cast<char>('A' + adapter->index));
    EXPECT_EQ(extra->sections[0]->tiles.size(), 2u);
}

TEST_F(EngineWall, AnAdapterWithoutAddressIsBad)
{
    if (wallTiles() != 3)
        GTEST_SKIP() << "for a wall of 3 tiles";
    configure(3, 1);
    Engine engine;
    const std::uint32_t ip = adapter->ip;
    adapter->ip = 0;
    HubRecorder hub;
    const auto results = engine.enumerate(adapter->index, false, 0);
    // The address is restored straight after enumerate, before any ASSERT can return early and
    // leave the adapter without one for later tests.
    adapter->ip = ip;
    ASSERT_EQ(results.size(), 1u);
    // A zero address sets flag bit 0x4, which isBadEnumeration reports as bad, and adds one
    // enumeration fault.
    EXPECT_EQ(results[0].flags & 0x4, 0x4);
    EXPECT_TRUE(isBadEnumeration(results[0]));
    EXPECT_EQ(adapter->enumerationFaults, 1u);
    EXPECT_THAT(hub.logTexts(), Contains(::testing::StartsWith("No Ip address on Adapter ")));
}

} // namespace
