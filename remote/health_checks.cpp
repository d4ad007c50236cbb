// The check passes of the tick (engine stopped: idle; engine running: tiles and the rest). Each
// check states whether its condition holds for one object; the registry raises or resolves.

#include "remote/health_monitor.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "engine/realtime/engine_flags.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "remote/error_registry.h"
#include "remote/hub_json.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/wmi_net_stats.h"

#include "engine/sources/capture.h"
#include "engine/sources/input.h"
#include "tiles/tile_def.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "platform/arp_table.h"

#include <arpa/inet.h>

#include <tuple>

#include <algorithm>
#include <cmath>
#include <limits>
#include <shared_mutex>

namespace tavrel {

namespace {

// Raise conditions look only at entries from one minute before the pass onward (cutoff = tick -
// kCheckWindow).
constexpr MonitorTime kCheckWindow = 60 * kTicksPerSecond;
// A history has to span at least 30 s before the checks that read it are allowed to raise
// anything.
constexpr MonitorTime kReadySpan = 30 * kTicksPerSecond;

// Needs two or more entries and at least 30 s between the times of the front and back entries. For
// example, entries at 0 s and 25 s are not ready; entries at 0 s and 31 s are.
template <typename History>
bool historyReady(const History& history)
{
    return history.size() >= 2 && history.back().first - history.front().first >= kReadySpan;
}

// Every entry since the cut-off passes (true when there is none).
template <typename History, typename Test>
bool allSince(const History& history, MonitorTime cutoff, Test test)
{
    // Entries older than the cut-off count as passing, so only the window is tested.
    return std::all_of(history.begin(), history.end(),
                       [&](const auto& entry) { return entry.first < cutoff || test(entry.second); });
}

// Ignores time and tests every entry kept; resolve conditions use this, so one old bad sample
// keeps an error from resolving.
template <typename History, typename Test>
bool allOf(const History& history, Test test)
{
    return std::all_of(history.begin(), history.end(), [&](const auto& entry) { return test(entry.second); });
}

// How far a tile's average lies from the fleet's, as a share of the fleet's; an exact match is
// no deviation even when the fleet's is 0.
double deviation(std::uint32_t value, double average)
{
    // Example: a value of 105 against an average of 100 gives 0.05. A nonzero value against an
    // average of 0 gives infinity under IEEE arithmetic, which exceeds any limit.
    const double x = value;
    if (x == average)
        return 0.0;
    return (1.0 / average) * std::fabs(x - average);
}

// The unsigned difference is cast to signed, so a counter that wrapped still gives a small rise
// (newer 2, older 0xFFFFFFFF gives 3), and a counter that fell gives a negative rise.
std::int32_t rise(std::uint32_t newer, std::uint32_t older) { return static_cast<std::int32_t>(newer - older); }

// Does nothing on a null entry, so the result of setCondition can be passed straight in.
void setArg(ErrorEntry* entry, ErrorValue stat, ErrorValue param = {})
{
    if (entry) {
        entry->stat = std::move(stat);
        entry->param = std::move(param);
    }
}

} // namespace

// Runs every per-tile check for one record. Raising usually looks only at history entries at or
// after the cut-off, while resolving mostly needs the whole kept history to be clear, so a
// condition does not flap on a single sample.
void HealthMonitor::checkTileRecord(TileRecord& record, MonitorTime tick, const Limits& limits, double vsyncAvg,
                                    double phaseAvg)
{
    ErrorRegistry& reg = errorRegistry();
    const std::shared_ptr<Tile>& tile = record.tile;
    const ErrorObject object = tile;
    const MonitorTime cutoff = tick - kCheckWindow;

    // Communication: requests of 60 s to 300 s ago that got no reply in that span.
    record.pruneTimes(tick);
    // Counts the times at or after the cut-off.
    const auto since = [cutoff](const std::deque<MonitorTime>& times) {
        return static_cast<std::int64_t>(
            std::count_if(times.begin(), times.end(), [cutoff](MonitorTime t) { return t >= cutoff; }));
    };
    // Requests minus replies over everything pruneTimes kept.
    const std::int64_t total = static_cast<std::int64_t>(record.requestTimes.size()) -
                               static_cast<std::int64_t>(record.replyTimes.size());
    // This equals requests older than the cut-off minus replies older than it. Example: 10
    // requests with 6 recent and 5 replies with 4 recent give total 5 and unanswered 5 - 6 + 4 =
    // 3, which is not above 3, so nothing is raised.
    const std::int64_t unanswered = total - since(record.requestTimes) + since(record.replyTimes);
    // Raised above 3 unanswered requests and resolved once fewer than 2 are outstanding overall.
    // The stat is the time of the last reply, or an empty string when there has been none.
    setArg(reg.setConditions(0x2000, object, unanswered > 3, total < 2),
           record.replyTimes.empty() ? std::string() : errorTimeText(toSystemTime(record.replyTimes.back())));

    const TileStatus& status = tile->status;
    // The status-field checks are skipped while the status holds a result of 0.
    if (status.result != 0) {
        if (auto* e = reg.setCondition(0x2003, object, status.firmware < 133))
            setArg(e, static_cast<std::int32_t>(status.firmware));
        if (auto* e = reg.setCondition(0x2004, object, status.ledBoardFirmware < 4))
            setArg(e, static_cast<std::int32_t>(status.ledBoardFirmware));
        reg.setCondition(0x200F, object, status.ip == 0);
        // A MAC address whose bytes are all zero counts as no MAC.
        const bool noMac = std::all_of(status.mac.bytes.begin(), status.mac.bytes.end(), [](auto b) { return b == 0; });
        reg.setCondition(0x2010, object, noMac);
    }

    const auto& stats = record.statsHistory;
    const auto& statuses = record.statusHistory;
    // The temperature checks below read the status history but are gated on the readiness and
    // recency of the statistics history.
    const bool statsReady = historyReady(stats);
    const bool statsRecent = statsReady && stats.back().first >= cutoff;
    if (status.result != 0 && historyReady(statuses)) {
        const TileStatus& newest = statuses.back().second;
        // The raw readings are compared with the limits unscaled and reported scaled by 0.1, so
        // 453 is reported as 45.3.
        const double ledTemp = newest.ledBoardTemp * 0.1;
        const double localTemp = newest.localBoardTemp * 0.1;
        // Raised when the statistics are recent and every status in the window is at or above
        // ledError. Resolved when the statistics history is not ready, or when every kept status
        // is below ledError.
        auto* ledError = reg.setPredicates(
            0x2009, object,
            [&] { return statsRecent && allSince(statuses, cutoff, [&](const TileStatus& s) { return s.ledBoardTemp >= limits.ledError; }); },
            [&] { return !statsReady || allOf(statuses, [&](const TileStatus& s) { return s.ledBoardTemp < limits.ledError; }); });
        setArg(ledError, ledTemp);
        // While the LED error is active the warning cannot be raised and is resolved, so the two
        // never show together.
        const bool e = ledError && ledError->active;
        setArg(reg.setConditions(
                   0x2006, object,
                   statsRecent && !e &&
                       allSince(statuses, cutoff, [&](const TileStatus& s) { return s.ledBoardTemp >= limits.ledWarn; }),
                   !statsReady || e ||
                       allOf(statuses, [&](const TileStatus& s) { return s.ledBoardTemp < limits.ledWarn; })),
               ledTemp);
        // The same error scheme as the LED board, applied to the local board temperature.
        auto* localError = reg.setConditions(
            0x200A, object,
            statsRecent &&
                allSince(statuses, cutoff, [&](const TileStatus& s) { return s.localBoardTemp >= limits.localError; }),
            !statsReady || allOf(statuses, [&](const TileStatus& s) { return s.localBoardTemp < limits.localError; }));
        setArg(localError, localTemp);
        const bool l = localError && localError->active;
        // The warning band is [localWarn, localError). Readings at or above localError lie outside
        // it, so they do not keep the warning alive; the active error covers them instead.
        const auto inBand = [&](const TileStatus& s) {
            return s.localBoardTemp >= limits.localWarn && s.localBoardTemp < limits.localError;
        };
        setArg(reg.setConditions(0x2007, object, statsRecent && !l && allSince(statuses, cutoff, inBand),
                                 !statsReady || l || std::none_of(statuses.begin(), statuses.end(), [&](const auto& entry) {
                                     return inBand(entry.second);
                                 })),
               localTemp);
    }

    // These two checks wait until the tile has reported a nonzero vsyncCount.
    if (tile->stats.vsyncCount != 0) {
        if (auto* e = reg.setCondition(0x2017, object, tile->stats.ocLed != 0))
            setArg(e, static_cast<std::int32_t>(tile->stats.ocLed));
        if (auto* e = reg.setCondition(0x2016, object, tile->stats.stackHeadroom < 32))
            setArg(e, static_cast<std::int32_t>(tile->stats.stackHeadroom));
    }

    // The counter and fleet checks below need the newest statistics to lie inside the window.
    if (!statsRecent)
        return;
    // n is the newest entry, o the oldest, and w the first entry inside the window. Because
    // statsRecent guarantees the back entry is at or after the cut-off, find_if always finds one.
    const TileStats& n = stats.back().second;
    const TileStats& o = stats.front().second;
    const TileStats& w =
        std::find_if(stats.begin(), stats.end(), [cutoff](const auto& entry) { return entry.first >= cutoff; })->second;
    // Compares the newest driverChain with the oldest entry's: nonzero and a difference of at
    // least 3 raises.
    if (auto* e = reg.setCondition(0x2015, object, n.driverChain != 0 && n.driverChain - o.driverChain >= 3))
        setArg(e, static_cast<std::int32_t>(n.driverChain));

    // Critical first, so that its warning resolves in the same pass.
    const auto pair = [&](std::int32_t critical, std::int32_t warning, std::uint32_t TileStats::*field,
                          std::int32_t criticalRise, std::int32_t warningRise) {
        // The critical level raises when the counter's rise within the window reaches
        // criticalRise, and resolves when its rise across the whole history is below it. Example
        // with dropped: o = 9, w = 10, n = 14 gives a window rise of 4, which does not reach 6 for
        // critical but raises the warning at 3.
        auto* c = reg.setConditions(critical, object, rise(n.*field, w.*field) >= criticalRise,
                                    rise(n.*field, o.*field) < criticalRise);
        const auto count = static_cast<std::int32_t>(n.*field);
        setArg(c, count);
        const bool active = c && c->active;
        setArg(reg.setConditions(warning, object, rise(n.*field, w.*field) >= warningRise && !active,
                                 rise(n.*field, o.*field) < warningRise || active),
               count);
    };
    pair(0x2012, 0x2011, &TileStats::dropped, 6, 3);
    pair(0x2014, 0x2013, &TileStats::incomplete, 30, 5);

    // Raised when every entry in the window deviates from the fleet average by more than the
    // limit. Resolved when every kept entry is within it. Example: phase average 1000 and value
    // 1200 give 0.2, which is above 0.15.
    const auto averageCheck = [&](std::int32_t code, std::uint32_t TileStats::*field, double average, double limit) {
        auto* e = reg.setPredicates(
            code, object,
            [&] {
                return std::all_of(stats.begin(), stats.end(), [&](const auto& entry) {
                    return entry.first < cutoff || deviation(entry.second.*field, average) > limit;
                });
            },
            [&] { return allOf(stats, [&](const TileStats& s) { return deviation(s.*field, average) < limit; }); });
        // Both the newest value and the fleet average are reported scaled by 0.001.
        setArg(e, (n.*field) * 0.001, average * 0.001);
    };
    averageCheck(0x2019, &TileStats::phaseAvg, phaseAvg, 0.15);
    averageCheck(0x2018, &TileStats::vsyncAvg, vsyncAvg, 0.05);
}

// Checks the daemon, each adapter's setup and each screen's configuration, then publishes what
// changed.
void HealthMonitor::runIdleChecks()
{
    ErrorRegistry& reg = errorRegistry();
    reg.tickTime = toSystemTime(clock_->wall());
    // The hooks are copied once, so the whole pass uses one consistent set.
    const HealthMonitorHooks h = hooks();

    // Without a daemonState hook the defaults apply: 0x0004 (not present) is raised and 0x0005 is
    // not.
    bool present = false, admin = true;
    if (h.daemonState)
        std::tie(present, admin) = h.daemonState();
    reg.setCondition(0x0004, {}, !present);
    reg.setCondition(0x0005, {}, !admin);

    AdapterRegistry& adapters = registry();
    AdapterList adapterList;
    {
        // The list is copied under a shared lock, so the adapter checks run without holding it.
        std::shared_lock<std::shared_mutex> guard(adapters.lock);
        adapterList = adapters.adapters;
    }
    // Refreshed before the per-adapter checks, which query arpConflicts.
    adapters.refreshArpTable();
    for (const auto& adapter : adapterList)
        checkAdapterSetup(adapter);

    std::vector<std::shared_ptr<Screen>> screens;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        screens = ScreenList;
    }
    std::shared_ptr<Input> capture;
    {
        // Takes the first Capture input listed in the settings, under the settings' file mutex.
        std::lock_guard<std::mutex> guard(controllerSettings().fileMutex);
        for (const auto& input : controllerSettings().inputs)
            if (input && input->kind == InputKind::Capture) {
                capture = input;
                break;
            }
    }
    // The cast is null when no Capture input exists, and in that case the capture counts as
    // missing.
    const auto* card = dynamic_cast<const Capture*>(capture.get());
    const bool captureMissing = !card || !card->available;
    for (const auto& screen : screens) {
        std::shared_lock<std::shared_mutex> guard(screen->lock);
        const ErrorObject object = screen;
        std::int32_t format = screen->format;
        // An Auto format takes the first section's detected format and stays Auto when the screen
        // has no sections.
        if (format == PixelFormat::Auto)
            format = screen->sections.empty() ? PixelFormat::Auto : screen->sections.front()->detectedFormat;
        const bool proofFormat = format == PixelFormat::Rgb8 || format == PixelFormat::Yuv422 ||
                                 format == PixelFormat::Yuv420 || format == PixelFormat::Auto;
        // Raised when the screen is incomplete or its format is none of Rgb8, Yuv422, Yuv420 or
        // Auto.
        reg.setCondition(0x6000, object, !(screen->isComplete() && proofFormat));
        if (auto* e = reg.setCondition(0x5000, object, screen->input == InputKind::Capture && captureMissing))
            setArg(e, std::string("capture"), std::string("Capture device not available"));
        std::vector<std::int32_t> indexes;
        std::vector<std::string> files;
        // Collects sections wired as Custom that have no tiles, keeping their list index and map
        // file side by side.
        for (const auto& section : screen->sections) {
            if (section && section->wiring == Wiring::Custom && section->tiles.empty()) {
                indexes.push_back(section->listIndex);
                files.push_back(section->mapFile.str());
            }
        }
        if (auto* e = reg.setCondition(0x1000, object, !indexes.empty()))
            setArg(e, std::move(indexes), std::move(files));
    }

    // Publishes after all checks have run, then calls the idleChecks watcher.
    publishErrorChanges();
    if (h.idleChecks)
        h.idleChecks();
}

// Copies the tile count, capacity, extra-tile flag and linked screens under the adapter's lock,
// then checks them after releasing it.
void HealthMonitor::checkAdapterSetup(const std::shared_ptr<Adapter>& adapter)
{
    ErrorRegistry& reg = errorRegistry();
    const ErrorObject object = adapter;
    const bool autoOn = adapter->autoEnumerate;
    std::int32_t tileCount = 0, capacity = 0;
    bool extra = false;
    std::vector<std::string> screenIds;
    {
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        tileCount = static_cast<std::int32_t>(adapter->tiles.size());
        capacity = static_cast<std::int32_t>(tileCapacity(*adapter));
        extra = !adapter->extraTiles.empty();
        // Keeps the distinct uids of live linked screens in first-seen order; expired links and
        // null sections are skipped.
        for (const auto& section : adapter->sections) {
            const auto screen = section ? section->screenLink.lock() : nullptr;
            const std::string id = screen ? screen->uid.str() : std::string();
            if (screen && std::find(screenIds.begin(), screenIds.end(), id) == screenIds.end())
                screenIds.push_back(id);
        }
    }
    const auto& info = adapter->adapterInfo;

    if (auto* e = reg.setCondition(0x4005, object, extra))
        setArg(e, tileCount, capacity);
    // Most of the checks that follow apply only to adapters with autoEnumerate on.
    reg.setCondition(0x4000, object, autoOn && !adapter->present);
    reg.setCondition(0x4001, object, autoOn && adapter->ip == 0);
    if (auto* e = reg.setCondition(0x4006, object, autoOn && tileCount < capacity))
        setArg(e, tileCount, capacity);
    reg.setCondition(0x4007, object, adapter->enumerationFaults > 1);
    // Read now: an operator may have changed it since the adapters were read.
    std::uint32_t reachable = adapter->interfaceRow.baseReachableTimeMs;
    platform::readBaseReachableTime(adapter->deviceName, reachable);
    // Raised below 30000 ms, with the value read as the stat.
    if (auto* e = reg.setCondition(0x4002, object, autoOn && reachable < 30000))
        setArg(e, static_cast<std::int32_t>(reachable));
    // Example: minOctet 10 and maxOctet 50 give 40 free addresses. With DHCP on and a capacity of
    // 40, 40 <= 40 raises the condition.
    const std::int32_t available = adapter->maxOctet - adapter->minOctet;
    if (auto* e = reg.setCondition(0x4003, object, autoOn && info && info->dhcpEnabled && available <= capacity))
        setArg(e, available);
    std::vector<std::string> conflicts;
    if (autoOn) {
        // Each conflicting tile's IPv4 address goes to text in network byte order; a failed
        // conversion adds an empty string.
        for (const auto& tile : registry().arpConflicts(adapter)) {
            in_addr address{};
            address.s_addr = htonl(tile->endpoint.ipv4());
            char text[INET_ADDRSTRLEN] = {};
            conflicts.push_back(::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "");
        }
    }
    if (auto* e = reg.setCondition(0x4004, object, !conflicts.empty()))
        setArg(e, std::move(conflicts));
    reg.setCondition(0x4010, object, !info);
    // Raised for an adapter with autoEnumerate off whose sections still link to screens.
    if (auto* e = reg.setCondition(0x4011, object, !autoOn && !screenIds.empty()))
        setArg(e, std::move(screenIds));
}

// Copies the limits and adapter list under the registry's shared lock. It then checks each tile
// record under tileRecordMutex and the record's own lock, following the documented lock order.
void HealthMonitor::runTileChecks()
{
    ErrorRegistry& reg = errorRegistry();
    const MonitorTime tick = clock_->wall();
    reg.tickTime = toSystemTime(tick);
    const MonitorTime steadyTick = clock_->steady();
    const HealthMonitorHooks h = hooks();
    AdapterRegistry& adapters = registry();
    Limits limits;
    AdapterList adapterList;
    {
        std::shared_lock<std::shared_mutex> guard(adapters.lock);
        limits = this->limits;
        adapterList = adapters.adapters;
    }

    {
        std::lock_guard<std::mutex> guard(tileRecordMutex);
        for (const auto& [uid, record] : tileRecords) {
            if (!record->tile)
                continue;
            std::lock_guard<std::mutex> recordGuard(record->lock);
            checkTileRecord(*record, tick, limits, vsyncAverage.value, phaseAverage.value);
        }
    }

    // Restart the engine when tiles stay silent: they may have rebooted and lost their setup.
    if (reg.codeCounts(0x2000).active < limits.tileResetCount) {
        commOkSince = steadyTick;
    } else if (steadyTick - commOkSince.load() > monitorSeconds(120)) {
        const GlobalSettings& global = controllerSettings().global;
        // A restart happens only when restartOnNewTiles is set and the engine has been running for
        // more than 180 s.
        if (global.restartOnNewTiles && engineState() == EngineState::Running &&
            steadyTick - engineSeenRunningAt_ > monitorSeconds(180)) {
            // The hook is preferred. Otherwise the process engine is force-stopped and, with
            // autoStart, restarted by posting a StartCommand.
            if (h.restartEngine) {
                h.restartEngine(global.autoStart);
            } else if (Engine* engine = engineInstance()) {
                engine->forceStop();
                if (global.autoStart)
                    postCommand(std::make_shared<StartCommand>(StartCommand::EnumerateAll, true));
            }
        }
        commOkSince = steadyTick;
    }

    // Screens' proof: the settings are read once for the pass.
    if (h.proofSettings) {
        const ProofCheckSettings proof = h.proofSettings();
        std::vector<std::shared_ptr<Screen>> screens;
        {
            std::shared_lock<std::shared_mutex> guard(screenListLock);
            screens = ScreenList;
        }
        for (const auto& screen : screens) {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            reg.setCondition(0x6001, screen, screen->proofBlank(proof));
            reg.setCondition(0x6002, screen, screen->proofFrozen(proof));
        }
    }

    // A negative sample skips the check. The load is scaled to percent before comparing, so 0.85
    // against a cpuWarn of 80 raises.
    const double load = h.cpuSample ? h.cpuSample() : cpuLoad_.sample();
    if (auto* e = reg.setCondition(0x0001, {}, load >= 0 && load * 100 > limits.cpuWarn))
        setArg(e, load);

    // Window input: wanted but no window captured.
    if (h.windowInput) {
        const auto [missing, exe] = h.windowInput();
        if (auto* e = reg.setCondition(0x5001, {}, missing))
            setArg(e, exe);
    }

    // The measurement runs on its own thread, so the loop below does not wait for it and reads the
    // loads the adapters currently hold.
    startNetworkLoad();

    const bool throttle = controllerSettings().global.throttleNetwork;
    const std::int32_t divider = controllerSettings().global.vsyncSkips;
    for (const auto& adapter : adapterList) {
        const ErrorObject object = adapter;
        const bool autoOn = adapter->autoEnumerate;
        // Rechecked here because this pass runs while the engine runs, in place of the idle pass.
        reg.setCondition(0x4001, object, autoOn && adapter->ip == 0);
        reg.setCondition(0x4012, object, autoOn && !adapter->fullDuplex.load());
        const auto versionList = [](const std::set<std::uint16_t>& versions) {
            return ErrorValue(std::vector<std::int32_t>(versions.begin(), versions.end()));
        };
        // More than one distinct version across an adapter's tiles raises the condition, reported
        // as an ascending list.
        const std::set<std::uint16_t> led = adapter->ledFirmwareVersions();
        const std::set<std::uint16_t> local = adapter->firmwareVersions();
        if (auto* e = reg.setCondition(0x4008, object, led.size() > 1))
            setArg(e, versionList(led));
        if (auto* e = reg.setCondition(0x4009, object, local.size() > 1))
            setArg(e, versionList(local));
        const double netLoad = adapter->networkLoad.load();
        // extraFrameSkip has hysteresis: it is set to 1 while the warning is active with
        // throttling on. It is cleared only when the load drops below netWarn / (vsyncSkips + 2),
        // for example 90 with vsyncSkips 1 gives 30.
        if (auto* e = reg.setCondition(0x0002, object, autoOn && netLoad > limits.netWarn)) {
            setArg(e, netLoad);
            if (e->active && throttle)
                extraFrameSkip = 1;
            else if (!e->active && autoOn && limits.netWarn / (divider + 2) > netLoad)
                extraFrameSkip = 0;
        }
    }

    publishErrorChanges();
    if (h.tileChecks)
        h.tileChecks();
}

void HealthMonitor::startNetworkLoad()
{
    std::lock_guard<std::mutex> guard(networkLoadMutex_);
    // A measurement still running: no second one.
    if (networkLoadBusy_.load())
        return;
    // Done with its work, so the join is short; it never waits for a lock of ours (a thread not
    // yet scheduled since its start would otherwise wait for the very lock held over its join).
    if (networkLoadThread_.joinable())
        networkLoadThread_.join();
    // Set before the thread starts, so a call in the next pass returns even if the thread has not
    // run yet.
    networkLoadBusy_ = true;
    networkLoadThread_ = std::thread([this] {
        measureNetworkLoad();
        // The thread object stays joinable until the next start or joinNetworkLoad joins it.
        networkLoadBusy_ = false;
    });
}

void HealthMonitor::measureNetworkLoad()
{
    // Skips the measurement once the monitor has stopped.
    if (!running())
        return;
    const HealthMonitorHooks h = hooks();
    if (h.networkLoad) {
        h.networkLoad();
        return;
    }
    // Without a hook, the system's figures are read into the adapter registry and the cache is
    // then cleared.
    WmiNetStats stats;
    stats.readNetworkLoad(registry());
    stats.clearCache();
}

void HealthMonitor::joinNetworkLoad()
{
    std::thread measuring;
    {
        std::lock_guard<std::mutex> guard(networkLoadMutex_);
        // The thread is moved out under the mutex, so the join below happens without holding it.
        measuring = std::move(networkLoadThread_);
    }
    // A measurement in progress ends soon: it looks at running() before it starts.
    if (measuring.joinable())
        measuring.join();
}

} // namespace tavrel
