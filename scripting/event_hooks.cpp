/*
 * Routes each engine event to a Lua hook. Most events queue the text of a named hook through
 * runScript. An enumeration first queues a refresh of the tile names, so on_enumerate sees the new
 * tiles. Calibration completion queues a direct call to the Lua function event.on_calibration with
 * the tile and a 1/0 result.
 */
#include "scripting/event_hooks.h"

#include "engine/realtime/events.h"
#include "scripting/modules/lua_values.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "tiles/adapter_registry.h"

namespace tavrel {

void dispatchEventHooks(Script& script, const Event& event)
{
    switch (event.typeId()) {
    case StartEvent::TypeId:
        runScript(hookText("on_start"));
        break;
    case StopEvent::TypeId:
        runScript(hookText("on_stop"));
        break;
    case EnumerationEvent::TypeId:
        // Queued from this thread just before the hook text, so it runs first.
        runOnScriptThread([&script] { script.defineTileNamesLocked(adapterRegistry()); });
        runScript(hookText("on_enumerate"));
        break;
    case VideoEvent::TypeId:
        runScript(hookText("on_video"));
        break;
    case CalibrationCompleteEvent::TypeId: {
        const auto& complete = static_cast<const CalibrationCompleteEvent&>(event);
        // The tile and result are copied into the queued call because the event may be gone when
        // it runs, while script is captured by reference.
        runOnScriptThread([&script, tile = complete.tile, result = complete.ok ? 1 : 0] {
            dispatchCalibrationEvent(script.state(), tile, result);
        });
        break;
    }
    case ScriptCompleteEvent::TypeId:
        runScript(hookText("on_complete"));
        break;
    default:
        break;
    }
}

void dispatchCalibrationEvent(lua_State* L, const std::shared_ptr<Tile>& tile, int result)
{
    lua::protectedCall(L, [&tile, result](lua_State* state) {
        // If the event table or its handler is missing, the call returns quietly.
        if (lua_getglobal(state, "event") != LUA_TTABLE)
            return;
        if (lua_getfield(state, -1, "on_calibration") != LUA_TFUNCTION)
            return;
        // The arguments are the tile, pushed as a TileId, then the result; the call takes two
        // arguments and returns none.
        lua::Convert<TileId>::push(state, TileId{tile});
        lua_pushinteger(state, result);
        lua_call(state, 2, 0);
    });
}

} // namespace tavrel
