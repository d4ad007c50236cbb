/*
 * Runs Lua on one dedicated thread. Queued scriptlets (Lua text or C++ calls), files and direct
 * text all execute under the global scriptLock, and every fifth 20 ms pass calls the event table's
 * tick hook. start() launches threadMain. stop() or stop(limit) raises an interrupt flag, which a
 * count hook turns into a Lua error until the thread ends; close() then frees the state. Lua
 * references dropped on other threads release through a shared gate: while the state is open their
 * freeing is queued to the script thread, and after close they are only abandoned. Values also
 * convert here between Lua and QVariant, and hookText builds the Lua text that runs an event hook.
 */
#include "scripting/script.h"

#include "engine/realtime/events.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "platform/fault_handler.h"
#include "scripting/lua_binding.h"
#include "foundation/secret_redaction.h"
#include "foundation/technician_mode.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <QString>
#include <QVariant>

#include <chrono>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrel {

// Held by whichever thread touches the Lua state: the script thread around each item and tick, and
// other callers through runText, defineTileNames and close.
std::mutex scriptLock;

namespace {

// With five passes per tick, event.on_tick runs about every 100 ms, plus whatever time the passes
// spend on work.
constexpr auto passPeriod = std::chrono::milliseconds(20);
constexpr unsigned passesPerTick = 5;
// A pass runs at most this many of the items behind it; older ones are dropped.
constexpr std::size_t maxBehind = 100;
// Instructions between two looks at the interrupt flag: frequent enough to end a runaway script
// at once, rare enough to cost nothing measurable.
constexpr int interruptCheckInstructions = 10000;

// The C locale's rule whatever locale the process runs in: only A to Z change.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A missing or unreadable file gives the empty string, which runFile reports as not found, exactly
// as it does an empty file.
std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The count hook of every state a Script opens (coroutines inherit it).
void interruptHook(lua_State* L, lua_Debug*)
{
    // A state with no Script stored in its extra space is left running untouched.
    const Script* script = Script::owner(L);
    if (!script)
        return;
    if (!script->interruptRequested()) {
        // After an interrupt is cleared the count may still be 1; putting it back to 10000
        // restores the normal cost.
        if (lua_gethookcount(L) != interruptCheckInstructions)
            lua_sethook(L, interruptHook, LUA_MASKCOUNT, interruptCheckInstructions);
        return;
    }
    // From now on at every instruction, so that a pcall catching the error inside a loop cannot
    // keep the loop going.
    lua_sethook(L, interruptHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "script ended: the script engine is stopping");
}

} // namespace

// Shared by a Script and every release its shared references hand out; open turns false under lock
// once close() begins, and never turns true again.
struct ScriptRefGate {
    std::mutex lock;
    bool open = true;
};

namespace {

// A shared reference's release handed to the script thread. Run there while the state is open,
// it frees the value; dropped unrun or run after the close, it just lets go of it.
class PendingRelease {
public:
    PendingRelease(lua::Ref* ref, std::shared_ptr<ScriptRefGate> gate) : ref_(ref), gate_(std::move(gate)) {}
    // A release that never ran (drained by close or dropped in a flood) ends here: abandon lets go
    // of the reference without touching a state that may already be closed.
    ~PendingRelease()
    {
        if (ref_) {
            ref_->abandon();
            delete ref_;
        }
    }
    PendingRelease(const PendingRelease&) = delete;
    PendingRelease& operator=(const PendingRelease&) = delete;

    // On the script thread, under scriptLock.
    void run()
    {
        std::lock_guard<std::mutex> guard(gate_->lock);
        // The gate lock keeps close() from shutting the gate while the value is freed; once it is
        // shut, ref_ stays set and the destructor abandons it.
        if (gate_->open)
            delete std::exchange(ref_, nullptr);
    }

private:
    lua::Ref* ref_;
    std::shared_ptr<ScriptRefGate> gate_;
};

} // namespace

// The call runs in threadMain under scriptLock, in queue order with the other items, unless a
// flood or a stop drops it.
void runOnScriptThread(std::function<void()> call)
{
    Scriptlet scriptlet;
    scriptlet.call = std::move(call);
    scriptQueue().enqueue(std::move(scriptlet));
}

Script::Script() : gate_(std::make_shared<ScriptRefGate>()) {}

// stop() throws when the destructor runs on the script thread itself; the error is logged and the
// state is still closed.
Script::~Script()
{
    try {
        stop();
    } catch (const std::exception& e) {
        log(std::string("Script engine did not stop: ") + e.what(), LogLevel::Error);
    }
    // An empty handle, so currentRequester names no connection once the engine is gone.
    std::atomic_store(&requester_, connection_hdl());
    close();
}

Script* Script::owner(lua_State* L)
{
    // Holds a Script only after installInterruptHook stored it; Lua threads created from the state
    // start with a copy of this extra space.
    return *static_cast<Script**>(lua_getextraspace(L));
}

void Script::installInterruptHook()
{
    *static_cast<Script**>(lua_getextraspace(L_)) = this;
    lua_sethook(L_, interruptHook, LUA_MASKCOUNT, interruptCheckInstructions);
}

void Script::close()
{
    if (!L_)
        return;
    {
        // The gate shuts before the queue is drained, so a reference released from now on is
        // abandoned instead of queued for a state about to vanish.
        std::lock_guard<std::mutex> guard(gate_->lock);
        gate_->open = false;
    }
    // Work queued for a thread that is gone: dropping it lets go of what it holds.
    Scriptlet item;
    // Drains the whole shared queue, dropping every waiting item; a PendingRelease destroyed here
    // abandons its reference.
    while (scriptQueue().try_dequeue(item))
        item = Scriptlet();
    // Taken last, so a chunk still running on another thread finishes before the state is freed.
    std::lock_guard<std::mutex> guard(scriptLock);
    try {
        lua_close(L_);
    } catch (const std::exception& e) {
        log(std::string("Closing the Lua state failed: ") + e.what(), LogLevel::Error);
    }
    L_ = nullptr;
}

void Script::start()
{
    // A stop that timed out leaves running_ true, so start() does nothing until a later stop joins
    // the thread.
    if (running_.load())
        return;
    stop_ = false;
    running_ = true;
    setEnded(false);
    // If the thread cannot be created, the flags return to not running and ended before the error
    // propagates.
    try {
        thread_ = std::thread([this] {
            threadMain();
            setEnded(true);
        });
    } catch (...) {
        running_ = false;
        setEnded(true);
        throw;
    }
}

void Script::setEnded(bool ended)
{
    std::lock_guard<std::mutex> guard(endedLock_);
    ended_ = ended;
    endedSignal_.notify_all();
}

void Script::stop()
{
    stopWithin(std::nullopt);
}

bool Script::stop(std::chrono::milliseconds limit)
{
    return stopWithin(limit);
}

bool Script::stopWithin(std::optional<std::chrono::milliseconds> limit)
{
    stop_ = true;
    if (thread_.joinable()) {
        // Joining itself would never return, so a stop issued from inside a script raises an error
        // instead.
        if (thread_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        interrupt_ = true;
        if (limit) {
            std::unique_lock<std::mutex> guard(endedLock_);
            // Still busy: the interrupt stays requested for whatever the thread runs next.
            if (!endedSignal_.wait_for(guard, *limit, [this] { return ended_; }))
                return false;
        }
        thread_.join();
        interrupt_ = false;
    }
    // A timed-out stop returns before this point, keeping thread_ joinable for a later stop.
    thread_ = std::thread();
    running_ = false;
    return true;
}

connection_hdl Script::currentRequester() const
{
    return std::atomic_load(&requester_);
}

void Script::runFile(const std::string& path)
{
    // Kept as given if expansion throws, so the warning still names the file.
    std::string expanded = path;
    std::string text;
    try {
        expanded = expandPathVariables(path, false);
        text = readWholeFile(expanded);
    } catch (const std::exception&) {
        text.clear();
    }
    if (text.empty()) {
        log(expanded + " not found", LogLevel::Warning);
        return;
    }
    log("executing " + expanded + "...", LogLevel::Echo);
    runText(text);
}

void Script::runText(const std::string& text)
{
    std::lock_guard<std::mutex> guard(scriptLock);
    // The empty handle marks text that no connection sent.
    std::atomic_store(&requester_, connection_hdl());
    runChunk(text);
}

void Script::runScriptlet(const std::string& text, const connection_hdl& requester)
{
    // currentRequester reports this handle while the chunk runs.
    std::atomic_store(&requester_, requester);
    std::lock_guard<std::mutex> guard(scriptLock);
    runChunk(text);
}

void Script::runChunk(const std::string& text, int (*argument)(lua_State*))
{
    // The phrase turns technician mode on even where it would also be valid Lua; it never runs.
    if (checkConsolePhrase(text))
        return;
    // Resetting to this top discards results and error values, so the stack never grows from chunk
    // to chunk.
    const int top = lua_gettop(L_);
    // Only the text up to its first NUL byte is loaded, since its length is taken with strlen.
    try {
        // Lua names the chunk by its text, and error messages quote that name.
        int status = luaL_loadbuffer(L_, text.c_str(), std::strlen(text.c_str()), shownConsoleLine(text).c_str());
        if (status == LUA_OK) {
            // The C function becomes the chunk's single argument, reachable as ... inside it.
            if (argument)
                lua_pushcfunction(L_, argument);
            status = lua_pcall(L_, argument ? 1 : 0, LUA_MULTRET, 0);
        }
        // A non-string error value, such as a table passed to error, is dropped without a log.
        if (status != LUA_OK && lua_isstring(L_, -1))
            log(lua_tostring(L_, -1), LogLevel::Warning);
    } catch (const std::exception& e) {
        log(e.what(), LogLevel::Warning);
    }
    lua_settop(L_, top);
}

void Script::threadMain()
{
    platform::installFaultHandler("Script");
    unsigned passes = 0;
    while (!stop_.load()) {
        ScriptQueue& queue = scriptQueue();
        // Only the items present when the pass begins are taken; later ones wait for the next
        // pass.
        const std::size_t taken = queue.size_approx();
        for (std::size_t k = 0; k < taken; ++k) {
            Scriptlet item;
            if (!queue.try_dequeue(item))
                break;
            // Counts the items of this pass still after this one: with 150 taken, the first has
            // 149 behind, so the first 49 are skipped and the last 101 run.
            const std::size_t behind = taken - k - 1;
            // After a stop the rest of the pass is still dequeued, then dropped unrun.
            if (stop_.load())
                continue;
            // A flood loses its oldest items, without a word: the pass stays short.
            if (behind > maxBehind)
                continue;
            if (item.call) {
                std::lock_guard<std::mutex> guard(scriptLock);
                // The stack is reset after each call, so values a call leaves behind do not pile
                // up.
                const int top = lua_gettop(L_);
                try {
                    item.call();
                } catch (const std::exception& e) {
                    log(e.what(), LogLevel::Warning);
                } catch (...) {
                    log("Unknown exception in a script call", LogLevel::Warning);
                }
                lua_settop(L_, top);
            }
            if (!item.text.empty()) {
                runScriptlet(item.text, item.requester);
                // The acknowledgement is posted only after the text has run.
                if (item.ack)
                    postEvent(std::make_shared<SocketAck>());
            }
        }
        std::this_thread::sleep_for(passPeriod);
        if (++passes == passesPerTick) {
            passes = 0;
            tick();
        }
    }
}

void Script::tick()
{
    std::lock_guard<std::mutex> guard(scriptLock);
    lua::protectedCall(L_, [](lua_State* L) {
        // Nothing happens unless event is a table; a failing on_tick is not logged here.
        if (lua_getglobal(L, "event") != LUA_TTABLE)
            return;
        const int hook = lua_getfield(L, -1, "on_tick");
        if (hook == LUA_TFUNCTION) {
            lua_pcall(L, 0, 0, 0);
        } else if (hook == LUA_TTHREAD && lua_getfield(L, -2, "resume") == LUA_TFUNCTION) {
            lua_pushvalue(L, -2);
            lua_pcall(L, 1, 0, 0);
        }
    });
}

void Script::defineTileNames(AdapterRegistry& registry)
{
    std::lock_guard<std::mutex> guard(scriptLock);
    defineTileNamesLocked(registry);
}

// For callers already holding scriptLock; it takes the registry and adapter locks only shared.
void Script::defineTileNamesLocked(AdapterRegistry& registry)
{
    AdapterList adapters;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        // The list is copied so the registry lock is released before any adapter lock is taken.
        adapters = registry.adapters;
    }
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& adapter : adapters) {
        std::shared_lock<std::shared_mutex> adapterGuard(adapter->lock);
        if (!adapter->autoEnumerate)
            continue;
        // With strands, each tile is defined under both names, otherwise only under its numeric
        // name. The global is the lowercased name and its value the name as written: a name T1A
        // gives t1a = "T1A". Where two names lower to the same global, the one set later wins.
        if (adapter->useStrands.load())
            for (const auto& tile : adapter->tiles)
                if (tile)
                    names.emplace_back(lowerCase(tile->name()), tile->name());
        for (const auto& tile : adapter->tiles)
            if (tile)
                names.emplace_back(lowerCase(tile->numericName()), tile->numericName());
    }
    lua::protectedCall(L_, [&names](lua_State* L) {
        for (const auto& [global, name] : names) {
            lua_pushlstring(L, name.data(), name.size());
            lua_setglobal(L, global.c_str());
        }
    });
}

void Script::variantToLua(lua_State* L, const QVariant& value)
{
    // QString is tried first, and Qt reports numbers and booleans as convertible to it, so those
    // reach Lua as their text; an invalid variant converts to nothing and gives nil.
    if (value.canConvert<QString>()) {
        const QByteArray text = value.toString().toUtf8();
        lua_pushlstring(L, text.constData(), static_cast<std::size_t>(text.size()));
    } else if (value.canConvert<double>()) {
        lua_pushnumber(L, value.toDouble());
    } else if (value.canConvert<bool>()) {
        lua_pushboolean(L, value.toBool() ? 1 : 0);
    } else {
        lua_pushnil(L);
    }
}

QVariant luaToVariant(const lua::Value& value)
{
    // Tables, functions, nil and every other type become an invalid QVariant.
    switch (value.type()) {
    case LUA_TSTRING:
        return QString::fromStdString(value.toText());
    case LUA_TBOOLEAN:
        return QVariant(lua_toboolean(value.state(), value.index()) != 0);
    case LUA_TNUMBER:
        return QVariant(value.toNumber());
    default:
        return QVariant();
    }
}

// For hook "x" the text calls event.x() when it is a function and resumes it when it is a
// coroutine not yet dead; any other value does nothing.
std::string hookText(const char* hook)
{
    const std::string entry = std::string("event.") + hook;
    return "if type(" + entry + ") == \"function\" then " + entry + "() end\n" + "if type(" + entry +
           ") == \"thread\" and coroutine.status(" + entry + ") ~= \"dead\" then coroutine.resume(" + entry +
           ") end\n";
}

std::shared_ptr<lua::Ref> makeSharedRef(const lua::Value& value)
{
    const Script* script = Script::owner(value.state());
    // A value from a state with no owning Script has no gate, so its release is always queued to
    // the script thread.
    std::shared_ptr<ScriptRefGate> gate = script ? script->gate_ : nullptr;
    return std::shared_ptr<lua::Ref>(new lua::Ref(value), [gate](lua::Ref* ref) {
        // An empty reference holds nothing in any state, so it is freed at once on whatever thread
        // drops the last copy.
        if (ref->empty()) {
            delete ref;
            return;
        }
        if (!gate) {
            runOnScriptThread([ref] { delete ref; });
            return;
        }
        // Checking and queuing under the gate lock keeps close() from draining the queue between
        // the two; whatever it drains later is only abandoned.
        std::lock_guard<std::mutex> guard(gate->lock);
        if (!gate->open) {
            ref->abandon();
            delete ref;
            return;
        }
        auto release = std::make_shared<PendingRelease>(ref, gate);
        runOnScriptThread([release] { release->run(); });
    });
}

// Each side has its own shared reference, so each is released separately when its last copy goes.
LuaObjectPair::LuaObjectPair(const lua::Value& a, const lua::Value& b)
    : first(makeSharedRef(a)), second(makeSharedRef(b))
{
}

} // namespace tavrel
