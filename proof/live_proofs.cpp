// Live records: made when a screen stood still, marked by the tiles' own reports, retired into
// the database, the proof log, the window and the cloud, and named by comparing the captured frame
// with the media pictures when no media record explains them.
#include "proof/proof_manager.h"

#include "engine/realtime/engine.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "proof/media_pictures.h"
#include "proof/proof_database.h"
#include "proof/proof_images.h"
#include "proof/proof_tables.h"
#include "tiles/tile.h"
#include "tiles/timecode.h"

#include <QFile>
#include <QImage>

#include <bitset>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace tavrel {

namespace {

constexpr double kDay = 86400.0;
// Frames whose times of day start within 80 ms of a pending record's start count as that same
// record.
constexpr double kNearSeconds = 0.08;
// Once 13 records are pending, the oldest is retired even if its tiles have not all reported.
constexpr std::size_t kMaxPending = 13;

double dayStart(double t)
{
    return std::floor(t / kDay) * kDay;
}

// The moment with that UTC time of day nearest to `near` (both sides of midnight count).
double onDayNear(double timeOfDay, double near)
{
    double t = dayStart(near) + timeOfDay;
    // Near 00:01:40 a time of day of 23:59:50 first lands almost a day ahead, and is moved back to
    // ten seconds before that midnight.
    if (t - near > kDay / 2)
        t -= kDay;
    else if (near - t > kDay / 2)
        t += kDay;
    return t;
}

// "2024-05-06T08:15:00.250Z" for seconds since 1970.
std::string isoUtc(double t)
{
    const double whole = std::floor(t);
    const auto seconds = static_cast<std::time_t>(whole);
    // Capped at 999 so a fraction such as 0.9996 cannot print as ".1000".
    const int ms = std::min(999, static_cast<int>((t - whole) * 1000.0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%03dZ", ms);
    return std::string(text, n) + tail;
}

std::string clockText(double t)
{
    return Timecode::fromSeconds(t - dayStart(t)).toText();
}

std::uint64_t lumaDistance(const FrameProofRecord& a, const FrameProofRecord& b)
{
    // Subtracts the smaller from the larger so the unsigned difference cannot wrap.
    return a.luma.lumaSum > b.luma.lumaSum ? a.luma.lumaSum - b.luma.lumaSum : b.luma.lumaSum - a.luma.lumaSum;
}

TileKey keyOfTile(const Tile& tile)
{
    const PixelPoint at = tilePosition(tile);
    const std::shared_ptr<ScreenSection> section = tile.section();
    // A tile with no section gets section index -1.
    return TileKey{at.x, at.y, section ? static_cast<std::int32_t>(section->listIndex) : -1};
}

} // namespace

double ProofManager::wallNow() const
{
    // A set wallClock replaces the system clock for every time here.
    if (wallClock)
        return wallClock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void ProofManager::setOutlets(ProofOutlets outlets)
{
    // The shared copy is built before the lock is taken. Readers keep the snapshot they fetched,
    // so a later setOutlets does not change the outlets under a call that is already running.
    auto shared = std::make_shared<const ProofOutlets>(std::move(outlets));
    std::lock_guard<std::mutex> guard(outletsMutex_);
    outlets_ = std::move(shared);
}

std::shared_ptr<const ProofOutlets> ProofManager::outlets() const
{
    std::lock_guard<std::mutex> guard(outletsMutex_);
    return outlets_;
}

std::string ProofManager::recordFrame(Screen& screen, double timeOfDay, double frameTime)
{
    // Times of day become full times, so a stretch across midnight still matches its reports.
    const double ts = onDayNear(timeOfDay, wallNow());
    // The record's stretch ends at the frame's own time: a frame stamped 0.04 s before timeOfDay
    // ends the open records 0.04 s before ts.
    const double end = ts - (timeOfDay - frameTime);
    const std::shared_ptr<const ProofOutlets> out = outlets();
    std::shared_ptr<Screen> self;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        // The shared_ptr is looked up by address. A screen not in the list leaves self null, so
        // searchProofImage can still match by candidate but never captures.
        for (const auto& s : ScreenList)
            if (s.get() == &screen)
                self = s;
    }

    // pendingLock stays held for the rest of the call; the media mutex is only taken inside it,
    // never the other way round.
    std::unique_lock<std::shared_mutex> guard(pendingLock);
    for (const auto& r : pending)
        if (r->endTime <= 0)
            r->endTime = end;
    const auto [record, created] = findRecordNear(ts);
    if (created) {
        fillLiveRecord(*record, screen);
        const std::string hash = FrameProofRecord::hashText(*record);
        std::vector<MatchCandidate> candidates;
        {
            std::lock_guard<std::mutex> media(mediaTables().mutex);
            candidates = matchCandidates(*record, false);
        }
        const ProofRecordPtr known = hashRecord(hash);
        bool force = false;
        // A hash already stored as a picture that matched no media is searched again, forced, when
        // media candidates now exist.
        if (known && known->notMedia) {
            // A live picture that matched nothing before: look again when media may explain it.
            force = !candidates.empty();
        } else {
            if (proofVerbose) {
                const std::string file = lookupHashName(hash);
                if (!file.empty())
                    log("Found: " + file, LogLevel::Warning);
            }
            if (out->proofMade)
                out->proofMade();
        }
        if (saveProof) {
            bool savedBefore = false;
            {
                std::lock_guard<std::mutex> media(mediaTables().mutex);
                savedBefore = mediaTables().hashFiles.count(hash) != 0;
            }
            // The search runs when this hash has no saved file yet, or when a forced search must
            // replace one.
            if (!savedBefore || force)
                searchProofImage(engine.load(), hash, record, candidates, self, force);
        }
    }
    // The live hash names what the record stands for when that is known.
    return findHashRecordName(record->name).first;
}

void ProofManager::publishLiveHash(const std::string& hash, const std::string& screenUid, const std::string& startTime)
{
    const std::shared_ptr<const ProofOutlets> out = outlets();
    if (out->publish && out->liveHashJson)
        out->publish(out->liveHashJson(hash, screenUid, startTime));
}

std::pair<std::shared_ptr<FrameProofRecord>, bool> ProofManager::findRecordNear(double t)
{
    // An existing record within kNearSeconds is reused, so its created flag is false and it is not
    // filled again.
    for (const auto& r : pending)
        if (std::fabs(r->startTime - t) < kNearSeconds)
            return {r, false};
    auto record = std::make_shared<FrameProofRecord>();
    record->startTime = t;
    record->endTime = -1;
    // The previous end is read before the new record is appended, so it belongs to the record
    // before this one.
    const double prevEnd = pending.empty() ? 0 : pending.back()->endTime;
    pending.push_back(record);
    if (pending.size() >= kMaxPending) {
        retirer_.post([this] {
            // This runs on the retirer thread, so the lock is taken again and the size rechecked
            // before the oldest record is retired.
            std::unique_lock<std::shared_mutex> guard(pendingLock);
            if (pending.size() < kMaxPending)
                return; // reports retired enough meanwhile
            retireRecord(*pending.front());
            pending.erase(pending.begin());
        });
    }
    const double gap = t - prevEnd;
    if (prevEnd > 0 && gap > 0) {
        gapAverage.add(gap);
        // A gap is kept only while below twice the running average: with an average of 5 s, a 12 s
        // gap leaves record->gap at 0.
        if (gap < 2 * gapAverage.average)
            record->gap = gap;
    }
    return {record, true};
}

std::pair<int, int> ProofManager::findRecordInWindow(const std::shared_ptr<Tile>& tile, double windowStart,
                                                     double windowEnd, std::uint64_t reportedHash)
{
    if (!tile)
        return {-1, -1};
    const TileKey key = keyOfTile(*tile);
    std::unique_lock<std::shared_mutex> guard(pendingLock);
    int first = -1;
    int last = -1;
    // A tile whose clock is not set reports no usable span; complete records still retire below.
    const bool usable = windowStart >= 0 && windowEnd >= 0;
    for (std::size_t i = 0; usable && i < pending.size(); ++i) {
        const FrameProofRecord& r = *pending[i];
        // Records still open have no mid point yet and cannot take a report.
        if (r.endTime <= 0)
            continue;
        const double mid = (r.startTime + r.endTime) / 2;
        // Both window ends are placed on the day nearest the record's middle, so a window from
        // 23:59:58 to 00:00:02 still contains a mid point at midnight.
        if (onDayNear(windowStart, mid) <= mid && mid <= onDayNear(windowEnd, mid)) {
            if (first == -1)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
        }
    }
    for (int i = first; first != -1 && i <= last; ++i) {
        FrameProofRecord& r = *pending[static_cast<std::size_t>(i)];
        const auto it = r.tiles.find(key);
        // The first report for a tile in a record wins; later reports of the same tile leave it
        // alone.
        if (it == r.tiles.end() || it->second.reported != -1)
            continue;
        it->second.reported = static_cast<std::int64_t>(reportedHash);
        it->second.tile = tile;
        ++r.reportCount;
    }
    std::ptrdiff_t complete = -1;
    // The search finds the last complete record. Every record up to it is retired in order,
    // complete or not, so retirement never skips over an older record.
    for (std::size_t i = 0; i < pending.size(); ++i)
        if (pending[i]->reportCount == static_cast<std::int32_t>(pending[i]->tiles.size()))
            complete = static_cast<std::ptrdiff_t>(i);
    for (std::ptrdiff_t i = 0; i <= complete; ++i)
        retireRecord(*pending[static_cast<std::size_t>(i)]);
    pending.erase(pending.begin(), pending.begin() + (complete + 1));
    // The indices refer to positions before the erase above.
    return {first, last};
}

void ProofManager::retireRecord(FrameProofRecord& record)
{
    std::vector<std::shared_ptr<Screen>> screens;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        // The list is copied so that its lock is not held while records are hashed, looked up and
        // published.
        screens = ScreenList;
    }
    const std::shared_ptr<const ProofOutlets> out = outlets();
    for (const auto& screen : screens) {
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            // Screens that are not complete are skipped and produce no proof for this record.
            if (!screen->isComplete())
                continue;
        }
        const std::shared_ptr<FrameProofRecord> rec = FrameProofRecord::forScreen(record, *screen);
        // A record holds the tiles of the screen that made it only: the others have nothing to prove.
        if (rec->tiles.empty())
            continue;
        std::string hash = FrameProofRecord::hashText(*rec);
        ProofRecordPtr known = hashRecord(hash);
        bool isNew = false;
        // A hash seen before reports under the name its record already has.
        if (known) {
            hash = findHashRecordName(hash).first;
            if (proofVerbose)
                log("Retiring " + findFileEntry(hash), LogLevel::Info);
        } else {
            std::vector<MatchCandidate> candidates;
            {
                std::lock_guard<std::mutex> media(mediaTables().mutex);
                candidates = matchCandidates(*rec, true);
            }
            // Only the best candidate is tried. If it passes, the live hash is mapped to that
            // media record and named after it from here on.
            if (!candidates.empty() && !HammingStats::rejects(candidates.front().stats)) {
                const MatchCandidate& a = candidates.front();
                setHashRecord(hash, a.record);
                const std::string file = lookupHashName(a.record->name);
                if (!file.empty()) {
                    std::lock_guard<std::mutex> media(mediaTables().mutex);
                    registerHashFile(hash, file);
                }
                if (proofVerbose) {
                    log("Retiring " + hash + "  remapped to  " + findFileEntry(a.record->name), LogLevel::Info);
                    log("    Minimal Total Hamming:    " + std::to_string(a.stats.total), LogLevel::Progress);
                    log("    Minimal Avg Tile Hamming: " + std::to_string(a.stats.averageAll), LogLevel::Progress);
                    log("    Minimal Dif Tile Hamming: " + std::to_string(a.stats.averageDiffering),
                        LogLevel::Progress);
                    log("    Minimal Max Tile Hamming: " + std::to_string(a.stats.maximum), LogLevel::Progress);
                }
                hash = a.record->name;
                known = a.record;
            } else {
                const std::int32_t d = candidates.empty() ? 0 : candidates.front().stats.total;
                setHashRecord(hash, rec);
                if (proofVerbose)
                    log("No match for hash found: hamming " + std::to_string(d) + "    " + hash, LogLevel::Info);
                known = rec;
                // Only a hash that matched nothing is stored in the database as a new hash with
                // its tile list.
                isNew = true;
            }
        }
        const std::string file = lookupHashName(hash);
        if (out->proofFiles)
            out->proofFiles(known->matched ? lookupHashName(known->matched->name) : file, file);
        // The new hash is published at most once per known record, since processed stays set on it
        // afterwards.
        if (!known->processed) {
            if (uploadProof && out->publish && out->newHashJson)
                out->publish(out->newHashJson(*rec, hash, file));
            known->processed = true;
        }
        ProofDatabase* db = database();
        if (isNew && db) {
            const std::string tiles = tilesText(*rec);
            const std::string config = liveConfigText(*screen);
            if (!file.empty())
                db->insertHashWithFilenameAsync(config, hash, tiles, file);
            else
                db->insertHashAsync(config, hash, tiles);
        }
        // Each end keeps its own date, so a stretch across midnight is stored as it happened.
        const std::string start = isoUtc(rec->startTime);
        const std::string end = isoUtc(rec->endTime);
        std::int32_t errors = 0;
        std::int32_t hamming = 0;
        // Tiles that never reported are left out of errors and hamming and counted as missing
        // below.
        for (const auto& entry : rec->tiles) {
            const TileProof& t = entry.second;
            if (t.reported == -1)
                continue;
            if (t.reported != t.computed)
                ++errors;
            // Adds each reported tile's differing bits: a reported 0b0110 against a computed
            // 0b0011 adds 2.
            hamming += static_cast<std::int32_t>(
                std::bitset<64>(static_cast<std::uint64_t>(t.reported ^ t.computed)).count());
        }
        const std::int32_t missing = static_cast<std::int32_t>(rec->tiles.size()) - rec->reportCount;
        if (db)
            db->insertProofAsync(hash, start, end, missing, errors, hamming);
        const std::string json =
            out->newRecordJson ? out->newRecordJson(hash, screen->uid, start, end, missing, errors, hamming, rec->gap)
                               : std::string();
        if (logProof) {
            proofLog(json);
            const std::string item = clockText(rec->startTime) + " -- " + clockText(rec->endTime) +
                                     ", Missing: " + std::to_string(missing) + ", errors: " + std::to_string(errors) +
                                     ", hamming: " + std::to_string(hamming);
            if (out->proofRetired)
                out->proofRetired(item, missing == 0 && errors == 0 && hamming == 0 ? 1 : 0);
        }
        if (uploadProof && out->publish && !json.empty())
            out->publish(json);
        rec->processed = true;
    }
    record.processed = true;
}

void ProofManager::searchProofImage(Engine* engine, const std::string& hash,
                                    const std::shared_ptr<FrameProofRecord>& record,
                                    const std::vector<MatchCandidate>& candidates,
                                    const std::shared_ptr<Screen>& screen, bool force)
{
    if (!force && hashRecord(hash))
        return;
    const MatchCandidate* accepted = nullptr;
    int acceptedCount = 0;
    for (const MatchCandidate& c : candidates) {
        // Only a single passing candidate is taken as the match; none or several fall through to
        // the captured-frame comparison.
        if (!HammingStats::rejects(c.stats)) {
            accepted = &c;
            ++acceptedCount;
        }
    }
    if (acceptedCount == 1) {
        record->matched = accepted->record;
        if (proofVerbose && !force)
            log("Found: " + findFileEntry(accepted->record->name), LogLevel::Warning);
        setHashRecord(hash, accepted->record);
        return;
    }
    // Only the desktop and window inputs have a captured frame to compare.
    if (!engine || !screen)
        return;
    // The capture is taken on this thread; the pixel comparison runs later on the comparer thread,
    // which receives the capture by move.
    ScreenCapture capture = captureScreen(*engine, *screen);
    if (!capture)
        return;
    {
        std::shared_lock<std::shared_mutex> guard(screen->lock);
        capture.bounds = screen->enabledBounds();
    }
    comparer_.post([this, hash, record, candidates, capture = std::move(capture), force] {
        compareWithMedia(hash, record, candidates, capture, force);
    });
}

void ProofManager::compareWithMedia(const std::string& hash, const std::shared_ptr<FrameProofRecord>& record,
                                    const std::vector<MatchCandidate>& candidates, const ScreenCapture& capture,
                                    bool force)
{
    // Unmatched frames are saved under their hash in the configured unknown folder.
    const std::string unknownPath = globalSettingsText(&GlobalSettings::unknownFolder) + "/[" + hash + "].bmp";
    const QImage region = screenImage(capture);
    const std::int32_t w = capture.bounds.width;
    const std::int32_t h = capture.bounds.height;
    const MatchCandidate* match = nullptr;
    CellDifference diff;
    std::string matchFile;
    for (const MatchCandidate& c : candidates) {
        const std::string file = lookupHashName(c.record->name);
        std::string path;
        try {
            // A file that cannot be found leaves the path empty; readPicture then fails and the
            // candidate is logged and skipped.
            path = findMediaFile(file);
        } catch (const std::exception&) {
        }
        QString error;
        QImage picture = readPicture(path, &error);
        if (picture.isNull()) {
            log("Nearest proof image failed to load " + file + ": " + error.toStdString(), LogLevel::Error);
            continue;
        }
        // Each candidate is fitted to the screen's enabled size in its own fitting mode before the
        // cells are compared.
        const QImage fitted = fitPicture(picture, w, h, c.record->mode, true);
        diff = compareCells(region, fitted);
        // The first candidate whose cells match wins, in the order matchCandidates gave.
        if (cellsMatch(diff)) {
            match = &c;
            matchFile = file;
            break;
        }
        if (!force && proofVerbose) {
            log("Not Found! " + hash + ": Nearest " + file, LogLevel::Error);
            log("   Nearest: " + c.record->name + " " + fittingName(c.record->mode), LogLevel::Warning);
            log("   Max Diff: " + std::to_string(diff.maxDiff), LogLevel::Warning);
            log("   Bit Errors: " + std::to_string(diff.bitErrors), LogLevel::Warning);
            log("   Abs: " + std::to_string(lumaDistance(*record, *c.record)),
                LogLevel::Warning);
        }
    }
    if (match) {
        {
            // matched is written under pendingLock because the record may still be pending and
            // read by the other threads that hold it.
            std::unique_lock<std::shared_mutex> guard(pendingLock);
            record->matched = match->record;
        }
        if (proofVerbose) {
            log("Found (via bit check): " + matchFile + " " + fittingName(match->record->mode), LogLevel::Info);
            log(" Distance: " + std::to_string(diff.distance), LogLevel::Info);
            log("   Max Diff: " + std::to_string(diff.maxDiff), LogLevel::Info);
            log("   Bit Errors: " + std::to_string(diff.bitErrors), LogLevel::Info);
            log("   Abs: " + std::to_string(lumaDistance(*record, *match->record)),
                LogLevel::Info);
        }
        if (force) {
            // The frame saved earlier for this hash no longer stands for it.
            MediaTables& tables = mediaTables();
            std::lock_guard<std::mutex> media(tables.mutex);
            const auto it = tables.hashFiles.find(hash);
            if (it != tables.hashFiles.end()) {
                // The file entry is erased before its hash entry, while the iterator still refers
                // to it.
                tables.files.erase(it->second);
                tables.hashFiles.erase(it);
            }
        }
        setHashRecord(hash, match->record);
        return;
    }
    {
        std::unique_lock<std::shared_mutex> guard(pendingLock);
        record->matched = nullptr;
    }
    {
        std::lock_guard<std::mutex> media(mediaTables().mutex);
        // With no match the hash is tied to the unknown-folder path even when that file is already
        // on disk.
        addRecordToFile(registerHashFile(hash, unknownPath), record);
    }
    if (QFile::exists(QString::fromStdString(unknownPath))) {
        if (proofVerbose)
            log("Already Saved: " + unknownPath, LogLevel::Success);
        return;
    }
    if (proofVerbose)
        log("Saving: " + unknownPath, LogLevel::Success);
    region.save(QString::fromStdString(unknownPath), "BMP");
}

} // namespace tavrel
