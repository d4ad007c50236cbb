/*
 * Tests the Lua helper script by running it in a fresh Lua state whose controller functions are C
 * stubs that write into a Recorder. SetUp registers the stubs as globals and modules, replaces
 * os.clock with a function that errors, then loads the helper chunk and calls it with the clock
 * stub as its one argument, so the script can only learn the time from Recorder::clock. Each test
 * sets Recorder fields, drives Lua through run, eval or tickAt, and compares the recorded texts
 * and calls with expected lists. Every stub reaches the fixture's Recorder through its first
 * upvalue, a light userdata that pushFunction pushes.
 */
#include "scripting/helper_script.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

// What the stubs of the controller's Lua functions saw, and what they answer.
struct Recorder {
    std::vector<std::string> printed; // print_raw texts
    std::vector<std::string> calls;   // tile, net, protocol and screen calls
    double clock = 0.0;               // os.clock
    // What tile.count answers; WriteMacs and resetRegisters expect one pass for each tile from 1
    // up to this count.
    int tiles = 0;
    // What tile.mac answers for each tile number; operator[] inserts 0 for a tile with no entry.
    std::map<int, std::uint64_t> tileMacs;
    std::map<int, std::uint64_t> requestedMacs; // absent: the request gives an invalid value
    // What protocol.readRegister answers, whatever arguments it gets.
    lua_Integer register5 = 0;
};

// Body of the userdata that the mac stubs return; __eq compares value only, and Lua reads valid
// through __index.
struct Mac {
    std::uint64_t value;
    bool valid;
};

// Registry name of the metatable that SetUp creates; luaL_checkudata in the metamethods raises a
// Lua error for any other value.
constexpr const char* macMeta = "TestMac";

// Every stub is a closure whose upvalue 1 is a light userdata pointing at the fixture's rec, as
// pushFunction builds it.
Recorder& recorder(lua_State* L)
{
    return *static_cast<Recorder*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Joins all arguments, each preceded by a space, through luaL_tolstring so __tostring applies: 2
// and a Mac of 0x99 give " 2 mac:99". The pop drops the pushed string; without it lua_gettop would
// grow on each pass and the loop would never end.
std::string args(lua_State* L)
{
    std::string text;
    for (int i = 1; i <= lua_gettop(L); ++i) {
        text += ' ';
        text += luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
    }
    return text;
}

void pushMac(lua_State* L, std::uint64_t value, bool valid)
{
    // A full userdata with no user values, carrying the macMeta metatable.
    auto* mac = static_cast<Mac*>(lua_newuserdatauv(L, sizeof(Mac), 0));
    *mac = {value, valid};
    luaL_setmetatable(L, macMeta);
}

int macEq(lua_State* L)
{
    const auto* a = static_cast<Mac*>(luaL_checkudata(L, 1, macMeta));
    const auto* b = static_cast<Mac*>(luaL_checkudata(L, 2, macMeta));
    // The valid flag takes no part in equality.
    lua_pushboolean(L, a->value == b->value);
    return 1;
}

int macToString(lua_State* L)
{
    const auto* mac = static_cast<Mac*>(luaL_checkudata(L, 1, macMeta));
    char text[32];
    // Lowercase hex with no padding, so 0x99 prints as mac:99, the form the WriteMacs expectations
    // use.
    std::snprintf(text, sizeof text, "mac:%llx", static_cast<unsigned long long>(mac->value));
    lua_pushstring(L, text);
    return 1;
}

int macIndex(lua_State* L)
{
    const auto* mac = static_cast<Mac*>(luaL_checkudata(L, 1, macMeta));
    // valid is the only readable field; any other key gives nil.
    if (std::string(luaL_checkstring(L, 2)) == "valid")
        lua_pushboolean(L, mac->valid);
    else
        lua_pushnil(L);
    return 1;
}

int printRaw(lua_State* L)
{
    // Records only the first argument, which must be a string or a number.
    recorder(L).printed.emplace_back(luaL_checkstring(L, 1));
    return 0;
}

int clock(lua_State* L)
{
    lua_pushnumber(L, recorder(L).clock);
    return 1;
}

// Records its name (upvalue 2) and arguments; answers nothing.
int recordCall(lua_State* L)
{
    // Name and joined arguments form one entry, so writeMac called with 2 and a Mac of 0x99
    // records "writeMac 2 mac:99".
    recorder(L).calls.push_back(lua_tostring(L, lua_upvalueindex(2)) + args(L));
    return 0;
}

int tileCount(lua_State* L)
{
    lua_pushinteger(L, recorder(L).tiles);
    return 1;
}

int tileName(lua_State* L)
{
    // Tile n is named "T" followed by n, so 2 gives T2.
    lua_pushfstring(L, "T%d", static_cast<int>(luaL_checkinteger(L, 1)));
    return 1;
}

int tileMac(lua_State* L)
{
    // Every tile number is accepted; one missing from tileMacs yields a Mac of 0 that is still
    // marked valid.
    pushMac(L, recorder(L).tileMacs[static_cast<int>(luaL_checkinteger(L, 1))], true);
    return 1;
}

int requestMac(lua_State* L)
{
    auto& r = recorder(L);
    const auto it = r.requestedMacs.find(static_cast<int>(luaL_checkinteger(L, 1)));
    // A tile absent from requestedMacs gets a Mac of 0 marked invalid, which WriteMacs expects the
    // script to report as an invalid request.
    if (it == r.requestedMacs.end())
        pushMac(L, 0, false);
    else
        pushMac(L, it->second, true);
    return 1;
}

int readRegister(lua_State* L)
{
    auto& r = recorder(L);
    // Unlike the other answering stubs, this one is also recorded, so the nightmode test can check
    // where the read falls among the writes.
    r.calls.push_back("readRegister" + args(L));
    lua_pushinteger(L, r.register5);
    return 1;
}

class HelperScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The Mac metatable must exist before any stub builds a Mac; luaL_newmetatable leaves it
        // on the stack for luaL_setfuncs, and the pop removes it.
        luaL_newmetatable(L, macMeta);
        const luaL_Reg macFunctions[] = {{"__eq", macEq}, {"__tostring", macToString}, {"__index", macIndex}, {}};
        luaL_setfuncs(L, macFunctions, 0);
        lua_pop(L, 1);

        setGlobal("print_raw", printRaw);
        // Each upgrade global is a recording stub named after itself, so GlobalsAndTables can
        // check that the utility entries are these same functions.
        for (const char* name : {"upgrade", "upgradeFactory", "upgradeCalibration"})
            setGlobal(name, recordCall, name);
        // Empty tables that GlobalsAndTables expects the script to expose as tile_id, section_id
        // and adapter_id.
        for (const char* name : {"id", "sid", "aid"}) {
            lua_newtable(L);
            lua_setglobal(L, name);
        }
        // Processor time must not pace anything: os.clock fails the test when called.
        run("os.clock = function() error('os.clock used') end");

        module("tile", {{"count", tileCount, nullptr}, {"name", tileName, nullptr}, {"mac", tileMac, nullptr}});
        module("net", {{"requestMac", requestMac, nullptr}});
        module("protocol", {{"writeMac", recordCall, "writeMac"},
                            {"writeRegister", recordCall, "writeRegister"},
                            {"readRegister", readRegister, nullptr}});
        module("screen", {{"target", recordCall, "target"}});

        // On a compile error the message is on top of the stack and goes into the assertion text.
        ASSERT_EQ(luaL_loadbuffer(L, helperScript.data(), helperScript.size(), "helper"), LUA_OK)
            << lua_tostring(L, -1);
        pushFunction(clock);
        // The chunk gets the clock stub as its only argument and its results are dropped; since
        // os.clock now errors, tests steer the script's time through rec.clock.
        ASSERT_EQ(lua_pcall(L, 1, 0, 0), LUA_OK) << lua_tostring(L, -1);
    }
    void TearDown() override { lua_close(L); }

    // One module function; a non-null recordAs gives the closure the second upvalue that
    // recordCall reads as its name.
    struct Entry {
        const char* name;
        lua_CFunction function;
        const char* recordAs;
    };

    void pushFunction(lua_CFunction function, const char* recordAs = nullptr)
    {
        // rec outlives the state, because TearDown closes L before the fixture and its rec are
        // destroyed.
        lua_pushlightuserdata(L, &rec);
        if (recordAs) {
            lua_pushstring(L, recordAs);
            lua_pushcclosure(L, function, 2);
        } else {
            lua_pushcclosure(L, function, 1);
        }
    }
    void setGlobal(const char* name, lua_CFunction function, const char* recordAs = nullptr)
    {
        pushFunction(function, recordAs);
        lua_setglobal(L, name);
    }
    void module(const char* name, std::initializer_list<Entry> entries)
    {
        // Builds a new table of closures and sets it as a global, replacing any earlier value of
        // that name.
        lua_newtable(L);
        for (const Entry& e : entries) {
            pushFunction(e.function, e.recordAs);
            lua_setfield(L, -2, e.name);
        }
        lua_setglobal(L, name);
    }

    // Runs a chunk; fails the test on a Lua error.
    void run(const std::string& code)
    {
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            // The error message is popped so a failing chunk leaves nothing on the stack for later
            // calls.
            ADD_FAILURE() << code << ": " << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    // The value of an expression, through tostring.
    std::string eval(const std::string& expression)
    {
        // The value comes back through the global __result; tostring turns nil, booleans and Macs
        // into text.
        run("__result = tostring(" + expression + ")");
        lua_getglobal(L, "__result");
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<error>";
        lua_pop(L, 1);
        return text;
    }
    void tickAt(double seconds)
    {
        // Sets the time the clock stub returns, then fires the tick handler only if one is
        // installed, so ticks after a ramp ends do nothing.
        rec.clock = seconds;
        run("if event.on_tick then event.on_tick() end");
    }

    lua_State* L = nullptr;
    Recorder rec;
};

} // namespace

// Tables print as key = "value" lines, nested tables indented by two spaces, values quoted even
// when numbers, and an empty table as {}.
TEST_F(HelperScript, PrintPrintsItsFirstArgumentOnly)
{
    const struct {
        const char* call;
        const char* printed;
    } cases[] = {
        {"print('only', 'first')", "only"},
        {"print(1, 'b', true)", "1"},
        {"print(nil, 'x')", "nil"},
        {"print()", "nil"},
        {"print({a=1}, 'x')", "a = \"1\"\n"},
        {"print{}", "{}"},
        {"print{7}", "\"7\"\n"},
        {"print{x={y=2}}", "x {\n  y = \"2\"\n}\n"},
    };
    for (const auto& c : cases) {
        rec.printed.clear();
        run(c.call);
        EXPECT_EQ(rec.printed, std::vector<std::string>{c.printed}) << c.call;
    }
}

// val_to_str uses single quotes for a string holding double quotes only, double quotes otherwise,
// escaping when both occur; key_to_str leaves identifier-like keys bare and brackets the rest.
TEST_F(HelperScript, ValuesAsLuaText)
{
    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {R"(table.val_to_str('say "hi"'))", R"('say "hi"')"},
        {R"(table.val_to_str("it's"))", R"("it's")"},
        {R"(table.val_to_str([[it's "so"]]))", R"("it's \"so\"")"},
        {R"(table.val_to_str("plain"))", R"("plain")"},
        {R"(table.val_to_str("two\nlines"))", R"("two\nlines")"},
        {R"(table.val_to_str(12))", "12"},
        {R"(table.val_to_str(true))", "true"},
        {R"(table.val_to_str({1, "a", k = 2}))", R"({1,"a",k=2})"},
        {R"(table.val_to_str({["a b"] = 1}))", R"({["a b"]=1})"},
        {R"(table.val_to_str({[10] = {x = 'q'}}))", R"({[10]={x="q"}})"},
        {R"(table.key_to_str("_id2"))", "_id2"},
        {R"(table.key_to_str("2x"))", R"(["2x"])"},
        {R"(to_string(nil))", "nil"},
        {R"(to_string("s"))", "s"},
        {R"(to_string(1.5))", "1.5"},
        {R"(to_string({b = false}))", "b = \"false\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(HelperScript, TablePrintEntersATableOnlyOnce)
{
    // The self entry must be opened once and not followed again, or printing would never end; only
    // the start of the text is checked.
    run("local t = {} t.self = t print(t)");
    ASSERT_EQ(rec.printed.size(), 1u);
    EXPECT_EQ(rec.printed[0].rfind("self {\n", 0), 0u) << rec.printed[0];
}

// Samples from each enum table, including that avg_phas is a name and avg_phase is absent.
TEST_F(HelperScript, EnumTables)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"enum.pattern.red", "0"},          {"enum.pattern.smpte", "11"},
        {"enum.pattern.id", "19"},          {"enum.pattern.debug5", "27"},
        {"enum.stat.vsync", "0"},           {"enum.stat.avg_phas", "10"},
        {"enum.stat.avg_phase", "nil"},     {"enum.stat.max_phase", "11"},
        {"enum.stat.stack_headroom", "32"}, {"enum.deinterlace.adaptive", "3"},
        {"enum.tile_type.model00", "0"},    {"enum.tile_type.model13", "13"},
        {"enum.tile_type.unknown", "14"},   {"enum.input.window", "3"},
        {"enum.aspect.expand", "2"},        {"enum.player.onweb", "2"},
        {"enum.target.sensor", "2"},        {"enum.format.l16", "2"},
        {"enum.format.auto", "6"},          {"enum.colourSpace.auto", "3"},
        {"enum.wiring.snake_topleft_down", "0"}, {"enum.wiring.auto", "8"},
        {"enum.wiring.custom", "9"},        {"enum.scrape.duplication", "2"},
        {"enum.resize.system", "3"},        {"enum.match.titleOrExe", "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.name), c.expected) << c.name;
    // Every table numbers its names 0, 1, 2, ... without gaps.
    EXPECT_EQ(eval("(function() for _, t in pairs(enum) do local seen = {} local n = 0 "
                   "for _, v in pairs(t) do seen[v] = true n = n + 1 end "
                   "for i = 0, n - 1 do if not seen[i] then return false end end end return true end)()"),
              "true");
}

TEST_F(HelperScript, GlobalsAndTables)
{
    // The short names and the long names must be the same tables, not copies.
    EXPECT_EQ(eval("tile_id == id and section_id == sid and adapter_id == aid"), "true");
    EXPECT_EQ(eval("utility.upgrade == upgrade and utility.upgradeFactory == upgradeFactory and "
                   "utility.upgradeCalibration == upgradeCalibration"),
              "true");
    EXPECT_EQ(eval("type(on) == 'table' and next(on) == nil"), "true");
    // select('#', ...) counts what the first event.resume returns; the second resume continues
    // past the yield and sets __done.
    run("local co = coroutine.create(function() coroutine.yield() __done = true end) "
        "__results = select('#', event.resume(co)) event.resume(co)");
    EXPECT_EQ(eval("__done"), "true");
    // Nothing comes back, not even the status of the resume.
    EXPECT_EQ(eval("__results"), "0");
}

TEST_F(HelperScript, WriteMacs)
{
    rec.tiles = 3;
    rec.tileMacs = {{1, 0x11}, {2, 0x22}, {3, 0x33}};
    // Tile 1 asks for the mac it already has, tile 2 for a different one and tile 3 gets an
    // invalid answer, covering the three outcomes; only tile 2 is written.
    rec.requestedMacs = {{1, 0x11}, {2, 0x99}};
    run("utility.writeMacs()");
    const std::vector<std::string> printed = {
        "\n  Updating Macs",
        "Tile: T1",
        "    Tile has correct mac already...",
        "Tile: T2",
        "    Writing mac mac:99 to tile T2",
        "Tile: T3",
        "    Request returned invalid mac...",
    };
    EXPECT_EQ(rec.printed, printed);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"writeMac 2 mac:99"});
}

TEST_F(HelperScript, RampPacesByWallTimeSinceProcessorTimeBarelyMovesWhileIdleAndEndsOnTheTargetInsteadOfOvershootingIt)
{
    rec.clock = 100.0;
    // Two units over a duration of 1 give 60 / (12 - 10) = 30 s per unit, so the duration is taken
    // in minutes.
    run("utility.startTargetRamp(1, 10, 12, 1)"); // 30 s per unit
    // The last step counts from 0: the first one comes with the first tick.
    tickAt(100.0);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"target 1 11"});
    // A step needs strictly more than one period since the last: 130.0 - 100.0 = 30 is not enough,
    // 130.5 - 100.0 is.
    for (double t : {129.0, 130.0}) // exactly one period: not yet
        tickAt(t);
    EXPECT_EQ(rec.calls.size(), 1u);
    tickAt(130.5);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"target 1 11", "target 1 12"}));
    // Reaching t2 does not end the ramp yet: the next step, past t2, does, and sets nothing.
    EXPECT_NE(eval("event.on_tick"), "nil");
    tickAt(160.0);
    EXPECT_NE(eval("event.on_tick"), "nil");
    // 160 - 130.5 = 29.5 is under the period; 161 - 130.5 = 30.5 is over it, and the step from 12
    // would pass the target, so the handler removes itself without a write.
    tickAt(161.0);
    EXPECT_EQ(eval("event.on_tick"), "nil");
    // With the handler gone, later ticks send nothing.
    tickAt(1000.0);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"target 1 11", "target 1 12"}));
}

TEST_F(HelperScript, RampDownwardsShortAndFlat)
{
    // From 5 down to 3 over one minute is 30 s per unit; 31, 62 and 93 are each 31 s after the
    // previous step.
    run("utility.startTargetRamp(2, 5, 3, 1)");
    for (double t : {31.0, 62.0, 93.0})
        tickAt(t);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"target 2 4", "target 2 3"}));
    EXPECT_EQ(eval("event.on_tick"), "nil") << "the third step passed t2";

    // Many units in little time: at most one unit per second.
    rec.calls.clear();
    rec.clock = 0;
    // 100 units in 60 s would be 0.6 s per unit, but the period is held at 1 s: 0.9 steps as the
    // first tick, 1.5 is only 0.6 later, 2.0 is 1.1 later, 2.6 is 0.6 later.
    run("utility.startTargetRamp(1, 0, 100, 1)");
    tickAt(0.9);
    tickAt(1.5);
    tickAt(2.0);
    tickAt(2.6);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"target 1 1", "target 1 2"}));
    // Stopping removes the tick handler at once.
    run("utility.stopTargetRamp()");
    EXPECT_EQ(eval("event.on_tick"), "nil");

    // No distance: over some minutes the period is infinite and nothing moves; over none it is
    // one second, and the first step passes the target and ends the ramp.
    rec.calls.clear();
    run("utility.startTargetRamp(1, 7, 7, 5)");
    // The last step counts from 0, and 1e9 - 0 is still not more than an infinite period.
    tickAt(1e9);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_NE(eval("event.on_tick"), "nil");
    run("utility.startTargetRamp(1, 7, 7, 0)");
    tickAt(2e9);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(eval("event.on_tick"), "nil");
}

TEST_F(HelperScript, RegisterPresets)
{
    run("waffle(3, 50)");
    // waffle writes the same value to registers 17 to 20 of the given tile and prints the value it
    // wrote.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"writeRegister 3 17 32768", "writeRegister 3 18 32768",
                                                   "writeRegister 3 19 32768", "writeRegister 3 20 32768"}));
    EXPECT_EQ(rec.printed, std::vector<std::string>{"Waffle->Tile 3 @ 50%, reg = 32768"});

    rec.calls.clear();
    rec.printed.clear();
    run("waffle(1, 33.3)");
    // A fractional percent still yields an integer register value; only the first write is
    // checked.
    EXPECT_EQ(rec.calls.front(), "writeRegister 1 17 21823");

    rec.calls.clear();
    run("setDischarge(4)");
    EXPECT_EQ(rec.calls, std::vector<std::string>{"writeRegister 4 9 6"});

    // resetRegisters writes the same four registers to each tile in turn, from 1 up to tile.count.
    rec.tiles = 2;
    rec.calls.clear();
    run("utility.resetRegisters()");
    const std::vector<std::string> reset = {
        "writeRegister 1 9 285", "writeRegister 1 11 4294967295", "writeRegister 1 24 4294967295",
        "writeRegister 1 25 4294967295", "writeRegister 2 9 285", "writeRegister 2 11 4294967295",
        "writeRegister 2 24 4294967295", "writeRegister 2 25 4294967295",
    };
    EXPECT_EQ(rec.calls, reset);
}

TEST_F(HelperScript, NightmodeChoosesByRegisterFive)
{
    const struct {
        lua_Integer register5;
        const char* colours;
        const char* printed;
    } cases[] = {
        {0xFFF1, "26810 14894 23831", "Nightmode (Red/Black) ->Tile 2"},
        {-1, "26810 14894 23831", "Nightmode (Red/Black) ->Tile 2"},
        {0xFFF0, "27506 23072 14056", "Nightmode (Blue) ->Tile 2"},
        {0, "27506 23072 14056", "Nightmode (Blue) ->Tile 2"},
    };
    for (const auto& c : cases) {
        rec.calls.clear();
        rec.printed.clear();
        rec.register5 = c.register5;
        run("nightmode(2)");
        std::string colours(c.colours);
        // The colours text holds three five-digit numbers, split at offsets 0, 6 and 12, for
        // registers 14, 15 and 16.
        const std::string a = colours.substr(0, 5), b = colours.substr(6, 5), d = colours.substr(12, 5);
        // The read of register 5 must come after the writes to 11 to 13 and before the colour
        // writes, so the order of recorded calls checks that the script reads before it chooses.
        const std::vector<std::string> expected = {
            "writeRegister 2 11 65536000", "writeRegister 2 12 10", "writeRegister 2 13 5", "readRegister 2 5",
            "writeRegister 2 14 " + a,     "writeRegister 2 15 " + b, "writeRegister 2 16 " + d,
        };
        EXPECT_EQ(rec.calls, expected) << c.register5;
        EXPECT_EQ(rec.printed, std::vector<std::string>{c.printed});
    }
}
