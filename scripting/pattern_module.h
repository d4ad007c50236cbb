#pragma once
// The Lua module `pattern`: the colour a screen's solid test patterns are latched to.

struct lua_State;

namespace tavrel {

void registerPatternModule(lua_State* L);

} // namespace tavrel
