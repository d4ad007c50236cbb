#pragma once
// The Lua module `tile`: single tiles found from whatever a script passes (an id value, an
// ordinal, an address, a MAC, a uid, a name), their identity and geometry, the commands that talk
// to them (model/tile_commands.h) and the tile tables (model/tile_tables.h). It keeps no state.

struct lua_State;

namespace tavrel {

void registerTileModule(lua_State* L);

} // namespace tavrel
