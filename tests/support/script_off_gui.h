#pragma once
// Runs Lua as the script thread does, on a thread of its own, while the GUI thread keeps serving
// events (a renderer applet answers calls there); and reads a global back under the script lock.
#include "scripting/script.h"

#include <QCoreApplication>

#include <lua.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel::test {

inline void runOffGui(Script& engine, const std::string& text, bool pump = true)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        engine.runText(text);
        done = true;
    });
    while (pump && !done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
}

// The global as Lua's tostring gives it.
inline std::string luaGlobal(Script& engine, const char* name)
{
    std::lock_guard<std::mutex> guard(scriptLock);
    lua_State* L = engine.state();
    lua_getglobal(L, name);
    std::string text = luaL_tolstring(L, -1, nullptr);
    lua_pop(L, 2);
    return text;
}

} // namespace tavrel::test
