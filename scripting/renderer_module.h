#pragma once
// The Lua module `renderer`: names the applet of the renderer window and talks to its root
// object (properties, functions called with or without waiting for their result).

struct lua_State;

namespace tavrel {

class Script;

// `script` is the engine whose state L is: a call waiting for the GUI thread gives up when that
// engine is being stopped (the GUI thread may be the one stopping it).
void registerRendererModule(lua_State* L, const Script& script);

} // namespace tavrel
