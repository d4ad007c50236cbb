#pragma once
// The console's firmware functions: the image listings, the upgrade starts and their switches.
// Arguments are resolved here, on the script thread; the work runs on the firmware workers.

#include "model/format_dec_hex.h"

#include <cstdint>
#include <string>

struct lua_State;

namespace tavrel {

void registerUpgradeFunctions(lua_State* L);

} // namespace tavrel
