#pragma once
// The health monitor owns and starts the I/O service that completes the asynchronous work of
// every UDP device, the tile server and the pinger: two I/O threads for the life of the program.

#include "engine/engine_state.h"
#include "remote/tile_record.h"
#include "tiles/tile_monitor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel {

class Tile;

// How the monitor reaches what lives above it; the set-up installs them (setHooks) before the tile
// server starts. Empty hooks do nothing; without engineState the engine's own state is read.
struct HealthMonitorHooks {
    std::function<EngineState()> engineState;
    // The debug tile's records for the diagnostics page; null clears the text.
    std::function<void(const TileStatus*)> debugStatus;
    std::function<void(const TileStats*)> debugStats;
    // Proof of play: whether it takes reports, one usable report, and the debug tile's raw reply
    // (copied; the call must not block the I/O thread).
    std::function<bool()> proofEnabled;
    std::function<void(const std::shared_ptr<Tile>&, const ProofReplyEntry&)> proofEntry;
    std::function<void(const std::shared_ptr<Tile>&, std::vector<std::uint8_t>)> debugTileProof;
};

class HealthMonitor : public TileMonitor {
public:
    static constexpr int ioThreadCount = 2;

    // Starts the I/O threads; the context keeps running while it has no work.
    HealthMonitor();
    // Stops and joins the threads. Must not run on one of the I/O threads (that would be a
    // join of the running thread): it terminates the program then, as a deadlock would hang it.
    ~HealthMonitor() override;

    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;

    std::shared_ptr<IoService> ioService() const override { return io_; }

    // Shut-down: clears the running flag, stops the I/O service (ending every outstanding
    // operation) and joins the I/O threads. Called from an I/O thread it throws std::system_error
    // with std::errc::resource_deadlock_would_occur and changes nothing. Later calls do nothing.
    void stopThreads();

    // Until stopThreads, or until the registry's shut-down stopped the I/O service.
    bool running() const;

    // The tile server's receive handler (on an I/O thread): takes IPv4 datagrams of more than
    // 9 bytes with the packet magic from inside an adapter's sub-net of `registry` and dispatches
    // them by type; always posts that registry's next tile-server receive, also when it drops the
    // datagram.
    void handleTileReply(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* buffer,
                         std::size_t count) override;
    bool isIoThread() const;

    void setHooks(HealthMonitorHooks hooks);

    // Tile records by LED-board uid. Lock order: registryMutex, tileRecordMutex, a record's lock;
    // the reply handlers release tileRecordMutex before they take a record's lock.
    std::mutex registryMutex; // the error registry and the fleet averages
    std::mutex tileRecordMutex;
    std::map<BoardUid, std::shared_ptr<TileRecord>> tileRecords;
    FleetAverage vsyncAverage; // under registryMutex
    FleetAverage phaseAverage;
    std::atomic<MonitorTime> commOkSince{0};
    std::atomic<bool> resetPending{false};
    std::atomic<bool> pollingSuspended{false};

    // Finds or makes the record of the tile's LED-board uid and stores the tile in it.
    std::shared_ptr<TileRecord> tileRecord(const std::shared_ptr<Tile>& tile);
    // Caller holds tileRecordMutex.
    std::shared_ptr<TileRecord> findTileRecord(const BoardUid& uid) const;
    // Takes tileRecordMutex only for the search.
    std::shared_ptr<TileRecord> lockedFindTileRecord(const BoardUid& uid);

    // The reply handlers; each takes a whole datagram and ignores one too short for its record.
    void onTileStats(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* datagram,
                     std::size_t length);
    void onHeyYou(AdapterRegistry& registry, const std::uint8_t* datagram, std::size_t length);
    void onProofReply(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* datagram,
                      std::size_t length);

    void updateDebugTile(std::shared_ptr<Tile> tile);
    std::shared_ptr<Tile> debugTile() const;
    // Restarts the communication timer and asks the next tick to clear the error registry; with
    // clear also forgets every tile's history and counts. Caller holds tileRecordMutex.
    void resetStats(bool clear);
    // Developer aid: nudges a few status fields of the tile by 1..10 to provoke the checks.
    void applyRandomTileChanges(const BoardUid& uid);

private:
    void onTileStatus(AdapterRegistry& registry, const TileStatus& status);
    void readdressTile(AdapterRegistry& registry, const TileStatus& status);
    HealthMonitorHooks hooks() const;
    EngineState engineState() const;

    std::shared_ptr<IoService> io_;
    std::atomic<bool> running_{true};
    mutable std::mutex hookMutex_; // hooks_ and debugTile_
    HealthMonitorHooks hooks_;
    std::shared_ptr<Tile> debugTile_;
};

} // namespace tavrel
