/*
 * Holds the process-wide proof manager, its proof log and database, and the ProofFeed calls the
 * engine makes. instance() builds the manager on first use and installs it as the engine's feed a
 * single time. openDatabase opens and purges the database under databaseMutex_ and publishes the
 * pointer through an atomic, so readers take no lock. Snapshot and console-picture requests are
 * taken from the engine under its snapshotMutex and captured on the calling thread. The picture
 * job then runs on the pictures_ worker, and the capture held in the job keeps its frame borrowed
 * until the job ends.
 */
#include "proof/proof_manager.h"

#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "foundation/data_root.h"
#include "foundation/log_file.h"
#include "foundation/message_hub.h"
#include "proof/frame_hash.h"
#include "proof/proof_database.h"
#include "proof/proof_folder_watch.h"
#include "proof/proof_images.h"
#include "proof/proof_tables.h"

#include <chrono>
#include <filesystem>

namespace tavrel {

namespace {

// Gives each manager's proof log its file pattern and banners. The marker is the value of the
// "Proof" attribute, which selects the sink that this manager's lines go to.
LogFileFormat proofLogFormat(int marker)
{
    LogFileFormat format;
    format.fileName = "proof_%5N.proof";
    format.markerName = "Proof";
    format.marker = marker;
    format.startBanner = "[START] Tavrel Proof Of Play File \n\n";
    format.endBanner = "\n\n[END] Tavrel Proof Of Play File";
    return format;
}

} // namespace

ProofManager& ProofManager::instance()
{
    // A function-local static, so it is built once even when the first calls race. Its log folder
    // is "<data root>/proof".
    static ProofManager manager((std::filesystem::path(dataRoot()) / "proof").string());
    // The static bool's initialiser runs once, so the feed is installed on the first instance()
    // call and never again.
    static const bool installed = [] {
        // The manager lives to the end of the process: the feed owns nothing.
        installProofFeed(std::shared_ptr<ProofFeed>(std::shared_ptr<ProofFeed>(), &manager));
        return true;
    }();
    (void)installed;
    return manager;
}

ProofManager::ProofManager(const std::string& proofFolder, int logMarker)
    : log_(std::make_unique<LogFile>(proofFolder, proofLogFormat(logMarker))), pictures_("proof pictures"), retirer_("proof retire"),
      comparer_("proof compare")
{
    log_->enabled = true; // useProof and logProof decide
}



// Only the first call builds the database. Every later call just sets useProof, so enabling and
// disabling proof never reopens or purges it.
void ProofManager::openDatabase(bool enable)
{
    std::lock_guard<std::mutex> guard(databaseMutex_);
    if (!ownedDatabase_) {
        auto db = std::make_unique<ProofDatabase>();
        db->open();
        // The purge cutoff is derived from the wall clock as seconds since 1970, held in a double.
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        db->deleteProofsBefore(proofPurgeCutoff(now));
        db->deleteOrphanHashes();
        ownedDatabase_ = std::move(db);
        // The release store comes after the open and both purges. A thread whose acquire load in
        // database() sees the pointer therefore also sees a fully prepared database.
        database_.store(ownedDatabase_.get(), std::memory_order_release);
    }
    useProof = enable;
}

void ProofManager::proofLog(const std::string& text)
{
    // Both flags are read relaxed, so a line racing with a settings change may still be written or
    // dropped.
    if (useProof.load(std::memory_order_relaxed) && logProof.load(std::memory_order_relaxed))
        log_->write(text);
}

void proofLog(const std::string& text)
{
    ProofManager::instance().proofLog(text);
}

std::vector<MatchCandidate> ProofManager::matchCandidates(const FrameProofRecord& record, bool sameMode)
{
    return mediaCandidates(record, sameMode);
}

std::shared_ptr<FrameProofRecord>& ProofManager::findRemap(const std::string& hash)
{
    // Returns a reference into the hash records, inserting a null entry when the hash is missing.
    // The caller must hold the hash records' mutex while it uses the reference.
    return hashRecordEntry(hash);
}

std::string ProofManager::findFileEntry(const std::string& hash)
{
    return fileEntryOrHash(hash);
}

void ProofManager::clearRecords()
{
    // The exclusive lock is needed because the vector is cleared. Resetting gapAverage keeps gaps
    // measured before the clear out of the next average.
    std::unique_lock<std::shared_mutex> guard(pendingLock);
    pending.clear();
    gapAverage.reset();
}

void ProofManager::hashSection(ScreenSection& section)
{
    hashLiveSection(section);
}

// The section list is copied under the screen's shared lock and walked after the lock is released.
// The shared_ptr copies keep each section alive while its hashes are read.
void fillLiveRecord(FrameProofRecord& record, const Screen& screen)
{
    record.luma = screen.proof.counters;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    {
        std::shared_lock<std::shared_mutex> guard(screen.lock);
        sections = screen.sections;
    }
    for (const auto& section : sections) {
        if (!section || !section->generateProofs)
            continue;
        // Sections are read in list order, so a tile key hashed by two sections keeps the later
        // section's hash.
        for (const auto& [key, hash] : section->proof.lastTileHashes)
            record.tiles[key].computed = static_cast<std::int64_t>(hash);
    }
}

void ProofManager::startSnapshot(Engine& engine)
{
    serveRequest(engine, engine.pendingSnapshot, &saveSnapshot);
}

void ProofManager::startProofImage(Engine& engine)
{
    serveRequest(engine, engine.pendingProofImage, &logConsolePicture);
}

// Snapshots and console pictures share this path and differ only in the engine slot and the job.
void ProofManager::serveRequest(Engine& engine, std::weak_ptr<Screen>& request, void (*job)(const ScreenCapture&))
{
    std::weak_ptr<Screen> taken;
    {
        std::lock_guard<std::mutex> guard(engine.snapshotMutex);
        // Swapping under the engine's mutex empties the slot as the request is taken. Each request
        // is served once, and one queued meanwhile waits for the next call.
        taken.swap(request);
    }
    // The lock fails when the screen was destroyed after the request was queued; such a request is
    // dropped.
    const std::shared_ptr<Screen> screen = taken.lock();
    if (!screen)
        return;
    // The queueing thread asks: a failure here must not end its loop.
    try {
        ScreenCapture capture = captureScreen(engine, *screen);
        // An input without a captured frame gives an empty capture, and then no job is posted.
        if (capture)
            pictures_.post([job, capture = std::move(capture)] { job(capture); });
    } catch (const std::exception& e) {
        log(std::string("Proof picture not started: ") + e.what(), LogLevel::Error);
    }
}

} // namespace tavrel
