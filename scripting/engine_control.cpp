/*
 * Engine control with two paths. Start, stop and restart are posted as commands. Enumerations
 * refuse to run unless the engine is stopped, then run on detached workers. A worker try-locks the
 * engine's startStopMutex, optionally reloads settings, enumerates and posts one EnumerationEvent
 * while still holding the lock. A busy mutex or an exception becomes a single failedEnumeration
 * result. The upgrade switches here are references bound to the firmware workers' own atomics, so
 * a write through either name is the same write.
 */
#include "scripting/engine_control.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "firmware/tile_upgrade.h"
#include "firmware/upgrade_workers.h"
#include "foundation/message_hub.h"
#include "model/detached_workers.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

// The firmware workers read these: one switch each, whoever sets it.
std::atomic<std::uint32_t>& upgradeCancelCount = cancelCounter;
std::atomic<bool>& upgradeStopOnError = stopOnErrorSwitch;
std::atomic<bool>& upgradeOldFallback = oldMacFallbackSwitch;

namespace {

// The texts logged on a refusal. The page variant differs only in leaving out "exiting...".
const char* const screenRunning = "cannot enumerate with the screen running";
const char* const noExclusiveAccess = "Engine thread could not get exclusive access... exiting...";
const char* const pageNoExclusiveAccess = "Engine thread could not get exclusive access...";
// The result of an enumeration that could not run.
const EnumerationResult failedEnumeration{-1, 0x10, 0};

void postResults(std::vector<EnumerationResult> results)
{
    // The results are moved into one shared event.
    postEvent(std::make_shared<EnumerationEvent>(std::move(results)));
}

// Runs only while the caller holds startStopMutex.
std::vector<EnumerationResult> enumerateHoldingMutex(Engine& engine, std::int32_t position, std::uint16_t mode,
                                                     bool reload)
{
    try {
        // The reload comes first so that enumerate sees the settings as they are now.
        if (reload)
            engine.reloadSettings();
        return engine.enumerate(position, false, mode);
    } catch (const std::exception& e) {
        log(std::string("Exception thrown in enumeration thread: ") + e.what(), LogLevel::Error);
        // A thrown exception still ends in a result, so the caller always has something to post.
        return {failedEnumeration};
    }
}

// The worker: the mutex is released only after the event has been posted.
void runEnumeration(Engine& engine, std::int32_t position, std::uint16_t mode, bool reload,
                    const char* busyMessage)
{
    // try_to_lock does not wait. If a start, stop or another enumeration holds the mutex, the
    // worker logs and posts the failure event instead.
    std::unique_lock<std::mutex> lock(engine.startStopMutex, std::try_to_lock);
    if (!lock) {
        log(busyMessage, LogLevel::Caution);
        postResults({failedEnumeration});
        return;
    }
    postResults(enumerateHoldingMutex(engine, position, mode, reload));
}

// Returns true when it refuses, so callers return at once.
bool refuseUnlessStopped()
{
    if (currentEngineState() == EngineState::Stopped)
        return false;
    log(screenRunning, LogLevel::Caution);
    return true;
}

void startWorker(std::int32_t position, std::uint16_t mode, bool reload)
{
    Engine* engine = engineInstance();
    // With no engine nothing starts and no event is posted.
    if (!engine)
        return;
    // Counted: the window that owns the engine waits for it before the engine goes.
    startDetachedWorker([engine, position, mode, reload] {
        runEnumeration(*engine, position, mode, reload, noExclusiveAccess);
    });
}

} // namespace

EngineState currentEngineState()
{
    const Engine* engine = engineInstance();
    // An atomic load, so a query never blocks on the engine.
    return engine ? engine->state.load() : EngineState::Stopped;
}

void startEngine()
{
    postCommand(std::make_shared<StartCommand>(StartCommand::NoEnumeration, false));
}

void autoStartEngine()
{
    postCommand(std::make_shared<StartCommand>(StartCommand::EnumerateAll, true));
}

void stopEngine()
{
    postCommand(std::make_shared<StopCommand>());
}

void restartEngine()
{
    postCommand(std::make_shared<RestartCommand>());
}

void enumerateAllAdapters()
{
    if (refuseUnlessStopped())
        return;
    // Position -1 means every adapter, and settings are reloaded first.
    startWorker(-1, 0, true);
}

void enumerateAdapterAt(std::int32_t position)
{
    if (refuseUnlessStopped())
        return;
    // This overload alone skips the settings reload.
    startWorker(position, 0, false);
}

void enumerateAdapterAt(std::int32_t position, std::uint16_t mode)
{
    if (refuseUnlessStopped())
        return;
    startWorker(position, mode, true);
}

void enumerateAdapterPageWorker(std::int32_t position)
{
    Engine* engine = engineInstance();
    if (!engine)
        return;
    // The state is checked here instead of through refuseUnlessStopped so that the refusal also
    // posts the failure event.
    if (currentEngineState() != EngineState::Stopped) {
        log(screenRunning, LogLevel::Caution);
        postResults({failedEnumeration});
        return;
    }
    runEnumeration(*engine, position, 0, true, pageNoExclusiveAccess);
}

void startAdapterPageEnumeration(const std::shared_ptr<Adapter>& adapter)
{
    if (!adapter)
        return;
    const std::int32_t position = adapterPosition(adapter);
    if (position < 0)
        return;
    // The position is captured by value, looked up on the caller's thread before the worker
    // starts.
    startDetachedWorker([position] { enumerateAdapterPageWorker(position); });
}

std::int32_t adapterPosition(const std::shared_ptr<Adapter>& adapter)
{
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    // std::find compares the shared_ptrs, so the match is on the same object, not an equal one.
    const auto it = std::find(registry.adapters.begin(), registry.adapters.end(), adapter);
    return it == registry.adapters.end() ? -1 : static_cast<std::int32_t>(it - registry.adapters.begin());
}

} // namespace tavrel
