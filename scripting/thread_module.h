#pragma once
// The Lua module `thread`: one-shot timers that call a function back on the script thread, waits
// for the engine to finish starting or stopping, and sleeps. A wait holds scriptLock and so the
// whole script engine for its duration; every wait gives up when the engine is being stopped.

struct lua_State;

namespace tavrel {

void registerThreadModule(lua_State* L);

} // namespace tavrel
