// The proof settings and the media folder: every picture of the folder is hashed as each screen
// would show it, so live records can be named after the file they show.
#include "proof/proof_manager.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/global_settings.h"
#include "foundation/log_file.h"
#include "foundation/message_hub.h"
#include "proof/frame_hash.h"
#include "proof/media_pictures.h"
#include "proof/proof_folder_watch.h"
#include "proof/proof_database.h"
#include "proof/proof_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QTimer>

namespace tavrel {

ProofFolderWatch::ProofFolderWatch(ProofManager& manager)
{
    // Owned by the application when there is one, so they go before its event loop does.
    QObject* owner = QCoreApplication::instance();
    watcher_ = new QFileSystemWatcher(owner);
    timer_ = new QTimer(owner);
    timer_->setSingleShot(true);
    // Each directory change restarts the single-shot timer, so a burst of changes fires one
    // timeout rescanDelayMs after the last. Both lambdas hold this and manager, and the destructor
    // deletes both objects, so neither lambda runs after the watch is gone.
    QObject::connect(watcher_.data(), &QFileSystemWatcher::directoryChanged, timer_.data(), [this, &manager] {
        log("Directory changed queuing scan process....", LogLevel::Progress);
        timer_->start(manager.rescanDelayMs.load());
    });
    QObject::connect(timer_.data(), &QTimer::timeout, timer_.data(), [this, &manager] {
        // While a scan is marked as queued, the timeout re-arms itself instead of starting a
        // second scan, so a change made during a scan is picked up after that scan ends.
        if (manager.scanQueued) {
            log("re queueing....", LogLevel::Progress);
            timer_->start(manager.rescanDelayMs.load());
            return;
        }
        log("Scanning....", LogLevel::Progress);
        // This is marked before queueScan so that later timeouts wait. scanFolder clears it when
        // done. Rescans started here skip known files.
        manager.scanQueued = true;
        manager.queueScan(manager.mediaFolder(), true);
    });
}

ProofFolderWatch::~ProofFolderWatch()
{
    // A QPointer turns null when the application has already deleted its object, so these deletes
    // then do nothing.
    delete watcher_.data();
    delete timer_.data();
}

void ProofFolderWatch::watch(const std::string& folder)
{
    folder_ = folder;
    if (!watcher_)
        return;
    // Every watched directory is dropped first, so at most one folder is watched at a time.
    const QStringList dirs = watcher_->directories();
    if (!dirs.isEmpty())
        watcher_->removePaths(dirs);
    if (!folder.empty())
        watcher_->addPath(QString::fromStdString(folder));
}

ProofManager::~ProofManager()
{
    // This is set before the join, so a running scan stops at its next file instead of finishing
    // the folder.
    stopping_ = true;
    std::lock_guard<std::mutex> guard(scanThreadMutex_);
    if (scanThread_.joinable())
        scanThread_.join();
}

std::string ProofManager::mediaFolder() const
{
    const std::shared_ptr<const ProofOutlets> out = outlets();
    // An outlet without a mediaFolder callback gives an empty name, which watch and scanFolder
    // treat as no folder.
    return out->mediaFolder ? out->mediaFolder() : std::string();
}

void ProofManager::configure(const GlobalSettings& settings)
{
    openDatabase(settings.useProofOfPlay);
    logProof = settings.useProofLogging;
    uploadProof = settings.proofUpload;
    matchProof = settings.isFileMatching;
    saveProof = settings.isSavingUnknown;
    proofVerbose = settings.proofVerbose;
    detectBlank = settings.detectBlank;
    detectFrozen = settings.detectFrozen;
    frozenSeconds = settings.frozenThreshold;
    blankSeconds = settings.blankThreshold;
    // The watch is made once and reused on later calls; only its folder changes.
    if (!watch_)
        watch_ = std::make_unique<ProofFolderWatch>(*this);
    // The folder watched is the one scanned.
    const std::string folder = mediaFolder();
    watch_->watch(folder);
    // The first scan hashes every file again (skipKnown false), and runs only when file matching
    // is on.
    if (!folder.empty() && matchProof)
        queueScan(folder, false);
}

void ProofManager::followFolder(const std::string& folder)
{
    if (watch_)
        watch_->watch(folder);
    // Unlike configure, this scans whether or not file matching is on.
    if (!folder.empty())
        queueScan(folder, false);
}

std::optional<std::string> ProofManager::watchedFolder() const
{
    if (!watch_)
        return std::nullopt;
    return watch_->folder();
}

void ProofManager::queueScan(const std::string& folder, bool skipKnown)
{
    // One scan at a time: a second one changes nothing.
    if (scanGuard_.exchange(true))
        return;
    // The mutex keeps this join and restart from overlapping the destructor's join.
    std::lock_guard<std::mutex> guard(scanThreadMutex_);
    if (scanThread_.joinable())
        scanThread_.join(); // it has cleared the guard: it is ending
    try {
        scanThread_ = std::thread([this, folder, skipKnown] { scanFolder(folder, skipKnown); });
    } catch (const std::system_error& e) {
        // Clearing the guard on failure lets a later call try again; otherwise no scan could ever
        // start.
        scanGuard_ = false;
        log(std::string("Media scan not started: ") + e.what(), LogLevel::Error);
    }
}

void ProofManager::scanFolder(const std::string& folder, bool skipKnown)
{
    // An empty name would list the working folder.
    const QFileInfoList files =
        folder.empty() ? QFileInfoList()
                       : QDir(QString::fromStdString(folder))
                             .entryInfoList({"*.bmp", "*.jpg", "*.png", "*.jpeg"}, QDir::Files | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (stopping_)
            break;
        // A file that throws is logged and skipped, and the rest of the folder is still scanned.
        try {
            addMediaFile(file.absoluteFilePath().toStdString(), skipKnown);
        } catch (const std::exception& e) {
            log("Media file not scanned: " + file.fileName().toStdString() + ": " + e.what(), LogLevel::Error);
        }
    }
    log("Scanning Complete....", LogLevel::Progress);
    scanQueued = false;
    scanGuard_ = false;
}

namespace {

// One hashed fitting of a picture for one screen, kept with the configuration text the database
// files it under.
struct MediaVariant {
    std::shared_ptr<Screen> screen;
    std::shared_ptr<FrameProofRecord> record;
    std::string config;
};

// The picture hashed as the screen would show it in that fitting.
MediaVariant hashVariant(const std::shared_ptr<Screen>& screen, const QImage& image, std::int32_t mode)
{
    const PackedImage packed = packRgbImage(image);
    auto record = std::make_shared<FrameProofRecord>();
    record->mode = mode;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    {
        // Sections are copied under the screen's shared lock and hashed after the lock is
        // released.
        std::shared_lock<std::shared_mutex> guard(screen->lock);
        sections = screen->sections;
    }
    for (const auto& section : sections)
        if (section)
            FrameHasher::hashSectionImage(*section, packed, *record, record->luma);
    // hashText runs only after every section has been hashed into the record.
    FrameProofRecord::hashText(*record);
    record->notMedia = false;
    return {screen, record, mediaConfigText(*screen, mode)};
}

} // namespace

void ProofManager::addMediaFile(const std::string& path, bool skipKnown)
{
    // Rescans skip files that isKnownMediaFile reports. Files that do not decode are skipped
    // without a log line.
    if (skipKnown && isKnownMediaFile(path))
        return;
    const QImage picture = readPicture(path);
    if (picture.isNull())
        return;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const std::size_t slash = path.find_last_of('/');
    // Records are keyed by the bare file name: "/media/a/logo.png" gives "logo.png", so equal
    // names in different folders share one entry.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Decoding, scaling and hashing hold no proof lock: the frame loop and the tiles' reports go on.
    std::vector<MediaVariant> variants;
    std::vector<std::shared_ptr<Screen>> screens;
    {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        // The screen list is copied so its lock is not held while pictures are scaled and hashed.
        screens = ScreenList;
    }
    for (const auto& screen : screens) {
        FrameInfo size;
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            // Incomplete screens, and screens without a positive pixel size, get no variants.
            if (!screen->isComplete())
                continue;
            size = screen->pixelSize();
        }
        const std::int32_t w = size.widthPx;
        const std::int32_t h = size.heightPx;
        if (w <= 0 || h <= 0)
            continue;
        // A picture already at the screen's size would give the same pixels in all three fittings,
        // so only fitting 0 is hashed.
        if (rgb.width() == w && rgb.height() == h) {
            variants.push_back(hashVariant(screen, rgb, 0));
            continue;
        }
        variants.push_back(hashVariant(screen, fitPicture(rgb, w, h, 0, false), 0));
        // Fittings 1 and 2 are hashed only when they give a different picture. 1000 x 1000 on 1920
        // x 1080 fits as 1080 x 1080 and covers as 1920 x 1920, so all three are hashed. 3840 x
        // 2160 fits and covers as 1920 x 1080, so only the stretched one is.
        const QSize fit = rgb.size().scaled(w, h, Qt::KeepAspectRatio);
        if (fit != QSize(w, h))
            variants.push_back(hashVariant(screen, fitPicture(rgb, w, h, 1, true), 1));
        const QSize cover = rgb.size().scaled(w, h, Qt::KeepAspectRatioByExpanding);
        if (cover != QSize(w, h) && cover != fit)
            variants.push_back(hashVariant(screen, fitPicture(rgb, w, h, 2, false), 2));
    }

    ProofDatabase* db = database();
    // insertHashSetFilename also renames hashes already stored, so the file scanned last that
    // produces a hash gives it its name.
    for (const MediaVariant& v : variants)
        if (db)
            db->insertHashSetFilename(v.config, v.record->name, tilesText(*v.record), name);

    std::unique_lock<std::shared_mutex> guard(pendingLock);
    {
        std::lock_guard<std::mutex> media(mediaTables().mutex);
        // operator[] creates the file's entry even when no screen gave a variant.
        mediaTables().files[name];
    }
    for (const MediaVariant& v : variants) {
        {
            std::lock_guard<std::mutex> media(mediaTables().mutex);
            addRecordToFile(registerHashFile(v.record->name, name), v.record);
        }
        setHashRecord(v.record->name, v.record);
        if (proofVerbose)
            log(std::string("Proof added (") + fittingName(v.record->mode) + ") " + name + "  " + v.record->name + " " +
                    std::to_string(v.record->luma.lumaSum),
                LogLevel::Info);
    }
}

} // namespace tavrel
