// Starting and stopping the engine, lending it to other operations, the enumeration driver, the
// choice of frame divider and formats, and the engine's copy of the settings.
#include "engine/realtime/engine.h"

#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_timing.h"
#include "engine/wall/adapter_sections.h"
#include "engine/wall/layout_after_enumeration.h"
#include "engine/wall/map_files.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/enumeration.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/udp_device.h"
#include "tiles/wmi_net_stats.h"

#include <arpa/inet.h>

#include <algorithm>
#include <exception>
#include <set>
#include <shared_mutex>
#include <utility>

namespace tavrel {

namespace {

// Shared log texts for the paths that fail the try-lock on the start/stop mutex or find a start or
// stop already under way.
const char* const kNoExclusiveAccess = "Engine thread could not get exclusive access... exiting...";
const char* const kAlreadyStartingOrStopping = "Engine is already starting or stopping... ignoring...";

// Letters adapters by index, so index 0 gives "A" and index 2 gives "C"; the friendly name is
// used, or the device name when the friendly name is empty.
std::string adapterLabel(const Adapter& adapter)
{
    const std::string& name = adapter.friendlyName.empty() ? adapter.deviceName : adapter.friendlyName;
    return std::string("Adapter ") + static_cast<char>('A' + adapter.index) + " ( " + name + " )";
}

// The link reader of passes over all adapters, made on first use; one pass at a time.
void readLinksOfAllAdapters(const AdapterList& adapters)
{
    // Function-local statics: the reader outlives each call and the mutex lets only one full pass
    // read links at a time, so concurrent full enumerations share one reader.
    static std::mutex mutex;
    static std::unique_ptr<WmiNetStats> reader;
    std::lock_guard<std::mutex> guard(mutex);
    // Created lazily while the mutex is held, so only one thread ever constructs it.
    if (!reader)
        reader = std::make_unique<WmiNetStats>();
    reader->readAdapterLinks(adapters);
}

// Returns the list by value under a shared lock, so callers walk a snapshot that later registry
// changes cannot alter under them.
AdapterList registryAdapters(AdapterRegistry& registry)
{
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    return registry.adapters;
}

// Takes the adapter's sections off the extra screen, then rebuilds the section list.
void detachFromExtraScreen(const AdapterList& adapters, AdapterRegistry& registry)
{
    for (const auto& adapter : adapters) {
        // Lock order is the adapter first, then the screen list, the same order enumerateAdapter
        // uses; both are released before the next adapter is taken.
        std::unique_lock<std::shared_mutex> adapterGuard(adapter->lock);
        std::unique_lock<std::shared_mutex> screensGuard(screenListLock);
        removeExtraSections(*adapter);
    }
    // The section rebuild needs only the screen-list lock, taken once after every adapter has been
    // detached.
    std::unique_lock<std::shared_mutex> screensGuard(screenListLock);
    rebuildSections(registry);
}

bool layoutAfter(AdapterRegistry& registry)
{
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    // The layout runs under the exclusive screen-list lock; any nonzero ready value counts as
    // ready.
    return layoutAfterEnumeration(registry).ready != 0;
}

// Cells of the section's auto-wire grid that no tile occupies.
bool hasHoles(const ScreenSection& section)
{
    // A set, so two tiles claiming the same cell count once and the cell they should have filled
    // shows up as a hole.
    std::set<std::pair<std::int32_t, std::int32_t>> occupied;
    // Null tiles and tiles outside the grid are ignored, so they neither fill a cell nor count
    // twice.
    for (const auto& tile : section.tiles)
        if (tile && tile->tileX >= 0 && tile->tileY >= 0 && tile->tileX < section.columns() &&
            tile->tileY < section.rows())
            occupied.emplace(tile->tileX, tile->tileY);
    // Widened to 64 bits so columns times rows cannot overflow; e.g. a 3 by 2 grid with 5 distinct
    // occupied cells has a hole.
    return static_cast<std::int64_t>(occupied.size()) <
           static_cast<std::int64_t>(section.columns()) * section.rows();
}

} // namespace

// Names a vsync divider: negative dividers count as Fast, and 3 or more as Super Slow.
const char* frameRateName(std::int32_t divider)
{
    switch (divider) {
    case 0:
        return "Fast";
    case 1:
        return "Normal";
    case 2:
        return "Slow";
    default:
        return divider < 0 ? "Fast" : "Super Slow";
    }
}

EngineStateGuard::~EngineStateGuard()
{
    // Puts back the state captured at construction, so an enumeration or a loan returns the engine
    // to its earlier state on every exit, exceptions included.
    engine_.state.store(saved_);
}

// The lock is moved in, so the start/stop mutex stays held for as long as the loan lives; the
// guard records the current state before the body stores the busy state.
EngineLoan::EngineLoan(Engine& engine, std::unique_lock<std::mutex> lock, EngineState busy)
    : lock_(std::move(lock)), guard_(engine, engine.state.load())
{
    engine.state.store(busy);
}

void Engine::setState(EngineState s, bool post)
{
    // The state is stored before the event is posted, so a listener reacting to the event already
    // reads the new state.
    state.store(s);
    if (post)
        postEvent(std::make_shared<StateChangeEvent>(s));
}

void Engine::runEngineThread(std::int32_t adapterIndex)
{
    // An exception escaping a thread function would end the process, so any exception from the
    // body is logged and turned into forceStop here.
    try {
        if (engineThreadBody)
            engineThreadBody(adapterIndex);
    } catch (const std::exception& e) {
        log(std::string("Exception thrown in engine thread: ") + e.what(), LogLevel::Error);
        forceStop();
    } catch (...) {
        log("Exception thrown in engine thread...", LogLevel::Error);
        forceStop();
    }
}

void Engine::start(std::int32_t adapterIndex)
{
    // Try-lock rather than wait: while another start, stop or borrow, or the engine thread's own
    // start-up, holds the mutex, this call logs and gives up.
    std::unique_lock<std::mutex> lock(startStopMutex, std::try_to_lock);
    if (!lock) {
        log(kNoExclusiveAccess, LogLevel::Plain);
        return;
    }
    // A thread that stopped by itself leaves a joinable handle; joining it here keeps the restart
    // path below from running.
    if (state.load() == EngineState::Stopped && engineThread.joinable())
        engineThread.join(); // it ended on its own
    const EngineState now = state.load();
    if (now == EngineState::Starting || now == EngineState::Stopping) {
        log(kAlreadyStartingOrStopping, LogLevel::Plain);
        return;
    }
    // Still joinable and not Stopped: the running engine is asked to stop and joined before the
    // new start.
    if (engineThread.joinable()) {
        log("Engine already started... attempting re-start...", LogLevel::Plain);
        requestStop();
        // Released before the join because the engine thread locks this mutex at its end to join
        // its workers; holding it here would deadlock.
        lock.unlock();
        engineThread.join();
        // Re-taken by try-lock, since another caller may have taken the mutex during the join.
        if (!lock.try_lock()) {
            log(kNoExclusiveAccess, LogLevel::Plain);
            return;
        }
    }
    // Kept so a failed thread creation can put the state back.
    const EngineState before = state.load();
    setState(EngineState::Starting, true);
    try {
        // std::thread's constructor throws std::system_error when no thread can be created.
        engineThread = std::thread([this, adapterIndex] { runEngineThread(adapterIndex); });
    } catch (...) {
        // Left in state 1 the engine would refuse every later start.
        setState(before, true);
        throw;
    }
}

void Engine::stop()
{
    std::unique_lock<std::mutex> lock(startStopMutex, std::try_to_lock);
    if (!lock) {
        log(kNoExclusiveAccess, LogLevel::Plain);
        return;
    }
    const EngineState now = state.load();
    // A Stopped engine is refused as well, with the same log text.
    if (now == EngineState::Stopped || now == EngineState::Starting || now == EngineState::Stopping) {
        log(kAlreadyStartingOrStopping, LogLevel::Plain);
        return;
    }
    if (engineThread.joinable()) {
        // requestStop does not end the thread: it sets Stopping and the countdown, and the frame
        // loop ends the thread after the black frames.
        requestStop();
        // Released before the join because the engine thread locks this mutex at its end.
        lock.unlock();
        // The engine thread asking for its own stop only requests it; it ends by itself.
        if (engineThread.get_id() != std::this_thread::get_id())
            engineThread.join();
        return;
    }
    // No thread to wait for, so the state is set directly.
    setState(EngineState::Stopped, true);
}

void Engine::requestStop()
{
    setState(EngineState::Stopping, true);
    // Five black renders: the frame loop's countDownStop raises engineStop on the fifth frame
    // after this call.
    stopCountdown.store(5);
}

void Engine::forceStop()
{
    // The mutex is taken only if free; the flags below are raised whether or not it was obtained.
    std::unique_lock<std::mutex> lock(startStopMutex, std::try_to_lock);
    // A stopped engine has nothing to stop: state 4 would refuse every later start.
    EngineState expected = state.load();
    // compare_exchange_weak reloads expected on failure, so the loop moves any state but Stopped
    // to Stopping; e.g. Running becomes Stopping, and Stopped ends the loop unchanged.
    while (expected != EngineState::Stopped && !state.compare_exchange_weak(expected, EngineState::Stopping)) {
    }
    // The event is posted only when the state really changed.
    if (expected != EngineState::Stopped)
        postEvent(std::make_shared<StateChangeEvent>(EngineState::Stopping));
    // All worker flags are raised at once, so the loops stop without the black countdown.
    engineStop = true;
    queueStop = true;
    transferStop = true;
    timerStop = true;
}

// Lends the stopped engine: the loan holds the start/stop mutex and shows the busy state until it
// is destroyed; nullptr when the mutex is taken or the engine is not Stopped.
std::unique_ptr<EngineLoan> Engine::borrow(const std::string& operation, EngineState busy)
{
    std::unique_lock<std::mutex> lock(startStopMutex, std::try_to_lock);
    if (!lock) {
        log(operation + " could not get exclusive access... exiting...", LogLevel::Plain);
        return nullptr;
    }
    if (state.load() != EngineState::Stopped) {
        log("Engine must be stopped for " + operation + "...", LogLevel::Plain);
        return nullptr;
    }
    return std::make_unique<EngineLoan>(*this, std::move(lock), busy);
}

std::vector<EnumerationResult> Engine::enumerate(std::int32_t adapterIndex, bool force, std::uint16_t mode)
{
    // -2 enumerates nothing and only marks the layout ready.
    if (adapterIndex == -2) {
        layoutReady = true;
        return {};
    }
    const EngineState before = state.load();
    // Enumerating, Running, Stopping and Busy all compare at or above Enumerating and refuse
    // unless forced; the engine thread forces because it has set Enumerating itself.
    if (static_cast<std::int32_t>(before) >= static_cast<std::int32_t>(EngineState::Enumerating) && !force) {
        log("Cannot enumerate while screen is running", LogLevel::Caution);
        return {EnumerationResult{-1, EnumerationFlag::Refused, 0}};
    }
    AdapterRegistry& registry = adapterRegistry();
    // A table that cannot be read leaves the snapshot empty; the enumeration goes on without it.
    registry.refreshArpTable();
    broadcastSignal0("global", "enumeratingStart");

    // Restores the earlier state on every return below, including the no-such-adapter return and
    // exceptions.
    const EngineStateGuard restore = restoreState(before);
    state.store(EngineState::Enumerating);
    const AdapterList adapters = registryAdapters(registry);

    // Any other negative index enumerates every adapter.
    if (adapterIndex < 0) {
        detachFromExtraScreen(adapters, registry);
        std::vector<EnumerationResult> kept;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            EnumerationResult result = enumerateAdapter(*adapters[i], mode);
            checkEnumeration(result);
            broadcastSignal2("global", "enumeratingAdapterResult", static_cast<int>(i), result.flags);
            // Adapters not set to enumerate are left out of the returned list, though their result
            // was still signalled above.
            if ((result.flags & EnumerationFlag::NotEnumerated) == 0)
                kept.push_back(result);
        }
        // Links are read once for all adapters, after every adapter has been enumerated.
        readLinksOfAllAdapters(adapters);
        log("Enumeration on all adapters complete...", LogLevel::Info);
        layoutReady = layoutAfter(registry);
        // The frame rate is chosen only after a full enumeration, not after a single adapter.
        selectFrameRate();
        broadcastSignal0("global", "enumeratingEnd");
        return kept;
    }

    const auto n = static_cast<std::size_t>(adapterIndex);
    // An index past the list gives a failed result; the guard still restores the state.
    if (n >= adapters.size()) {
        log("Enumeration: there is no adapter " + std::to_string(adapterIndex) + "...", LogLevel::Error);
        broadcastSignal0("global", "enumeratingEnd");
        return {EnumerationResult{adapterIndex, static_cast<std::int32_t>(EnumerationState::kFailed), 0}};
    }
    const std::shared_ptr<Adapter>& adapter = adapters[n];
    // Only this adapter's sections leave the extra screen; the other adapters keep theirs.
    detachFromExtraScreen({adapter}, registry);
    EnumerationResult result = enumerateAdapter(*adapter, mode);
    checkEnumeration(result);
    log("Enumeration on adapter complete...", LogLevel::Info);
    broadcastSignal2("global", "enumeratingAdapterResult", adapterIndex, result.flags);
    {
        // A one-off reader, separate from the shared one used by full passes.
        WmiNetStats reader;
        reader.readAdapterLinks({adapter});
    }
    layoutReady = layoutAfter(registry);
    broadcastSignal0("global", "enumeratingEnd");
    return {result};
}

EnumerationResult Engine::enumerateAdapter(Adapter& adapter, std::uint16_t mode)
{
    std::int32_t index = 0;
    std::string label;
    bool autoEnumerate = false;
    std::uint32_t ip = 0;
    {
        // The fields are copied under a shared lock that is released before the network work
        // below.
        std::shared_lock<std::shared_mutex> guard(adapter.lock);
        index = adapter.index;
        label = adapterLabel(adapter);
        autoEnumerate = adapter.autoEnumerate;
        ip = adapter.ip;
    }
    if (!autoEnumerate) {
        log(label + " not set to enumerate...", LogLevel::Detail);
        return {index, EnumerationFlag::NotEnumerated, 0};
    }
    if (ip == 0) {
        log("No Ip address on " + label, LogLevel::Warning);
        return {index, EnumerationFlag::NoAddress, 0};
    }
    broadcastSignal1("global", "enumeratingAdapterStart", index);

    EnumerationState found;
    try {
        // The device lives only for this block and is destroyed before the tiles are stored.
        UdpDevice device(adapter);
        device.setDisplayName(label);
        // Failures are ignored: the enumeration reports a device that cannot reach the tiles.
        device.bind(UdpEndpoint(ntohl(ip), 0));
        // On Linux the address alone does not choose the interface a broadcast leaves by.
        device.bindToInterface(adapter.deviceName);
        log(label + " enumerating...", LogLevel::Info);
        // The enumeration writes tile fields under the adapter's lock: it must not be held here.
        bool videoOnly = false;
        {
            // videoOnly is read under the settings mutex, which is released before the slow
            // enumeration.
            std::lock_guard<std::mutex> guard(settingsMutex);
            videoOnly = settings.global.videoOnly;
        }
        found = enumerateTiles(device, mode, adapter, videoOnly);
    } catch (const std::exception& e) {
        log(label + " could not be enumerated: " + e.what(), LogLevel::Error);
        return {index, static_cast<std::int32_t>(EnumerationState::kFailed), 0};
    }

    // Exclusive locks in the same order as detachFromExtraScreen: the adapter, then the screen
    // list.
    std::unique_lock<std::shared_mutex> adapterGuard(adapter.lock);
    std::unique_lock<std::shared_mutex> screensGuard(screenListLock);
    adapter.tiles.clear();
    adapter.strands.clear();
    for (const StrandTileList& strand : found.strands) {
        // Empty strands are skipped, so strand indices count only the strands that were kept.
        if (strand.empty())
            continue;
        // Index of the strand about to be added; e.g. after one kept strand the next gets 1.
        const auto strandIndex = static_cast<std::uint32_t>(adapter.strands.size());
        const std::uint32_t firstId = strand.front()->id;
        for (const auto& tile : strand) {
            // Position relative to the first tile's id: ids 7, 8 and 9 give positions 0, 1 and 2.
            tile->strandPosition = tile->id - firstId;
            tile->strandIndex = strandIndex;
            adapter.tiles.push_back(tile);
        }
        // Each strand is recorded by its head tile.
        adapter.strands.push_back(strand.front());
    }
    adapter.hasTiles = !adapter.tiles.empty();
    adapter.checkCollisions();

    adapter.mapsMatchTiles = false;
    // The saved maps are compared only when the tile count differs from the capacity and missing
    // is 1.
    if (adapter.tiles.size() != tileCapacity(adapter) && adapter.missing == 1) {
        bool match = true;
        for (const auto& section : adapter.sections) {
            // A section's last good map is read from its file only when it is still empty.
            if (section->lastGoodMap.positions.empty())
                readEnumerationMap(section->lastGoodMap, section->mapFileName());
            // match stays true only if every section's saved map has as many positions as the
            // section has tiles; a load still happens after a mismatch.
            match = match && static_cast<std::int64_t>(section->lastGoodMap.positions.size()) ==
                                 static_cast<std::int64_t>(section->tileCount());
        }
        adapter.mapsMatchTiles = match;
    }

    distributeTiles(adapter);
    for (const auto& section : adapter.sections) {
        section->tileType = found.tileType;
        section->detectedFormat = found.pixelFormat;
        // The auto grid is reset to 1 by 1 for each of the adapter's sections.
        section->autoColumns = 1;
        section->autoRows = 1;
        section->applyForcedTileType();
    }
    // The result carries the adapter index, the enumeration flags and the number of tiles stored.
    return {index, static_cast<std::int32_t>(found.flags), static_cast<std::int32_t>(adapter.tiles.size())};
}

void Engine::checkEnumeration(EnumerationResult& result)
{
    // A negative index or an absent adapter returns with no checks and no change to the fault
    // count.
    const std::shared_ptr<Adapter> adapter =
        result.adapterIndex < 0 ? nullptr : adapterRegistry().adapterAt(static_cast<unsigned>(result.adapterIndex));
    if (!adapter)
        return;
    std::shared_lock<std::shared_mutex> adapterGuard(adapter->lock);
    for (const auto& section : adapter->sections) {
        // Sections not linked to a screen are skipped.
        if (!section->screenLink.lock())
            continue;
        const bool autoWire = section->wiring == Wiring::AutoWire;
        const auto count = static_cast<std::int32_t>(section->tiles.size());
        if (count != section->tileCount())
            result.flags |= EnumerationFlag::TileCount;
        if (autoWire) {
            // A neighbour value of 0 on any tile raises the flag.
            for (const auto& tile : section->tiles)
                if (tile && (tile->horizontalNeighbour == 0 || tile->verticalNeighbour == 0))
                    result.flags |= EnumerationFlag::AutoWireNeighbours;
            if (section->detectHoles && hasHoles(*section))
                result.flags |= EnumerationFlag::Holes;
        }
        // Completeness is checked only when missing is 2.
        if (adapter->missing == 2) {
            // Auto-wired sections compare their width and height with the auto grid; other
            // sections compare tile counts.
            const bool incomplete = autoWire ? (section->width != section->autoColumns ||
                                                section->height != section->autoRows)
                                             : count != section->tileCount();
            if (incomplete)
                result.flags |= EnumerationFlag::Incomplete;
        }
    }
    // Bad results in a row accumulate; one good result resets the count to zero.
    if (isBadEnumeration(result))
        ++adapter->enumerationFaults;
    else
        adapter->enumerationFaults = 0;
}

std::int32_t Engine::checkSectionTiles(ScreenSection& section)
{
    return section.remapToLastGood();
}

void Engine::selectFrameRate()
{
    // The screens and the section adapters are copied, so the locks are not held through the
    // search.
    const std::vector<std::shared_ptr<Screen>> screens = screenListCopy();
    std::vector<std::shared_ptr<Adapter>> adapters;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        adapters = SectionAdapterList;
    }
    std::int32_t divider = 0;
    double cycleFrame = 0;
    {
        std::lock_guard<std::mutex> guard(settingsMutex);
        // With autoFormat every screen gets Rgb8 and the search starts from divider 0; otherwise
        // the screens keep their own formats and the search starts from the configured skips.
        const bool autoFormat = settings.global.autoFormat;
        for (const auto& screen : screens)
            screen->activeFormat = autoFormat ? PixelFormat::Rgb8 : screen->format;
        if (autoFormat)
            settings.global.vsyncSkips = 0;
        divider = settings.global.vsyncSkips;
        cycleFrame = settings.global.cycleFrame;
    }
    for (const auto& adapter : adapters) {
        const std::uint64_t bandwidth = adapter->bandwidth.load();
        // An adapter with unknown bandwidth (0) takes no part in the search.
        if (bandwidth == 0)
            continue;
        const double bytes = bytesPerFrame(*adapter);
        // Bytes per second against bits per second: the two figures are compared as they are.
        while (bytes / frameTime(divider, cycleFrame) * 0.86 > static_cast<double>(bandwidth)) {
            for (const auto& screen : adapterScreens(*adapter))
                screen->activeFormat = PixelFormat::Rgb8;
            ++divider;
        }
    }
    {
        std::lock_guard<std::mutex> guard(settingsMutex);
        // The chosen divider is written back and then published to the timing threads.
        settings.global.vsyncSkips = divider;
    }
    publishTimingSettings();

    log(std::string("Frame Rate: ") + frameRateName(divider), LogLevel::Info);
    for (std::size_t i = 0; i < screens.size(); ++i) {
        // Unnamed screens are numbered from 1.
        const std::string name = screens[i]->name.empty() ? "Screen " + std::to_string(i + 1) : screens[i]->name.str();
        log(name + "Format: " + pixelFormatName(screens[i]->activeFormat), LogLevel::Info);
    }
}

void Engine::reloadSettings()
{
    ControllerSettings& process = controllerSettings();
    {
        // scoped_lock takes both mutexes without deadlock, so the copy sees a consistent state of
        // the process settings.
        std::scoped_lock guard(settingsMutex, process.fileMutex);
        settings = process;
    }
    publishTimingSettings();
}

void Engine::reloadLiveSettings()
{
    ControllerSettings& process = controllerSettings();
    // Runs every frame: both mutexes are only try-locked, so a busy file or a full reload never
    // stalls the frame.
    std::unique_lock<std::mutex> processGuard(process.fileMutex, std::try_to_lock);
    if (!processGuard)
        return; // the new values come with a later frame
    std::unique_lock<std::mutex> engineGuard(settingsMutex, std::try_to_lock);
    if (!engineGuard)
        return; // a full reload is under way
    const GlobalSettings& from = process.global;
    GlobalSettings& to = settings.global;
    // Only the brightness values and the cycle frame change here; other settings change only with
    // a full reload.
    to.brightness = from.brightness;
    to.redBrightness = from.redBrightness;
    to.greenBrightness = from.greenBrightness;
    to.blueBrightness = from.blueBrightness;
    to.cycleFrame = from.cycleFrame;
    // The queueing and transfer threads read the live values from here, not from `settings`.
    timing.brightness.store(to.brightness, std::memory_order_relaxed);
    timing.redBrightness.store(to.redBrightness, std::memory_order_relaxed);
    timing.greenBrightness.store(to.greenBrightness, std::memory_order_relaxed);
    timing.blueBrightness.store(to.blueBrightness, std::memory_order_relaxed);
    timing.cycleFrame.store(to.cycleFrame);
    // The pending scrape input becomes current, and the mutex is released before
    // updateScrapeRegion, which takes it itself.
    if (desktopCapture && scrapeInput.changed.load()) {
        {
            std::lock_guard<std::mutex> guard(scrapeInput.mutex);
            scrapeInput.current = scrapeInput.pending;
            scrapeInput.changed = false;
        }
        updateScrapeRegion();
    }
}

} // namespace tavrel
