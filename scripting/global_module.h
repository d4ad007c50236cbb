#pragma once
// The Lua tables `global` (with `global.cloud` and `global.proof`), `gui`, `version`, `limits`
// and `settings`. Writes go through the same setters as the settings page, so a script's change
// is range-checked, signalled, broadcast and saved like a user's.

#include <cstdint>

struct lua_State;

namespace tavrel {

void registerGlobalModule(lua_State* L);

// The stack behind global.push and global.pop; pop restores through the setters.
void pushGlobalSettings();
void popGlobalSettings();

// The setters of the values that have no settings-page property: each stores and arms the
// settings save only on a change. Ports outside 1..65535 are refused with a log line.
void setMinFrame(std::int32_t value);
bool setServerPort(std::int32_t& field, std::int64_t value);
void setFlowWindow(double value);
void setFlowBackoff(double value);

// gui, version and limits, registered right after `global`.
void registerGuiModules(lua_State* L);

} // namespace tavrel
