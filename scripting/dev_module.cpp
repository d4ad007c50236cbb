/*
 * Registers the Lua tables dev, dev.mq and cal: test and debugging hooks on the engine, the health
 * monitor, window capture, QML objects, the daemon link and the program's flags. The engine
 * setters go through engineOrThrow, so they throw when there is no engine. Monitor settings go
 * through withMonitor, which holds the registry's shared lock while the monitor is used. QML
 * access is moved onto the GUI thread: property writes and signals are queued, while reads and
 * method calls wait for their result with the script's stop flag passed to the wait. The daemon
 * sender starts empty and is set from outside through installDaemonSender.
 */
#include "scripting/dev_module.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/sources/window_capture.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/settings_storage.h"
#include "model/process_health_monitor.h"
#include "remote/cloud_link.h"
#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "remote/object_bridge.h"
#include "remote/object_request.h"
#include "scripting/background_command.h"
#include "scripting/engine_control.h"
#include "scripting/global_controls.h"
#include "scripting/lua_binding.h"
#include "scripting/raw_tile_commands.h"
#include "scripting/script.h"
#include "foundation/technician_mode.h"
#include "tiles/adapter_registry.h"
#include "tiles/board_uid.h"
#include "tiles/control_senders.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavrel {

namespace {

// Set by dev.protocolFlags and returned by devProtocolFlags; it starts at 0.
std::atomic<std::int32_t> protocolFlagWord{0};
// Runs f on the health monitor of the adapter registry, when there is one.
template <class F>
void withMonitor(F f)
{
    // The registry's shared lock is held for all of f, so f must not take that lock exclusively.
    // When there is no monitor, f is not called.
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    if (HealthMonitor* monitor = registryHealthMonitor())
        f(*monitor);
}

Engine* engineOrThrow()
{
    // The dev setters use this so that a call made without an engine throws rather than doing
    // nothing.
    Engine* engine = engineInstance();
    if (!engine)
        throw std::runtime_error("there is no engine");
    return engine;
}

// The monitor's periods: a zero or negative tick would spin the monitor's timer, and a period
// shorter than the tick cannot be kept.
enum class Period { Tile, Error, Proof, Tick };

std::atomic<std::int32_t>& periodField(HealthMonitor& monitor, Period which)
{
    // Maps a Period to its atomic field. Tick, and any value outside the listed cases, falls
    // through to tickPeriod.
    switch (which) {
    case Period::Tile:
        return monitor.statPollPeriod;
    case Period::Error:
        return monitor.checkInterval;
    case Period::Proof:
        return monitor.proofPollPeriod;
    case Period::Tick:
        break;
    }
    return monitor.tickPeriod;
}

void setPeriod(Period which, const char* name, std::int32_t ms)
{
    withMonitor([&](HealthMonitor& monitor) {
        // Stored as given: the per-tile intervals never go below the tick anyway. A tick below
        // 1 ms alone is refused: the monitor's timer would fire at once, again and again.
        if (which == Period::Tick && ms < 1) {
            log(std::string(name) + ": a tick below 1 ms is refused", LogLevel::Warning);
            return;
        }
        periodField(monitor, which).store(ms);
    });
}

std::int32_t period(Period which)
{
    // Reads 0 when there is no monitor, because value starts at 0 and is not touched.
    std::int32_t value = 0;
    withMonitor([&](HealthMonitor& monitor) { value = periodField(monitor, which).load(); });
    return value;
}

void attachPlayerWindow()
{
    runOnGuiThread([] {
        // The player's window ("playerWindow" under the main page's root) as the renderer window
        // records it; the stand-alone player binds no page root, and is found all the same.
        WindowCapture& capture = windowCapture();
        // Nothing is enqueued when no player-window finder is set or when it returns 0.
        const platform::X11WindowId player = capture.mediaPlayerWindow ? capture.mediaPlayerWindow() : 0;
        if (player)
            capture.tryEnqueue(player);
    });
}

std::string labelOr(const std::string& name, const char* kind, std::size_t index)
{
    // Example: an unnamed screen at index 2 is labelled "Screen 3".
    return name.empty() ? kind + std::to_string(index + 1) : name;
}

void screenDump()
{
    log("Screens", LogLevel::Heading);
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (std::size_t i = 0; i < ScreenList.size(); ++i) {
            const auto& screen = ScreenList[i];
            if (!screen)
                continue;
            // The number only tells screens apart: the object's address.
            char identity[32];
            std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(screen.get()));
            log("    " + labelOr(screen->name.str(), "Screen ", i) + ": " + identity, LogLevel::Progress);
            // Sections are read under each screen's lock while screenListLock is held, the same
            // nesting that listTiles uses.
            std::shared_lock<std::shared_mutex> sections(screen->lock);
            for (std::size_t j = 0; j < screen->sections.size(); ++j)
                if (const auto& section = screen->sections[j])
                    log("        " + labelOr(section->name.str(), "Section ", j), LogLevel::Plain);
        }
    }
    log("Done", LogLevel::Heading);
}

std::string csvField(const std::string& text)
{
    // Quotes the text only when it holds a comma, a quote, a CR or an LF, and doubles each quote
    // inside, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// A bare file name goes to the user's download folder. Decided on the name as given: the
// expansion of path variables makes every path absolute.
std::string csvPath(const std::string& path)
{
    // Example: "tiles.csv" goes to the download folder, while "out/tiles.csv" or any name
    // containing % goes through expandPathVariables.
    if (path.find('/') == std::string::npos && path.find('%') == std::string::npos)
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString() + "/" + path;
    return expandPathVariables(path, false);
}

void tileDumpCsv(const std::string& path)
{
    std::string text;
    {
        // TileList holds the tiles of the adapters that carry sections, adapter after adapter,
        // each in chain order, under the screens lock alone.
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (const auto& tile : TileList) {
            if (!tile)
                continue;
            const std::string address = tile->endpoint.addressText();
            const TileStatus status = statusAt(address);
            // A tile whose status result is not 1 ends the dump at once. Nothing is written, and
            // the lock is released on return.
            if (status.result != 1) {
                log("Tile " + address + "failed", LogLevel::Error);
                return;
            }
            const auto section = tile->section();
            std::string uid = tile->ledBoardUid.toString();
            // Commas are removed from the uid text before csvField sees it.
            uid.erase(std::remove(uid.begin(), uid.end(), ','), uid.end());
            text += tileCsvLine(tile->name(), section ? section->listIndex.load() : -1, tile->id, uid,
                                status.serialText(), status.inventoryText(), status.firmware);
        }
    }
    const std::string target = csvPath(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file unchanged.
    QSaveFile file(QString::fromStdString(target));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        log("File write failed: " + target, LogLevel::Warning);
        return;
    }
    log("File written: " + target, LogLevel::Success);
}

// Null until installDaemonSender is called. daemonCommand and reboot send nothing while it is
// null.
std::atomic<void (*)(std::string)> daemonSender{nullptr};

void setSaveLock(bool on)
{
    // The global object compares, stores and emits savingLockedChanged once per change.
    globalControls().setSavingLocked(on);
}

void sendToDaemon(std::string text)
{
    if (void (*send)(std::string) = daemonSender.load())
        send(std::move(text));
}

// Lua values as the QML objects take them.
std::vector<QVariant> variants(std::initializer_list<lua::Value> values)
{
    // One QVariant per Lua value, in the order given.
    std::vector<QVariant> result;
    for (const lua::Value& v : values)
        result.push_back(luaToVariant(v));
    return result;
}

QObject* remoteObject(const std::string& name)
{
    try {
        return findRemoteObject(name);
    } catch (const std::exception&) {
        return nullptr; // a malformed position names nothing
    }
}

void setProperty(const std::string& object, const std::string& name, const lua::Value& value)
{
    // The value is converted on the script thread before the task is queued. The lookup and the
    // write run later on the GUI thread, and a missing object is ignored.
    runOnGuiThread([object, name, variant = luaToVariant(value)] {
        if (QObject* target = remoteObject(object))
            target->setProperty(name.c_str(), variant);
    });
}

void emitSignal(const std::string& object, const std::string& name, std::vector<QVariant> args)
{
    // Exceptions from emitting are caught on the GUI thread, so an unknown object or signal does
    // nothing.
    runOnGuiThread([object, name, args = std::move(args)] {
        try {
            emitObjectSignal(object, name, args);
        } catch (const std::exception&) {
        }
    });
}

// The result of a property read or a method call, pushed for Lua; nil when nothing answered.
lua::Value pushResult(lua_State* L, const QVariant& value)
{
    Script::variantToLua(L, value);
    return lua::Value(L, -1);
}

lua::Value readProperty(const Script& script, lua_State* L, const std::string& object, const std::string& name)
{
    QVariant value;
    // The script thread waits for the GUI thread to read the property. value stays an invalid
    // QVariant when the object is not found.
    runOnGuiThreadAndWait(
        [&] {
            if (QObject* target = remoteObject(object))
                value = target->property(name.c_str());
        },
        &script.stopFlag());
    return pushResult(L, value);
}

lua::Value callMethod(const Script& script, lua_State* L, const std::string& object, const std::string& name,
                      std::vector<QVariant> args)
{
    QVariant value;
    runOnGuiThreadAndWait(
        [&] {
            QObject* target = remoteObject(object);
            if (!target)
                return;
            // The result type is the first method of that name and argument count that declares one.
            std::string returnType;
            const QMetaObject* meta = target->metaObject();
            // Example: for "open" with one argument, the first method named open that has one
            // parameter decides. If it returns void, returnType stays empty and the remaining
            // methods are not checked.
            for (int i = 0; i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.name() == QByteArray::fromStdString(name) &&
                    method.parameterCount() == static_cast<int>(args.size())) {
                    if (method.returnType() != QMetaType::Void)
                        returnType = method.typeName();
                    break;
                }
            }
            try {
                // A failed invoke leaves value empty, which gives the same result as a missing
                // object.
                value = invokeObjectMethod(object, name, returnType, args);
            } catch (const std::exception&) {
            }
        },
        &script.stopFlag());
    return pushResult(L, value);
}

void setConvergence(std::int32_t percent)
{
    // The percentage is scaled to a weight, so 25 gives 0.25. The weight is set on each adapter
    // timing slot that exists.
    const double weight = percent * 0.01;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(kAdapterStatsCount); ++i)
        if (AdapterTiming* timing = adapterTiming(i))
            timing->transferTime.setWeight(weight);
}

} // namespace

void installDaemonSender(void (*send)(std::string text))
{
    daemonSender.store(send);
}

std::int32_t devProtocolFlags()
{
    return protocolFlagWord.load();
}

std::string tileCsvLine(const std::string& name, std::int32_t sectionIndex, std::uint32_t id, const std::string& uid,
                        const std::string& serial, const std::string& inventory, std::uint32_t firmware)
{
    // Fields are joined by ", " and the line ends with a line feed. tileDumpCsv passes a section
    // index of -1 for a tile without a section.
    return csvField(name) + ", " + std::to_string(sectionIndex) + ", " + std::to_string(id) + ", " + csvField(uid) +
           ", " + csvField(serial) + ", " + csvField(inventory) + ", " + std::to_string(firmware) + "\n";
}

void registerDevModule(lua_State* L, const Script& script)
{
    // The lambdas keep this pointer, so the script must outlive the functions registered here.
    const Script* s = &script;
    using lua::Value;
    // Several names are defined more than once with different parameters, for example godMode()
    // reads the mode and godMode(bool) sets it. The engine hooks store with relaxed order;
    // packetDrop and vsyncDrop are capped at 100, and vsyncVariance and vsyncGap at 0.04.
    lua::Module dev(L, "dev");
    dev.def("attach", [] { attachPlayerWindow(); })
        .def("attach",
             [](std::int32_t window) {
                 // Sign-extended, as a handle passed through a 32-bit integer is.
                 windowCapture().tryEnqueue(static_cast<platform::X11WindowId>(static_cast<std::int64_t>(window)));
             })
        .def("screenDump", [] { screenDump(); })
        .def("event", [](std::string name, std::int32_t value) {
            // Posts a CustomEvent carrying the given name and value.
            postEvent(std::make_shared<CustomEvent>(std::move(name), value));
        })
        .def("godMode", [] { return technicianMode.load() != 0; })
        .def("godMode",
             [](bool on) {
                 // Stores the technician mode as 1 or 0 and then logs the banner for the new
                 // state.
                 technicianMode = on ? 1 : 0;
                 logTechnicianBanner();
             })
        .def("protocol", [] { return protocolTrace.load(); })
        .def("protocol", [](bool on) { protocolTrace = on; })
        .def("protocolFlags", [](std::int32_t flags) { protocolFlagWord = flags; })
        .def("createErrors", [](bool on) { errorRegistry().forceAllErrors = on; })
        .def("createTileChanges",
             [](const BoardUid& uid) { withMonitor([&](HealthMonitor& m) { m.applyRandomTileChanges(uid); }); })
        .def("packetWait", [](std::int32_t v) { engineOrThrow()->packetWait.store(v, std::memory_order_relaxed); })
        .def("packetDrop",
             [](std::int32_t v) { engineOrThrow()->packetDrop.store(std::min(v, 100), std::memory_order_relaxed); })
        .def("vsyncJitter", [](std::int32_t v) { engineOrThrow()->vsyncJitter.store(v, std::memory_order_relaxed); })
        .def("vsyncVariance",
             [](double v) { engineOrThrow()->vsyncVariance.store(std::min(v, 0.04), std::memory_order_relaxed); })
        .def("vsyncDrop",
             [](std::int32_t v) { engineOrThrow()->vsyncDrop.store(std::min(v, 100), std::memory_order_relaxed); })
        .def("vsyncGap", [](double v) { engineOrThrow()->vsyncGap.store(std::min(v, 0.04), std::memory_order_relaxed); })
        .def("redundantSends", [](bool on) { engineOrThrow()->redundantSends.store(on, std::memory_order_relaxed); })
        .def("property", [](std::string object, std::string name, Value value) { setProperty(object, name, value); })
        .def("property", [s](lua_State* L, std::string object, std::string name) {
            // The read form needs the lua_State so it can push its result. The write form above
            // takes a value as its third argument.
            return readProperty(*s, L, object, name);
        })
        .def("call", [s](lua_State* L, std::string object, std::string name) {
            // Calls take up to three arguments, each converted with luaToVariant in order.
            return callMethod(*s, L, object, name, {});
        })
        .def("call", [s](lua_State* L, std::string object, std::string name, Value a) {
            return callMethod(*s, L, object, name, variants({a}));
        })
        .def("call", [s](lua_State* L, std::string object, std::string name, Value a, Value b) {
            return callMethod(*s, L, object, name, variants({a, b}));
        })
        .def("call", [s](lua_State* L, std::string object, std::string name, Value a, Value b, Value c) {
            return callMethod(*s, L, object, name, variants({a, b, c}));
        })
        .def("signal", [](std::string object, std::string name) { emitSignal(object, name, {}); })
        .def("signal", [](std::string object, std::string name, Value a) { emitSignal(object, name, variants({a})); })
        .def("signal",
             [](std::string object, std::string name, Value a, Value b) { emitSignal(object, name, variants({a, b})); })
        .def("signal",
             [](std::string object, std::string name, Value a, Value b, Value c) {
                 emitSignal(object, name, variants({a, b, c}));
             })
        .def("scrapeCheck", [] { return true; })
        .def("convergence", [](std::int32_t percent) { setConvergence(percent); });
    // dev.mq sets the cloud debug flag, and calls activeErrorsDue on the monitor when there is
    // one.
    dev.module("mq")
        .def("debug", [](bool on) { cloudDebug = on; })
        .def("sendActiveErrors", [] { withMonitor([](HealthMonitor& m) { m.activeErrorsDue(); }); });
    // The monitor periods are in milliseconds, each with a setter and a getter. The getters read 0
    // when there is no monitor.
    dev.def("vsyncLog", [](bool on) { vsyncLog = on; })
        .def("vsyncLog", [] { return vsyncLog.load(); })
        .def("tileFreq", [](std::int32_t ms) { setPeriod(Period::Tile, "tileFreq", ms); })
        .def("tileFreq", [] { return period(Period::Tile); })
        .def("errorFreq", [](std::int32_t ms) { setPeriod(Period::Error, "errorFreq", ms); })
        .def("errorFreq", [] { return period(Period::Error); })
        .def("proofFreq", [](std::int32_t ms) { setPeriod(Period::Proof, "proofFreq", ms); })
        .def("proofFreq", [] { return period(Period::Proof); })
        .def("tickFreq", [](std::int32_t ms) { setPeriod(Period::Tick, "tickFreq", ms); })
        .def("tickFreq", [] { return period(Period::Tick); })
        .def("tileDumpCsv", [](std::string path) { tileDumpCsv(path); })
        .def("savingLocked", [] { return savingLocked(); })
        .def("savingLocked", [](bool on) { setSaveLock(on); })
        .def("daemonMessage", [](std::string text) { cloudLink().daemonMessage(text); })
        .def("daemonCommand", [](std::string text) { sendToDaemon(std::move(text)); })
        .def("reboot", [] { sendToDaemon(" { \"command\" : \"reboot\" }"); })
        .def("restart", [] { restartEngine(); })
        .def("system", [](std::string command) { runInBackground(std::move(command)); })
        .def("debugLock", [](bool on) { debugLockFlag = on; });
}

void registerCalModule(lua_State* L)
{
    // Both entries throw through engineOrThrow when there is no engine.
    lua::Module(L, "cal")
        // Starts on the present screens and sections without enumerating the tiles first.
        .def("start", [] { engineOrThrow()->start(-2); })
        .def("stop", [] { engineOrThrow()->forceStop(); });
}

} // namespace tavrel
