/*
 * Registers the console's flat functions in one chain on a lua::Module built without a table name.
 * Most of them are lambdas that convert the Lua arguments and forward to engine, adapter, settings
 * or tile-command calls. findFunctions walks the global table depth first and logs the names of
 * matching functions. printRaw turns every argument into text through the script's own tostring.
 * enumerateAdapter resolves an adapter argument to its position in the list before enumerating,
 * and each engine-state query compares the current state with a single EngineState value.
 */
#include "scripting/global_functions.h"
#include "scripting/upgrade_functions.h"

#include "engine/wall/settings_file.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "model/process_health_monitor.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/screen_module.h"
#include "remote/health_monitor.h"
#include "scripting/console_reports.h"
#include "scripting/engine_control.h"
#include "scripting/lua_binding.h"
#include "scripting/raw_tile_commands.h"
#include "tiles/board_uid.h"
#include "tiles/tile_status.h"

#include <set>
#include <vector>

namespace tavrel {

namespace {

// Expects the table to walk on top of the stack. Only string keys are looked at, so a table under
// a number key is never entered. `path` holds the names of the tables entered so far. For example,
// path {"utility"} and key "startTargetRamp" log "utility.startTargetRamp".
void walkTable(lua_State* L, const std::string& text, std::set<std::string>& visited, std::vector<std::string>& path)
{
    // Each level keeps a key and a value on the stack and pushes one more nil for the level below
    // it, so three free slots are asked for before every descent.
    luaL_checkstack(L, 3, "tables nested too deeply");
    lua_pushnil(L);
    // After the nil is pushed the table sits at -2. lua_next pops the previous key and pushes the
    // next key and value, and it returns 0 once the table is exhausted, having popped the key.
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            // The key is read only after its type was checked to be a string: lua_tostring on a
            // number key would turn it into a string in place and break lua_next.
            const std::string key = lua_tostring(L, -2);
            const int type = lua_type(L, -1);
            if (type == LUA_TFUNCTION && key.find(text) != std::string::npos) {
                std::string dotted;
                for (const std::string& name : path)
                    dotted += name + ".";
                log(dotted + key, LogLevel::Notice);
            } else if (type == LUA_TTABLE && visited.insert(key).second) {
                path.push_back(key);
                // The value table now sits at -1, where the recursive call expects it. The
                // recursion leaves the stack as it found it.
                walkTable(L, text, visited, path);
                path.pop_back();
            }
        }
        // Pops the value and keeps the key for the next lua_next.
        lua_pop(L, 1);
    }
}

// An adapter argument that names no listed adapter does nothing at all.
void enumerateAdapter(const lua::Value& argument, const std::uint16_t* mode)
{
    const std::shared_ptr<Adapter> adapter = adapterFromLua(argument);
    if (!adapter)
        return;
    // A negative position means the adapter object is no longer in the list.
    const std::int32_t position = adapterPosition(adapter);
    if (position < 0)
        return;
    // A null mode selects the overload of enumerateAdapterAt that takes no mode.
    if (mode)
        enumerateAdapterAt(position, *mode);
    else
        enumerateAdapterAt(position);
}

bool stateIs(EngineState state)
{
    return currentEngineState() == state;
}

} // namespace

int printRaw(lua_State* L)
{
    const int count = lua_gettop(L);
    // The global tostring is looked up once, so a script that replaces tostring changes what is
    // printed. It sits just above the arguments at count + 1.
    lua_getglobal(L, "tostring");
    std::string line;
    for (int i = 1; i <= count; ++i) {
        // lua_call consumes the function it calls, so tostring is copied before each call together
        // with the argument at index i.
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        // luaL_error does not return to this loop, so a failing argument stops the print and
        // nothing is logged.
        if (lua_type(L, -1) != LUA_TSTRING)
            return luaL_error(L, "tostring must return a string to print");
        if (i > 1)
            line += '\t';
        std::size_t size = 0;
        // The length-aware read keeps embedded zero bytes. For example, print_raw(1, nil) logs
        // "1\tnil", and with no arguments an empty line is logged.
        const char* text = lua_tolstring(L, -1, &size);
        line.append(text, size);
        lua_pop(L, 1);
    }
    log(std::move(line), LogLevel::Plain, LogFromScript);
    return 0;
}

void findFunctions(lua_State* L, const std::string& text)
{
    // "package" and "_G" start out as already visited, so neither is entered.
    std::set<std::string> visited{"package", "_G"};
    std::vector<std::string> path;
    // The global table is pushed for walkTable and popped again afterwards, leaving the caller's
    // stack unchanged.
    lua_pushglobaltable(L);
    walkTable(L, text, visited, path);
    lua_pop(L, 1);
}

void registerGlobalFunctions(lua_State* L)
{
    // The upgrade functions are registered before the rest of the table.
    registerUpgradeFunctions(L);
    lua::Module(L)
        .def("help", logHelp)
        .def("find", [](lua_State* state, const std::string& text) { findFunctions(state, text); })
        .def("ping",
             [](lua::Value first, lua::Value last, std::int32_t count, std::int32_t interval, std::int32_t timeout) {
                 ping(first, last, count, interval, timeout);
             })
        .def("cancel", [] { ++upgradeCancelCount; })
        .def("enumerate", [] { enumerateAllAdapters(); })
        .def("enumerate", [](lua::Value adapter) { enumerateAdapter(adapter, nullptr); })
        .def("enumerate",
             [](lua::Value adapter, std::uint16_t mode) { enumerateAdapter(adapter, &mode); })
        .def("upgradeStopOnError", [] { return upgradeStopOnError.load(); })
        .def("upgradeStopOnError", [](bool on) { upgradeStopOnError = on; })
        .def("upgradeOldFallback", [] { return upgradeOldFallback.load(); })
        .def("upgradeSetOldFallback", [](bool on) { upgradeOldFallback = on; })
        .def("isRunning", [] { return !stateIs(EngineState::Stopped); })
        .def("isEnumerating", [] { return stateIs(EngineState::Enumerating); })
        .def("isUpdating", [] { return stateIs(EngineState::Busy); })
        .def("isStarting", [] { return stateIs(EngineState::Starting); })
        .def("isStopping", [] { return stateIs(EngineState::Stopping); })
        .def("isStopped", [] { return stateIs(EngineState::Stopped); })
        .def("isPlaying", [] { return stateIs(EngineState::Running); })
        .def("start", [] { startEngine(); })
        .def("autoStart", [] { autoStartEngine(); })
        .def("stop", [] { stopEngine(); })
        .def("restart", [] { restartEngine(); })
        .def("tiles", [] { listTiles(); })
        .def("tiles", [](lua::Value target) { listTilesFor(target); })
        .def("adapters", logAdapters)
        .def("screens", logScreens)
        .def("sections", logSections)
        .def("errors",
             [] {
                 // Without a health monitor, errors does nothing at all.
                 if (HealthMonitor* monitor = processHealthMonitor())
                     monitor->errorReport(true, true, false);
             })
        .def("load",
             [](const std::string& name) { loadSettingsFile(controllerSettings(), expandPathVariables(name, false)); })
        .def("save",
             [](const std::string& name) { saveSettingsFile(controllerSettings(), expandPathVariables(name, false)); })
        .def("sendEnumeration", sendEnumeration)
        .def("sendSetId", sendSetId)
        .def("sendSwitchDisable", [](lua::Value tile, std::uint16_t a, std::uint16_t b) { sendSwitchDisable(tile, a, b); })
        .def("loadCalibration", [](const std::string& file) { loadCalibration(file); })
        .def("saveCalibration", [](const std::string& file) { saveCalibration(file); })
        .def("loadBootloader", [](const std::string& file) { loadBootloader(file); })
        .def("sendEnterBootload", [](lua::Value tile) { sendEnterBootload(tile); })
        .def("loadFactoryloader", [](const std::string& file) { loadFactoryloader(file); })
        .def("sendEnterFactoryload", [](lua::Value tile) { sendEnterFactoryload(tile); })
        .def("sendIapFlash",
             [](lua::Value tile, std::uint32_t a, std::uint32_t b, std::uint32_t c) { sendIapFlash(tile, a, b, c); })
        .def("eraseIapFlash", [](lua::Value tile, std::uint32_t address, std::uint32_t length,
                                 std::uint32_t flag) { eraseIapFlash(tile, address, length, flag); })
        .def("sendWriteBlock",
             [](lua::Value tile, std::uint32_t address, std::uint32_t length, std::uint32_t flag,
                std::uint32_t finalWord) { sendWriteBlock(tile, address, length, flag, finalWord); })
        .def("sendGetChecksum",
             [](lua::Value tile, std::uint32_t a, std::uint32_t b, std::uint32_t c) { sendGetChecksum(tile, a, b, c); })
        .def("sendLaunchIap", [](lua::Value tile) { sendLaunchIap(tile); })
        .def("sendCalibrationMode", [](lua::Value tile, std::uint16_t mode) { return sendCalibrationMode(tile, mode); })
        .def("sendReset", [](lua::Value tile) { sendReset(tile); })
        .def("sendAnybodyThere", sendAnybodyThere)
        .def("status", statusOf)
        .def("status", [](const std::string& address) { return statusAt(address); })
        .def("stats", logStats)
        .raw("print_raw", printRaw);
}

} // namespace tavrel
