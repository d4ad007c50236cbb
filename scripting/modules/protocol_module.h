#pragma once
// The Lua module `protocol`: single tile-protocol exchanges with one tile for technicians and
// bench work (MAC, registers, generic commands, memory to and from files, addresses), and the
// tile operations of other modules gathered under one table. None of them takes the engine's
// start/stop mutex unless the operation it names does.

#include <cstdint>

struct lua_State;

namespace tavrel {

namespace lua {
class Value;
}

void registerProtocolModule(lua_State* L);

// One register of the tile: its value, 0 when the tile is unknown (logged "no such tile") or
// silent. Also bound as tile.register.
std::uint32_t readTileRegister(const lua::Value& tile, std::uint32_t address);
// Whether the tile acknowledged the write.
bool writeTileRegister(const lua::Value& tile, std::uint32_t address, std::uint32_t value);

} // namespace tavrel
