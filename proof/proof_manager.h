#pragma once
// The process-wide proof-of-play manager: the proof settings, the queue of live records, the
// proof database and the proof log, and the engine's ProofFeed (section hashing on the packet-build
// workers, the record of a screen that stood still, snapshots and console pictures).

#include "proof/frame_proof_record.h"
#include "proof/proof_feed.h"
#include "proof/serial_worker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

class LogFile;
class ProofDatabase;
struct ScreenCapture;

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

    // Live records in creation order that wait for the tiles' reports, and the running average of
    // the gaps between records; both under pendingLock.
    std::shared_mutex pendingLock;
    std::vector<std::shared_ptr<FrameProofRecord>> pending;
    SmoothedValue gapAverage;

    // The first call opens the database, purges proofs older than 30 days and the hashes no proof
    // refers to; every call sets useProof.
    void openDatabase(bool enable);
    // Null until openDatabase; never replaced afterwards.
    ProofDatabase* database() const { return database_.load(std::memory_order_acquire); }

    // One line of the proof log, while useProof and logProof are both set.
    void proofLog(const std::string& text);

    // The media records that could show the same picture as `record`: same tile count (and, with
    // sameMode, the same fitting), nearest luma distribution first, and only those whose luma sum
    // lies within 5 % of the first's. Caller holds the media tables' mutex.
    static std::vector<MatchCandidate> matchCandidates(const FrameProofRecord& record, bool sameMode);
    // The hash records entry of the hash, made empty when missing. Caller holds their mutex.
    static std::shared_ptr<FrameProofRecord>& findRemap(const std::string& hash);
    // The file name filed for the hash, else the hash itself.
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

    std::unique_ptr<LogFile> log_;
    std::mutex databaseMutex_; // serialises the first openDatabase calls
    std::unique_ptr<ProofDatabase> ownedDatabase_;
    std::atomic<ProofDatabase*> database_{nullptr};
    SerialWorker pictures_; // snapshots and console pictures; joined first
};

// Takes the screen's frame into a live record: its luma and every tile hash of its proof
// sections. On the queueing thread, after the frame's sections were hashed.
void fillLiveRecord(FrameProofRecord& record, const Screen& screen);

// ProofManager::instance().proofLog(text).
void proofLog(const std::string& text);

} // namespace tavrel
