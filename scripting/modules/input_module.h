#pragma once
// The Lua module `input`: the desktop scrape, the capture card, the renderer window, the media
// player and the window capture, each function bound to the input settings operation the pages
// use, so a script's change has the same clamping, signals, engine command and save.

struct lua_State;

namespace tavrel {

// Once, when the script engine opens.
void registerInputModule(lua_State* L);

} // namespace tavrel
