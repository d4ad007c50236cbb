#pragma once
// The Lua table `adapter`: the machine's network adapters as tile networks, their settings, the
// resets and probes sent over them and the stack of saved adapter settings.

#include <string>

struct lua_State;

namespace tavrel {

namespace lua {
class Value;
}

void registerAdapterModule(lua_State* L);

// adapter.findTile (also protocol.findTile): whether a tile answers a discovery broadcast on the
// adapter; false for no adapter.
bool findTileOnAdapter(const lua::Value& adapter);
// adapter.findTiles (also protocol.findTiles): starts the probe of the adapters that do not
// enumerate by themselves and returns at once.
void findTilesOnAdapters();

// Logs what the system's tools say about each adapter's offload, ring and coalescing settings,
// in chunks of at most 127 characters (each ending at a line feed or when full), level Notice.
void logAdapterProperties();
// The chunks of `text` as logAdapterProperties cuts them.
void logInChunks(const std::string& text);

} // namespace tavrel
