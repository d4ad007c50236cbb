// The thread module: timers armed on this test's thread (standing in for the GUI thread) and
// called back on the script thread, and the waits on the engine state.
#include "engine/realtime/engine.h"
#include "foundation/gui_task_queue.h"
#include "tests/support/script_fixture.h"

#include <chrono>

using namespace tavrel;

namespace {

// The base setup runs first, then this thread is recorded as the GUI thread, and the script thread
// is started last, so each test begins with a running script thread.
class ThreadModule : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        recordGuiThread();
        script.start();
    }
    // The GUI thread's tick and event loop, until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition)
    {
        // Each poll of waitFor drains the GUI task queue before testing the condition, so timers
        // armed there run on this thread between checks; the answer is waitFor's, so false means
        // the condition never held in time.
        return waitFor([&] {
            drainGuiTaskQueue();
            return condition();
        });
    }

    // WaitsOnTheEngineState sets its state field directly, and nothing here starts the engine.
    Engine engine;
};

TEST_F(ThreadModule, TimerCallsBackOnTheScriptThreadAfterItsDelay)
{
    const auto start = std::chrono::steady_clock::now();
    runScript("thread.timer(2, function() fired = 'seconds' end) "
              "thread.timer(time(), function() soon = 'null time' end)");
    // The second timer's value must appear while the two-second timer still leaves fired unset, as
    // the next check confirms.
    ASSERT_TRUE(pumpUntil([&] { return global("soon") == "null time"; }));
    EXPECT_EQ(global("fired"), "nil");
    // The floor of 1900 ms is the 2000 ms delay less 5 %.
    ASSERT_TRUE(pumpUntil([&] { return global("fired") == "seconds"; }));
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST_F(ThreadModule, TimerRefusalsIncludeADelayTooLongForTheMillisecondCountRatherThanFiringAtAWrappedTime)
{
    runScript("thread.timer(1, 'not a function')");
    // 2147484 seconds is 2147484000 ms, past 2147483647, the largest signed 32-bit count; 2147483
    // seconds is 2147483000 ms and fits.
    runScript("thread.timer(2147484, function() end)");
    runScript("thread.timer(-1, function() never = true end) thread.timer(2147483, function() end) done = true");
    // done is set at the end of the third chunk, so once it shows, all three chunks have run and
    // their refusals are logged.
    ASSERT_TRUE(pumpUntil([&] { return global("done") == "true"; }));
    EXPECT_EQ(logCount("function must be passed to timer()", LogLevel::Caution), 1u);
    bool limitNamed = false;
    for (const auto& r : hub.records())
        if (r.kind == test::HubRecord::Log && r.level == LogLevel::Warning &&
            r.text.find("2147483 seconds") != std::string::npos)
            limitNamed = true;
    EXPECT_TRUE(limitNamed);
    // A failing timer function is dropped silently.
    runScript("thread.timer(0, function() error('timer failed') end) thread.timer(0, function() after = true end)");
    ASSERT_TRUE(pumpUntil([&] { return global("after") == "true"; }));
    for (const auto& r : hub.records())
        EXPECT_EQ(r.text.find("timer failed"), std::string::npos);
}

TEST_F(ThreadModule, WaitsOnTheEngineState)
{
    // The script thread is stopped before each chunk, and the measured span is the runText call
    // with any wait inside it; the chunk stores the wait's answer in result.
    const auto elapsed = [&](const char* call) {
        script.stop();
        const auto start = std::chrono::steady_clock::now();
        script.runText(std::string("result = ") + call);
        return std::chrono::steady_clock::now() - start;
    };
    engine.state = EngineState::Stopped;
    EXPECT_LT(elapsed("thread.waitStop(10000)"), std::chrono::milliseconds(30));
    EXPECT_EQ(global("result"), "true");

    // In Running, waitStop with a 10 s limit still answers true here, though not before 40 ms have
    // passed.
    engine.state = EngineState::Running;
    EXPECT_GE(elapsed("thread.waitStop(10000)"), std::chrono::milliseconds(40));
    EXPECT_EQ(global("result"), "true");

    // A zero limit on waitStart in Starting still takes at least 20 ms and answers false.
    engine.state = EngineState::Starting;
    EXPECT_GE(elapsed("thread.waitStart(0)"), std::chrono::milliseconds(20));
    EXPECT_EQ(global("result"), "false");

    engine.state = EngineState::Stopping;
    elapsed("thread.waitStop(50)");
    EXPECT_EQ(global("result"), "false");

    engine.state = EngineState::Running;
    elapsed("thread.waitStart(1000)");
    EXPECT_EQ(global("result"), "true");
    engine.state = EngineState::Stopped;

    // waitEngine and lock answer false, while unlock, yield and wait return no values at all, as
    // select('#') counts them.
    script.runText("others = tostring(thread.waitEngine(1)) .. tostring(thread.lock(1)) .. "
                   "select('#', thread.unlock()) .. select('#', thread.yield()) .. select('#', thread.wait(0))");
    EXPECT_EQ(global("others"), "falsefalse000");
}

} // namespace
