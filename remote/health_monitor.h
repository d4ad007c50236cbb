#pragma once
// The health monitor owns and starts the I/O service that completes the asynchronous work of
// every UDP device, the tile server and the pinger: two I/O threads for the life of the program.

#include "engine/realtime/engine_state.h"
#include "engine/wall/proof_state.h"
#include "platform/cpu_load.h"
#include "remote/monitor_clock.h"
#include "remote/tile_record.h"
#include "tiles/tile_monitor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel {

class Adapter;
class Tile;
struct StatsSubscription;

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

    // The tick's cloud traffic; an empty member reaches the process's cloud link.
    std::function<int()> flushOutgoing;
    std::function<int(std::string)> publishOut;
    std::function<int(std::string topic, std::string payload)> publish;
    std::function<int(const std::shared_ptr<StatsSubscription>&)> unsubscribeClient;
    // The hourly media synchronisation request.
    std::function<void()> requestMediaSync;
    // Watchers of the check passes (engine stopped / running), called under registryMutex.
    std::function<void()> idleChecks;
    std::function<void()> tileChecks;
    // After a check pass that changed the errors (under registryMutex, must not block): the
    // diagnostics list is due for a new model (made from activeErrors, on the GUI thread), and the
    // status bar's worst severity (0 none, 1 warning, 2 error) and count.
    std::function<void()> errorModelDue;
    std::function<void(int state, int count)> errorChanges;
    // The load sample of the processor check (the monitor's own sampler when empty).
    std::function<double()> cpuSample;
    // Tiles stayed silent: stop the engine at once and, with autoStart, start it again (the
    // process's engine when empty).
    std::function<void(bool autoStart)> restartEngine;
    // Measures every adapter's network load (on the measuring thread; the system's figures when
    // empty).
    std::function<void()> networkLoad;
    // The daemon as its status block shows it: present, and elevated (absent and elevated when
    // empty).
    std::function<std::pair<bool, bool>()> daemonState;
    // Whether window capture is wanted but holds no window, and the program it looks for
    // (never missing when empty).
    std::function<std::pair<bool, std::string>()> windowInput;
    // Proof of play's settings for the screens' proof checks (proof off when empty).
    std::function<ProofCheckSettings()> proofSettings;
};

class HealthMonitor : public TileMonitor {
public:
    static constexpr int ioThreadCount = 2;

    // Starts the I/O threads and the tick (its first pass about 20 ms from now). The tick polls
    // the tiles of `registry` (the process's when null) and reads time from `clock` (the system's
    // when null).
    explicit HealthMonitor(std::shared_ptr<MonitorClock> clock = nullptr, AdapterRegistry* registry = nullptr);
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
    std::atomic<MonitorTime> commOkSince{0}; // monotonic
    std::atomic<bool> resetPending{false};
    std::atomic<bool> pollingSuspended{false};

    // Cadences of the tick, in ms; scripts may change them while it runs.
    std::atomic<std::int32_t> statPollPeriod{5000}; // every tile once for statistics or status
    std::int32_t flushInterval = 100;
    std::atomic<std::int32_t> checkInterval{10000};
    std::atomic<std::int32_t> proofPollPeriod{5000};
    std::atomic<std::int32_t> tickPeriod{5}; // also the shortest per-tile poll interval

    // Client feeds by subscription key. Lock order: feedMutex, registryMutex, the screens lock.
    std::mutex feedMutex;
    std::map<std::string, std::shared_ptr<StatsSubscription>> feeds;
    // Finds or makes the feed of key and (re)starts its statistics; the first report goes out
    // with the next feed step.
    std::shared_ptr<StatsSubscription> subscribeStatFeed(const std::string& key, const std::string& screenId,
                                                         const std::string& stat, std::int64_t timeoutSeconds);
    std::shared_ptr<StatsSubscription> subscribeEventFeed(const std::string& key, std::int64_t timeoutSeconds);

    // The monitor's monotonic time (feeds' lastSeen) and wall time (what is reported).
    MonitorTime now() const { return clock_->steady(); }
    MonitorTime wallNow() const { return clock_->wall(); }
    // The next tick publishes "activeErrors" (after the cloud link connected again).
    void activeErrorsDue();

    // Sections the engine runs with: each gets a record here, those gone lose theirs.
    void ensureSectionRecords(const std::vector<std::shared_ptr<ScreenSection>>& sections) override;
    std::size_t sectionRecordCount();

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

    // After each check pass (registryMutex held): recounts the registry and, when something
    // changed, tells the hooks and sends "newErrors" / "resolvedErrors".
    void publishErrorChanges();
    // The active errors as the diagnostics page shows them: a line per record, its code's name
    // and, after ": ", its object; empty without errors. Follows each check pass that changed
    // something. Takes registryMutex.
    std::string errorText();
    // One active error as the diagnostics list shows it: texts of its object, figures and time.
    struct ActiveError {
        std::int32_t code = 0;
        std::string object;
        std::string stat;
        std::string param;
        std::string time;
    };
    // The active errors in the registry's order. Takes registryMutex.
    std::vector<ActiveError> activeErrors();
    // Logs the active errors as one block; takes registryMutex.
    void errorReport(bool warnings, bool errors, bool tilesOnly);

    void updateDebugTile(std::shared_ptr<Tile> tile);
    std::shared_ptr<Tile> debugTile() const;
    // Restarts the communication timer and asks the next tick to clear the error registry; with
    // clear also forgets every tile's history and counts. Caller holds tileRecordMutex.
    void resetStats(bool clear);
    // Developer aid: nudges a few status fields of the tile by 1..10 to provoke the checks.
    void applyRandomTileChanges(const BoardUid& uid);

private:
    struct Ticker;
    void startTicking();
    void tick();
    void tickPass();
    void scheduleTick();
    void sendHeartbeat(const HealthMonitorHooks& h);
    void reportActiveErrors();
    void sendErrorList(const char* command, int filter);
    bool feedStep(MonitorTime now, const HealthMonitorHooks& h);
    void pollTiles(MonitorTime now);
    AdapterRegistry& registry() const;
    std::shared_ptr<Tile> nextTile(const std::shared_ptr<Tile>& cursor) const;
    // The check entries; called under registryMutex.
    void runIdleChecks();
    void runTileChecks();
    // Caller holds registryMutex, tileRecordMutex and the record's lock.
    void checkTileRecord(TileRecord& record, MonitorTime tick, const Limits& limits, double vsyncAvg,
                         double phaseAvg);
    void checkAdapterSetup(const std::shared_ptr<Adapter>& adapter);
    // One load measurement at a time, on a thread of its own.
    void startNetworkLoad();
    void measureNetworkLoad();
    void joinNetworkLoad();

    void onTileStatus(AdapterRegistry& registry, const TileStatus& status);
    void readdressTile(AdapterRegistry& registry, const TileStatus& status);
    HealthMonitorHooks hooks() const;
    EngineState engineState() const;

    std::shared_ptr<MonitorClock> clock_;
    AdapterRegistry* registry_;
    std::shared_ptr<IoService> io_;
    std::atomic<bool> running_{true};
    std::unique_ptr<Ticker> ticker_;

    // Tick only (one pass runs at a time); monotonic times.
    MonitorTime engineSeenRunningAt_ = 0;
    MonitorTime lastFlush_ = 0;
    MonitorTime lastCheck_ = 0;
    MonitorTime lastStatPoll_ = 0;
    MonitorTime lastProofPoll_ = 0;
    std::atomic<MonitorTime> lastActiveErrorReport_{0}; // also moved by the cloud link
    MonitorTime lastHeartbeat_ = 0;
    MonitorTime lastMediaSync_ = 0;
    bool engineWasRunning_ = false;
    std::shared_ptr<Tile> statCursor_;
    std::shared_ptr<Tile> proofCursor_;

    // Under registryMutex: one entry per section of the last engine start.
    std::set<std::weak_ptr<ScreenSection>, std::owner_less<std::weak_ptr<ScreenSection>>> sectionRecords_;
    std::string errorText_; // under registryMutex
    mutable std::mutex hookMutex_; // hooks_ and debugTile_
    HealthMonitorHooks hooks_;
    std::shared_ptr<Tile> debugTile_;

    platform::CpuLoad cpuLoad_; // check pass only
    std::mutex networkLoadMutex_;
    std::thread networkLoadThread_; // under networkLoadMutex_
    std::atomic<bool> networkLoadBusy_{false}; // from its start until its thread's work is done
};

} // namespace tavrel
