#pragma once
// The Lua classes tile_status and tile_stats over the tiles' status and statistics records, and
// the text dumps that their tostring and the tile reports share.

#include <iosfwd>

struct lua_State;

namespace tavrel {

struct TileStatus;
struct TileStats;
struct TileSwitch;

void printTileSwitch(std::ostream& out, const TileSwitch& record);
void printTileStats(std::ostream& out, const TileStats& record);
void printTileStatus(std::ostream& out, const TileStatus& record);

// Registers the switch counters and the status record (both under the name "tile_status", so the
// global names the status class), then tile_stats.
void registerTileStatusClasses(lua_State* L);

} // namespace tavrel
