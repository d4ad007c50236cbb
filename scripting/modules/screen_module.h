#pragma once
// The Lua modules `screen` and `section`: every setting of a screen or section, read and written
// through the model operations, so a script's change behaves like the same change in the pages.
// Screen and section arguments are resolved by scripting/modules/lua_resolvers.h; an argument that names
// nothing makes a setter do nothing and a getter return its default.

struct lua_State;

namespace tavrel {

// Registers `screen`, then `section`. Once, when the script engine opens.
void registerScreenModule(lua_State* L);

// The console functions screens() and sections(): every screen, every section.
void logScreens();
void logSections();

} // namespace tavrel
