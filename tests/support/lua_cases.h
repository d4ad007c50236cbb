// A Lua table of cases run in an opened script engine, one failure reported per case that fails:
//   {name, function, wanted text [, wanted log lines joined by "|"]}
// The function's result is compared as tostring; an error reads "error: <message>" and matches a
// wanted text that it contains. Log lines are compared when the script defines takeLogs() (the
// lines logged since its last call, joined by "|").
#pragma once

#include "scripting/lua_binding.h"
#include "scripting/script.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace tavrel::test {

inline void expectLuaCases(Script& script, const std::string& cases)
{
    script.runText("caseFailures, caseCount = {}, 0\n"
                   "local logs = rawget(_G, 'takeLogs')\n"
                   "for _, c in ipairs(" + cases + ") do\n"
                   "  caseCount = caseCount + 1\n"
                   "  if logs then logs() end\n"
                   "  local ok, got = pcall(c[2])\n"
                   "  got = ok and tostring(got) or ('error: ' .. tostring(got))\n"
                   "  local lines = logs and logs() or ''\n"
                   "  local wantedLines = logs and (c[4] or '') or ''\n"
                   "  if not (got == c[3] or (not ok and got:find(c[3], 1, true))) or lines ~= wantedLines then\n"
                   "    caseFailures[#caseFailures + 1] = c[1] .. ': got ' .. got .. ' [' .. lines .. '], wanted ' ..\n"
                   "      c[3] .. ' [' .. wantedLines .. ']'\n"
                   "  end\n"
                   "end\n");
    std::lock_guard<std::mutex> guard(scriptLock);
    lua_State* L = script.state();
    lua_getglobal(L, "caseCount");
    EXPECT_GT(lua_tointeger(L, -1), 0) << "the cases did not run";
    lua_pop(L, 1);
    if (lua_getglobal(L, "caseFailures") == LUA_TTABLE) {
        for (lua_Integer i = 1; i <= luaL_len(L, -1); ++i) {
            lua_geti(L, -1, i);
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

} // namespace tavrel::test
