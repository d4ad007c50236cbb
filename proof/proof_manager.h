#pragma once
// The process-wide proof-of-play manager: the proof settings, the queue of live records, the
// proof database and the proof log, and the engine's ProofFeed (section hashing on the packet-build
// workers, the record of a screen that stood still, snapshots and console pictures).

#include "engine/realtime/proof_feed.h"
#include "proof/frame_proof_record.h"
#include "proof/serial_worker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel {

class LogFile;
class ProofDatabase;
class ProofFolderWatch;
class Tile;
struct GlobalSettings;
struct ScreenCapture;

// What proof of play tells the rest of the program; the shell installs them at set-up. Each may
// be empty. The window calls must only queue their work: they run with the pending lock held.
struct ProofOutlets {
    std::function<void()> proofMade;                                  // a new live record
    std::function<void(const std::string& item, int mode)> proofRetired;
    std::function<void(const std::string& current, const std::string& nearest)> proofFiles;
    std::function<int(std::string payload)> publish;                  // to the cloud
    std::function<std::string(const FrameProofRecord& record, const std::string& hash, const std::string& file)>
        newHashJson;
    std::function<std::string(const std::string& hash, const std::string& screenUid, const std::string& start,
                              const std::string& end, std::int32_t missing, std::int32_t errors,
                              std::int32_t hamming, double gap)>
        newRecordJson;
    std::function<std::string(const std::string& hash, const std::string& screenUid, const std::string& start)>
        liveHashJson;
    std::function<std::string()> mediaFolder; // the folder scanned and watched
};

class ProofManager : public ProofFeed {
public:
    // The manager of the process, built on first use with its proof log in the data root's
    // "proof" folder; it installs itself as the engine's proof feed.
    static ProofManager& instance();

    // proofFolder: where the proof log files go. logMarker: the value of the "Proof" attribute its
    // log sink takes (0 for the process's own manager; tests use others).
    explicit ProofManager(const std::string& proofFolder, int logMarker = 0);
    ~ProofManager() override;
    ProofManager(const ProofManager&) = delete;
    ProofManager& operator=(const ProofManager&) = delete;

    // Copies of the proof settings, read without a lock by the engine's threads.
    std::atomic<bool> useProof{false};
    std::atomic<bool> logProof{false};
    std::atomic<bool> uploadProof{true};
    std::atomic<bool> matchProof{false};
    std::atomic<bool> saveProof{false};
    std::atomic<bool> proofVerbose{false};
    std::atomic<bool> detectBlank{false};
    std::atomic<bool> detectFrozen{false};
    std::atomic<std::int32_t> blankSeconds{300};
    std::atomic<std::int32_t> frozenSeconds{60};
    // Set by a timed rescan, cleared when a scan ends.
    std::atomic<bool> scanQueued{false};

    // Live records in creation order that wait for the tiles' reports, and the running average of
    // the gaps between records; both under pendingLock.
    std::shared_mutex pendingLock;
    std::vector<std::shared_ptr<FrameProofRecord>> pending;
    SmoothedValue gapAverage;

    // Seconds since 1970 (UTC) of the wall clock; tests replace it before the engine starts.
    std::function<double()> wallClock;
    // The engine whose captured frames the image search reads; set at set-up.
    std::atomic<Engine*> engine{nullptr};
    // The wait after the last change of the proof folder before it is scanned again.
    std::atomic<std::int32_t> rescanDelayMs{30000};

    void setOutlets(ProofOutlets outlets);
    std::shared_ptr<const ProofOutlets> outlets() const;

    // Applies the proof settings, watches the media folder and scans it when matching is on.
    // GUI thread.
    void configure(const GlobalSettings& settings);
    // Scans the folder on the manager's scan thread unless a scan runs already; returns at once.
    void queueScan(const std::string& folder, bool skipKnown);
    // The proof folder changed at run time: the watcher (once configure made it) moves to the
    // new folder, which is then scanned whole. GUI thread.
    void followFolder(const std::string& folder);
    // The folder the watcher follows; none before configure made the watcher. GUI thread.
    std::optional<std::string> watchedFolder() const;
    // The folder scanned and watched (empty without outlets).
    std::string mediaFolder() const;
    // True while a scan runs.
    bool scanning() const { return scanGuard_.load(); }

    // Caller holds pendingLock exclusively. The pending record that started within 0.08 s of t
    // (seconds since 1970, UTC) and false, else a new one appended to pending and true.
    std::pair<std::shared_ptr<FrameProofRecord>, bool> findRecordNear(double t);
    // One hash a tile reported for the span [windowStart, windowEnd] (seconds of the UTC day, -1
    // when the tile's clock is not set): marks it on the pending records whose middle lies in the
    // span and retires every record up to the last one all of whose tiles reported. Returns the
    // first and last record index marked, or -1.
    std::pair<int, int> findRecordInWindow(const std::shared_ptr<Tile>& tile, double windowStart, double windowEnd,
                                           std::uint64_t reportedHash);
    // Caller holds pendingLock exclusively: splits the record per screen and stores, logs and
    // publishes each part.
    void retireRecord(FrameProofRecord& record);
    // Caller holds pendingLock exclusively: names the record's picture from the candidates, or
    // compares the screen's captured frame with their files on the comparison worker.
    void searchProofImage(Engine* engine, const std::string& hash, const std::shared_ptr<FrameProofRecord>& record,
                          const std::vector<MatchCandidate>& candidates, const std::shared_ptr<Screen>& screen,
                          bool force);

    // The first call opens the database, purges proofs older than 30 days and the hashes no proof
    // refers to; every call sets useProof.
    void openDatabase(bool enable);
    // Null until openDatabase; never replaced afterwards.
    ProofDatabase* database() const { return database_.load(std::memory_order_acquire); }

    // One line of the proof log, while useProof and logProof are both set.
    void proofLog(const std::string& text);

    // The tables' mediaCandidates, hashRecordEntry and fileEntryOrHash (proof/proof_tables.h).
    static std::vector<MatchCandidate> matchCandidates(const FrameProofRecord& record, bool sameMode);
    static std::shared_ptr<FrameProofRecord>& findRemap(const std::string& hash);
    static std::string findFileEntry(const std::string& hash);

    // ProofFeed
    bool enabled() const override { return useProof.load(std::memory_order_relaxed); }
    bool uploading() const override { return uploadProof.load(std::memory_order_relaxed); }
    void clearRecords() override;
    void hashSection(ScreenSection& section) override;
    std::string recordFrame(Screen& screen, double timeOfDay, double frameTime) override;
    void publishLiveHash(const std::string& hash, const std::string& screenUid,
                         const std::string& startTime) override;
    void startSnapshot(Engine& engine) override;
    void startProofImage(Engine& engine) override;

private:
    // Takes and clears an engine request and, for a living screen with a captured frame, hands
    // the job its region on the picture worker.
    void serveRequest(Engine& engine, std::weak_ptr<Screen>& request, void (*job)(const ScreenCapture&));

    void compareWithMedia(const std::string& hash, const std::shared_ptr<FrameProofRecord>& record,
                          const std::vector<MatchCandidate>& candidates, const ScreenCapture& capture, bool force);
    void scanFolder(const std::string& folder, bool skipKnown);
    void addMediaFile(const std::string& path, bool skipKnown);
    double wallNow() const;

    std::unique_ptr<LogFile> log_;
    mutable std::mutex outletsMutex_;
    std::shared_ptr<const ProofOutlets> outlets_ = std::make_shared<ProofOutlets>();
    std::unique_ptr<ProofFolderWatch> watch_; // GUI thread only
    std::atomic<bool> scanGuard_{false};
    std::atomic<bool> stopping_{false};
    std::mutex scanThreadMutex_;
    std::thread scanThread_;
    std::mutex databaseMutex_; // serialises the first openDatabase calls
    std::unique_ptr<ProofDatabase> ownedDatabase_;
    std::atomic<ProofDatabase*> database_{nullptr};
    SerialWorker pictures_; // snapshots and console pictures
    SerialWorker retirer_;  // retires the oldest record when too many wait
    SerialWorker comparer_; // compares captured frames with media files
};

// Takes the screen's frame into a live record: its luma and every tile hash of its proof
// sections. On the queueing thread, after the frame's sections were hashed.
void fillLiveRecord(FrameProofRecord& record, const Screen& screen);

// ProofManager::instance().proofLog(text).
void proofLog(const std::string& text);

} // namespace tavrel
