#pragma once
// Lua's os.execute and io.popen with their standard results, but started through the one
// spawning function, so that a command (and whatever it leaves running) holds no descriptor of
// the program: no listener, connection or file of ours outlives it in a child. The files a
// script opens are close-on-exec, so that a program started meanwhile by any other means (a
// library's own child) does not inherit them either.

struct lua_State;

namespace tavrel {

// Replaces os.execute and io.popen; the standard libraries must be open.
void replaceCommandFunctions(lua_State* L);

// Replaces io.open, io.tmpfile, and io.lines, io.input and io.output for a file name, with the
// same results and errors; the standard libraries must be open.
void replaceFileFunctions(lua_State* L);

} // namespace tavrel
