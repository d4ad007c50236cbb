#pragma once
// The console's flat global functions (help ... stats) and the raw print_raw. Registered in the
// order of the console's function table; a name that stands on several rows is one Lua function
// with overloads. Modules that own some of these functions add them here, in that order.

#include <string>

struct lua_State;

namespace tavrel {

void registerGlobalFunctions(lua_State* L);

// print_raw(...): tostring of every argument, joined by tabs, logged at level 0 with flags 1.
int printRaw(lua_State* L);

// Logs (level 11) the dotted name of every function reachable from the global table through
// string keys whose name contains `text`; tables under package and _G, and a second table under
// a name already walked, are not entered.
void findFunctions(lua_State* L, const std::string& text);

} // namespace tavrel
