#pragma once
// The script engine: the one Lua state of the process, filled with the controller's modules, and
// the script thread that runs the queued Lua texts and native calls one at a time.
//
// scriptLock guards the Lua state. The script thread holds it while it runs a queued item and
// during the tick, so Lua-called functions never take it again (it is not recursive). Any other
// use of the state (taking, copying or releasing a reference, converting a value, calling a
// function) takes it first; the GUI thread never waits for it and queues its Lua work instead.
//
// Modules register themselves in Script::open (script_open.cpp), in a fixed order.

#include "foundation/script_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class QVariant;
struct lua_State;

namespace tavrel {

struct AdapterRegistry;

namespace lua {
class Ref;
class Value;
} // namespace lua

extern std::mutex scriptLock;

// Queues native work for the script thread, which runs it holding scriptLock.
void runOnScriptThread(std::function<void()> call);

struct ScriptRefGate;

class Script {
public:
    Script();
    // Stops the thread, then closes the Lua state (its finalizers run). Work still queued is
    // dropped; references to Lua values held elsewhere then let go without touching Lua.
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Builds the Lua state and registers every module, then runs the prelude. Once, before the
    // script thread exists.
    void open();
    // Runs a Lua file now (path variables expanded); a missing or empty file is logged.
    void runFile(const std::string& path);
    void start();
    // Sets stop and joins the thread; from the script thread itself the join throws
    // std::system_error (resource deadlock). While it waits, the script that runs is ended by an
    // error from its instruction hook and native waits give up, so a runaway script cannot hold
    // the program.
    void stop();
    // The same, waiting at most `limit`: false when the thread still runs then (stuck in a native
    // call that runs no Lua instruction, such as a pattern match that never ends). The thread is
    // left running and stop() would wait for it again: the caller is to end the process.
    bool stop(std::chrono::milliseconds limit);

    // Run a text now on the calling thread, taking scriptLock: without a requester (the prelude,
    // the start-up file), or as a queued text with its requester.
    void runText(const std::string& text);
    void runScriptlet(const std::string& text, const connection_hdl& requester);

    // The event.on_tick hook; errors are dropped. The script thread calls it every fifth pass.
    void tick();
    // Sets the lower-cased tile names as globals holding the names, for the adapters that
    // enumerate. Takes scriptLock; defineTileNamesLocked is the same for a caller holding it.
    void defineTileNames(AdapterRegistry& registry);
    void defineTileNamesLocked(AdapterRegistry& registry);

    bool isRunning() const { return running_.load(); }
    // Set while stop() waits for the thread: native waits on the script thread give up.
    bool stopRequested() const { return stop_.load(); }
    const std::atomic<bool>& stopFlag() const { return stop_; }
    // Set only while stop() waits for the thread.
    bool interruptRequested() const { return interrupt_.load(std::memory_order_relaxed); }
    // The Script whose state (or one of its coroutines) L is; null for another state.
    static Script* owner(lua_State* L);
    lua_State* state() const { return L_; }
    // The remote session whose text runs now (or ran last); empty for local work.
    connection_hdl currentRequester() const;

    // os.exit hands its exit status here: the program is to close as its Quit does. False when
    // the request could not be handed on. Set before the script thread starts; empty, os.exit
    // raises an error.
    std::function<bool(int status)> exitHandler;

    // A Qt variant as a Lua value: text (numbers and booleans too) when it converts to text, else a
    // number, else a boolean, else nil.
    static void variantToLua(lua_State* L, const QVariant& value);

private:
    friend std::shared_ptr<lua::Ref> makeSharedRef(const lua::Value& value);

    void threadMain();
    // Makes L_ know this Script and installs the hook that ends a script when interrupted.
    void installInterruptHook();
    void close();
    void setEnded(bool ended);
    // Without a limit it waits as long as the thread runs.
    bool stopWithin(std::optional<std::chrono::milliseconds> limit);
    // Caller holds scriptLock. The chunk gets `argument` as its one argument when given.
    void runChunk(const std::string& text, int (*argument)(lua_State*) = nullptr);

    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> interrupt_{false};
    lua_State* L_ = nullptr;
    // Says whether L_ is still open to the releases of shared references.
    std::shared_ptr<ScriptRefGate> gate_;
    std::thread thread_;
    // Set by the thread as it leaves threadMain, so that a stop can wait for it with a limit.
    std::mutex endedLock_;
    std::condition_variable endedSignal_;
    bool ended_ = true;
    connection_hdl requester_; // read and written with std::atomic_load / std::atomic_store
};

// A Lua string as a text variant, a boolean or a number as such, anything else invalid.
QVariant luaToVariant(const lua::Value& value);

// The text of a Lua hook call for the event table's `hook` entry: a function is called, then a
// coroutine that is not dead is resumed (its results and errors ignored).
std::string hookText(const char* hook);

// Lua values held by a worker thread's argument block. Copying the pair touches no Lua; the last
// owner's release is handed to the script thread.
struct LuaObjectPair {
    LuaObjectPair() = default;
    // Takes references to the two values; call on the script thread (under scriptLock).
    LuaObjectPair(const lua::Value& a, const lua::Value& b);

    std::shared_ptr<lua::Ref> first;
    std::shared_ptr<lua::Ref> second;
};

// A reference to a Lua value that any thread may hold and drop: the release of the value is
// queued for the script thread unless it was released there already (reset under scriptLock).
// Once the state is closed, the last owner just lets go.
std::shared_ptr<lua::Ref> makeSharedRef(const lua::Value& value);

} // namespace tavrel
