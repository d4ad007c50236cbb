#pragma once
// Lua's os.execute and io.popen with their standard results, but started through the one
// spawning function, so that a command (and whatever it leaves running) holds no descriptor of
// the program: no listener, connection or file of ours outlives it in a child.

struct lua_State;

namespace tavrel {

// Replaces os.execute and io.popen; the standard libraries must be open.
void replaceCommandFunctions(lua_State* L);

} // namespace tavrel
