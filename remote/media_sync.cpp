// The cloud link's object-storage jobs: the key and the shared client, the media mirror of the
// on-web folder, the firmware images, the on-web playlist, and the direct operations with the key.
#include "foundation/data_root.h"
#include "foundation/gui_task_queue.h"
#include "foundation/json_file.h"
#include "foundation/media_player_settings.h"
#include "foundation/message_hub.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/cloud_storage.h"
#include "remote/part_file.h"

#include <QCryptographicHash>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

namespace tavrel {

namespace fs = std::filesystem;

namespace {

// A suffix longer than the text is false at once, before the subtraction could wrap.
bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool isPartFile(const std::string& name) { return name.rfind(partFilePrefix, 0) == 0; }

// A missing or unreadable local file sets the error and counts as a different size, so it gets
// downloaded.
bool sameSize(const std::string& path, std::int64_t size)
{
    std::error_code error;
    const auto local = fs::file_size(path, error);
    return !error && static_cast<std::int64_t>(local) == size;
}

} // namespace

std::string CloudLink::onWebFolder()
{
    std::string folder = cloudSettings().onwebFolder;
    return folder.empty() ? dataRoot() + "/onweb_media" : folder;
}

// Bucket per mqServer setting: 0 gives the production name, 1 the staging name, and any other
// value, negatives included, the dev bucket.
const char* mediaBucket(int mqServer)
{
    switch (mqServer) {
    case 0:
        return "tavrel-media";
    case 1:
        return "tavrel-media-staging";
    default:
        return "tavrel-media-dev";
    }
}

// Object prefix of this controller's ad hoc media; organization "org" and client id "c7" give
// "org/controllers/c7/adhoc".
std::string adhocPrefix()
{
    const CloudSettings settings = cloudSettings();
    return settings.organization + "/controllers/" + settings.clientId + "/adhoc";
}

// Replaces all three parts together under credentialsLock; the shared client is only rebuilt by
// refreshStorageClient.
void CloudLink::setAccessCredentials(std::string accessKeyId, std::string secretKey, std::string sessionToken)
{
    std::lock_guard<std::mutex> guard(storage_->credentialsLock);
    storage_->credentials = {std::move(accessKeyId), std::move(secretKey), std::move(sessionToken)};
}

StorageCredentials CloudLink::accessCredentials() const
{
    std::lock_guard<std::mutex> guard(storage_->credentialsLock);
    return storage_->credentials;
}

bool CloudLink::accessKeyHeld() const
{
    std::lock_guard<std::mutex> guard(storage_->credentialsLock);
    return storage_->credentials.held();
}

// Null until refreshStorageClient first runs; a caller keeps its own pointer, so a refresh can
// swap the client while a job still uses the old one.
std::shared_ptr<const StorageClient> CloudLink::storageClient() const
{
    std::lock_guard<std::mutex> guard(storage_->credentialsLock);
    return storage_->client;
}

bool s3PutObject(std::string localPath, std::string key, std::string bucket)
{
    return putStorageObject(cloudLink().accessCredentials(), localPath, key, bucket);
}

bool s3GetObject(std::string localPath, std::string key, std::string bucket)
{
    return getStorageObject(cloudLink().accessCredentials(), localPath, key, bucket);
}

// Splits at the first slash, so "media/a/b" lists bucket "media" under prefix "a/b"; text with no
// slash is listed as a whole bucket. Does nothing before a client exists.
void s3ListObjects(std::string bucketAndPrefix)
{
    const std::shared_ptr<const StorageClient> client = cloudLink().storageClient();
    if (!client)
        return;
    const std::size_t slash = bucketAndPrefix.find('/');
    if (slash == std::string::npos)
        listStorageObjects(*client, bucketAndPrefix, {});
    else
        listStorageObjects(*client, bucketAndPrefix.substr(0, slash), bucketAndPrefix.substr(slash + 1));
}

// Rebuilds the shared client from the current credentials and hands the jobs parked while waiting
// for a key to the executor.
void CloudLink::refreshStorageClient()
{
    CloudStorage& s = *storage_;
    std::vector<std::function<void()>> parked;
    {
        std::lock_guard<std::mutex> guard(s.credentialsLock);
        s.client = std::make_shared<const StorageClient>(s.credentials);
        // Jobs parked from here on wait for the next refresh.
        const std::size_t n = s.pendingTasks.size_approx();
        std::function<void()> job;
        // The snapshot count bounds the drain, so jobs enqueued meanwhile cannot keep the loop
        // going; a failed try_dequeue ends it early.
        for (std::size_t i = 0; i < n && s.pendingTasks.try_dequeue(job); ++i)
            parked.push_back(std::move(job));
    }
    // Never under the lock, never on the thread that delivered the key.
    for (auto& job : parked)
        s.executor.post(std::move(job));
}

// With a key held, the sync goes straight to the executor; otherwise one sync job is parked,
// access is requested, and the following refresh posts it.
void CloudLink::requestMediaSync()
{
    CloudStorage& s = *storage_;
    if (accessKeyHeld()) {
        s.executor.post([this] { syncMedia(); });
        return;
    }
    // The exchange keeps at most one parked sync; later requests before the key arrives only
    // repeat requestAccess.
    if (!s.mediaSyncParked.exchange(true))
        s.pendingTasks.enqueue([this] {
            // Cleared before syncing, so a request arriving during this sync can park a new one.
            storage_->mediaSyncParked = false;
            syncMedia();
        });
    requestAccess();
}

// Returns whether the executor accepted the job; it does not wait for a key, and syncFirmware
// returns at once without a client.
bool CloudLink::queueFirmwareSync()
{
    return storage_->executor.post([this] { syncFirmware(); });
}

bool CloudLink::waitForStorage(int milliseconds)
{
    return storage_->executor.waitIdle(std::chrono::milliseconds(milliseconds));
}

// The downloading set holds local paths in flight, so a second request for the same path is
// dropped until the first one ends.
void CloudLink::startDownload(std::string bucket, std::string key, std::string localPath)
{
    CloudStorage& s = *storage_;
    const std::shared_ptr<const StorageClient> client = storageClient();
    if (!client)
        return;
    {
        std::lock_guard<std::mutex> guard(s.downloadsMutex);
        if (!s.downloading.insert(localPath).second)
            return;
    }
    s.executor.post([this, client, bucket = std::move(bucket), key = std::move(key),
                     localPath = std::move(localPath)] {
        StorageError error;
        const bool ok = client->getToFile(bucket, key, localPath, error, &storage_->executor.cancelled());
        {
            std::lock_guard<std::mutex> guard(storage_->downloadsMutex);
            // Released whether or not the transfer succeeded, so the next sync can request the
            // path again.
            storage_->downloading.erase(localPath);
        }
        onTransferStatusUpdated(localPath, ok);
    });
}

// Only a completed file whose path ends in adhoc.json reloads the playlist; failures and other
// files need nothing here.
void CloudLink::onTransferStatusUpdated(const std::string& localPath, bool completed)
{
    if (!completed)
        return;
    if (endsWith(localPath, "adhoc.json")) {
        log("Media playlist changed", LogLevel::Notice);
        loadOnWebPlaylist();
    }
}

void CloudLink::syncMedia()
{
    const std::shared_ptr<const StorageClient> client = storageClient();
    if (!client)
        return;
    const CloudSettings settings = cloudSettings();
    const std::string bucket = mediaBucket(settings.mqServer);
    const std::string folder = CloudLink::onWebFolder();

    // Every page first: a file must never be removed because its object lies on a later page.
    std::vector<StorageObject> objects;
    StorageError error;
    const bool listed = client->listAll(bucket, adhocPrefix(), objects, error);

    // False marks a local file with no listed object; entries still false after the listing loop
    // are deleted.
    std::map<std::string, bool> names; // file name -> listed
    std::error_code scanError;
    // A scan error ends the loop and leaves the map partial, so fewer files are considered for
    // removal.
    for (fs::directory_iterator it(folder, scanError), end; !scanError && it != end; it.increment(scanError)) {
        const std::string name = it->path().filename().string();
        // A download in progress is not the folder's content yet.
        if (!isPartFile(name))
            names.emplace(name, false);
    }
    // Returns before anything is removed, so a failed listing never reads as an empty bucket.
    if (!listed) {
        log("ListObjects error: " + error.name + " " + error.message, LogLevel::Plain);
        return;
    }
    std::error_code made;
    fs::create_directories(folder, made);

    for (const StorageObject& object : objects) {
        const std::string name = storageFileName(object.key);
        // Rejected names are neither downloaded nor marked as listed.
        if (unsafeStorageFileName(name))
            continue;
        names[name] = true;
        const std::string path = folder + "/" + name;
        // The playlist is judged by ETag, not size: the quotes are stripped and the text compared
        // with the hash loadOnWebPlaylist stored, and a match means the local copy is current.
        if (name == "adhoc.json" && !object.etag.empty()) {
            std::string etag = object.etag;
            etag.erase(std::remove(etag.begin(), etag.end(), '"'), etag.end());
            if (etag == playlistHash())
                continue;
            log("Media playlist change detected: " + etag, LogLevel::Notice);
            startDownload(bucket, object.key, path);
            continue;
        }
        // Other files count as current when the local size matches; their content is not compared.
        if (sameSize(path, object.size))
            continue;
        startDownload(bucket, object.key, path);
    }

    for (const auto& [name, isListed] : names) {
        if (isListed)
            continue;
        std::error_code ignored; // a folder that is not empty stays
        fs::remove(folder + "/" + name, ignored);
    }
}

// Mirrors two prefixes of firmwareBucket into the iap and factory folders under the data root. A
// listing failure is logged and the other set still runs; nothing is removed here.
void CloudLink::syncFirmware()
{
    const std::shared_ptr<const StorageClient> client = storageClient();
    if (!client)
        return;
    struct Images {
        const char* prefix;
        const char* folder;
        const char* label;
    };
    for (const Images& images : {Images{"firmware", "/iap/", "Firmware"}, Images{"factory", "/factory/", "Factory"}}) {
        std::vector<StorageObject> objects;
        StorageError error;
        if (!client->listAll(firmwareBucket, images.prefix, objects, error)) {
            log(std::string(images.label) + " ListObjects error: " + error.name + " " + error.message,
                LogLevel::Plain);
            continue;
        }
        const std::string folder = dataRoot() + images.folder;
        std::error_code made;
        fs::create_directories(folder, made);
        for (const StorageObject& object : objects) {
            const std::string name = storageFileName(object.key);
            if (unsafeStorageFileName(name))
                continue;
            const std::string path = folder + name;
            if (sameSize(path, object.size))
                continue;
            log("Downloading " + name, LogLevel::Banner);
            startDownload(firmwareBucket, object.key, path);
        }
    }
}

namespace {

// Loaded when the GUI job runs, not when it is queued, so the sink set at that moment receives the
// record.
std::atomic<void (*)(const MediaPlayerSettings&)> onWebPlayerSink{nullptr};

} // namespace

// Resets the hash, then stores the MD5 of the file's bytes, or of empty input when the file cannot
// be read. A read or parse failure returns before the sink is reached.
void loadOnWebPlaylist()
{
    setPlaylistHash({});
    // The cloud puts this file in place: read bounded and parsed without recursion.
    const FileRead file = readBoundedFile(CloudLink::onWebFolder() + "/adhoc.json");
    const QByteArray bytes = file ? QByteArray::fromStdString(file.text) : QByteArray();
    setPlaylistHash(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString());

    rapidjson::Document document;
    if (!file || !parseJsonText(document, file.text))
        return;
    MediaPlayerSettings record;
    record.readPlaylist(document);
    // The record is captured by value, so the GUI thread works on its own copy.
    runOnGuiThread([record] {
        if (void (*sink)(const MediaPlayerSettings&) = onWebPlayerSink.load())
            sink(record);
    });
}

void setOnWebPlayerSink(void (*sink)(const MediaPlayerSettings& settings))
{
    onWebPlayerSink.store(sink);
}

} // namespace tavrel
