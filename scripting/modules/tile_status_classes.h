#pragma once
// The Lua classes tile_status and tile_stats over the tiles' status and statistics records; their
// tostring is the text dump of model/tile_status_text.h.

struct lua_State;

namespace tavrel {

// Registers the switch counters and the status record (both under the name "tile_status", so the
// global names the status class), then tile_stats.
void registerTileStatusClasses(lua_State* L);

} // namespace tavrel
