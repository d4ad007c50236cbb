/*
 * Tests the lua binding layer against a fresh Lua state per test: modules with overloaded
 * functions, number conversion, native exceptions turned into Lua errors, bound classes with
 * constructors, properties and comparison metamethods, casting Lua values back to C++, references
 * and protected calls. The helpers failure and eval run a chunk and return its error text or the
 * tostring of its result, popping what they read so the stack is empty between checks.
 */
#include "scripting/lua_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace tavrel;

namespace {

// Plain value type bound as the Lua class point.
struct Point {
    Point() = default;
    Point(int px, int py) : x(px), y(py) {}
    int x = 0;
    int y = 0;
    int sum() const { return x + y; }
};

// Counts live instances, copies included, so the Classes test can see objects made in Lua
// destroyed once collected.
struct Counter {
    static inline int alive = 0;
    Counter() { ++alive; }
    Counter(const Counter&) { ++alive; }
    ~Counter() { --alive; }
};

class LuaBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // The error text of a chunk that must fail ("" when it ran).
    std::string failure(const std::string& code)
    {
        if (luaL_dostring(L, code.c_str()) == LUA_OK)
            return "";
        // A non-string error object yields "<no message>".
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<no message>";
        lua_pop(L, 1);
        return text;
    }
    // tostring of an expression's value.
    std::string eval(const std::string& expression)
    {
        // return keeps the value on the stack for lua_tostring.
        const std::string code = "return tostring(" + expression + ")";
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            std::string text = lua_tostring(L, -1);
            lua_pop(L, 1);
            ADD_FAILURE() << expression << ": " << text;
            return "<error>";
        }
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    lua_State* L = nullptr;
};

TEST_F(LuaBinding, OverloadsAreChosenByCountAndKind)
{
    lua::Module(L, "t")
        .def("f", [] { return std::string("none"); })
        .def("f", [](lua_Integer) { return std::string("number"); })
        .def("f", [](const std::string&) { return std::string("string"); })
        .def("f", [](bool) { return std::string("boolean"); })
        .def("f", [](lua::Value) { return std::string("any"); })
        .def("f", [](lua::Value, lua_Integer) { return std::string("any, number"); })
        .def("f", [](lua_Integer, lua::Value) { return std::string("number, any"); });
    const struct {
        const char* call;
        const char* chosen;
    } cases[] = {
        {"t.f()", "none"},       {"t.f(1)", "number"},           {"t.f(2.5)", "number"},
        {"t.f('a')", "string"},  {"t.f(false)", "boolean"},      {"t.f({})", "any"},
        {"t.f(nil)", "any"},     {"t.f('a', 1)", "any, number"}, {"t.f(1, 'a')", "number, any"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.call), c.chosen) << c.call;

    // (1, 2) fits both mixed overloads equally, so the error lists only those two; three arguments
    // fit none and every candidate is listed in definition order.
    EXPECT_EQ(failure("t.f(1, 2)"), "Ambiguous, candidates:\nf(any, integer)\nf(integer, any)");
    EXPECT_EQ(failure("t.f(1, 2, 3)"),
              "No matching overload found, candidates:\nf()\nf(integer)\nf(string)\nf(boolean)\nf(any)\n"
              "f(any, integer)\nf(integer, any)");
}

TEST_F(LuaBinding, NumbersConvertAsLuaDoesAndWrap)
{
    lua::Module g(L);
    g.def("u16", [](std::uint16_t v) { return v; });
    g.def("u8", [](std::uint8_t v) { return v; });
    g.def("i", [](int v) { return v; });
    g.def("d", [](double v) { return v; });
    g.def("text", [](const char* t) { return std::string(t ? t : "null"); });
    // 70000 wraps modulo 65536 to 4464, and -1 becomes 255 as uint8.
    EXPECT_EQ(eval("u16(70000)"), "4464");
    EXPECT_EQ(eval("u8(-1)"), "255");
    EXPECT_EQ(eval("i(1.5)"), "0");
    EXPECT_EQ(eval("i(3.0)"), "3");
    EXPECT_EQ(eval("d(1.5)"), "1.5");
    EXPECT_EQ(eval("text('x')"), "x");
    // nil reaches a const char* parameter as a null pointer, but a number does not match it at
    // all.
    EXPECT_EQ(eval("text(nil)"), "null");
    EXPECT_NE(failure("text(1)").find("No matching overload"), std::string::npos);
}

TEST_F(LuaBinding, NativeExceptionsBecomeLuaErrorsWithTheirText)
{
    lua::Module(L)
        .def("boom", [] { throw std::runtime_error("boom"); })
        .raw("rawBoom", [](lua_State*) -> int { throw std::logic_error("raw boom"); })
        .def("luaError", [](lua_State* state) { luaL_error(state, "from Lua"); });
    // The Lua error message is the exception's text unchanged.
    EXPECT_EQ(failure("boom()"), "boom");
    EXPECT_EQ(failure("rawBoom()"), "raw boom");
    EXPECT_NE(failure("luaError()").find("from Lua"), std::string::npos);
    // pcall sees the message too, and the state stays usable.
    EXPECT_EQ(eval("select(2, pcall(boom))"), "boom");
    // No error or pcall leaves anything on the stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaBinding, NestedModulesAndAddingOverloadsLater)
{
    lua::Module net(L, "net");
    net.module("mq").def("debug", [](bool on) { return on ? 1 : 0; });
    // Naming an existing module reuses its table, so each def adds an overload to count instead of
    // replacing it.
    lua::Module(L, "net").def("count", [] { return 2; });
    lua::Module(L, "net").def("count", [](lua_Integer n) { return n * 10; });
    EXPECT_EQ(eval("net.mq.debug(true)"), "1");
    EXPECT_EQ(eval("net.count()"), "2");
    EXPECT_EQ(eval("net.count(3)"), "30");
}

TEST_F(LuaBinding, Classes)
{
    lua::Class<Point>(L, "point")
        .constructor<>()
        .constructor<int, int>()
        .constructor([](const std::string& text) { return Point(static_cast<int>(text.size()), 0); })
        .property("x", &Point::x)
        .property("y", [](const Point& p) { return p.y; })
        .method("sum", &Point::sum)
        .method("scaled", [](const Point& p, int k) { return Point(p.x * k, p.y * k); })
        .function("origin", [] { return Point(); })
        .toString([](const Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); })
        .eq([](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; })
        .lt([](const Point& a, const Point& b) { return a.sum() < b.sum(); })
        .le([](const Point& a, const Point& b) { return a.sum() <= b.sum(); });
    lua::Class<Counter>(L, "counter").constructor<>();

    const struct {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"point()", "0,0"},
        {"point(2, 3)", "2,3"},
        {"point('abcd')", "4,0"},
        {"point(2, 3).y", "3"},
        {"point(2, 3):sum()", "5"},
        {"point(2, 3):scaled(2)", "4,6"},
        {"point.origin()", "0,0"},
        {"(function() local p = point(1, 1) p.x = 70 return p end)()", "70,1"},
        {"point(1, 2) == point(1, 2)", "true"},
        {"point(1, 2) == point(2, 1)", "false"},
        {"point(1, 2) == counter()", "false"},
        {"point(1, 1) < point(1, 2)", "true"},
        {"point(1, 2) <= point(2, 1)", "true"},
        {"point(1, 2).nothing", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;

    // Constructor candidates are listed under the class name.
    EXPECT_EQ(failure("point(1)"),
              "No matching overload found, candidates:\npoint()\npoint(integer, integer)\npoint(string)");
    // A property given only a getter lambda cannot be assigned.
    EXPECT_NE(failure("local p = point() p.y = 1").find("property 'y' is read only"), std::string::npos);
    // Method candidates list the object itself as a first point parameter.
    EXPECT_NE(failure("point(1, 2):scaled('x')").find("scaled(point, integer)"), std::string::npos);

    // Each object owns its value and releases it when collected.
    lua_gc(L, LUA_GCCOLLECT);
    const int before = Counter::alive;
    // The ten objects are reachable only from a local, so they become garbage once the chunk ends.
    ASSERT_EQ(failure("local c = {} for i = 1, 10 do c[i] = counter() end"), "");
    EXPECT_EQ(Counter::alive, before + 10);
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(Counter::alive, before);
}

TEST_F(LuaBinding, ObjectCastOrAndSharedHolding)
{
    lua::Class<Point>(L, "point").constructor<int, int>();
    ASSERT_EQ(luaL_dostring(L, "return point(4, 5), 'text', 7, {}"), LUA_OK);
    const lua::Value p(L, 1), text(L, 2), number(L, 3), table(L, 4);
    // objectCastOr returns the converted value when the kind matches and the fallback otherwise;
    // the number 7 is not turned into a string, nor the text into an integer.
    EXPECT_EQ(lua::objectCastOr(p, Point(-1, -1)).y, 5);
    EXPECT_EQ(lua::objectCastOr(table, Point(-1, -1)).y, -1);
    EXPECT_EQ(lua::objectCastOr(text, std::string("none")), "text");
    EXPECT_EQ(lua::objectCastOr(number, std::string("none")), "none");
    EXPECT_EQ(lua::objectCastOr(number, -1), 7);
    EXPECT_EQ(lua::objectCastOr(text, -1), -1);

    // A shared reference taken from the object keeps the value after Lua collected it.
    std::shared_ptr<Point> held = p.shared<Point>();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT);
    EXPECT_EQ(held->x, 4);
}

TEST_F(LuaBinding, RefsKeepValuesAndProtectedCallsContainErrors)
{
    ASSERT_EQ(luaL_dostring(L, "return function() return 42 end"), LUA_OK);
    lua::Ref ref(lua::Value(L, -1));
    // The copy keeps the function alive although the stack is cleared and a full collection runs.
    lua::Ref copy = ref;
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT);
    copy.push();
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);

    // protectedCall returns false for a Lua error and for a native exception, and true when the
    // function returns normally.
    EXPECT_FALSE(lua::protectedCall(L, [](lua_State* state) { luaL_error(state, "inside"); }));
    EXPECT_FALSE(lua::protectedCall(L, [](lua_State*) { throw std::runtime_error("native"); }));
    EXPECT_TRUE(lua::protectedCall(L, [](lua_State* state) { lua_pushinteger(state, 1); }));
    // Even the value pushed by the last function is not left on the stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
