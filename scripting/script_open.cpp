// Filling the Lua state: the modules in their fixed order, then the prelude. Later modules may
// rely on earlier ones; the prelude relies on the value classes and the global functions and
// replaces the table `event`.
#include "scripting/script.h"

#include "scripting/modules/input_module.h"
#include "scripting/modules/net_module.h"
#include "scripting/modules/proof_module.h"
#include "scripting/modules/protocol_module.h"
#include "scripting/modules/screen_module.h"
#include "scripting/modules/tile_module.h"
#include "scripting/modules/tile_status_classes.h"
#include "scripting/modules/value_classes.h"
#include "foundation/gui_task_queue.h"
#include "platform/monotonic_clock.h"
#include "scripting/adapter_module.h"
#include "scripting/dev_module.h"
#include "scripting/easing_module.h"
#include "scripting/global_module.h"
#include "scripting/global_functions.h"
#include "scripting/helper_script.h"
#include "scripting/lua_commands.h"
#include "scripting/lua_binding.h"
#include "scripting/pattern_module.h"
#include "scripting/renderer_module.h"
#include "scripting/thread_module.h"
#include "scripting/util_module.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

namespace tavrel {

namespace {

// An error outside protected mode: the native caller gets an exception instead of an abort.
int luaPanic(lua_State*)
{
    throw std::runtime_error("Panic!");
}

// The prelude paces by this clock: os.clock counts processor time on Linux.
int monotonicSeconds(lua_State* L)
{
    lua_pushnumber(L, static_cast<lua_Number>(platform::monotonicNanoseconds()) / 1e9);
    return 1;
}

// os.exit(code): the program closes as its Quit does, with the code as its exit status. The C
// library's exit would run the process's destructors under the threads that still use them.
int programExit(lua_State* L)
{
    int status = EXIT_SUCCESS;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else
        status = static_cast<int>(luaL_optinteger(L, 1, EXIT_SUCCESS));
    const Script* script = Script::owner(L);
    if (!script || !script->exitHandler)
        return luaL_error(L, "os.exit: no program to close here");
    if (!script->exitHandler(status))
        return luaL_error(L, "os.exit: the program could not be asked to close");
    // As with the C library's exit, nothing after it runs: the script thread waits here until the
    // close stops it. The GUI thread (the start-up file) cannot wait for its own close.
    if (!isGuiThread())
        while (!script->interruptRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // An error without a message ends the text unlogged.
    lua_pushnil(L);
    return lua_error(L);
}

void replaceExit(lua_State* L)
{
    lua_getglobal(L, "os");
    lua_pushcfunction(L, programExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
}

void registerEventTables(lua_State* L)
{
    for (const char* name : {"event", "co"}) {
        lua_newtable(L);
        lua_setglobal(L, name);
    }
}

} // namespace

void Script::open()
{
    std::lock_guard<std::mutex> guard(scriptLock);
    L_ = luaL_newstate();
    if (!L_)
        throw std::bad_alloc();
    lua_atpanic(L_, luaPanic);
    installInterruptHook();
    luaL_openlibs(L_);
    replaceExit(L_);
    replaceCommandFunctions(L_);
    replaceFileFunctions(L_);

    registerValueClasses(L_);
    registerTileStatusClasses(L_);
    registerGlobalFunctions(L_);
    registerAdapterModule(L_);
    registerGlobalModule(L_);
    registerScreenModule(L_);
    registerNetModule(L_);
    registerProtocolModule(L_);
    registerEventTables(L_);
    registerThreadModule(L_);
    registerDevModule(L_, *this);
    registerInputModule(L_);
    registerTileModule(L_);
    registerUtilModule(L_);
    registerEasingModule(L_);
    registerPatternModule(L_);
    registerProofModule(L_);
    registerRendererModule(L_, *this);
    registerCalModule(L_);

    runChunk(std::string(helperScript), monotonicSeconds);
}

} // namespace tavrel
