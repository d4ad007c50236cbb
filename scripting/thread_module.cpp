/*
 * Backs the Lua table thread: timers that call a Lua function later, and waits that poll in short
 * sleeps. A timer takes a shared reference on the script thread and has the GUI thread arm a
 * one-shot Qt timer. When the timer fires, the call is queued back to the script thread, which
 * runs it and drops the reference. Each wait checks the owning Script's interrupt flag between
 * sleeps, so a stop ends it soon after.
 */
#include "scripting/thread_module.h"

#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "scripting/engine_control.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"

#include <QCoreApplication>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tavrel {

namespace {

// Qt timers count milliseconds in an int: about 24.8 days.
constexpr lua_Integer maxTimerSeconds = 2147483;

// A wait gives up when the script engine is being stopped.
bool interrupted(lua_State* L)
{
    const Script* script = Script::owner(L);
    return script && script->interruptRequested();
}

// Sleeps a short while; false when the engine is being stopped.
bool sleepMs(lua_State* L, lua_Integer ms)
{
    // The interrupt check comes after the sleep, so a stop is seen within one slice.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !interrupted(L);
}

// The GUI thread arms a one-shot timer; when it fires the function runs on the script thread.
// Only the script thread touches the function's reference.
void armTimer(lua_Integer ms, const lua::Value& function)
{
    // Taken on the script thread under scriptLock; the GUI and timer lambdas only copy the shared
    // pointer.
    auto pending = makeSharedRef(function);
    runOnGuiThread([ms, pending] {
        auto fire = [pending] {
            runOnScriptThread([pending] {
                lua_State* L = pending->state();
                const int top = lua_gettop(L);
                pending->push();
                // With no message handler, an error value stays on the stack, and the settop below
                // drops it.
                lua_pcall(L, 0, 0, 0);
                lua_settop(L, top);
                // The release happens here, on the script thread, so the last copy's later release
                // needs no queued work.
                pending->reset();
            });
        };
        // ms is at most 2147483000 from timerAfter or 86399999 from timerAt, so both fit the int
        // cast.
        if (QCoreApplication* app = QCoreApplication::instance())
            QTimer::singleShot(static_cast<int>(ms), app, fire);
        else
            QTimer::singleShot(static_cast<int>(ms), fire);
    });
}

bool isFunction(const lua::Value& function)
{
    if (function.isFunction())
        return true;
    // A wrong argument is only logged; no Lua error is raised and no timer is armed.
    log("function must be passed to timer()", LogLevel::Caution);
    return false;
}

void timerAt(const QTime& time, lua::Value function)
{
    // The time of day counts as a delay from now: 00:01:30 gives 90000 ms, and an invalid time
    // gives 0.
    if (isFunction(function))
        armTimer(time.isValid() ? time.msecsSinceStartOfDay() : 0, function);
}

void timerAfter(lua_Integer seconds, lua::Value function)
{
    if (!isFunction(function))
        return;
    // The limit keeps seconds * 1000 within int: 2147483 * 1000 = 2147483000, below 2147483647.
    if (seconds > maxTimerSeconds)
        throw std::range_error("timer delay too long: at most " + std::to_string(maxTimerSeconds) +
                               " seconds (about 24.8 days)");
    // A negative delay is ignored without a message; zero arms a timer that fires at once.
    if (seconds < 0)
        return;
    armTimer(seconds * 1000, function);
}

bool waitStart(lua_State* L, lua_Integer ms)
{
    // When the engine is not starting, one 40 ms grace sleep follows, after which any state other
    // than Starting counts as done.
    if (currentEngineState() != EngineState::Starting) {
        if (!sleepMs(L, 40))
            return false;
        if (currentEngineState() != EngineState::Starting)
            return true;
    }
    // The budget drops by 20 after each sleep: ms = 50 sleeps 20, 20, 20 and gives false at -10.
    do {
        if (!sleepMs(L, 20))
            return false;
        ms -= 20;
        if (ms < 0)
            return false;
    } while (currentEngineState() == EngineState::Starting);
    return true;
}

bool waitStop(lua_State* L, lua_Integer ms)
{
    EngineState state = currentEngineState();
    if (state == EngineState::Stopped)
        return true;
    // Any state other than Stopped gets the 40 ms grace, and the result is then true unless the
    // engine is Stopping.
    if (state != EngineState::Stopping) {
        if (!sleepMs(L, 40))
            return false;
        if (currentEngineState() != EngineState::Stopping)
            return true;
    }
    do {
        // Here the budget drops before sleeping, so ms = 50 sleeps only twice before false.
        ms -= 20;
        if (ms < 0)
            return false;
        if (!sleepMs(L, 20))
            return false;
    } while (currentEngineState() == EngineState::Stopping);
    return true;
}

// Longer waits (about 35 years) are as good as forever and would overflow the clock.
constexpr lua_Integer maxWaitMs = lua_Integer(1) << 40;

void wait(lua_State* L, lua_Integer ms)
{
    using Clock = std::chrono::steady_clock;
    // A negative wait clamps to 0 and returns at once; the steady clock keeps the deadline fixed
    // through clock changes.
    const auto end = Clock::now() + std::chrono::milliseconds(std::clamp<lua_Integer>(ms, 0, maxWaitMs));
    // Sleeps in slices of at most 20 ms (45 ms runs as 20, 20, 5); an interrupt ends the wait
    // early without an error.
    for (auto now = Clock::now(); now < end && !interrupted(L); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(20)));
}

} // namespace

void registerThreadModule(lua_State* L)
{
    // The two timer entries take a time of day or a number of seconds; yield gives up the OS
    // thread's time slice and does not yield a Lua coroutine.
    lua::Module(L, "thread")
        .def("timer", timerAt)
        .def("timer", timerAfter)
        .def("waitStop", waitStop)
        .def("waitStart", waitStart)
        .def("waitEngine", [](lua_Integer) { return false; })
        .def("wait", wait)
        .def("lock", [](lua_Integer) { return false; })
        .def("unlock", [] {})
        .def("yield", [] { std::this_thread::yield(); });
}

} // namespace tavrel
