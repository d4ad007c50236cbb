/*
 * Keeps one MQTT session to the cloud, built and connected by a background thread that retries
 * about once a second until a connect is accepted. Outgoing data waits in lock-free queues: plain
 * messages, per-topic feeds batched into JSON arrays, and tasks, which flushOutgoing drains onto
 * the session only while it is connected. Incoming messages reach the host's console or command
 * sink through sinkHandler, and host callbacks are copied under hostMutex and called outside it.
 * Long commands run on tracked threads that stop joins, and a shared LinkAnchor lets the hub's
 * handler outlive the link.
 */
#include "remote/cloud_link.h"

#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "foundation/program_options.h"
#include "remote/cloud_json_pool.h"
#include "remote/cloud_link_state.h"
#include "remote/cloud_mqtt.h"
#include "remote/cloud_payloads.h"
#include "remote/cloud_storage.h"
#include "remote/hub_json.h"
#include "remote/stats_subscription.h"

#include <QSettings>

#include <concurrentqueue/concurrentqueue.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>

namespace tavrel {

// When set, publishOut, queueOut and publishEvent also log each payload at Detail level.
std::atomic<bool> cloudDebug{false};

namespace {

// One queued publish; an empty topic is replaced by the out topic when flushOutgoing sends it.
struct MqMessage {
    std::string topic;
    std::string payload;
};

// Monotonic milliseconds, so feed periods and certificate rechecks are not moved by wall-clock
// changes.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Entries gathered for one topic and published as a single JSON array at most once per period;
// entries "a" and "b" go out as "[a,b]".
struct TopicFeed {
    TopicFeed(std::string feedTopic, int periodMs) : period(periodMs), topic(std::move(feedTopic)) {}
    int period;
    std::string topic;
    moodycamel::ConcurrentQueue<std::string> pending;
    // Starting at construction time means the first batch waits a full period.
    std::int64_t lastSentAt = steadyMs(); // the drain's thread only
};

// The certificate file's identity: a file that was replaced counts as new.
struct FileStamp {
    // False when stat fails or the path is not a regular file; the other fields then stay zero, so
    // two missing-file stamps compare equal.
    bool exists = false;
    std::int64_t modified = 0;
    std::int64_t size = 0;
    ino_t inode = 0;
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && modified == o.modified && size == o.size && inode == o.inode;
    }
};

FileStamp fileStamp(const char* path)
{
    FileStamp stamp;
    struct stat info {};
    // Any failure (absent, access denied) counts as no usable file.
    if (::stat(path, &info) == 0 && S_ISREG(info.st_mode)) {
        stamp.exists = true;
        // Nanoseconds since the epoch: 5 s and 20 ns give 5000000020, so a rewrite within the same
        // second still changes the stamp.
        stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        stamp.size = info.st_size;
        stamp.inode = info.st_ino;
    }
    return stamp;
}

std::string serialise(const rapidjson::Value& value) { return jsonToString(value); }

// The hub keeps its handlers for ever; a link that goes away (tests build their own) leaves its
// handler inert. A call in progress holds the link until it returns.
struct LinkAnchor {
    // Null once release has run; with() then skips the call.
    std::atomic<CloudLink*> link{nullptr};
    // Count of calls currently inside with().
    std::atomic<int> active{0};

    // Active is raised before the link is read, so release, which clears the link and then waits
    // for the count to reach zero, cannot return while a call that saw the link is still running.
    template <class Call>
    void with(Call call)
    {
        ++active;
        if (CloudLink* target = link.load())
            call(*target);
        --active;
    }
    // Spins with yield until every call in progress has left; afterwards no call through this
    // anchor touches the link.
    void release()
    {
        link = nullptr;
        while (active.load() != 0)
            std::this_thread::yield();
    }
};

// Forwards hub logs, events and property changes to the link; every callback holds the shared
// anchor, so the handler stays usable after the link is gone.
class AwsHandler : public ClientMessageHandler {
public:
    explicit AwsHandler(std::shared_ptr<LinkAnchor> anchor) : ClientMessageHandler("AWS")
    {
        // The arguments are taken by value in the outer lambda, so the inner call may take them by
        // reference.
        onLog = [anchor](std::string text, LogLevel level, int flags) {
            anchor->with([&](CloudLink& link) { link.onLog(text, level, flags); });
        };
        onEvent = [anchor](std::shared_ptr<Event> event) {
            anchor->with([&](CloudLink& link) { link.onEvent(event); });
        };
        onPropertyChanged = [anchor](std::string_view object, std::string_view property, PropertyValue value) {
            anchor->with([&](CloudLink& link) { link.onPropertyChanged(object, property, value); });
        };
    }
    int kind() const override { return 2; }
};

} // namespace

// Each mutex guards the fields declared right after it; the two moodycamel queues need no lock.
struct CloudLink::Impl {
    std::mutex sessionMutex;
    std::shared_ptr<MqttSession> session;

    // Mutable so the const topic getters can lock it.
    mutable std::mutex topicMutex;
    std::string consoleTopic, inTopic, outTopic;

    std::mutex feedsMutex;
    std::vector<std::shared_ptr<TopicFeed>> feeds;

    // Plain messages for flushOutgoing; each holds its own topic.
    moodycamel::ConcurrentQueue<MqMessage> outgoing;
    // Run by flushOutgoing after its publishes, and only while the session is connected.
    moodycamel::ConcurrentQueue<std::function<void()>> readyTasks;

    std::mutex clientsMutex;
    // Subscriptions whose records are open; clientFeedsActive_ is true exactly when this set is
    // non-empty after each change.
    std::set<std::shared_ptr<StatsSubscription>> clients;

    std::mutex hostMutex;
    Host host;
    MessageSink consoleSink;
    MessageSink commandSink;

    // Shared with every AwsHandler made for this link; the destructor releases it.
    std::shared_ptr<LinkAnchor> anchor = std::make_shared<LinkAnchor>();

    // The long commands' threads; stop() joins them.
    struct Worker {
        // Each worker's done flag is set under workersMutex when its work ends, which lets
        // startWorker reap it and waitForWorkers see it.
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workersMutex;
    // Notified each time a worker sets its done flag.
    std::condition_variable workersIdle;
    std::list<Worker> workers;
    // True while joinWorkers is joining, so startWorker refuses new threads that would escape the
    // join.
    bool workersClosed = false;

    // The worker's own.
    bool endpointMissingLogged = false;
    // The AwsHandler is added to the hub once per link, however often connect succeeds.
    bool handlerAdded = false;
    // The certificate file as it was when the last request went to the daemon, and when it was
    // last rechecked.
    FileStamp waitingStamp;
    std::int64_t waitingCheckedAt = 0;

    // Returns a copy taken under the lock, so the caller keeps the session alive even if stop
    // swaps it out meanwhile.
    std::shared_ptr<MqttSession> currentSession()
    {
        std::lock_guard<std::mutex> guard(sessionMutex);
        return session;
    }
};

// A function-local static: built on first call, destroyed at exit, and its destructor releases the
// anchor and stops the link.
CloudLink& cloudLink()
{
    static CloudLink link;
    return link;
}

// 0 gives "production", 1 "staging", and any other value "dev".
const char* cloudEnvironment(int mqServer)
{
    switch (mqServer) {
    case 0:
        return "production";
    case 1:
        return "staging";
    default:
        return "dev";
    }
}

// With mqServer 1 and key "abc" the topic is "staging/client/abc/in".
std::string clientInTopic(const std::string& key)
{
    return std::string(cloudEnvironment(cloudSettings().mqServer)) + "/client/" + key + "/in";
}

// Reads "host[:port]" and splits at the last colon: "broker:8883" gives broker and 8883, "broker"
// gives defaultPort, while "broker:0", "broker:x" and ":8883" return false; host is written only
// on success, but port may already hold defaultPort on failure.
bool cloudEndpointSetting(std::string& host, int& port)
{
    const QString value = QSettings().value(QStringLiteral("cloud/endpoint")).toString().trimmed();
    if (value.isEmpty())
        return false;
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    port = CloudLink::defaultPort;
    QString name = value;
    if (colon >= 0) {
        bool ok = false;
        const int given = value.mid(colon + 1).toInt(&ok);
        if (!ok || given <= 0 || given > 65535)
            return false;
        port = given;
        name = value.left(colon);
    }
    if (name.isEmpty())
        return false;
    host = name.toStdString();
    return true;
}

// A fresh record for the key, with every other field at its default.
std::shared_ptr<StatsSubscription> makeStatsSubscription(const std::string& key)
{
    auto record = std::make_shared<StatsSubscription>();
    record->key = key;
    return record;
}

// The state clock starts at construction, so a link never started still reports a start time.
CloudLink::CloudLink() : impl_(std::make_unique<Impl>()), storage_(std::make_unique<CloudStorage>())
{
    stateChangedAt_ = systemTicksNow();
}

// The anchor is released first, so hub handlers stop reaching into this link before stop tears
// down the session and workers.
CloudLink::~CloudLink()
{
    impl_->anchor->release();
    stop();
}

// Setters and getters share hostMutex; callers below copy the callback out and call it after
// unlocking, so a callback may itself call these setters without deadlock.
void CloudLink::setHost(Host host)
{
    std::lock_guard<std::mutex> guard(impl_->hostMutex);
    impl_->host = std::move(host);
}

void CloudLink::setConsoleSink(MessageSink sink)
{
    std::lock_guard<std::mutex> guard(impl_->hostMutex);
    impl_->consoleSink = std::move(sink);
}

void CloudLink::setCommandSink(MessageSink sink)
{
    std::lock_guard<std::mutex> guard(impl_->hostMutex);
    impl_->commandSink = std::move(sink);
}

// Returns 0 when no command sink is set, otherwise the sink's own result.
int CloudLink::deliverCommand(const std::string& topic, const std::string& payload,
                              const std::shared_ptr<void>& context)
{
    MessageSink sink;
    {
        std::lock_guard<std::mutex> guard(impl_->hostMutex);
        sink = impl_->commandSink;
    }
    return sink ? sink(topic, payload, context) : 0;
}

// Unlike the other host callbacks, this one is called while hostMutex is held.
HealthMonitor* CloudLink::healthMonitor()
{
    std::lock_guard<std::mutex> guard(impl_->hostMutex);
    return impl_->host.healthMonitor ? impl_->host.healthMonitor() : nullptr;
}

// False when no sender is set or the sender reports failure.
bool CloudLink::sendDaemonChecked(const std::string& command)
{
    std::function<bool(const std::string&)> send;
    {
        std::lock_guard<std::mutex> guard(impl_->hostMutex);
        send = impl_->host.sendDaemonChecked;
    }
    return send && send(command);
}

void CloudLink::closeMainWindow()
{
    std::function<void()> close;
    {
        std::lock_guard<std::mutex> guard(impl_->hostMutex);
        close = impl_->host.closeWindow;
    }
    if (close)
        close();
}

std::function<void(const std::string&)> CloudLink::folderHashPublisher()
{
    std::lock_guard<std::mutex> guard(impl_->hostMutex);
    return impl_->host.folderHashes;
}

// The job is only enqueued on the storage's pendingTasks here; nothing runs it in this method.
void CloudLink::parkStorageJob(std::function<void()> job) { storage_->pendingTasks.enqueue(std::move(job)); }

// The shared state is updated before the host hears of the change.
void CloudLink::callCloudConnect(bool up)
{
    cloudLinkState().clientConnected = up;
    std::function<void(bool)> notice;
    {
        std::lock_guard<std::mutex> guard(impl_->hostMutex);
        notice = impl_->host.cloudConnect;
    }
    if (notice)
        notice(up);
}

// Does nothing while the thread is joinable; once stop has joined it, start can launch a new
// thread.
void CloudLink::start()
{
    if (worker_.joinable())
        return;
    stateChangedAt_ = systemTicksNow();
    cloudLinkState().startTicks = stateChangedAt_.load();
    running_ = true;
    requestsStopping_ = false;
    worker_ = std::thread([this] { run(); });
}

// Flags come first so run leaves its loop within about 100 ms; the thread is joined unless stop
// runs on it, then the session is taken out under its lock and shut down outside it, and last the
// command workers are joined.
void CloudLink::stop()
{
    running_ = false;
    requestsStopping_ = true;
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    std::shared_ptr<MqttSession> session;
    {
        std::lock_guard<std::mutex> guard(impl_->sessionMutex);
        session.swap(impl_->session);
    }
    if (session)
        session->shutdown(100);
    joinWorkers();
    cloudLinkState().workerRunning = false;
    cloudLinkState().clientConnected = false;
}

// Returns false when joinWorkers is running or the thread cannot be created, and true once the
// thread is listed.
bool CloudLink::startWorker(std::function<void()> work)
{
    Impl& d = *impl_;
    std::lock_guard<std::mutex> guard(d.workersMutex);
    if (d.workersClosed)
        return false;
    // Ended workers are let go here, so the list stays as long as the work that runs.
    for (auto it = d.workers.begin(); it != d.workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = d.workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The thread captures d by reference; stop joins every listed thread before the link's
        // Impl can go away.
        std::thread thread([&d, done, work = std::move(work)] {
            try {
                // The done flag is set even when the work throws a std::exception, since the catch
                // only logs it.
                work();
            } catch (const std::exception& e) {
                log(std::string("Exception thrown in cloud command: ") + e.what(), LogLevel::Error);
            }
            std::lock_guard<std::mutex> guard(d.workersMutex);
            *done = true;
            d.workersIdle.notify_all();
        });
        d.workers.push_back({std::move(thread), done});
    } catch (const std::system_error& e) {
        log(std::string("Cloud command not started: ") + e.what(), LogLevel::Error);
        return false;
    }
    return true;
}

// True when every listed worker has finished within the time, at once for an empty list; false on
// timeout.
bool CloudLink::waitForWorkers(int milliseconds)
{
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.workersMutex);
    return d.workersIdle.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        for (const auto& worker : d.workers)
            if (!worker.done->load())
                return false;
        return true;
    });
}

// The list is swapped out under the lock and joined outside it, because each ending thread takes
// workersMutex to set its done flag and would block forever on a joiner that held it.
void CloudLink::joinWorkers()
{
    Impl& d = *impl_;
    std::list<Impl::Worker> workers;
    {
        std::lock_guard<std::mutex> guard(d.workersMutex);
        d.workersClosed = true;
        workers.swap(d.workers);
    }
    for (auto& worker : workers)
        worker.thread.join();
    std::lock_guard<std::mutex> guard(d.workersMutex);
    d.workersClosed = false;
}

// Reloads the on-web playlist once, then tries to connect each second while the cloud is enabled
// and not yet connected; connect's failures are left to the next round.
void CloudLink::run()
{
    running_ = true;
    cloudLinkState().workerRunning = true;
    // The heartbeat's playlist hash and the on-web player reflect the local file before any contact.
    loadOnWebPlaylist();
    while (running_) {
        try {
            if (cloudSettings().useCloud && !connected_)
                connect();
        } catch (const std::exception& e) {
            log(std::string("Exception thrown in cloud worker: ") + e.what(), LogLevel::Error);
        }
        // Sleeps in short steps so that shut-down is not held for a whole second.
        for (int i = 0; i < 10 && running_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cloudLinkState().workerRunning = false;
}

// Either message ends the wait for certificates, so the next connect goes ahead at once.
void CloudLink::daemonMessage(const std::string& text)
{
    if (text == "certsCreated" || text == "pipe")
        waitingForCertificates_ = false;
}

// Returns 0 when already connected, -1 whenever a step cannot go on, and otherwise the result of
// subscribing to the controller topics.
int CloudLink::connect()
{
    Impl& d = *impl_;
    if (connected_)
        return 0;
    if (waitingForCertificates_) {
        // A request lost on its way to the daemon must not leave the link idle for ever: a
        // certificate file that appeared or changed since the request ends the wait.
        const std::int64_t now = steadyMs();
        // Rechecks at most once per certificateRecheckSeconds: at 30 s and one attempt a second,
        // the file is looked at on one attempt in thirty.
        if (now - d.waitingCheckedAt < static_cast<std::int64_t>(certificateRecheckSeconds.load()) * 1000)
            return -1;
        d.waitingCheckedAt = now;
        const FileStamp stamp = fileStamp(certificateFile);
        // A missing or unchanged file keeps the wait; a new inode, size or modification time ends
        // it.
        if (!stamp.exists || stamp == d.waitingStamp)
            return -1;
        waitingForCertificates_ = false;
    }
    // Stamps the file before asking the daemon, so a file written in answer differs from the
    // stamp; always returns -1.
    auto waitForCertificates = [&](const char* request) {
        d.waitingStamp = fileStamp(certificateFile);
        d.waitingCheckedAt = steadyMs();
        waitingForCertificates_ = true;
        std::function<void(const std::string&)> send;
        {
            std::lock_guard<std::mutex> guard(d.hostMutex);
            send = d.host.sendDaemon;
        }
        if (send)
            send(request);
        return -1;
    };
    // Without a certificate nothing else can proceed, so creation is requested first.
    if (!fileStamp(certificateFile).exists)
        return waitForCertificates(" { \"command\" : \"createCerts\" }");

    CloudEndpoint endpoint;
    // The warning is logged once per stretch without the setting, and again only after the setting
    // has appeared and gone.
    if (!cloudEndpointSetting(endpoint.host, endpoint.port)) {
        if (!d.endpointMissingLogged)
            log("Cloud link idle: the setting cloud/endpoint (host[:port]) is not set", LogLevel::Warning);
        d.endpointMissingLogged = true;
        return -1;
    }
    d.endpointMissingLogged = false;

    std::shared_ptr<MqttSession> session = d.currentSession();
    // The session is built once and reused across attempts; it is dropped only on a TLS connect
    // failure or by stop.
    if (!session) {
        if (checkDeviceCertificate(certificateFile, keyFile) == CloudCertificateUnusable) {
            log("AWS Failed to connect to  MQ Client, calling Daemon to re-generate", LogLevel::Warning);
            return waitForCertificates(" { \"command\" : \"createCerts\" } ");
        }
        const CloudSettings settings = cloudSettings();
        const std::string id = percentEncode(settings.clientId);
        const std::string env = cloudEnvironment(settings.mqServer);
        endpoint.rootCaFile = rootCaFile;
        endpoint.certificateFile = certificateFile;
        endpoint.keyFile = keyFile;
        endpoint.clientId = id;
        MqttSession::Callbacks callbacks;
        // The callbacks capture this; stop shuts the session down while the link still exists.
        callbacks.disconnected = [this] { onDisconnected(); };
        // A heartbeat and the screen state are queued before the host's hook and onReconnected
        // run.
        callbacks.reconnected = [this](int result) {
            sendConnectHeartbeat();
            sendScreenState();
            std::function<void()> due;
            {
                std::lock_guard<std::mutex> guard(impl_->hostMutex);
                due = impl_->host.reconnected;
            }
            if (due)
                due();
            onReconnected(result);
        };
        try {
            session = makeMqttSession(endpoint, std::move(callbacks));
        } catch (const std::exception&) {
            log("AWS Failed to initialize MQ Client...", LogLevel::Plain);
            return -1;
        }
        // Topics are in place before anything can be queued on them.
        {
            std::lock_guard<std::mutex> guard(d.topicMutex);
            d.consoleTopic = env + "/console/" + id;
            d.inTopic = env + "/controller/" + id + "/in";
            d.outTopic = env + "/controller/" + id + "/out";
        }
        std::lock_guard<std::mutex> guard(d.sessionMutex);
        d.session = session;
    }

    // A session that exists but fails here stays in place for the next round unless the failure is
    // TLS.
    const int result = session->connect(10000);
    if (result == CloudConnectAccepted) {
        {
            std::lock_guard<std::mutex> guard(d.feedsMutex);
            // The console feed is made once and stays first in the list, which is how onLog finds
            // it.
            if (d.feeds.empty())
                d.feeds.push_back(std::make_shared<TopicFeed>(consoleTopic(), 1000));
        }
        if (!d.handlerAdded) {
            // The anchor points at this link before the handler is added, so the hub's first call
            // already reaches it.
            d.anchor->link = this;
            addClientHandler(std::make_unique<AwsHandler>(d.anchor));
            d.handlerAdded = true;
        }
        callCloudConnect(true);
        sendConnectHeartbeat();
        requestMediaSync();
        const int subscribed = subscribeController();
        stateChangedAt_ = systemTicksNow();
        cloudLinkState().startTicks = stateChangedAt_.load();
        // Set last: if any earlier step throws, run's next round calls connect again.
        connected_ = true;
        return subscribed;
    }
    // A TLS failure drops the session, so the next attempt builds a new one from the certificate
    // files.
    if (result == CloudTlsConnectFailed) {
        std::shared_ptr<MqttSession> dropped;
        {
            std::lock_guard<std::mutex> guard(d.sessionMutex);
            dropped.swap(d.session);
        }
        dropped.reset();
    }
    return -1;
}

// Restarts the state clock so onReconnected can report how long the link was down.
void CloudLink::onDisconnected()
{
    stateChangedAt_ = systemTicksNow();
    cloudLinkState().startTicks = stateChangedAt_.load();
    callCloudConnect(false);
}

// A negative result is reported as still down and returned unchanged.
int CloudLink::onReconnected(int result)
{
    if (result < 0) {
        callCloudConnect(false);
        return result;
    }
    const std::int64_t now = systemTicksNow();
    // The tick difference is divided by 10000000 and printed as whole seconds: 300000000 ticks
    // print "30s".
    log("Cloud was down for " + std::to_string((now - stateChangedAt_.load()) / 10000000) + "s", LogLevel::Warning);
    stateChangedAt_ = now;
    cloudLinkState().startTicks = now;
    ++reconnectCount_;
    requestMediaSync();
    callCloudConnect(true);
    return result;
}

// Needs both an existing session and a live connection.
bool CloudLink::sessionUp() const
{
    std::shared_ptr<MqttSession> session = impl_->currentSession();
    return session && session->isConnected();
}

std::string CloudLink::outTopic() const
{
    std::lock_guard<std::mutex> guard(impl_->topicMutex);
    return impl_->outTopic;
}

std::string CloudLink::consoleTopic() const
{
    std::lock_guard<std::mutex> guard(impl_->topicMutex);
    return impl_->consoleTopic;
}

std::string CloudLink::inTopic() const
{
    std::lock_guard<std::mutex> guard(impl_->topicMutex);
    return impl_->inTopic;
}

// ---- publishing ----

int CloudLink::publish(std::string topic, std::string payload)
{
    // Returns -1 without queueing when no session exists; with one, the message is queued even
    // while disconnected and waits for flushOutgoing.
    if (!impl_->currentSession())
        return -1;
    impl_->outgoing.enqueue(MqMessage{std::move(topic), std::move(payload)});
    return 0;
}

int CloudLink::publishOut(std::string payload)
{
    if (!impl_->currentSession())
        return -1;
    if (cloudDebug)
        log(payload, LogLevel::Detail);
    return publish(outTopic(), std::move(payload));
}

// Queues even before any session exists; the out topic may then be empty, and flushOutgoing fills
// it at send time.
void CloudLink::queueOut(std::string payload)
{
    if (cloudDebug)
        log(payload, LogLevel::Detail);
    impl_->outgoing.enqueue(MqMessage{outTopic(), std::move(payload)});
}

// Copies the payload to the in topic of each client with its event feed on, then to the out topic;
// always returns 0.
int CloudLink::publishEvent(std::string payload)
{
    if (cloudDebug)
        log(payload, LogLevel::Detail);
    {
        std::lock_guard<std::mutex> guard(impl_->clientsMutex);
        for (const auto& client : impl_->clients)
            if (client->eventFeedOn)
                publish(clientInTopic(client->key), payload);
    }
    publish(outTopic(), std::move(payload));
    return 0;
}

// Publishes an error naming the first missing field and returns -1; a value that is not an object
// reports its first field missing, and an empty list returns 0.
int CloudLink::requireFields(const std::string& command, const rapidjson::Value& object,
                             const std::vector<std::string>& fields)
{
    for (const std::string& field : fields) {
        if (object.IsObject() && object.HasMember(field.c_str()))
            continue;
        publishOut(buildCloudJson(
            [&](JsonAllocator& a) { return serialise(makeErrorMessage(command + " missing " + field, a)); }));
        return -1;
    }
    return 0;
}

void CloudLink::postReadyTask(std::function<void()> task) { impl_->readyTasks.enqueue(std::move(task)); }

// Returns -1 and leaves every queue untouched unless connected, otherwise the result of the last
// publish, or 0 when nothing was sent.
int CloudLink::flushOutgoing()
{
    Impl& d = *impl_;
    std::shared_ptr<MqttSession> session = d.currentSession();
    if (!session || !session->isConnected())
        return -1;
    int result = 0;
    const std::int64_t now = steadyMs();
    std::vector<std::shared_ptr<TopicFeed>> feeds;
    {
        std::lock_guard<std::mutex> guard(d.feedsMutex);
        feeds = d.feeds;
    }
    for (const auto& feed : feeds) {
        if (now - feed->lastSentAt < feed->period)
            continue;
        // The count is taken once, so entries added during the drain wait for the next round.
        const std::size_t n = feed->pending.size_approx();
        if (n == 0)
            continue;
        std::string batch;
        std::string entry;
        for (std::size_t i = 0; i < n && feed->pending.try_dequeue(entry); ++i) {
            // Only the newest maxBacklog+1 entries are sent and older ones are dequeued and
            // dropped: with 10 queued and maxBacklog 3, entries 0 to 5 go and 6 to 9 are sent.
            if (n - i - 1 > maxBacklog)
                continue;
            batch += batch.empty() ? '[' : ',';
            batch += entry;
            // The batch may pass maxBatchBytes by one entry; anything left stays queued for the
            // next period.
            if (batch.size() > maxBatchBytes)
                break;
        }
        if (!batch.empty()) {
            batch += ']';
            result = session->publish(feed->topic, batch);
        }
        // The period restarts even when nothing was published.
        feed->lastSentAt = now;
    }
    const std::size_t n = d.outgoing.size_approx();
    MqMessage message;
    // The same backlog rule as the feeds: older messages beyond maxBacklog are dropped unsent.
    for (std::size_t i = 0; i < n && d.outgoing.try_dequeue(message); ++i) {
        if (n - i - 1 > maxBacklog)
            continue;
        // Queued before the first connection had named the out topic.
        if (message.topic.empty())
            message.topic = outTopic();
        result = session->publish(message.topic, message.payload);
    }
    const std::size_t tasks = d.readyTasks.size_approx();
    std::function<void()> task;
    // Each task's exception is logged and the rest still run.
    for (std::size_t i = 0; i < tasks && d.readyTasks.try_dequeue(task); ++i) {
        try {
            if (task)
                task();
        } catch (const std::exception& e) {
            log(std::string("Exception thrown in cloud task: ") + e.what(), LogLevel::Error);
        }
    }
    return result;
}

// Lines carrying either echo flag are not forwarded, and nothing is queued while the session is
// down or before the console feed exists.
void CloudLink::onLog(const std::string& text, LogLevel level, int flags)
{
    if ((flags & (LogCloudEcho | LogConsoleEcho)) != 0 || !sessionUp())
        return;
    std::string line = buildCloudJson([&](JsonAllocator& a) {
        return makeJsonMessage(logMessageToJson(text, static_cast<int>(level), a), "log");
    });
    std::shared_ptr<TopicFeed> console;
    {
        std::lock_guard<std::mutex> guard(impl_->feedsMutex);
        if (!impl_->feeds.empty())
            console = impl_->feeds.front();
    }
    if (console && impl_->currentSession())
        console->pending.enqueue(std::move(line));
}

// Start, stop and enumeration events always go to the out topic as screen state; other events are
// sent only while some client feed is active.
void CloudLink::onEvent(const std::shared_ptr<Event>& event)
{
    if (!event)
        return;
    const std::int32_t type = event->typeId();
    std::string payload;
    if (type == StartEvent::TypeId || type == StopEvent::TypeId || type == EnumerationEvent::TypeId) {
        const std::int32_t quiet = quietSecondsLeft();
        payload = buildCloudJson([&](JsonAllocator& a) { return serialise(makeScreenStateMessage(*event, quiet, a)); });
        publishOut(std::move(payload));
        return;
    }
    if (!clientFeedsActive_)
        return;
    payload = buildCloudJson([&](JsonAllocator& a) {
        rapidjson::Value message = makeCloudMessage("event", a);
        message.AddMember("payload", eventToJson(*event, a), a);
        return serialise(message);
    });
    publishEvent(std::move(payload));
}

// Sent only while some client feed is active, like ordinary events.
void CloudLink::onPropertyChanged(std::string_view object, std::string_view property, const PropertyValue& value)
{
    if (!clientFeedsActive_)
        return;
    std::string payload = buildCloudJson([&](JsonAllocator& a) {
        rapidjson::Value message = makeCloudMessage("eventPropertyChanged", a);
        message.AddMember("payload", propertyChangedToJson(object, property, value, a), a);
        return serialise(message);
    });
    publishEvent(std::move(payload));
}

// Carries the quiet time left along with the connected heartbeat.
void CloudLink::sendConnectHeartbeat()
{
    const std::int32_t quiet = quietSecondsLeft();
    publishOut(buildCloudJson(
        [&](JsonAllocator& a) { return serialise(makeHeartbeatMessage(ClientConnected(), quiet, a)); }));
}

// Sends nothing unless quiet time is left; the state reported is Start when the engine is running,
// otherwise Stop.
void CloudLink::sendScreenState()
{
    const std::int32_t sleepFor = quietSecondsLeft();
    if (sleepFor <= 0)
        return;
    const Engine* engine = engineInstance();
    const bool running = engine && engine->state.load() == EngineState::Running;
    const std::string payload = buildCloudJson([&](JsonAllocator& a) {
        return running ? serialise(makeScreenStateMessage(StartEvent(), sleepFor, a))
                       : serialise(makeScreenStateMessage(StopEvent(), sleepFor, a));
    });
    publishOut(payload);
}

// Nothing is asked when an access key is already held.
void CloudLink::requestAccess()
{
    if (accessKeyHeld())
        return;
    publishOut(buildCloudJson([](JsonAllocator& a) { return serialise(makeCloudMessage("accessRequest", a)); }));
}

// ---- subscriptions ----

namespace {

// Hands each message to whatever receiver is connected at the time it arrives.
MqttSession::MessageHandler sinkHandler(CloudLink::Impl& d, CloudLink::MessageSink CloudLink::Impl::*which)
{
    return [&d, which](const std::string& topic, const std::string& payload, const std::shared_ptr<void>& context) {
        CloudLink::MessageSink sink;
        {
            std::lock_guard<std::mutex> guard(d.hostMutex);
            sink = d.*which;
        }
        return sink ? sink(topic, payload, context) : 0;
    };
}

} // namespace

// Both topics share the console sink; on failure the log names only the console topic.
int CloudLink::subscribeController()
{
    std::shared_ptr<MqttSession> session = impl_->currentSession();
    if (!session)
        return -1;
    MqttSession::MessageHandler handler = sinkHandler(*impl_, &Impl::consoleSink);
    const std::string console = consoleTopic();
    const std::string in = inTopic();
    const int result = session->subscribe({{console, handler, nullptr}, {in, handler, nullptr}}, 10000);
    if (result == 0)
        log("AWS Subcribed to topics " + console + "," + in, LogLevel::Plain);
    else
        log("AWS subcribe failed to topic " + console + ": " + session->errorText(result), LogLevel::Plain);
    return result;
}

// Marks the record open and stores its out topic before subscribing, and the record travels as the
// handler's context; it joins the client set only after the subscribe succeeds.
int CloudLink::subscribeClient(const std::shared_ptr<StatsSubscription>& subscription)
{
    std::shared_ptr<MqttSession> session = impl_->currentSession();
    if (!session || !subscription)
        return -1;
    const std::string topic =
        std::string(cloudEnvironment(cloudSettings().mqServer)) + "/client/" + subscription->key + "/out";
    {
        // A feed start wants the record open, whatever an earlier stop left.
        std::lock_guard<std::mutex> guard(impl_->clientsMutex);
        subscription->closed = false;
        subscription->subscribedTopic = topic;
    }
    MqttSession::MessageHandler handler = sinkHandler(*impl_, &Impl::commandSink);
    const int result = session->subscribe({{topic, handler, subscription}}, 10000);
    if (result != 0) {
        log("AWS subcribe failed to topic " + topic + ": " + session->errorText(result), LogLevel::Plain);
        return result;
    }
    log("AWS Subcribed to topic " + topic, LogLevel::Plain);
    addClientSubscription(subscription);
    return 0;
}

// When unsubscribeClient closed the record while the subscribe was under way, the record is not
// added and its topic is unsubscribed again.
void CloudLink::addClientSubscription(const std::shared_ptr<StatsSubscription>& subscription)
{
    std::string stranded;
    {
        std::lock_guard<std::mutex> guard(impl_->clientsMutex);
        if (subscription->closed)
            stranded = subscription->subscribedTopic;
        else
            impl_->clients.insert(subscription);
        clientFeedsActive_ = !impl_->clients.empty();
    }
    // The record was let go while its subscription was on its way: the topic goes again.
    if (!stranded.empty())
        if (auto session = impl_->currentSession())
            session->unsubscribe(stranded);
}

// Marks the record closed so a subscribe still under way undoes itself; a record never subscribed
// falls back to the computed topic, and the result is always 0.
int CloudLink::unsubscribeClient(const std::shared_ptr<StatsSubscription>& subscription)
{
    if (!subscription)
        return 0;
    std::string topic;
    {
        std::lock_guard<std::mutex> guard(impl_->clientsMutex);
        subscription->closed = true;
        topic = subscription->subscribedTopic;
        impl_->clients.erase(subscription);
        clientFeedsActive_ = !impl_->clients.empty();
    }
    if (topic.empty())
        topic = std::string(cloudEnvironment(cloudSettings().mqServer)) + "/client/" + subscription->key + "/out";
    if (auto session = impl_->currentSession())
        session->unsubscribe(topic);
    return 0;
}

} // namespace tavrel
