#pragma once
// The Lua module `dev`: developer and daemon hooks. The daemon tells the controller through it
// that new cloud certificates exist (dev.daemonMessage("certsCreated")).

struct lua_State;

namespace tavrel {

void registerDevModule(lua_State* L);

} // namespace tavrel
