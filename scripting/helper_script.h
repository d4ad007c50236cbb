#pragma once
// The Lua helper text that the script engine runs once after opening the Lua state and before
// "startup.lua": value printing, the enum tables, the event table and the utility functions.
// The chunk takes one argument: a function giving monotonic seconds, by which the target ramp paces.

#include <string_view>

namespace tavrel {

extern const std::string_view helperScript;

} // namespace tavrel
