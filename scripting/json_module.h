#pragma once
// The Lua module `json`: Lua values to compact JSON text and back, on RapidJSON.
//
// encode: nil as null, integral numbers without a fraction, a table whose keys are exactly
// 1..n as an array and any other table (the empty one too) as an object with its keys in `next`
// order. A function, userdata, a cycle, NaN or infinity, or nesting deeper than 128 levels
// raises "error while encoding".
// decode: null as nil; text that is not JSON gives the parse error's text and byte offset,
// "The document is empty. (0)", as the result (not as an error).

struct lua_State;

namespace tavrel {

void registerJsonModule(lua_State* L);

} // namespace tavrel
