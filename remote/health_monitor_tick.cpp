// The health monitor's tick: one short pass about every 5 ms that sends the cloud traffic, runs
// the checks and polls one tile, so the tile network sees a steady low request rate.

#include "remote/health_monitor.h"

#include "engine/realtime/events.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/error_registry.h"
#include "remote/hub_json.h"
#include "tiles/adapter_registry.h"
#include "tiles/health_monitor_pause.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <algorithm>
#include <shared_mutex>

namespace tavrel {

namespace {

// Every tile once per period, but never faster than one poll a tick.
MonitorTime pollInterval(std::int32_t periodMs, std::uint32_t tileCount, std::int32_t tickPeriodMs)
{
    // Runs one pass of the monitor's periodic work. Flushing and heartbeats run on their own
    // timers; after them the pass does at most one heavier job (an active-error report, a
    // media-sync request, a feed report, the checks or a tile poll) and returns. The engine's
    // running state decides between per-tile checks with polling and idle checks alone, and the
    // first pass that sees the engine running restarts the statistics. Polling walks two cursors
    // round the registry's tiles, one for stats and presence requests and one for proof requests,
    // each paced so every tile is reached about once per its period.
    return monitorMs(std::max<std::int64_t>(periodMs / static_cast<std::int64_t>(tileCount), tickPeriodMs));
}

} // namespace

void HealthMonitor::tickPass()
{
    const MonitorTime now = clock_->steady();
    const HealthMonitorHooks h = hooks();
    // Flushing and the heartbeat never end the pass.
    if (now - lastFlush_ > monitorMs(flushInterval)) {
        h.flushOutgoing ? h.flushOutgoing() : cloudLink().flushOutgoing();
        lastFlush_ = now;
    }
    if (now - lastHeartbeat_ > monitorSeconds(60)) {
        sendHeartbeat(h);
        lastHeartbeat_ = now;
    }
    // A reset overrides a report that activeErrorsDue made due in the same pass, delaying it to 70
    // s.
    if (resetPending.load()) {
        std::lock_guard<std::mutex> guard(registryMutex);
        errorRegistry().reset();
        lastActiveErrorReport_ = now - monitorSeconds(530); // the next report 70 s later
        runIdleChecks();
        resetPending = false;
    }

    // At most one expensive job a pass.
    if (now - lastActiveErrorReport_.load() > monitorSeconds(600)) {
        reportActiveErrors();
        lastActiveErrorReport_ = now;
        return;
    }
    if (now - lastMediaSync_ > monitorSeconds(3540)) {
        h.requestMediaSync ? h.requestMediaSync() : cloudLink().requestMediaSync();
        lastMediaSync_ = now;
        return;
    }
    if (feedStep(now, h))
        return;
    if (engineState() == EngineState::Running && running()) {
        // The first pass that sees the engine running restarts the statistics without clearing
        // records; resetStats raises resetPending, so the next pass also resets the errors.
        if (!engineWasRunning_) {
            engineSeenRunningAt_ = now;
            std::lock_guard<std::mutex> guard(tileRecordMutex);
            resetStats(false);
        } else if (now - lastCheck_ > monitorMs(checkInterval)) {
            std::lock_guard<std::mutex> guard(registryMutex);
            runTileChecks();
            lastCheck_ = now;
            return;
        }
        engineWasRunning_ = true;
        pollTiles(now);
        return;
    }
    engineWasRunning_ = false;
    if (now - lastCheck_ > monitorMs(checkInterval)) {
        std::lock_guard<std::mutex> guard(registryMutex);
        runIdleChecks();
        lastCheck_ = now;
    }
}

void HealthMonitor::sendHeartbeat(const HealthMonitorHooks& h)
{
    std::string text;
    {
        rapidjson::Document doc;
        const bool running = engineState() == EngineState::Running;
        const StartEvent start;
        const StopEvent stop;
        text = jsonToString(makeHeartbeatMessage(running ? static_cast<const Event&>(start) : stop,
                                                 quietSecondsLeft(), doc.GetAllocator()));
    }
    h.publishOut ? h.publishOut(std::move(text)) : cloudLink().publishOut(std::move(text));
}

void HealthMonitor::reportActiveErrors()
{
    std::lock_guard<std::mutex> guard(registryMutex);
    sendErrorList("activeErrors", ErrorFilterActive);
}

void HealthMonitor::activeErrorsDue()
{
    // Backdated past the 600 s limit, so the next pass that reaches that test sends the report.
    lastActiveErrorReport_ = clock_->steady() - monitorSeconds(660);
}

void HealthMonitor::pollTiles(MonitorTime now)
{
    // The pacing timestamps are left untouched while polling is held off.
    if (pollingSuspended.load() || healthMonitorPaused())
        return;
    AdapterRegistry& reg = registry();
    const std::uint32_t count = reg.tileCount();
    if (count == 0)
        return;
    // With a period of 10000 ms, 400 tiles and a 5 ms tick, a poll is due after 25 ms; with 4000
    // tiles the integer quotient 2 ms is raised to the 5 ms tick. The tile count is never 0 here,
    // so the division is safe.
    if (now - lastStatPoll_ > pollInterval(statPollPeriod, count, tickPeriod)) {
        lastStatPoll_ = now;
        // A tile without an adapter uses up this poll slot, and the cursor moves on next time.
        statCursor_ = nextTile(statCursor_);
        if (!statCursor_ || !statCursor_->adapter())
            return;
        const std::shared_ptr<Tile> tile = statCursor_;
        const std::shared_ptr<TileRecord> record = tileRecord(tile);
        bool askStats = false;
        {
            std::lock_guard<std::mutex> guard(record->lock);
            // Successive visits to a tile alternate a statistics request with a presence request.
            askStats = ++record->pollToggle % 2 == 1;
        }
        {
            std::shared_lock<std::shared_mutex> guard(reg.lock);
            if (reg.tileServer) {
                const auto id = static_cast<std::uint16_t>(tile->id);
                askStats ? reg.tileServer->sendRequestStat(*tile)
                         : reg.tileServer->sendAnybodyThere(4, tile->endpoint, id, id);
            }
        }
        // The request time is logged even when no tile server was there to send it.
        record->addRequestTime(clock_->wall());
        return;
    }
    // Proof polls go out only in passes where no stats poll was due.
    if (now - lastProofPoll_ > pollInterval(proofPollPeriod, count, tickPeriod)) {
        lastProofPoll_ = now;
        proofCursor_ = nextTile(proofCursor_);
        if (!proofCursor_)
            return;
        const std::shared_ptr<ScreenSection> section = proofCursor_->section();
        if (!section || !section->generateProofs)
            return;
        std::shared_lock<std::shared_mutex> guard(reg.lock);
        if (reg.tileServer)
            reg.tileServer->sendRequestProof(*proofCursor_);
    }
}

std::shared_ptr<Tile> HealthMonitor::nextTile(const std::shared_ptr<Tile>& cursor) const
{
    AdapterRegistry& reg = registry();
    std::shared_ptr<Tile> next;
    if (cursor) {
        const int index = reg.globalTileIndex(cursor);
        // An index of -1 restarts from tileAt(0); so does running past the last tile, when tileAt
        // gives no tile.
        if (index >= -1)
            next = reg.tileAt(static_cast<unsigned>(index + 1));
    }
    return next ? next : reg.tileAt(0);
}

} // namespace tavrel
