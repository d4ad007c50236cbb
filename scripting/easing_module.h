#pragma once
// The Lua module `easing`: the classic easing curves for scripted fades and moves. Pure
// functions of (t, b, c, d): time, start value, total change, duration; computed in single
// precision.

struct lua_State;

namespace tavrel {

void registerEasingModule(lua_State* L);

} // namespace tavrel
