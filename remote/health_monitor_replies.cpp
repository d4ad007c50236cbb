// The health monitor's handling of the tiles' telemetry replies and its per-tile records.

#include "remote/health_monitor.h"

#include "engine/realtime/engine.h"
#include "engine/wall/screen_section.h"
#include "foundation/settings_model.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"
#include "tiles/tile_stats_log.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <random>
#include <shared_mutex>

namespace tavrel {

namespace {

// Takes the tiles' UDP replies (statistics, status and proof) and matches them to per-tile records
// keyed by LED-board uid; a reply from a tile with no record goes no further than logging or the
// averages. Each record has its own lock, which guards the record and its tile's status and stats,
// and that lock is taken only after tileRecordMutex is released. The hooks and the debug tile sit
// under hookMutex_ and are read as copies. A status reply can make the monitor send a SetTileIP or
// proof-threshold message back, under the registry's shared lock. statusUid picks the LED-board
// uid and falls back to the local-board uid when that is zero.
const BoardUid& statusUid(const TileStatus& status)
{
    return status.ledBoardUid.isZero() ? status.localBoardUid : status.ledBoardUid;
}

// Firmware below 145 does not take SetTileIP.
constexpr std::uint16_t kFirmwareWithSetTileIp = 145;

} // namespace

void HealthMonitor::setHooks(HealthMonitorHooks hooks)
{
    std::lock_guard<std::mutex> guard(hookMutex_);
    hooks_ = std::move(hooks);
}

HealthMonitorHooks HealthMonitor::hooks() const
{
    std::lock_guard<std::mutex> guard(hookMutex_);
    // Callers work on this copy, so a hook runs without hookMutex_ held and a concurrent setHooks
    // leaves a copy already taken unchanged.
    return hooks_;
}

EngineState HealthMonitor::engineState() const
{
    const HealthMonitorHooks h = hooks();
    // When the engineState hook is set it replaces the engine; with neither a hook nor an engine,
    // the monitor reports the engine as stopped.
    if (h.engineState)
        return h.engineState();
    const Engine* engine = engineInstance();
    return engine ? engine->state.load() : EngineState::Stopped;
}

std::shared_ptr<TileRecord> HealthMonitor::tileRecord(const std::shared_ptr<Tile>& tile)
{
    std::lock_guard<std::mutex> guard(tileRecordMutex);
    // There is one record per LED-board uid. The record outlives tile objects, and each call
    // rebinds it to the tile now registered under that uid.
    std::shared_ptr<TileRecord>& record = tileRecords[tile->ledBoardUid];
    if (!record)
        record = std::make_shared<TileRecord>();
    record->tile = tile;
    return record;
}

std::shared_ptr<TileRecord> HealthMonitor::findTileRecord(const BoardUid& uid) const
{
    // Takes no lock; callers must hold tileRecordMutex, as lockedFindTileRecord does.
    const auto found = tileRecords.find(uid);
    return found == tileRecords.end() ? nullptr : found->second;
}

std::shared_ptr<TileRecord> HealthMonitor::lockedFindTileRecord(const BoardUid& uid)
{
    std::lock_guard<std::mutex> guard(tileRecordMutex);
    return findTileRecord(uid);
}

void HealthMonitor::onTileStats(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* datagram,
                                std::size_t length)
{
    // Datagrams shorter than the header plus the statistics block, or from a non-IPv4 sender, are
    // ignored.
    if (!sender.isV4() || length < kBody + TileStats::kWireSize)
        return;
    const std::shared_ptr<Tile> tile = registry.tileByIp(htonl(sender.ipv4()));
    if (!tile) {
        TileStatsLog::instance().write(sender.addressText() + " : tile not found ");
        return;
    }
    const TileStats stats = TileStats::fromStats(datagram, length);
    TileStatsLog::instance().writeTile(tile, stats);
    if (debugTile() == tile) {
        if (const auto show = hooks().debugStats)
            show(&stats);
    }
    {
        // The running averages are fed by every sender that maps to a tile, even one with no
        // record yet.
        std::lock_guard<std::mutex> guard(registryMutex);
        phaseAverage.add(static_cast<double>(stats.phaseAvg));
        vsyncAverage.add(static_cast<double>(stats.vsyncAvg));
    }
    const std::shared_ptr<TileRecord> record = lockedFindTileRecord(tile->ledBoardUid);
    // Without a record, the stats reach only the log and the averages.
    if (!record)
        return;
    // Reply times use the wall clock, while the tick's pacing uses the steady clock.
    const MonitorTime now = clock_->wall();
    // The record lock also guards tile->stats, which updateDebugTile reads under the same lock.
    std::lock_guard<std::mutex> guard(record->lock);
    tile->stats = stats;
    record->addStats(now, stats);
    record->addReplyTime(now);
    ++record->statsReplies;
}

void HealthMonitor::onHeyYou(AdapterRegistry& registry, const std::uint8_t* datagram, std::size_t length)
{
    const auto header = PacketHeader::parse(datagram, length);
    if (!header || length < kHeyYouSize || engineState() == EngineState::Stopped)
        return;
    const TileStatus status = TileStatus::fromHeyYou(datagram, length);
    // A reply that names a single tile id (neither 0 nor the all-tiles id) and carries an IP
    // counts as a status report; any other reply makes the monitor resend the tile's known
    // address.
    if (header->firstId != 0 && header->firstId != kAllTileIds && status.ip != 0)
        onTileStatus(registry, status);
    else
        readdressTile(registry, status);
}

void HealthMonitor::readdressTile(AdapterRegistry& registry, const TileStatus& status)
{
    const std::shared_ptr<TileRecord> record = lockedFindTileRecord(statusUid(status));
    if (!record)
        return;
    std::shared_ptr<Tile> tile;
    MacAddress mac;
    std::uint16_t firmware = 0;
    {
        // Only the fields needed for sending are copied under the record lock, so the send below
        // runs without it.
        std::lock_guard<std::mutex> guard(record->lock);
        tile = record->tile;
        if (tile) {
            mac = tile->status.mac;
            firmware = tile->status.firmware;
        }
    }
    // Nothing is sent for a tile with no id, no IPv4 address, or firmware too old for SetTileIP.
    if (!tile || tile->id == 0 || !tile->endpoint.isV4() || tile->endpoint.ipv4() == 0 ||
        firmware < kFirmwareWithSetTileIp)
        return;
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    if (registry.tileServer)
        registry.tileServer->sendSetTileIP(mac, htonl(tile->endpoint.ipv4()), static_cast<std::uint16_t>(tile->id));
}

void HealthMonitor::onTileStatus(AdapterRegistry& registry, const TileStatus& status)
{
    const std::shared_ptr<TileRecord> record = lockedFindTileRecord(statusUid(status));
    if (!record)
        return;
    const MonitorTime now = clock_->wall();
    std::shared_ptr<Tile> tile;
    {
        std::lock_guard<std::mutex> guard(record->lock);
        tile = record->tile;
        if (!tile)
            return;
        ++record->statusReplies;
        tile->status = status;
        record->addStatus(now, status);
        record->addReplyTime(now);
        // The local-board uid is filled once, from the first status that arrives while it is still
        // zero.
        if (tile->localBoardUid.isZero())
            tile->localBoardUid = status.localBoardUid;
    }
    if (debugTile() == tile) {
        if (const auto show = hooks().debugStatus)
            show(&status);
    }
    const std::shared_ptr<ScreenSection> section = tile->section();
    // The global threshold is cut to 16 bits so it can be compared with the tile's reported value.
    const auto threshold = static_cast<std::uint16_t>(controllerSettings().global.proofThreshold);
    // The threshold is sent again on each status reply from a proof-generating section until the
    // tile reports the same value.
    if (section && section->generateProofs && status.popThreshold != threshold) {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        if (registry.tileServer)
            registry.tileServer->sendProofSetStatus(*tile, threshold);
    }
}

void HealthMonitor::onProofReply(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* datagram,
                                 std::size_t length)
{
    const HealthMonitorHooks h = hooks();
    // Proof replies are dropped unless the proofEnabled hook exists and returns true.
    if (!h.proofEnabled || !h.proofEnabled() || !sender.isV4())
        return;
    const std::shared_ptr<Tile> tile = registry.tileByIp(htonl(sender.ipv4()));
    if (!tile)
        return;
    if (h.proofEntry) {
        for (const ProofReplyEntry& entry : proofReplyEntries(datagram, length))
            h.proofEntry(tile, entry);
    }
    // The debug hook gets a copy of the bytes after the header, and only when there are some.
    if (h.debugTileProof && debugTile() == tile && length > kBody)
        h.debugTileProof(tile, std::vector<std::uint8_t>(datagram + kBody, datagram + length));
}

void HealthMonitor::updateDebugTile(std::shared_ptr<Tile> tile)
{
    {
        // The debug tile is set before the views are filled, so replies arriving from now on reach
        // the debug hooks.
        std::lock_guard<std::mutex> guard(hookMutex_);
        debugTile_ = tile;
    }
    const HealthMonitorHooks h = hooks();
    if (tile) {
        if (const std::shared_ptr<TileRecord> record = lockedFindTileRecord(tile->ledBoardUid)) {
            std::lock_guard<std::mutex> guard(record->lock);
            // The pointers point at the tile's live fields and are passed while the record lock is
            // held.
            if (h.debugStatus)
                h.debugStatus(&tile->status);
            if (h.debugStats)
                h.debugStats(&tile->stats);
            return;
        }
    }
    // A null tile, or a tile without a record, clears the debug views with null pointers.
    if (h.debugStatus)
        h.debugStatus(nullptr);
    if (h.debugStats)
        h.debugStats(nullptr);
}

std::shared_ptr<Tile> HealthMonitor::debugTile() const
{
    std::lock_guard<std::mutex> guard(hookMutex_);
    return debugTile_;
}

void HealthMonitor::resetStats(bool clear)
{
    // commOkSince restarts on every reset, whether or not the records are cleared.
    commOkSince = clock_->steady();
    if (clear) {
        // Iterates tileRecords without locking; the caller must hold tileRecordMutex, as tickPass
        // does.
        for (auto& entry : tileRecords)
            entry.second->clear();
    }
    // tickPass picks up this flag on its next pass to reset the error registry and rerun the idle
    // checks.
    resetPending = true;
}

void HealthMonitor::applyRandomTileChanges(const BoardUid& uid)
{
    // The locks are taken in order: registryMutex, then tileRecordMutex inside the lookup, then
    // the record lock.
    std::lock_guard<std::mutex> registryGuard(registryMutex);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::uint32_t> step(1, 10);
    const std::shared_ptr<TileRecord> record = lockedFindTileRecord(uid);
    if (!record)
        return;
    std::lock_guard<std::mutex> guard(record->lock);
    // Skipped for a tile whose status result is 0.
    if (!record->tile || record->tile->status.result == 0)
        return;
    TileStatus& s = record->tile->status;
    // Each field grows by 1 to 10 and wraps, so firmware 65535 plus 3 becomes 2; the signed fields
    // go through uint32 so their overflow wraps too.
    const auto bump16 = [&](std::uint16_t& field) { field = static_cast<std::uint16_t>(field + step(random)); };
    const auto bump32 = [&](std::int32_t& field) {
        field = static_cast<std::int32_t>(static_cast<std::uint32_t>(field) + step(random));
    };
    bump16(s.firmware);
    bump16(s.factory);
    bump16(s.hts221Humidity);
    bump16(s.hts221Temp);
    bump16(s.ledBoardFirmware);
    bump32(s.ledBoardTemp);
    bump32(s.ledBoardVdda);
}

} // namespace tavrel
