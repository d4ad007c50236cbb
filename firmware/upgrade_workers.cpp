/*
 * Starts each script-requested upgrade on its own thread and keeps the threads in a list that is
 * reaped as new workers start and joined at exit. Every worker runs through runHoldingEngine,
 * which takes the engine's start/stop mutex without waiting, requires a stopped engine, marks it
 * busy for the work, and turns refusals and exceptions into a failure event. The work loads the
 * image, then visits all adapters, a section, an adapter, one tile or an id range, with one device
 * per adapter. A change of cancelCounter ends a walk between tiles.
 */
#include "firmware/upgrade_workers.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen_section.h"
#include "firmware/flash_image.h"
#include "firmware/tile_memory_transfer.h"
#include "firmware/tile_upgrade.h"
#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel {

// Walks note its value when they begin. Any later change, by any amount, cancels every walk then
// running.
std::atomic<std::uint32_t> cancelCounter{0};

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using TileEntry = bool (*)(UdpDevice&, Tile&, std::uint32_t);
using TileList = std::vector<std::shared_ptr<Tile>>;

const char* const noExclusiveAccess = "Upgrade thread could not get exclusive access... exiting...";
const char* const canceled = "Upgrade canceled by user...";
const char* const tileNotFound = "Tile not found...";
const char* const targetNotFound = "Tile, Adapter or Section not found";

// Code -1 marks a run that was refused or aborted, as opposed to the 0 that a failed tile posts.
void postScriptFailure() { postEvent(std::make_shared<ScriptCompleteEvent>(-1)); }

// ---- worker threads, joined at exit ----

struct Worker {
    std::thread thread;
    // Shared with the thread, so reapFinished can see that the thread has finished without
    // blocking on join.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

std::mutex workersMutex;
std::list<Worker> workers;

void reapFinished()
{
    // Runs under workersMutex. Only threads that have set done are joined, so reaping does not
    // wait on running work.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

// The common start and end of every worker: the mutex, the stopped engine shown as updating,
// and the failure event on every early way out, an exception in the work included.
void runHoldingEngine(const char* stoppedText, const std::function<void()>& postFailure,
                      const std::function<void()>& work)
{
    Engine* engine = engineInstance();
    std::unique_lock<std::mutex> lock;
    if (engine)
        lock = std::unique_lock<std::mutex>(engine->startStopMutex, std::try_to_lock);
    if (!lock) {
        log(noExclusiveAccess, LogLevel::Caution);
        postFailure();
        return;
    }
    // This line is reached only while holding the lock, so engine is not null here.
    if (engine->state.load() != EngineState::Stopped) {
        log(stoppedText, LogLevel::Caution);
        postFailure();
        return;
    }
    // Destroyed before the lock: the state is back before anyone else can start the engine.
    EngineStateGuard restore = engine->restoreState(engine->state.load());
    // Busy marks the engine as taken for the whole of the work, and restore puts the earlier state
    // back.
    engine->state = EngineState::Busy;
    try {
        work();
    } catch (const std::exception& e) {
        // Exceptions stop here: the thread logs, posts the failure event and ends normally.
        log(std::string("Exception thrown in upgrade thread: ") + e.what(), LogLevel::Error);
        postFailure();
    } catch (...) {
        log("Exception thrown in upgrade thread", LogLevel::Error);
        postFailure();
    }
}

void startWorker(const char* stoppedText, std::function<void()> postFailure, std::function<void()> work)
{
    std::lock_guard<std::mutex> guard(workersMutex);
    reapFinished();
    // std::list keeps this node in place while later workers are added, so worker stays valid
    // while its thread is assigned.
    Worker& worker = workers.emplace_back();
    worker.thread = std::thread([done = worker.done, stoppedText, postFailure = std::move(postFailure),
                                 work = std::move(work)] {
        runHoldingEngine(stoppedText, postFailure, work);
        *done = true;
    });
}

void startScriptWorker(std::function<void()> work)
{
    startWorker("Engine must be stopped for upgrade...", postScriptFailure, std::move(work));
}

bool cancelledSince(std::uint32_t noted, int flags)
{
    if (cancelCounter.load() == noted)
        return false;
    // The flags argument goes to log unchanged; tile-list walks pass 8 and the other walks pass 0.
    log(canceled, LogLevel::Notice, flags);
    return true;
}

TileList tilesOf(const Adapter& adapter)
{
    SharedLock guard(adapter.lock);
    // The vector of shared pointers is copied under the shared lock, so no adapter lock is held
    // during the slow upgrades that follow.
    return adapter.tiles;
}

// Last tile first; stops at the first failure whatever the switch says.
bool upgradeTileList(UdpDevice& device, const TileList& tiles, TileEntry entry, std::uint32_t version)
{
    const std::uint32_t noted = cancelCounter.load();
    for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
        if (cancelledSince(noted, 8))
            return false;
        // Null entries are skipped. Cancellation is checked before each tile, never during one.
        if (*it && !entry(device, **it, version))
            return false;
    }
    return true;
}

void walkAll(TileEntry entry, std::uint32_t version, bool stopOnFailure)
{
    std::vector<std::shared_ptr<Adapter>> adapters;
    {
        AdapterRegistry& registry = adapterRegistry();
        SharedLock guard(registry.lock);
        // The adapter list is copied so that the registry lock is released before any tile is
        // touched.
        adapters = registry.adapters;
    }
    const std::uint32_t noted = cancelCounter.load();
    for (const auto& adapter : adapters) {
        if (!adapter)
            continue;
        const TileList tiles = tilesOf(*adapter);
        // An adapter without tiles gets no device.
        if (tiles.empty())
            continue;
        UdpDevice device(*adapter);
        for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
            if (cancelledSince(noted, 0))
                return;
            if (*it && !entry(device, **it, version) && stopOnFailure)
                return;
        }
    }
}

// From the higher id down to the lower, on the tiles' one adapter.
void walkRange(const std::shared_ptr<Tile>& first, const std::shared_ptr<Tile>& second, TileEntry entry,
               std::uint32_t version, bool stopOnFailure)
{
    if (!first || !second) {
        log(tileNotFound, LogLevel::Warning);
        return;
    }
    const std::shared_ptr<Adapter> adapter = first->adapter();
    if (!adapter || adapter != second->adapter()) {
        log("Tiles must be on same adapter...", LogLevel::Warning);
        return;
    }
    const std::uint32_t low = std::min(first->id, second->id);
    const std::uint32_t high = std::max(first->id, second->id);
    const TileList tiles = tilesOf(*adapter);
    UdpDevice device(*adapter);
    const std::uint32_t noted = cancelCounter.load();
    // Ids are 1-based and index tiles at id - 1, so ids 7 and 3 visit tiles[6] down to tiles[2].
    // The id >= 1 test ends the loop before the unsigned id could wrap below zero.
    for (std::uint32_t id = high; id >= low && id >= 1; --id) {
        if (cancelledSince(noted, 0))
            return;
        // A gap, or an id past the end of the list, ends the walk without touching lower ids.
        if (id - 1 >= tiles.size() || !tiles[id - 1])
            return;
        if (!entry(device, *tiles[id - 1], version) && stopOnFailure)
            return;
    }
}

bool upgradeFirmwareEntry(UdpDevice& device, Tile& tile, std::uint32_t version)
{
    return upgradeDeviceFirmware(device, tile, version);
}

bool upgradeFactoryEntry(UdpDevice& device, Tile& tile, std::uint32_t version)
{
    return upgradeDeviceFactory(device, tile, version);
}

bool loadOrFail(const std::string& path)
{
    if (loadHexImage(path))
        return true;
    postScriptFailure();
    return false;
}

void upgradeTarget(const UpgradeTarget& target, std::uint32_t version)
{
    // A section wins over an adapter and an adapter over a tile; only the first one set is
    // upgraded.
    if (target.section) {
        log("Upgrading section: " + target.sectionLabel, LogLevel::Banner);
        std::shared_ptr<Adapter> adapter;
        TileList tiles;
        {
            SharedLock guard(target.section->lock);
            // The section holds its adapter weakly, and a released adapter counts as not found.
            adapter = target.section->adapterLink.lock();
            tiles = target.section->tiles;
        }
        if (!adapter) {
            log(targetNotFound, LogLevel::Caution);
            return;
        }
        UdpDevice device(*adapter);
        // Sections and adapters stop at the first failing tile whatever stopOnErrorSwitch says.
        upgradeTileList(device, tiles, upgradeFirmwareEntry, version);
    } else if (target.adapter) {
        log("Upgrading adapter: " +
                (target.adapter->friendlyName.empty() ? target.adapter->description : target.adapter->friendlyName),
            target.besideFile ? LogLevel::Plain : LogLevel::Banner);
        UdpDevice device(*target.adapter);
        upgradeTileList(device, tilesOf(*target.adapter), upgradeFirmwareEntry, version);
    } else if (target.tile) {
        const std::shared_ptr<Adapter> adapter = target.tile->adapter();
        if (!adapter) {
            log(targetNotFound, LogLevel::Caution);
            return;
        }
        UdpDevice device(*adapter);
        // A single tile has no cancellation check.
        upgradeDeviceFirmware(device, *target.tile, version);
    } else {
        log(targetNotFound, LogLevel::Caution);
    }
}

} // namespace

void startFirmwareAll(std::string path, std::uint32_t compareVersion)
{
    startScriptWorker([path, compareVersion] {
        if (loadOrFail(path))
            walkAll(upgradeFirmwareEntry, compareVersion, stopOnErrorSwitch.load());
    });
}

void startFactoryAll(std::string path, std::uint32_t compareVersion)
{
    startScriptWorker([path, compareVersion] {
        if (loadOrFail(path))
            walkAll(upgradeFactoryEntry, compareVersion, true);
    });
}

void startFirmwareTarget(UpgradeTarget target, std::string path, std::uint32_t version)
{
    startScriptWorker([target = std::move(target), path, version] {
        if (loadOrFail(path))
            upgradeTarget(target, version);
    });
}

void startFirmwareRange(std::shared_ptr<Tile> first, std::shared_ptr<Tile> second, std::string path,
                        std::uint32_t version)
{
    startScriptWorker([first = std::move(first), second = std::move(second), path, version] {
        if (loadOrFail(path))
            walkRange(first, second, upgradeFirmwareEntry, version, stopOnErrorSwitch.load());
    });
}

void startFactoryRange(std::shared_ptr<Tile> first, std::shared_ptr<Tile> second, std::string path)
{
    startScriptWorker([first = std::move(first), second = std::move(second), path] {
        // Version 0 makes every tile in the range take the factory image.
        if (loadOrFail(path))
            walkRange(first, second, upgradeFactoryEntry, 0, true);
    });
}

void startCalibrationUpgrade(std::shared_ptr<Tile> tile, std::string path, std::uint32_t selector)
{
    // Scripts wait on event.on_calibration: every failure posts one too. A refusal names no
    // tile: nothing was tried on one.
    auto postRefusal = [] { postEvent(std::make_shared<CalibrationCompleteEvent>(nullptr, false)); };
    startWorker("cannot upgrade with the screen running", postRefusal, [tile, path, selector] {
        const auto postFailure = [tile] { postEvent(std::make_shared<CalibrationCompleteEvent>(tile, false)); };
        const std::shared_ptr<Adapter> adapter = tile ? tile->adapter() : nullptr;
        if (!tile || !adapter) {
            log(tileNotFound, LogLevel::Warning);
            postFailure();
            return;
        }
        UdpDevice device(*adapter);
        // The image is loaded only after the tile and its adapter are found, so a missing tile
        // posts a failure without reading the file.
        if (!loadCalibrationImage(path)) {
            postFailure();
            return;
        }
        log("Upgrading Calibration on Tile " + tile->name(), LogLevel::Info);
        const bool ok = upgradeCalibration(device, *tile, selector);
        if (!ok)
            log("Tile: " + tile->name() + " FAILED upgrade", LogLevel::Error);
        // Posted with the result on success as well as on failure, since scripts wait on it.
        postEvent(std::make_shared<CalibrationCompleteEvent>(tile, ok));
    });
}

void joinUpgradeWorkers()
{
    std::list<Worker> running;
    {
        std::lock_guard<std::mutex> guard(workersMutex);
        // The list is swapped out under the lock and joined outside it, so startWorker is not
        // blocked. Workers started after the swap are not joined by this call.
        running.swap(workers);
    }
    for (Worker& worker : running)
        worker.thread.join();
}

} // namespace tavrel
