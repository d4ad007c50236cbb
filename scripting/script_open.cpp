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
#include "platform/monotonic_clock.h"
#include "scripting/adapter_module.h"
#include "scripting/dev_module.h"
#include "scripting/easing_module.h"
#include "scripting/global_module.h"
#include "scripting/global_functions.h"
#include "scripting/helper_script.h"
#include "scripting/lua_binding.h"
#include "scripting/pattern_module.h"
#include "scripting/renderer_module.h"
#include "scripting/thread_module.h"
#include "scripting/util_module.h"

#include <new>
#include <stdexcept>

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
