// The Lua module `tile` over a stand-in registry of two adapters (3 and 4 tiles, one extra tile)
// and one screen: lookups, getters and what every function gives for an argument that finds no
// tile. Nothing here reaches a network.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "scripting/modules/tile_status_classes.h"
#include "scripting/lua_binding.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/lua_cases.h"
#include "tests/support/script_fixture.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

std::shared_ptr<Tile> tileOn(const std::shared_ptr<Adapter>& adapter, std::uint32_t adapterIndex, std::uint32_t id)
{
    auto tile = test::freshTile();
    tile->id = id;
    tile->adapterIndex = adapterIndex;
    tile->endpoint = UdpEndpoint::fromText("10." + std::to_string(adapterIndex) + ".0." + std::to_string(10 + id), 6);
    tile->mac.bytes = {2, 0, 0, 0, static_cast<std::uint8_t>(adapterIndex), static_cast<std::uint8_t>(id)};
    tile->adapterLink = adapter;
    tile->firmware = static_cast<std::uint16_t>(100 + id);
    return tile;
}

// Puts two adapters into the global registry: the first with tiles 1 to 3 plus extra tile 9, the
// second with tiles 1 to 4. Only A1 and A2 sit in the one section of the one screen.
class TileModule : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        // Ordinals run across adapters in registry order, so A1 to A3 are 1 to 3 and B1 to B4 are
        // 4 to 7. The cases for ordinals 5, 7 and 8 rely on this.
        for (std::uint32_t i = 1; i <= 3; ++i)
            first->tiles.push_back(tileOn(first, 0, i));
        for (std::uint32_t i = 1; i <= 4; ++i)
            second->tiles.push_back(tileOn(second, 1, i));
        // Extra tiles are found by name or address but take no ordinal, so ordinal 8 stays past
        // the end.
        first->extraTiles = {tileOn(first, 0, 9)};
        first->ip = inet_addr("10.0.0.1");
        first->mask = inet_addr("255.255.255.0");
        second->ip = inet_addr("10.1.0.1");
        second->mask = inet_addr("255.255.255.0");
        second->index = 1;
        second->description = "second";

        // Only A2 gets links back to its section and screen. The cases expect a section and screen
        // for A2, and the no-section text for B1.
        section->tiles = {first->tiles[0], first->tiles[1]};
        section->listIndex = 0;
        screen->sections = {section};
        ScreenList = {screen};
        SectionList = {section};
        first->tiles[1]->sectionLink = section;
        first->tiles[1]->screenLink = screen;
        first->tiles[1]->indexInSection = 1;
        {
            // The whole process shares this registry, so it is swapped under its exclusive lock
            // and the saved list is put back in TearDown.
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            adapterRegistry().adapters = {first, second};
        }
        defineTakeLogs();
    }

    void TearDown() override
    {
        {
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            adapterRegistry().adapters = savedAdapters;
        }
        ScriptFixture::TearDown();
    }

    // Each case row holds a label, a function and the expected result as text, so numbers compare
    // as "9" and booleans as "true".
    void runCases(const std::string& cases) { test::expectLuaCases(script, cases); }

    test::ScreenListGuard screens;
    std::shared_ptr<Adapter> first = std::make_shared<Adapter>();
    std::shared_ptr<Adapter> second = std::make_shared<Adapter>();
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);
    AdapterList savedAdapters;
};

TEST_F(TileModule, LooksTilesUpAndReadsTheirIdentity)
{
    // B2's board uid is whatever freshTile gave it, so its three words are handed to Lua as the
    // global b2. The globals b2w1 and b2w2 build a uid with a zero first word, which must find
    // nothing.
    const BoardUid b2 = second->tiles[1]->ledBoardUid;
    script.runText("b2 = uid(" + std::to_string(b2.w0) + ", " + std::to_string(b2.w1) + ", " + std::to_string(b2.w2) +
                   ") b2w1 = " + std::to_string(b2.w1) + " b2w2 = " + std::to_string(b2.w2));
    runCases(R"lua({
      {"ordinal 1", function() return tile.name(1) end, "A1"},
      {"ordinal 5 is on the second adapter", function() return tile.name(5) end, "B2"},
      {"ordinal 7", function() return tile.name(7) end, "B4"},
      {"ordinal 8 is past the end", function() return tile.name(8) end, ""},
      {"ordinal 0", function() return tile.name(0) end, ""},
      {"negative", function() return tile.name(-2) end, ""},
      {"lower-case name", function() return tile.tnl("a3") end, "A3"},
      {"extra tile by name", function() return tile.id("A9") end, "9"},
      {"extra tile by address", function() return tile.name("10.0.0.19") end, "A9"},
      {"extra tile never by ordinal", function() return tile.name(8) end, ""},
      {"uid", function() return tile.name(b2) end, "B2"},
      {"uid whose first word is 0", function() return tile.name(uid(0, b2w1, b2w2)) end, ""},
      {"zero mac", function() return tile.name(mac()) end, ""},
      {"mac", function() return tile.name(mac(2, 0, 0, 0, 1, 3)) end, "B3"},
      {"unknown address text", function() return tile.id("10.9.9.9") end, "0"},
      {"ordinal of B2", function() return tile.ordinal("b2") end, "5"},
      {"ip", function() return tile.ip(5) end, "10.1.0.12"},
      {"firmware", function() return tile.firmware("B4") end, "104"},
      {"mac of A2", function() return tile.mac(2) end, "02:00:00:00:00:02"},
      {"section ordinal", function() return tile.sectionOrdinal("A2") end, "2"},
      {"section of a placed tile", function() return tile.section("A2") end, "Section 1"},
      {"screen of a placed tile", function() return tile.screen("A2") end, "Screen 1"},
      {"section of an unplaced tile", function() return tile.section("B1") end, "No such section..."},
      {"adapter", function() return tostring(tile.adapter("B1")) end, "second"},
      {"width of the tile type", function() return tile.width(1) > 0 end, "true"},
      {"pixels", function() return tile.pixels(1) == tile.width(1) * tile.height(1) end, "true"},
      {"count of placed tiles", function() return tile.count() end, "2"},
      {"statistics without a monitor", function() return tile.statsCount() end, "0"},
    })lua");
}

TEST_F(TileModule, AnArgumentThatFindsNoTileGivesTheFixedResult)
{
    // An argument that matches no tile yields a fixed neutral value rather than an error. These
    // are an empty string, 0, nil, -1, false or nil for writes, a zero address, MAC or uid, and
    // 65535 as the status result.
    runCases(R"lua({
      {"name", function() return tile.name("nope") end, ""},
      {"status", function() return tile.status("nope").result end, "65535", "no such tile..."},
      {"stats", function() return tile.stats("nope").uptime end, "0"},
      {"register", function() return tile.register("nope", 3) end, "0", "no such tile"},
      {"register write", function() return tile.register("nope", 3, 4) end, "false", "no such tile"},
      {"registers", function() return tile.registers("nope") end, "nil"},
      {"resetStats", function() return tile.resetStats("nope") end, "nil"},
      {"cableTest", function() return tile.cableTest("nope") end, "nil"},
      {"ledErrorDetect", function() return tile.ledErrorDetect("nope") end, "-1"},
      {"ledErrorSummary", function() return tile.ledErrorSummary("nope") end, "-1"},
      {"debug", function() return tile.debug("nope", true) end, "0"},
      {"reset", function() return tile.reset("nope") end, "0"},
      {"x", function() return tile.x("nope") end, "0"},
      {"pixelY", function() return tile.pixelY("nope") end, "0"},
      {"height", function() return tile.height("nope") end, "0"},
      {"ip", function() return tile.ip("nope") end, "0.0.0.0"},
      {"ordinal", function() return tile.ordinal("nope") end, "0"},
      {"mac", function() return tile.mac("nope") end, "00:00:00:00:00:00"},
      {"uid", function() return tile.uid("nope") end, "0x00000000, 0x00000000, 0x00000000"},
      {"adapter", function() return tile.adapter("nope") end, "No such adapter..."},
      {"serial", function() return tile.serial("nope") end, ""},
      {"inventory", function() return tile.inventory("nope") end, ""},
      {"popThreshold", function() return tile.popThreshold("nope") end, "0"},
      {"serial write", function() return tile.serial("nope", "SN") end, "nil"},
      {"popThreshold write", function() return tile.popThreshold("nope", 3) end, "nil"},
    })lua");
}

TEST_F(TileModule, StatisticsTableOfASectionWithoutTiles)
{
    // The section and screen stay in their lists with no tiles, so the statistics listing reaches
    // the section and reports it empty.
    section->tiles.clear();
    script.runText("tile.stats()");
    const auto texts = hub.logTexts();
    const std::vector<std::string> wanted = {"Screen 1", "  Scrn: \"Screen 1\", Sect: \"Section 1\" [1]",
                                             "    No tiles..."};
    ASSERT_GE(texts.size(), wanted.size());
    // Only the last three log lines are compared, so lines logged before them do not matter.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()), wanted);
    EXPECT_EQ(logCount("    No tiles...", LogLevel::Caution), 1u);

    // Without an adapter the section is left out of the register table; nothing is sent.
    hub.clear();
    script.runText("tile.registers()");
    EXPECT_EQ(hub.logTexts(), std::vector<std::string>{"Screen 1"});
}

TEST_F(TileModule, StatisticsTableRows)
{
    // A ten-digit dropped count overflows its column and runs straight on from the previous
    // column's 0, as the expected prefix shows. The short-frame count then follows in its own
    // width.
    first->tiles[0]->stats.dropped = 4294967295u;
    first->tiles[0]->stats.shortFrames = 7;
    script.runText("tile.stats()");
    const auto texts = hub.logTexts();
    ASSERT_GE(texts.size(), 5u);
    // The title row comes third from last and A1's row second from last.
    EXPECT_EQ(texts[texts.size() - 3].substr(0, 14), "       TNL  Vs");
    const std::string& row = texts[texts.size() - 2];
    EXPECT_EQ(row.substr(0, 53), "        A1      0         0       04294967295       7") << row;
    // The row is logged exactly once, at the plain level.
    EXPECT_EQ(logCount(row, LogLevel::Plain), 1u);
}

// Pushes TileStatus and TileStats values straight onto the Lua stack and reads back how the bound
// classes present them.
TEST(TileStatusClasses, ComputedFieldsAndReadOnlyProperties)
{
    Script script;
    script.open();
    TileStatus status;
    status.result = 1;
    status.firmware = 1023;
    status.ledBoardUids[1] = BoardUid{1, 2, 3};
    status.ledBoardUids[3] = BoardUid{4, 5, 6};
    std::fill(status.name.begin(), status.name.end(), 'N'); // no terminator within the field
    TileStats stats;
    stats.uptime = 4294967295u;
    {
        // The Lua state is used directly here rather than through runText, so scriptLock is held
        // around it.
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_State* L = script.state();
        lua::Convert<TileStatus>::push(L, status);
        lua_setglobal(L, "old");
        // Changing the status after the first push leaves old at firmware 1023, which shows no
        // board uids, while new at 1024 lists them.
        status.firmware = 1024;
        lua::Convert<TileStatus>::push(L, status);
        lua_setglobal(L, "new");
        lua::Convert<TileStats>::push(L, stats);
        lua_setglobal(L, "st");
    }
    // The uid list holds only the set slots 1 and 3, compacted, so [2] is {4, 5, 6}, and the
    // unterminated name reads as its full 16 bytes. Writing uptime raises an error, while
    // assigning tile_switches raises none yet leaves its 3 entries. tile_status() with no argument
    // prints the unspecified-failure line.
    script.runText("r = #old.led_board_uids .. ' ' .. #new.led_board_uids .. ' ' .. tostring(new.led_board_uids[2])\n"
                   "nameLength = #new.name\n"
                   "ok1, err1 = pcall(function() st.uptime = 3 end)\n"
                   "ok2 = pcall(function() st.tile_switches = {} end)\n"
                   "switches = #st.tile_switches .. ' ' .. st.uptime\n"
                   "sw = tostring(st.tile_switches[1])\n"
                   "empty = tostring(tile_status())\n");
    // luaL_tolstring pushes the converted string on top of the global, so two values are popped.
    auto global = [&](const char* name) {
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_getglobal(script.state(), name);
        std::string text = luaL_tolstring(script.state(), -1, nullptr);
        lua_pop(script.state(), 2);
        return text;
    };
    EXPECT_EQ(global("r"), "0 2 0x00000004, 0x00000005, 0x00000006");
    EXPECT_EQ(global("nameLength"), "16");
    EXPECT_EQ(global("ok1"), "false");
    EXPECT_NE(global("err1"), "nil");
    EXPECT_EQ(global("ok2"), "true");
    EXPECT_EQ(global("switches"), "3 4294967295");
    EXPECT_EQ(global("sw"), "tx_multicast          0 0x0000\r\ntx_dropped            0 0x0000\r\n"
                            "rx_multicast          0 0x0000\r\nrx_dropped            0 0x0000\r\n");
    EXPECT_EQ(global("empty"), "Failed for unspecified reason...\r\n");
    script.stop();
}

} // namespace
