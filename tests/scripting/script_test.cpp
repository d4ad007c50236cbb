/*
 * Tests of the script engine: what opening puts into the Lua state, how text and file runs report
 * errors, the printing and find helpers, the queue of Scriptlets that the engine's own thread
 * works through once started, tick hooks, stopping, and QVariant conversion. The ScriptEngine
 * fixture adds two helpers: one reads the Lua stack top under scriptLock, and one filters the
 * hub's log records by level. Tests either run text at once with runText on the test thread, or
 * queue work with runScript or scriptQueue, call start, and then poll a global with waitFor until
 * the engine thread has reached it.
 */
#include "engine/realtime/events.h"
#include "remote/cloud_link.h"
#include "scripting/global_functions.h"
#include "tests/support/script_fixture.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <QString>
#include <QVariantMap>
#include <QTemporaryDir>
#include <QVariant>

#include <fstream>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

class ScriptEngine : public test::ScriptFixture {
protected:
    // Holds scriptLock while reading the top so the script thread cannot change the state in
    // between; tests compare the value before and after runs to see that nothing was left on the
    // stack.
    int stackTop()
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        return lua_gettop(script.state());
    }
    // Returns, in the order the hub received them, the texts of log records at exactly this level;
    // records of other kinds are skipped.
    std::vector<std::string> logsAt(LogLevel level)
    {
        std::vector<std::string> texts;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Log && r.level == level)
                texts.push_back(r.text);
        return texts;
    }
};

TEST_F(ScriptEngine, OpenFillsTheState)
{
    // Collects every listed name that _G lacks; table.concat of an empty table is the empty
    // string, so an empty 'missing' means all of them are present.
    script.runText("found = {} for _, name in ipairs{'rgb', 'vec2', 'mac', 'aid', 'extra_id', 'screen_id', 'sid', "
                   "'id', 'ip', 'time', 'uid', 'find', 'print_raw', 'enumerate', 'isPlaying', 'thread', 'string', "
                   "'os', 'io', 'debug', 'utf8', 'coroutine', 'enum', 'utility', 'tile_id'} do "
                   "if _G[name] == nil then found[#found + 1] = name end end missing = table.concat(found, ',')");
    EXPECT_EQ(global("missing"), "");
    // The prelude replaced the event table: only resume until scripts add hooks.
    script.runText("eventKeys = next(event) .. tostring(next(event, 'resume')) coKeys = tostring(next(co))");
    // next(event) yields the first key and next(event, 'resume') the one after it, so 'resumenil'
    // shows 'resume' is the only key; tostring(next(co)) is 'nil' only for an empty table.
    EXPECT_EQ(global("eventKeys"), "resumenil");
    EXPECT_EQ(global("coKeys"), "nil");
    EXPECT_TRUE(logsAt(LogLevel::Warning).empty());
}

TEST_F(ScriptEngine, ResultsAndErrorsLeaveTheStackAsItWas)
{
    // The two results of 'return 1, 2' and each of the 1000 error messages must be popped; a
    // single leaked value per run would leave the top at least 1000 higher.
    const int top = stackTop();
    script.runText("return 1, 2");
    for (int i = 0; i < 1000; ++i)
        script.runText("error('failed " + std::to_string(i) + "', 0)");
    EXPECT_EQ(stackTop(), top);
    const auto warnings = logsAt(LogLevel::Warning);
    // Level 0 in error() adds no position, so each warning is exactly the message, and the last is
    // 'failed 999'.
    ASSERT_EQ(warnings.size(), 1000u);
    EXPECT_EQ(warnings.back(), "failed 999");
}

TEST_F(ScriptEngine, ErrorsAreLoggedWhenTheyAreText)
{
    // An error whose value is a table logs nothing, yet the assignment before it has already run;
    // a syntax error and a number error value are both logged, the number as its text '42'.
    script.runText("before = 1 error({})");
    EXPECT_TRUE(logsAt(LogLevel::Warning).empty());
    EXPECT_EQ(global("before"), "1");
    script.runText("this is not Lua");
    ASSERT_EQ(logsAt(LogLevel::Warning).size(), 1u);
    EXPECT_NE(logsAt(LogLevel::Warning)[0].find("syntax error"), std::string::npos);
    script.runText("error(42)");
    EXPECT_EQ(logsAt(LogLevel::Warning).back(), "42");
}

TEST_F(ScriptEngine, RunFile)
{
    QTemporaryDir dir;
    const std::string empty = dir.filePath("empty.lua").toStdString();
    const std::string startup = dir.filePath("startup.lua").toStdString();
    // Flushing an empty ofstream creates a zero-length file; runFile reports it with the same '
    // not found' warning as a file that does not exist, and only startup.lua gets the Echo line
    // and runs.
    std::ofstream(empty).flush();
    std::ofstream(startup) << "fromFile = 'yes'";

    script.runFile(empty);
    script.runFile(dir.filePath("missing.lua").toStdString());
    script.runFile(startup);
    EXPECT_EQ(logsAt(LogLevel::Warning),
              (std::vector<std::string>{empty + " not found", dir.filePath("missing.lua").toStdString() + " not found"}));
    EXPECT_EQ(logCount("executing " + startup + "...", LogLevel::Echo), 1u);
    EXPECT_EQ(global("fromFile"), "yes");
}

TEST_F(ScriptEngine, PrintRawJoinsEveryArgumentAndPrintShowsOnlyTheFirst)
{
    script.runText("print_raw(1, nil, true)");
    script.runText("print_raw()");
    script.runText("print('only', 'first')");
    script.runText("print({k = 'v'}, 2)");
    std::vector<std::pair<std::string, int>> printed;
    for (const auto& r : hub.records())
        if (r.kind == HubRecord::Log && r.level == LogLevel::Plain)
            printed.emplace_back(r.text, r.flags);
    // print_raw joins its arguments with tabs and gives nil and true as text, and no arguments
    // print an empty line; print shows only its first argument, and a table as 'k = "v"' plus a
    // newline. Every line carries flags 1.
    const std::vector<std::pair<std::string, int>> expected = {
        {"1\tnil\ttrue", 1}, {"", 1}, {"only", 1}, {"k = \"v\"\n", 1}};
    EXPECT_EQ(printed, expected);
    EXPECT_TRUE(logsAt(LogLevel::Warning).empty());

    // With tostring replaced by one that returns a number, print_raw raises an error, which
    // runText logs as a warning.
    script.runText("tostring = function() return 1 end print_raw('x')");
    ASSERT_FALSE(logsAt(LogLevel::Warning).empty());
    EXPECT_NE(logsAt(LogLevel::Warning).back().find("tostring must return a string to print"), std::string::npos);
}

TEST_F(ScriptEngine, FindListsFunctionsOncePerTableName)
{
    // The inner table at x.x is a different table from x, yet its g is not listed: tables are
    // skipped by name once a table of that name has been walked.
    script.runText("x = { f = function() end, x = { g = function() end }, y = { h = function() end } }");
    hub.clear();
    script.runText("find('')");
    const auto found = logsAt(LogLevel::Notice);
    const auto has = [&](const std::string& name) { return std::count(found.begin(), found.end(), name); };
    EXPECT_EQ(has("x.f"), 1);
    EXPECT_EQ(has("x.y.h"), 1);
    EXPECT_EQ(has("x.x.g"), 0); // "x" was walked already
    EXPECT_EQ(has("string.format"), 1);
    EXPECT_EQ(has("print_raw"), 1);
    EXPECT_EQ(has("thread.timer"), 1);
    // No listed name starts with 'package.' or '_G.', so neither table's contents are listed under
    // those prefixes.
    for (const auto& name : found) {
        EXPECT_NE(name.rfind("package.", 0), 0u) << name;
        EXPECT_NE(name.rfind("_G.", 0), 0u) << name;
    }

    hub.clear();
    // The pattern matches by substring: both waitStop and upgradeStopOnError contain 'Stop', and
    // 'stop' is not in the list.
    script.runText("find('Stop')");
    const auto stops = logsAt(LogLevel::Notice);
    EXPECT_NE(std::find(stops.begin(), stops.end(), "thread.waitStop"), stops.end());
    EXPECT_NE(std::find(stops.begin(), stops.end(), "upgradeStopOnError"), stops.end());
    EXPECT_EQ(std::find(stops.begin(), stops.end(), "stop"), stops.end());
}

TEST_F(ScriptEngine, APassRunsOnlyTheLast101ItemsAndDropsTheOthersWithoutALogLine)
{
    script.runText("ran = {}");
    // All 250 items are queued before the engine starts, so they are waiting for its first pass;
    // of these only the last 101 run, 250 - 101 + 1 = 150 through 250, in order.
    for (int i = 1; i <= 250; ++i)
        runScript("ran[#ran + 1] = " + std::to_string(i));
    script.start();
    ASSERT_TRUE(waitFor([&] {
        script.runText("count = #ran");
        return global("count") == "101";
    }));
    script.stop();
    script.runText("first, last, ordered = ran[1], ran[#ran], true "
                   "for i = 2, #ran do if ran[i] ~= ran[i - 1] + 1 then ordered = false end end");
    EXPECT_EQ(global("first"), "150");
    EXPECT_EQ(global("last"), "250");
    EXPECT_EQ(global("ordered"), "true");
    EXPECT_TRUE(logsAt(LogLevel::Warning).empty());
}

TEST_F(ScriptEngine, QueuedWorkRunsCallFirstAndSurvivesExceptions)
{
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        lua::Module(script.state()).def("boom", [] { throw std::runtime_error("boom"); });
    }
    // One Scriptlet with both a call and a text: the call sets 'called' before the text reads it,
    // so 'order' records which of the two ran first.
    Scriptlet both;
    both.call = [this] {
        lua_pushboolean(script.state(), 1);
        lua_setglobal(script.state(), "called");
    };
    both.text = "order = called and 'call first' or 'text first'";
    scriptQueue().enqueue(std::move(both));
    // A native function that throws and a queued call that throws are each logged once as a
    // warning, and the engine keeps running; 'after' is queued last, so once it is set every
    // earlier item has run.
    runScript("boom()");
    runOnScriptThread([] { throw std::runtime_error("call boom"); });
    runScript("after = true");
    script.start();
    ASSERT_TRUE(waitFor([&] { return global("after") == "true"; }));
    EXPECT_EQ(global("order"), "call first");
    EXPECT_EQ(logCount("boom", LogLevel::Warning), 1u);
    EXPECT_EQ(logCount("call boom", LogLevel::Warning), 1u);
    EXPECT_TRUE(script.isRunning());
}

TEST_F(ScriptEngine, AnUnprotectedErrorPanicsIntoTheNativeCaller)
{
    {
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_State* L = script.state();
        // lua_error outside any protected call goes to the panic handler, which throws
        // std::runtime_error with the text 'Panic!' into this native caller; the lock is held the
        // whole time.
        try {
            lua_pushstring(L, "outside protected mode");
            lua_error(L);
            ADD_FAILURE() << "no panic";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Panic!");
        }
    }
    // On the script thread it is logged like any failure, and the engine goes on.
    runOnScriptThread([this] {
        lua_pushstring(script.state(), "queued");
        lua_error(script.state());
    });
    runScript("afterPanic = true");
    script.start();
    ASSERT_TRUE(waitFor([&] { return global("afterPanic") == "true"; }));
    EXPECT_EQ(logCount("Panic!", LogLevel::Warning), 1u);
}

TEST_F(ScriptEngine, AcknowledgedTextsPostASocketAck)
{
    // Any shared_ptr serves as the requester. Two items ask for an ack, one with a requester and
    // text and one with only a call; the count below shows that just one SocketAck is posted.
    auto session = std::make_shared<int>(7);
    Scriptlet remote;
    remote.requester = session;
    remote.ack = true;
    remote.text = "seenRemote = true";
    scriptQueue().enqueue(remote);
    Scriptlet callOnly;
    callOnly.ack = true;
    callOnly.call = [] {};
    scriptQueue().enqueue(callOnly);
    runScript("done = true");
    script.start();
    ASSERT_TRUE(waitFor([&] { return global("done") == "true"; }));
    std::size_t acks = 0;
    for (const auto& r : hub.records())
        if (r.kind == HubRecord::Event && r.event->typeId() == SocketAck::TypeId)
            ++acks;
    EXPECT_EQ(acks, 1u);
    // The requester of the last text stays current until the next one.
    EXPECT_EQ(script.currentRequester(), nullptr);
    script.runScriptlet("x = 1", session);
    EXPECT_EQ(script.currentRequester(), session);
    script.runText("x = 2");
    EXPECT_EQ(script.currentRequester(), nullptr);
}

TEST_F(ScriptEngine, TickRunsFunctionsAndCoroutinesAndDropsTheirErrors)
{
    // event.on_tick is called on every tick of the running engine; an error raised by it is
    // dropped, and so is the error that ends the coroutine after its three yields, so no warning
    // is logged.
    script.runText("ticks = 0 event.on_tick = function() ticks = ticks + 1 end");
    script.start();
    ASSERT_TRUE(waitFor([&] { return global("ticks") == "3"; }));
    script.runText("failing = 0 event.on_tick = function() failing = failing + 1 error('tick failed') end");
    ASSERT_TRUE(waitFor([&] { return global("failing") == "2"; }));
    script.runText("step = 0 event.on_tick = coroutine.create(function() "
                   "for i = 1, 3 do step = i coroutine.yield() end error('dead') end)");
    ASSERT_TRUE(waitFor([&] { return global("step") == "3"; }));
    script.runText("event.on_tick = nil");
    EXPECT_TRUE(logsAt(LogLevel::Warning).empty());
}

TEST_F(ScriptEngine, StopTwiceAndFromTheScriptThread)
{
    script.start();
    std::error_code code;
    std::atomic<bool> tried{false};
    // A stop called on the script thread cannot wait for that thread to end; it throws
    // std::system_error with resource_deadlock_would_occur, the code the thread would get by
    // joining itself.
    runOnScriptThread([&] {
        try {
            script.stop();
        } catch (const std::system_error& e) {
            code = e.code();
        }
        tried = true;
    });
    ASSERT_TRUE(waitFor([&] { return tried.load(); }));
    EXPECT_EQ(code, std::errc::resource_deadlock_would_occur);
    // Stopping from the test thread ends the engine; a second stop leaves it stopped and does not
    // fail.
    script.stop();
    EXPECT_FALSE(script.isRunning());
    script.stop();
    EXPECT_FALSE(script.isRunning());
}

TEST_F(ScriptEngine, VariantConversions)
{
    std::lock_guard<std::mutex> guard(scriptLock);
    lua_State* L = script.state();
    const struct {
        QVariant value;
        int type;
        const char* text;
    } toLua[] = {
        {QVariant(QString("abc")), LUA_TSTRING, "abc"},
        {QVariant(5), LUA_TSTRING, "5"},
        {QVariant(true), LUA_TSTRING, "true"},
        {QVariant(), LUA_TNIL, "nil"},
        {QVariant(QVariantMap{{"k", 1}}), LUA_TNIL, "nil"},
    };
    for (const auto& c : toLua) {
        Script::variantToLua(L, c.value);
        EXPECT_EQ(lua_type(L, -1), c.type) << c.text;
        // luaL_tolstring pushes its text on top of the converted value, which is why each pass
        // pops two.
        EXPECT_STREQ(luaL_tolstring(L, -1, nullptr), c.text);
        lua_pop(L, 2);
    }
    // From Lua, a string, a boolean and a number convert to the matching QVariant, while a table
    // and nil give an invalid one.
    ASSERT_EQ(luaL_dostring(L, "return 'text', false, 2.5, {}, nil"), LUA_OK);
    EXPECT_EQ(luaToVariant(lua::Value(L, -5)), QVariant(QString("text")));
    EXPECT_EQ(luaToVariant(lua::Value(L, -4)), QVariant(false));
    EXPECT_EQ(luaToVariant(lua::Value(L, -3)), QVariant(2.5));
    EXPECT_FALSE(luaToVariant(lua::Value(L, -2)).isValid());
    EXPECT_FALSE(luaToVariant(lua::Value(L, -1)).isValid());
    lua_settop(L, 0);
}

} // namespace

TEST_F(ScriptEngine, DaemonMessageEndsTheCloudLinksWaitForCertificates)
{
    // The link asks the daemon once for certificates and then waits (no file in this folder).
    QTemporaryDir folder;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The current directory moves into the empty temporary folder so that no certificate file is
    // found there; it is restored at the end from the saved cwd.
    ASSERT_EQ(::chdir(folder.path().toLocal8Bit().constData()), 0);
    CloudLink& link = cloudLink();
    int requests = 0;
    CloudLink::Host host;
    // The lambda counts each request the link sends to the daemon; it captures the local
    // 'requests' by reference, so the host is cleared before the test returns.
    host.sendDaemon = [&](const std::string&) { ++requests; };
    link.setHost(host);
    EXPECT_EQ(link.connect(), -1);
    EXPECT_TRUE(link.waitingForCertificates());
    // Only the exact text 'certsCreated' ends the wait: other words, or the same word with a
    // space, leave the link waiting.
    script.runText("dev.daemonMessage('other') dev.daemonMessage('certsCreated ') dev.daemonMessage(' pipe')");
    EXPECT_TRUE(link.waitingForCertificates());
    script.runText("dev.daemonMessage('certsCreated')");
    EXPECT_FALSE(link.waitingForCertificates());
    EXPECT_EQ(link.connect(), -1);
    script.runText("dev.daemonMessage('pipe')");
    EXPECT_FALSE(link.waitingForCertificates());
    // Two requests in all; the 'pipe' message does not put the link back into waiting.
    EXPECT_EQ(requests, 2);
    link.setHost({});
    ASSERT_EQ(::chdir(cwd), 0);
}
