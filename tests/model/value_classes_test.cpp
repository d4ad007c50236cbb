// The Lua value classes and argument resolvers in the real script engine, against screens,
// sections, adapters and tiles built here; the cases are in value_cases.lua.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/script_fixture.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <mutex>
#include <shared_mutex>
#include <string>

using namespace tavrel;

namespace {

// inet_addr gives the address in network byte order.
std::uint32_t address(const char* text)
{
    return inet_addr(text);
}

// Builds a tile with the given id and adapter index, an address on port 6, and MAC 02:00:00:00:00
// followed by macLast.
std::shared_ptr<Tile> placedTile(std::uint32_t id, std::uint32_t adapterIndex, const char* ip, std::uint8_t macLast)
{
    auto tile = test::freshTile();
    tile->id = id;
    tile->adapterIndex = adapterIndex;
    tile->endpoint = UdpEndpoint::fromText(ip, 6);
    tile->mac.bytes = {2, 0, 0, 0, 0, macLast};
    return tile;
}

// Builds two screens, the first holding s1 and s2 and the second s3, and two adapters, wall0 with
// t1, t2 and an extra tile, and wall1 with t3. t1 and t3 both have id 1, so lookups must tell them
// apart by adapter.
class ValueClasses : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        first->index = 0;
        first->uid = "uid-first";
        second->index = 1;
        second->name = "Main";
        second->uid = "uid-main";
        s2->index = 1;
        s2->name = "Left";
        s2->listIndex = 1;
        s3->listIndex = 2;
        first->sections = {s1, s2};
        second->sections = {s3};
        ScreenList = {first, second};
        SectionList = {s1, s2, s3};

        t3->strandName = true;
        t3->strandIndex = 1;
        s1->tiles = {t1, t2};
        s3->tiles = {t3};

        wall0->index = 0;
        wall0->description = "wall0";
        wall0->deviceName = "vethwall0";
        wall0->ip = address("10.0.0.1");
        wall0->mask = address("255.255.255.0");
        wall0->autoEnumerate = true;
        wall0->sections = {s1, s2};
        wall0->tiles = {t1, t2};
        wall0->extraTiles = {extra};
        wall1->index = 1;
        wall1->description = "wall1";
        // Lua shows wall1 by this friendly name rather than its description: in the second test,
        // tostring of aid(2) gives "Second".
        wall1->friendlyName = "Second";
        wall1->deviceName = "vethwall1";
        wall1->ip = address("10.1.0.1");
        wall1->mask = address("255.255.255.0");
        wall1->tiles = {t3};
        {
            // The process-wide registry is swapped under its exclusive lock and restored in
            // TearDown.
            std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
            savedAdapters = adapterRegistry().adapters;
            adapterRegistry().adapters = {wall0, wall1};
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

    // Gives the text form of a tile's board uid, which is handed to the case script through the
    // fixture table.
    static std::string uidText(const std::shared_ptr<Tile>& tile) { return tile->ledBoardUid.toString(); }

    test::ScreenListGuard screens;
    std::shared_ptr<Screen> first = std::make_shared<Screen>();
    std::shared_ptr<Screen> second = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> s1 = std::make_shared<ScreenSection>(first);
    std::shared_ptr<ScreenSection> s2 = std::make_shared<ScreenSection>(first);
    std::shared_ptr<ScreenSection> s3 = std::make_shared<ScreenSection>(second);
    std::shared_ptr<Adapter> wall0 = std::make_shared<Adapter>();
    std::shared_ptr<Adapter> wall1 = std::make_shared<Adapter>();
    std::shared_ptr<Tile> t1 = placedTile(1, 0, "10.0.0.11", 1);
    std::shared_ptr<Tile> t2 = placedTile(2, 0, "10.0.0.12", 2);
    std::shared_ptr<Tile> extra = placedTile(9, 0, "10.0.0.19", 9);
    std::shared_ptr<Tile> t3 = placedTile(1, 1, "10.1.0.11", 3);
    AdapterList savedAdapters;
};

TEST_F(ValueClasses, CasesOfTheLuaScript)
{
    const BoardUid& u3 = t3->ledBoardUid;
    script.runText("fixture = { t1 = '" + uidText(t1) + "', t2 = '" + uidText(t2) + "', t3 = '" + uidText(t3) +
                   "', extra = '" + uidText(extra) + "', t3uid = uid(" + std::to_string(u3.w0) + ", " +
                   std::to_string(u3.w1) + ", " + std::to_string(u3.w2) + "), t3w1 = " + std::to_string(u3.w1) +
                   ", t3w2 = " + std::to_string(u3.w2) + " }");
    // value_cases.lua reads the fixture global built above, and the code below collects its
    // failures from the global failures table.
    script.runFile(TAV_SOURCE_DIR "/tests/model/value_cases.lua");

    // A count above 100 shows the script got through its cases rather than stopping early.
    EXPECT_GT(std::stoi(global("caseCount")), 100);
    std::lock_guard<std::mutex> guard(scriptLock);
    lua_State* L = script.state();
    // A missing failures table means the script did not run to its end; each entry in it is a
    // message reported as its own failure.
    ASSERT_EQ(lua_getglobal(L, "failures"), LUA_TTABLE) << "the case script did not run to its end";
    for (lua_Integer i = 1; i <= luaL_len(L, -1); ++i) {
        lua_geti(L, -1, i);
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

TEST_F(ValueClasses, ReferencesOutliveTheirObjectsInTheLists)
{
    // Lua takes hold of a screen, a section, a tile and an adapter before they are removed from
    // every list.
    script.runText("held = screen_id(2) section = sid(3) tileHeld = id('b1') adapterHeld = aid(2)");
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList.clear();
        SectionList.clear();
    }
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters.clear();
    }
    std::weak_ptr<Screen> watch = second;
    // With the fixture's own share dropped, the one Lua holds keeps the screen alive.
    second.reset();
    EXPECT_FALSE(watch.expired());
    script.runText("names = tostring(held) .. '/' .. tostring(section) .. '/' .. tostring(adapterHeld) .. '/' .. "
                   "tostring(tileHeld) .. '/' .. tostring(screen_id(1))");
    // Each held reference still names its object, while a fresh lookup of screen 1 finds nothing
    // and logs that.
    EXPECT_EQ(global("names"), "Main/Section 1/Second/" + uidText(t3) + "/No such screen...");
    EXPECT_EQ(hub.logTexts().back(), "no such screen");

    // Once Lua lets go, the last share goes.
    script.runText("held = nil section = nil collectgarbage()");
    EXPECT_TRUE(watch.expired());
}

} // namespace
