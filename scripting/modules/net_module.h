#pragma once
// The Lua module `net`: remote-client counts, a text to one WebSocket client, MAC requests, and
// `net.mq`, the cloud link's uploads, messages and switches.

#include <string>

struct lua_State;

namespace tavrel {

void registerNetModule(lua_State* L);

// The bare file name of a path: what follows its last "/" or "\".
std::string uploadFileName(const std::string& path);

} // namespace tavrel
