#include "scripting/dev_module.h"

#include "remote/cloud_link.h"
#include "scripting/lua_binding.h"

#include <string>

namespace tavrel {

void registerDevModule(lua_State* L)
{
    lua::Module(L, "dev").def("daemonMessage", [](std::string text) { cloudLink().daemonMessage(text); });
}

} // namespace tavrel
