/*
 * Registers the Lua module pattern, whose latchColour sets the colour a screen's pattern renderer
 * latches to.
 */
#include "scripting/pattern_module.h"

#include "engine/wall/screen.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/lua_values.h"
#include "scripting/lua_binding.h"

namespace tavrel {

void registerPatternModule(lua_State* L)
{
    const lua::Module m(L, "pattern");
    m.def("latchColour", [](lua::Value screenArg, const rgb16_t& colour) {
        // An argument that names no screen leaves every renderer unchanged.
        if (const auto screen = screenFromLua(screenArg, true))
            screen->patternRenderer.setLatchedColour({colour.r, colour.g, colour.b});
    });
    m.def("latchMessage", [] {});
}

} // namespace tavrel
