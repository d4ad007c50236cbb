#pragma once
// The controller's link to the cloud service: one MQTT session over mutual TLS, the topics of
// this controller and of the cloud clients that hold feeds, and one outgoing path. Producers on
// any thread only queue; flushOutgoing, run by the health monitor's tick, sends.

#include "foundation/message_hub.h"
#include "foundation/settings_json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrel {

class Event;
class HealthMonitor;
struct MediaPlayerSettings;
class MqttSession;
class StorageClient;
struct CloudStorage;
struct StatsSubscription;
struct StorageCredentials;
enum class RemoteRights;

class CloudLink {
public:
    // How the link reaches the rest of the program; every member may be empty.
    struct Host {
        std::function<void(const std::string&)> sendDaemon;
        std::function<void(bool)> cloudConnect; // runs the window's notice on the GUI thread
        std::function<void()> reconnected;      // the health monitor reports its active errors next
        // The feed table of the cloud clients; null while there is no monitor.
        std::function<HealthMonitor*()> healthMonitor;
        // The update's hand-over: true only when the daemon took the command into its queue.
        std::function<bool(const std::string&)> sendDaemonChecked;
        // Closes the main window (from any thread) for the update.
        std::function<void()> closeWindow;
        // Publishes the picture hashes of a folder ("localFileHashes"); runs on a worker.
        std::function<void(const std::string&)> folderHashes;
    };
    // (topic, payload, context) -> result; the receivers of console texts, cloud commands and
    // client requests. None until useCloudCommands (or a set call) gives them.
    using MessageSink =
        std::function<int(const std::string& topic, const std::string& payload, const std::shared_ptr<void>& context)>;

    static constexpr const char* certificateFile = "./deviceCertAndCACert.crt";
    static constexpr const char* keyFile = "./deviceCert.key";
    static constexpr const char* rootCaFile = "./root.cert";
    static constexpr int defaultPort = 8883;
    static constexpr std::size_t maxBacklog = 1000; // entries kept behind the newest one
    static constexpr std::size_t maxBatchBytes = 102400;

    CloudLink();
    ~CloudLink();
    CloudLink(const CloudLink&) = delete;
    CloudLink& operator=(const CloudLink&) = delete;

    void setHost(Host host);
    void setConsoleSink(MessageSink sink);
    void setCommandSink(MessageSink sink);
    // Hands a text to the command sink as if it had arrived on `topic` (net.mq.debugEvent).
    int deliverCommand(const std::string& topic, const std::string& payload, const std::shared_ptr<void>& context);

    // Starts the worker (once); it connects every second while the cloud is enabled.
    void start();
    // Ends the worker and joins it, then closes the session.
    void stop();
    // The worker's loop; returns once running is cleared.
    void run();

    // 0 when already connected; -1 while waiting for certificates or on any failure; after a new
    // connection the result of subscribeController.
    int connect();

    // Clears the wait for certificates ("certsCreated", "pipe").
    void daemonMessage(const std::string& text);

    // ---- publishing ----
    int publish(std::string topic, std::string payload);
    int publishOut(std::string payload);
    void queueOut(std::string payload);
    int publishEvent(std::string payload);
    int requireFields(const std::string& command, const rapidjson::Value& object,
                      const std::vector<std::string>& fields);
    int flushOutgoing();
    void postReadyTask(std::function<void()> task);

    void onLog(const std::string& text, LogLevel level, int flags);
    void onEvent(const std::shared_ptr<Event>& event);
    void onPropertyChanged(std::string_view object, std::string_view property, const PropertyValue& value);

    void sendConnectHeartbeat();
    void sendScreenState();
    void requestAccess();
    int onReconnected(int result);

    // ---- commands from the cloud ----
    // A cloud client's commands (its out topic); context: its StatsSubscription.
    int handleCommand(const std::string& topic, const std::string& payload, const std::shared_ptr<void>& context);
    // The console topic's Lua batches; the controller's in topic goes to handleControllerCommand.
    int handleConsoleMessage(const std::string& topic, const std::string& payload,
                             const std::shared_ptr<void>& context);
    int handleControllerCommand(const std::string& payload);
    int handleReadProperty(const rapidjson::Value& payload, const std::string& replyTopic, rapidjson::Document& document);
    // A client feed (handleCommand) passes its lower rights; the controller's in topic full ones.
    int handleWriteProperty(const rapidjson::Value& payload, rapidjson::Document& document, RemoteRights rights);
    int handleInvoke(const rapidjson::Value& payload, const std::string& replyTopic, rapidjson::Document& document,
                     RemoteRights rights);
    int handleSignal(const rapidjson::Value& payload, rapidjson::Document& document, RemoteRights rights);
    int handleRequestObject(const rapidjson::Value& payload, const std::string& replyTopic,
                            rapidjson::Document& document);
    // Runs long work on a joinable thread; stop() joins every one of them. False when the link
    // is stopping or no thread could be started.
    bool startWorker(std::function<void()> work);
    // True once every worker started so far has ended (tests).
    bool waitForWorkers(int milliseconds);
    // Parks a job until the next key arrives (refreshStorageClient runs it).
    void parkStorageJob(std::function<void()> job);
    // Removes the on-web media file of that name (an ad-hoc deletion from the cloud).
    void removeOnWebFile(const std::string& name);
    // The on-web media folder (setting, else data root + "/onweb_media").
    static std::string onWebFolder();
    // The host's health monitor, or null.
    HealthMonitor* healthMonitor();
    // Through the host: false when no daemon took the command.
    bool sendDaemonChecked(const std::string& command);
    void closeMainWindow();
    std::function<void(const std::string&)> folderHashPublisher();

    // ---- subscriptions ----
    int subscribeController();
    int subscribeClient(const std::shared_ptr<StatsSubscription>& subscription);
    void addClientSubscription(const std::shared_ptr<StatsSubscription>& subscription);
    int unsubscribeClient(const std::shared_ptr<StatsSubscription>& subscription);
    bool clientFeedsActive() const { return clientFeedsActive_.load(); }
    // Until the next feed start or stop recomputes it (net.mq.sendEvents).
    void setSendEvents(bool on) { clientFeedsActive_ = on; }

    // ---- state ----
    bool connected() const { return connected_.load(); }
    bool sessionUp() const;
    bool waitingForCertificates() const { return waitingForCertificates_.load(); }
    int reconnectCount() const { return reconnectCount_.load(); }
    std::int64_t stateChangedAt() const { return stateChangedAt_.load(); }
    std::string outTopic() const;
    std::string consoleTopic() const;
    std::string inTopic() const;

    // ---- object storage ----
    // The temporary access key; stored under the credentials lock. The shared client follows at
    // the next refreshStorageClient.
    void setAccessCredentials(std::string accessKeyId, std::string secretKey, std::string sessionToken);
    StorageCredentials accessCredentials() const;
    bool accessKeyHeld() const;
    // Absent until the first refresh.
    std::shared_ptr<const StorageClient> storageClient() const;
    // A new shared client from the key; then the jobs parked for a key go to the storage threads.
    void refreshStorageClient();
    // Queues one media synchronisation, or parks it and asks the cloud for a key.
    void requestMediaSync();
    void syncMedia();
    void syncFirmware();
    // Queues one firmware synchronisation on the storage threads; false when it was not queued.
    bool queueFirmwareSync();
    // Downloads the object to the path on a storage thread; a path already being downloaded is
    // left to that download.
    void startDownload(std::string bucket, std::string key, std::string localPath);
    void onTransferStatusUpdated(const std::string& localPath, bool completed);
    // True once no storage job waits or runs (tests, shut-down).
    bool waitForStorage(int milliseconds);

    // How long the link waits before it looks at the certificate file again on its own.
    std::atomic<int> certificateRecheckSeconds{60};

    struct Impl;

private:
    void onDisconnected();
    void callCloudConnect(bool up);
    int publishError(const std::string& text, const std::string& topic = {});
    int startClientFeed(const std::shared_ptr<StatsSubscription>& feed);
    void joinWorkers();

    std::unique_ptr<Impl> impl_;
    // After impl_: its threads end first, before anything they use.
    std::unique_ptr<CloudStorage> storage_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> waitingForCertificates_{false};
    std::atomic<int> reconnectCount_{0};
    std::atomic<std::int64_t> stateChangedAt_{0};
    std::atomic<bool> clientFeedsActive_{false};
    // Ends the object requests' waits for the GUI thread at shut-down.
    std::atomic<bool> requestsStopping_{false};
};

CloudLink& cloudLink();

// Process-wide: every payload handed to the out, event and queue paths is also logged.
extern std::atomic<bool> cloudDebug;

// "production" (0), "staging" (1), "dev" (any other).
const char* cloudEnvironment(int mqServer);
// env + "/client/" + key + "/in", env from the current settings.
std::string clientInTopic(const std::string& key);
// "tavrel-media", "tavrel-media-staging" (1) or "tavrel-media-dev" (any other).
const char* mediaBucket(int mqServer);
inline constexpr const char* firmwareBucket = "tavrel-firmware";
// organization + "/controllers/" + clientId + "/adhoc", from the current settings.
std::string adhocPrefix();
// Reads adhoc.json of the on-web media folder into playlistHash and the on-web player settings.
void loadOnWebPlaylist();
// Given the on-web player settings that loadOnWebPlaylist read, on the GUI thread; the inputs
// register it at start-up. Null: they are not applied.
void setOnWebPlayerSink(void (*sink)(const MediaPlayerSettings& settings));

// The direct storage operations (remote/object_storage.h) with the cloud link's key. Uploads and
// downloads make a client per call; s3ListObjects ("bucket" or "bucket/prefix", split at the
// first slash) uses the shared client and does nothing before the first key.
bool s3PutObject(std::string localPath, std::string key, std::string bucket);
bool s3GetObject(std::string localPath, std::string key, std::string bucket);
void s3ListObjects(std::string bucketAndPrefix);

// The "cloud/endpoint" setting "host[:port]"; false when unset or malformed.
bool cloudEndpointSetting(std::string& host, int& port);

} // namespace tavrel
