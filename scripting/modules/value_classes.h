#pragma once
// The Lua value classes rgb, vec2, mac, aid, extra_id, screen_id, sid, id, ip, time and uid.
// Their native values: scripting/modules/lua_values.h, MacAddress and BoardUid (tiles/board_uid.h), glm::vec2
// and QTime. Read them from a Lua value with lua::objectCastOr<T> (scripting/lua_binding.h).

struct lua_State;

namespace tavrel {

// Registers the classes in the global table, in the order above; the first registration when
// the script engine opens.
void registerValueClasses(lua_State* L);

} // namespace tavrel
