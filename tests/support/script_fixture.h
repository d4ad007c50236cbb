#pragma once
// An opened script engine for one test, with the process-wide script queue empty before and
// after, and the log lines it writes.

#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel::test {

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        drainScriptQueue();
        script.open();
    }
    void TearDown() override
    {
        script.stop();
        drainScriptQueue();
    }

    static void drainScriptQueue()
    {
        Scriptlet item;
        while (scriptQueue().try_dequeue(item)) {
        }
    }

    // tostring of a global, read under scriptLock.
    std::string global(const char* name)
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_State* L = script.state();
        lua_getglobal(L, name);
        std::string text = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return text;
    }

    // Runs `result = <expression>` now and returns tostring of the result.
    std::string eval(const std::string& expression)
    {
        script.runText("result = " + expression);
        return global("result");
    }

    // Polls (running the GUI thread's work meanwhile) until the condition holds; generous for a
    // loaded machine.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Log records at a level whose text is `text`.
    std::size_t logCount(const std::string& text, LogLevel level) const
    {
        std::size_t n = 0;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Log && r.text == text && r.level == level)
                ++n;
        return n;
    }

    // Lua takeLogs(): the log lines written since its last call, joined by "|" (the form the case
    // tables of lua_cases.h compare).
    void defineTakeLogs()
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        lua::Module(script.state()).def("takeLogs", [this] {
            std::string lines;
            const auto texts = hub.logTexts();
            for (std::size_t i = logsTaken_; i < texts.size(); ++i)
                lines += (lines.empty() ? "" : "|") + texts[i];
            logsTaken_ = texts.size();
            return lines;
        });
    }

    HubRecorder hub{"ScriptTest"};
    Script script;

private:
    std::size_t logsTaken_ = 0;
};

} // namespace tavrel::test
