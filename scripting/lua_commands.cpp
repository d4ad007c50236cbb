#include "scripting/lua_commands.h"

#include "platform/process.h"

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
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

// ---- files ----

int closeFile(lua_State* L)
{
    auto* file = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_fileresult(L, std::fclose(file->f) == 0, nullptr);
}

// A closed file handle on the stack, as the io library makes one before it opens.
luaL_Stream* newFile(lua_State* L)
{
    auto* file = static_cast<luaL_Stream*>(lua_newuserdatauv(L, sizeof(luaL_Stream), 0));
    file->f = nullptr;
    file->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    return file;
}

// The io library's modes: "r", "w" or "a", then "+" and "b" at will.
bool validMode(const char* mode)
{
    if (*mode == '\0' || !std::strchr("rwa", *mode++))
        return false;
    if (*mode == '+')
        ++mode;
    return std::strspn(mode, "b") == std::strlen(mode);
}

// A new handle on the stack holding `name` opened close-on-exec ("e"); null when fopen failed
// (errno says why).
FILE* openOnStack(lua_State* L, const char* name, const char* mode)
{
    luaL_Stream* file = newFile(L);
    file->f = std::fopen(name, (std::string(mode) + "e").c_str());
    if (file->f)
        file->closef = closeFile;
    return file->f;
}

// The io library's error for a file it must open.
void openOrRaise(lua_State* L, const char* name, const char* mode)
{
    if (!openOnStack(L, name, mode))
        luaL_error(L, "cannot open file '%s' (%s)", name, std::strerror(errno));
}

int openFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, validMode(mode), 2, "invalid mode");
    return openOnStack(L, name, mode) ? 1 : luaL_fileresult(L, 0, name);
}

// As tmpfile(), which has no close-on-exec form: a nameless file in the same folder.
int openTemporary(lua_State* L)
{
    luaL_Stream* file = newFile(L);
    int fd = ::open(P_tmpdir, O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = std::string(P_tmpdir) + "/luaXXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return luaL_fileresult(L, 0, nullptr);
    file->f = ::fdopen(fd, "w+");
    if (!file->f) {
        const int cause = errno;
        ::close(fd);
        errno = cause;
        return luaL_fileresult(L, 0, nullptr);
    }
    file->closef = closeFile;
    return 1;
}

// io.input and io.output: a file name is opened here and handed on as a handle; the library's
// own function (upvalue 1) takes it as the default file.
int defaultFile(lua_State* L, const char* mode)
{
    if (!lua_isnoneornil(L, 1)) {
        if (const char* name = lua_tostring(L, 1)) {
            openOrRaise(L, name, mode);
            lua_replace(L, 1);
        }
    }
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

int setInput(lua_State* L)
{
    return defaultFile(L, "r");
}

int setOutput(lua_State* L)
{
    return defaultFile(L, "w");
}

// The iterator of io.lines over a file it opened: the file's own lines iterator (upvalue 1),
// and the file (upvalue 2) closed once that reaches the end.
int nextLine(lua_State* L)
{
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, LUA_MULTRET);
    const int results = lua_gettop(L);
    if (results > 0 && lua_toboolean(L, 1))
        return results;
    const auto* file = static_cast<luaL_Stream*>(lua_touserdata(L, lua_upvalueindex(2)));
    if (file->closef) {
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_getfield(L, -1, "close");
        lua_insert(L, -2);
        lua_call(L, 1, 0);
    }
    return results;
}

// io.lines: without a file name the library's own (upvalue 1); with one, the file's lines,
// closed at their end, and the file as the loop's to-be-closed value.
int linesOf(lua_State* L)
{
    if (lua_isnone(L, 1))
        lua_pushnil(L);
    if (lua_isnil(L, 1)) {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }
    const char* name = luaL_checkstring(L, 1);
    openOrRaise(L, name, "r");
    lua_replace(L, 1);
    lua_getfield(L, 1, "lines");
    lua_insert(L, 1);
    lua_pushvalue(L, 2);
    lua_insert(L, 1); // file, lines method, file, formats...
    lua_call(L, lua_gettop(L) - 2, 1);
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, nextLine, 2);
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushvalue(L, 1);
    return 4;
}

void replace(lua_State* L, const char* library, const char* name, lua_CFunction function)
{
    lua_getglobal(L, library);
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

// The same, the library's own function kept as the replacement's upvalue.
void wrap(lua_State* L, const char* library, const char* name, lua_CFunction function)
{
    lua_getglobal(L, library);
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

} // namespace

void replaceCommandFunctions(lua_State* L)
{
    replace(L, "os", "execute", execute);
    replace(L, "io", "popen", popen);
}

void replaceFileFunctions(lua_State* L)
{
    replace(L, "io", "open", openFile);
    replace(L, "io", "tmpfile", openTemporary);
    wrap(L, "io", "input", setInput);
    wrap(L, "io", "output", setOutput);
    wrap(L, "io", "lines", linesOf);
}

} // namespace tavrel
