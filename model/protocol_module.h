#pragma once
// The Lua module `protocol`: single tile-protocol exchanges with one tile for technicians and
// bench work (MAC, registers, generic commands, memory to and from files, addresses), and the
// tile operations of other modules gathered under one table. None of them takes the engine's
// start/stop mutex unless the operation it names does.

struct lua_State;

namespace tavrel {

void registerProtocolModule(lua_State* L);

} // namespace tavrel
