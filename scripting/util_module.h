#pragma once
// The Lua modules `util` (sunrise and sunset, uptime, how the controller was started, bringing
// the main window to the front, the system's processor load) and `json`.

struct lua_State;

namespace tavrel {

// Registers `util`, then `json`.
void registerUtilModule(lua_State* L);

// Raises and activates the main window, on the GUI thread.
void bringToFront();

} // namespace tavrel
