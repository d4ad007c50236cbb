// The script engine's ends: a stop ends whatever script runs, the queue behind a busy script is
// bounded, and the Lua state is closed with the engine (finalizers run, late references are safe).
#include "tests/support/script_fixture.h"

#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>

using namespace tavrel;

namespace {

class ScriptLifetime : public test::ScriptFixture {
protected:
    // A native function the scripts call once they are under way.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        std::lock_guard<std::mutex> guard(scriptLock);
        lua::Module(script.state()).def("started", [this] { started = true; });
    }

    bool logged(const std::string& part, LogLevel level) const
    {
        for (const auto& r : hub.records())
            if (r.kind == test::HubRecord::Log && r.level == level && r.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::atomic<bool> started{false};
};

TEST_F(ScriptLifetime, AStopEndsTheScriptThatRunsSoARunawayScriptCannotHoldTheClose)
{
    const char* const runaways[] = {
        "started() while true do end",
        "started() thread.wait(1000000000)",
        "started() coroutine.wrap(function() while true do end end)()",
        // An error caught inside the loop does not keep it going.
        "started() while true do pcall(function() while true do end end) end",
    };
    for (const char* text : runaways) {
        SCOPED_TRACE(text);
        started = false;
        hub.clear();
        script.start();
        runScript(text);
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
        auto stopped = std::async(std::launch::async, [&] { script.stop(); });
        if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop did not end the script";
            std::_Exit(1); // the script thread never ends: nothing else can be tested
        }
        EXPECT_FALSE(script.isRunning());
        // The engine stays usable afterwards.
        script.runText("after = 0 for i = 1, 100000 do after = after + 1 end");
        EXPECT_EQ(global("after"), "100000");
    }
    EXPECT_TRUE(logged("script ended: the script engine is stopping", LogLevel::Warning));
}

TEST_F(ScriptLifetime, TheQueueRefusesTextsBeyondItsBoundSoAFloodCostsBoundedMemory)
{
    for (std::size_t i = 0; i < MaxQueuedScripts; ++i)
        ASSERT_TRUE(runScript("x = 1")) << i;
    EXPECT_FALSE(runScript("x = 2"));
    EXPECT_FALSE(runScript("x = 3"));
    EXPECT_EQ(scriptQueue().size_approx(), MaxQueuedScripts);
    EXPECT_EQ(logCount("Script queue full: 1000 scripts (1 MB) wait behind a running script; new scripts are "
                       "refused until it drains",
                       LogLevel::Warning),
              1u);

    // Once it drains it takes texts again and says how many it refused; a text larger than the
    // byte bound is refused even then.
    drainScriptQueue();
    EXPECT_TRUE(runScript("x = 4"));
    EXPECT_EQ(logCount("Script queue takes scripts again; 2 were refused", LogLevel::Warning), 1u);
    EXPECT_FALSE(runScript(std::string(MaxQueuedScriptBytes, ' ')));
    EXPECT_TRUE(runScript(std::string(MaxQueuedScriptBytes - 5, ' ')));
    EXPECT_FALSE(runScript("x = 5 ---"));
    drainScriptQueue();
    EXPECT_EQ(scriptQueue().textBytes(), 0u);
    EXPECT_TRUE(runScript("x = 6"));
}

// The engine goes: finalizers run, and references held elsewhere outlive it safely (the
// sanitizer build sees any touch of the closed state and any value left behind).
TEST(ScriptClose, TheStateIsClosedWithItsEngineSoNoneLeaksAndLateReferencesLetGo)
{
    QTemporaryDir folder;
    const std::string marker = folder.filePath("finalized").toStdString();
    std::shared_ptr<lua::Ref> late, queued;
    {
        Script script;
        script.open();
        script.runText("keep = setmetatable({}, {__gc = function() local f = io.open('" + marker +
                       "', 'w') f:write('closed') f:close() end})");
        {
            std::lock_guard<std::mutex> guard(scriptLock);
            lua_State* L = script.state();
            lua_newtable(L);
            late = makeSharedRef(lua::Value(L, -1));
            queued = makeSharedRef(lua::Value(L, -1));
            lua_pop(L, 1);
        }
        script.start();
        script.stop();
        // Its release goes to a thread that is gone.
        queued.reset();
    }
    std::string text;
    if (FILE* f = std::fopen(marker.c_str(), "r")) {
        char buffer[16] = {};
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer - 1, f));
        std::fclose(f);
    }
    EXPECT_EQ(text, "closed");
    late.reset();
}

} // namespace
