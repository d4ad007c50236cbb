// The modules util and json in the real script engine, and the shared number form.
#include "model/format_dec_hex.h"
#include "tests/support/lua_cases.h"
#include "tests/support/script_fixture.h"

#include <gtest/gtest.h>

using namespace tavrel;

namespace {

// Each case is a label, a function and the text its outcome must match, checked by expectLuaCases
// on the real script engine.
class UtilJson : public test::ScriptFixture {
protected:
    void runCases(const std::string& cases) { test::expectLuaCases(script, cases); }
};

TEST_F(UtilJson, JsonCases)
{
    // Worked numbers: the cut-off object fails at offset 5, the length of its five characters, and
    // an empty text at 0. 128 arrays around 1 encode to 128 + 1 + 128 = 257 characters, and a
    // 129th level is refused. Decoding takes 900 levels but not 1100. Keys 1 and 3 with a hole
    // encode as an object, integral floats lose their fraction, and a table reached twice without
    // a loop encodes twice rather than counting as a cycle.
    runCases(R"lua({
      {"array member", function() return json.decode('{"a":[1,2]}').a[2] end, "2"},
      {"nested object", function() return json.decode('{"a":{"b":"x"}}').a.b end, "x"},
      {"null is nil", function() return json.decode('{"a":null}').a end, "nil"},
      {"integer stays integer", function() return math.type(json.decode('[7]')[1]) end, "integer"},
      {"float", function() return json.decode('[1.5]')[1] end, "1.5"},
      {"empty text", function() return json.decode('') end, "The document is empty. (0)"},
      {"invalid text", function() return json.decode('{"a":') end, "Invalid value. (5)"},
      {"compact array", function() return json.encode({1, 2, "x", true}) end, '[1,2,"x",true]'},
      {"integral float", function() return json.encode({2.0, -3.0, 0.5}) end, '[2,-3,0.5]'},
      {"empty table", function() return json.encode({}) end, '{}'},
      {"holes make an object", function() return json.encode({[1] = 1, [3] = 3}):sub(1, 1) end, '{'},
      {"string escapes", function() return json.encode('a"b\n') end, '"a\\"b\\n"'},
      {"round trip", function() return json.decode(json.encode({k = {1, {z = false}}})).k[2].z end, "false"},
      {"function", function() return json.encode({f = print}) end, "error while encoding"},
      {"nan", function() return json.encode({0 / 0}) end, "error while encoding"},
      {"infinity", function() return json.encode(math.huge) end, "error while encoding"},
      {"cycle", function() local t = {} t.self = t return json.encode(t) end, "error while encoding"},
      {"128 levels", function()
         local t = 1 for _ = 1, 128 do t = {t} end return #json.encode(t) end, "257"},
      {"129 levels", function()
         local t = 1 for _ = 1, 129 do t = {t} end return json.encode(t) end, "error while encoding"},
      {"deep document", function()
         local t = json.decode(string.rep("[", 900) .. string.rep("]", 900)) return type(t[1][1]) end, "table"},
      {"too deep a document", function()
         return json.decode(string.rep("[", 1100) .. string.rep("]", 1100)) end, "error while decoding"},
      {"decode of no text lists the candidates", function()
         local _, e = pcall(json.decode, {}) return e:match("^No matching overload found, candidates:\n") ~= nil
           and e:find("decode(string)", 1, true) ~= nil end, "true"},
      {"decode of two texts", function()
         return (select(2, pcall(json.decode, "1", "2")):match("^No matching overload")) end, "No matching overload"},
      {"shared table is no cycle", function() local s = {1} return json.encode({s, s}) end, "[[1],[1]]"},
    })lua");
    // Keys follow `next`, whatever order that is.
    script.runText("local t = {alpha = 1, beta = 2, gamma = 3, [5] = 4}\n"
                   "local parts = {}\n"
                   "for k, v in next, t do parts[#parts + 1] = string.format('%q:%d', tostring(k), v) end\n"
                   "wanted = '{' .. table.concat(parts, ',') .. '}'\n"
                   "got = json.encode(t)");
    // The expected text is built with the same next iteration and %q-quoted keys, so the check
    // holds for any key order next gives.
    EXPECT_EQ(global("got"), global("wanted"));
}

// Each level of a document becomes a nested call while it turns into tables: a document nested
// far deeper than any real one is refused with an error instead of exhausting the script
// thread's stack.
TEST_F(UtilJson, ADocumentNestedBeyondAThousandLevelsIsRefusedBeforeItExhaustsTheStack)
{
    // A million levels are refused with the depth message, and the next case shows the engine
    // still decodes afterwards.
    runCases(R"lua({
      {"a million levels", function()
         return json.decode(string.rep("[", 1000000) .. string.rep("]", 1000000)) end,
       "error while decoding: nesting deeper than 1000 levels"},
      {"the engine goes on", function() return json.decode('[3]')[1] end, "3"},
    })lua");
}

TEST_F(UtilJson, UtilCases)
{
    // These check only types and ranges: cpu is a float within -1 to 1, uptime an integer, the two
    // flags booleans, and the sun times match HH:MM:SS.
    runCases(R"lua({
      {"cpu", function() local x = util.cpu() return math.type(x) == "float" and x >= -1 and x <= 1 end, "true"},
      {"uptime", function() return math.type(util.uptime()) end, "integer"},
      {"fromDaemon", function() return type(util.fromDaemon()) end, "boolean"},
      {"fromRestart", function() return type(util.fromRestart()) end, "boolean"},
      -- At latitude and longitude 0 the sun rises and sets every day.
      {"sunrise", function() return tostring(util.sunrise()):match("^%d%d:%d%d:%d%d$") ~= nil end, "true"},
      {"sunset", function() return tostring(util.sunset()):match("^%d%d:%d%d:%d%d$") ~= nil end, "true"},
    })lua");
}

TEST(FormatDecHex, Cases)
{
    // The input is unsigned but its decimal is the signed 32-bit view: 4294967295 prints as -1 and
    // 2147483648 as -2147483648, whose eleven characters overflow the eight-column field uncut.
    // Digits 0 still gives one hex digit, and digits 1 cannot shorten 0x80000000.
    const std::tuple<std::uint32_t, int, const char*> cases[] = {
        {0, 0, "       0 0x0"},
        {255, 4, "     255 0x00FF"},
        {4660, 4, "    4660 0x1234"},
        {4294967295u, 8, "      -1 0xFFFFFFFF"},
        {0x12345, 4, "   74565 0x12345"},
        {2147483648u, 1, "-2147483648 0x80000000"},
    };
    // Printing the value names the failing case.
    for (const auto& [value, digits, wanted] : cases)
        EXPECT_EQ(formatDecHex(value, digits), wanted) << value;
}

} // namespace
