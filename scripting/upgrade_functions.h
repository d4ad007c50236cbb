#pragma once
// The console's firmware functions: the image listings, the upgrade starts and their switches.
// Arguments are resolved here, on the script thread; the work runs on the firmware workers.

#include <cstdint>
#include <string>

struct lua_State;

namespace tavrel {

// "     291 0x0123": signed decimal right-aligned in 8 columns, " 0x", upper-case hexadecimal of at
// least `digits` digits.
std::string formatDecHex(std::int64_t value, int digits);

void registerUpgradeFunctions(lua_State* L);

} // namespace tavrel
