#include "scripting/lua_commands.h"

#include "platform/process.h"

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <signal.h>
#include <unistd.h>

namespace tavrel {

namespace {

using platform::ProcessHandle;

constexpr const char* shell = "/bin/sh";

// A file of the io library (its luaL_Stream first, as it expects) with the command behind it.
struct CommandStream {
    luaL_Stream stream;
    ProcessHandle* child;
};

// How a command ended, as os.execute reports it: true or fail, "exit" or "signal", the code.
int pushEnd(lua_State* L, const ProcessHandle& child)
{
    if (child.exitSignal() != 0) {
        luaL_pushfail(L);
        lua_pushstring(L, "signal");
        lua_pushinteger(L, child.exitSignal());
        return 3;
    }
    if (child.exitStatus() < 0) {
        errno = ECHILD;
        return luaL_fileresult(L, 0, nullptr);
    }
    if (child.exitStatus() == 0)
        lua_pushboolean(L, 1);
    else
        luaL_pushfail(L);
    lua_pushstring(L, "exit");
    lua_pushinteger(L, child.exitStatus());
    return 3;
}

ProcessHandle startShell(const char* command, const platform::SpawnOptions& options)
{
    return ProcessHandle::start({shell, "-c", command}, options);
}

int execute(lua_State* L)
{
    const char* command = luaL_optstring(L, 1, nullptr);
    if (!command) {
        lua_pushboolean(L, ::access(shell, X_OK) == 0);
        return 1;
    }
    platform::SpawnOptions options;
    options.inheritInput = true;
    ProcessHandle child = startShell(command, options);
    if (!child.valid())
        return luaL_fileresult(L, 0, nullptr);
    child.waitForExit(-1);
    return pushEnd(L, child);
}

// The file's close: the stream first, so that the command sees the end of its input, then the
// command's end.
int closeCommand(lua_State* L)
{
    auto* file = static_cast<CommandStream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    std::unique_ptr<ProcessHandle> child(std::exchange(file->child, nullptr));
    std::fclose(std::exchange(file->stream.f, nullptr));
    if (!child) {
        errno = ECHILD;
        return luaL_fileresult(L, 0, nullptr);
    }
    child->waitForExit(-1);
    return pushEnd(L, *child);
}

int popen(lua_State* L)
{
    const char* command = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    auto* file = static_cast<CommandStream*>(lua_newuserdatauv(L, sizeof(CommandStream), 0));
    file->stream.f = nullptr;
    file->stream.closef = nullptr; // closed until the command runs
    file->child = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    const bool reading = std::strcmp(mode, "r") == 0;
    luaL_argcheck(L, reading || std::strcmp(mode, "w") == 0, 2, "invalid mode");

    auto child = std::make_unique<ProcessHandle>();
    platform::SpawnOptions options;
    options.inheritInput = reading;
    options.captureOutput = reading;
    options.feedInput = !reading;
    *child = startShell(command, options);
    if (!child->valid())
        return luaL_fileresult(L, 0, command);
    const int fd = reading ? child->takeOutput() : child->takeInput();
    FILE* stream = ::fdopen(fd, mode);
    if (!stream) {
        const int cause = errno;
        ::close(fd);
        child->sendSignal(SIGKILL);
        child->waitForExit(-1);
        errno = cause;
        return luaL_fileresult(L, 0, command);
    }
    file->child = child.release();
    file->stream.f = stream;
    file->stream.closef = closeCommand;
    return 1;
}

void replace(lua_State* L, const char* library, const char* name, lua_CFunction function)
{
    lua_getglobal(L, library);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

} // namespace

void replaceCommandFunctions(lua_State* L)
{
    replace(L, "os", "execute", execute);
    replace(L, "io", "popen", popen);
}

} // namespace tavrel
