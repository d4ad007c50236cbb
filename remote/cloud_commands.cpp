// Commands that reach the controller from the cloud: a client's feed and remote object commands,
// the console's Lua batches, and the commands on the controller's own in topic.

#include "remote/cloud_commands.h"

#include "foundation/gui_task_queue.h"
#include "foundation/json_file.h"
#include "foundation/message_hub.h"
#include "foundation/script_queue.h"
#include "foundation/secret_redaction.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/health_monitor.h"
#include "remote/hub_json.h"
#include "remote/object_bridge.h"
#include "remote/object_request.h"
#include "remote/remote_call.h"
#include "remote/stats_subscription.h"
#include "remote/tile_stat_feed.h"

#include <QObject>
#include <QVariant>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tavrel {

namespace fs = std::filesystem;
using rapidjson::Value;

namespace {

// Returns null both for a value that is not an object and for a missing member, so callers need no
// separate type check.
const Value* member(const Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Copies with the stored length, so text holding NUL characters is kept whole.
std::string textOf(const Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

bool isInteger(const Value& value) { return value.IsInt64() || value.IsUint64(); }

// Prefers the signed reading. Only a value that fits in uint64 but not in int64 goes through the
// cast.
std::int64_t integerOf(const Value& value)
{
    return value.IsInt64() ? value.GetInt64() : static_cast<std::int64_t>(value.GetUint64());
}

// An object lookup that throws becomes null. A property read of an unknown object then replies
// with an empty value instead of failing.
QObject* findOrNull(const std::string& name)
{
    try {
        return findRemoteObject(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<QVariant> argumentsOf(const Value& args)
{
    std::vector<QVariant> list;
    for (const Value& arg : args.GetArray()) {
        QVariant value;
        jsonToVariant(value, arg);
        list.push_back(std::move(value));
    }
    return list;
}

// A key becomes part of a topic filter: wildcards or levels would reach other clients' topics.
bool safeSubscriptionKey(const std::string& key)
{
    // The std::string built with length 4 includes the NUL character, which a plain literal would
    // cut off. Empty keys are refused as well.
    return !key.empty() && key.find_first_of(std::string("/+#\0", 4)) == std::string::npos;
}

// Sends the replies and errors of one object request to a fixed topic.
class CloudRequestSink : public ObjectRequestSink {
public:
    CloudRequestSink(CloudLink& link, std::string topic) : link_(link), topic_(std::move(topic)) {}

    void reply(Value& payload, rapidjson::Document& document) override
    {
        // rapidjson's AddMember moves the payload into the message, leaving the caller's value
        // null.
        Value message = makeCloudMessage("requestReply", document.GetAllocator());
        message.AddMember("payload", payload, document.GetAllocator());
        link_.publish(topic_, jsonToString(message));
    }

    void error(const std::string& text) override
    {
        rapidjson::Document document;
        link_.publish(topic_, jsonToString(makeErrorMessage(text, document.GetAllocator())));
    }

private:
    CloudLink& link_;
    std::string topic_;
};

} // namespace

// Routes the console topic to handleConsoleMessage and the command topic to handleCommand. Both
// lambdas keep a reference to the link.
void useCloudCommands(CloudLink& link)
{
    link.setConsoleSink([&link](const std::string& topic, const std::string& payload,
                                const std::shared_ptr<void>& context) {
        return link.handleConsoleMessage(topic, payload, context);
    });
    link.setCommandSink([&link](const std::string& topic, const std::string& payload,
                                const std::shared_ptr<void>& context) {
        return link.handleCommand(topic, payload, context);
    });
}

// Errors go to the out topic when no topic is given. Returning -1 lets each handler end with
// "return publishError(...)".
int CloudLink::publishError(const std::string& text, const std::string& topic)
{
    rapidjson::Document document;
    std::string message = jsonToString(makeErrorMessage(text, document.GetAllocator()));
    if (topic.empty())
        publishOut(std::move(message));
    else
        publish(topic, std::move(message));
    return -1;
}

// ---- a cloud client's commands ----

int CloudLink::handleCommand(const std::string&, const std::string& payload, const std::shared_ptr<void>& context)
{
    rapidjson::Document document;
    if (!parseJsonText(document, payload))
        return publishError("Json Parsing");
    if (!document.IsObject())
        return publishError("Json Parsing: top level is not object");
    const Value* commandValue = member(document, "command");
    if (!commandValue)
        return publishError("Json Parsing: command field missing or not recognised");
    if (!commandValue->IsString())
        return publishError("Json Parsing: command field is not string");
    const std::string command = textOf(*commandValue);

    // The context is read as a StatsSubscription. A null context leaves the key empty, and then no
    // feed matches it.
    const auto client = std::static_pointer_cast<StatsSubscription>(context);
    const std::string key = client ? client->key : std::string();
    HealthMonitor* monitor = healthMonitor();

    // ping only refreshes the client's lastSeen and sends no reply. A client without a feed
    // changes nothing.
    if (command == "ping") {
        if (monitor) {
            std::lock_guard<std::mutex> guard(monitor->feedMutex);
            const auto it = monitor->feeds.find(key);
            if (it != monitor->feeds.end())
                it->second->lastSeen = monitor->now();
        }
        return 0;
    }
    if (command == "stopStatFeed" || command == "stopEventFeed") {
        if (!client)
            return 0;
        const bool stat = command == "stopStatFeed";
        bool bothOff = false;
        {
            // The feed mutex is taken only when a monitor exists. Without a monitor the flags
            // still change, but unlocked.
            std::unique_lock<std::mutex> guard;
            if (monitor)
                guard = std::unique_lock<std::mutex>(monitor->feedMutex);
            (stat ? client->statFeedOn : client->eventFeedOn) = false;
            bothOff = !client->statFeedOn && !client->eventFeedOn;
            // The feed entry is removed only when both feeds are off. The unsubscribe runs after
            // the lock is released.
            if (bothOff && monitor)
                monitor->feeds.erase(key);
        }
        if (bothOff)
            unsubscribeClient(client);
        return 0;
    }
    if (command == "statChange") {
        const Value* stat = member(document, "stat");
        // A statChange without a stat field is ignored silently, while a stat of the wrong type is
        // reported.
        if (!stat)
            return 0;
        if (!stat->IsString())
            return publishError("Json Parsing: stat field is not string");
        if (monitor) {
            std::lock_guard<std::mutex> guard(monitor->feedMutex);
            const auto it = monitor->feeds.find(key);
            if (it != monitor->feeds.end()) {
                StatsSubscription& feed = *it->second;
                const MonitorTime now = monitor->now();
                feed.stat = textOf(*stat);
                feed.interval = statReportInterval(feed.stat);
                feed.lastSeen = now;
                // The last report is set one period before now, so the new stat's timing starts
                // from that point.
                feed.lastReport = now - monitorSeconds(feed.period);
            }
        }
        return 0;
    }
    const Value* body = member(document, "payload");
    if (!body)
        return publishError("payload missing ");
    // The remaining commands carry a payload, and replies go to the client's own in topic. Write,
    // invoke and signal run with client-feed rights here. The controller topic grants Full rights.
    const std::string replyTopic = clientInTopic(key);
    if (command == "eventReadProperty")
        return handleReadProperty(*body, replyTopic, document);
    if (command == "eventWriteProperty")
        return handleWriteProperty(*body, document, RemoteRights::ClientFeed);
    if (command == "eventInvoke")
        return handleInvoke(*body, replyTopic, document, RemoteRights::ClientFeed);
    if (command == "eventSignal")
        return handleSignal(*body, document, RemoteRights::ClientFeed);
    if (command == "requestObject")
        return handleRequestObject(*body, replyTopic, document);
    return publishError("Json Parsing: command field missing or not recognised");
}

namespace {

// The texts of the fields, in order, after requireFields found them all; false names the first
// one that is not a text.
bool readTexts(const Value& payload, std::initializer_list<std::pair<const char*, std::string*>> fields,
               std::string& wrong)
{
    for (const auto& [name, out] : fields) {
        const Value* value = member(payload, name);
        // requireFields must have run first: member would be null for a missing field, and this
        // dereference relies on it being present.
        if (!value->IsString()) {
            wrong = name;
            return false;
        }
        *out = textOf(*value);
    }
    return true;
}

} // namespace

// Checks are done on the calling thread, and the read happens later on the GUI thread. The lambda
// therefore captures copies of the names and the reply topic.
int CloudLink::handleReadProperty(const Value& payload, const std::string& replyTopic, rapidjson::Document&)
{
    if (requireFields("eventReadProperty", payload, {"object", "property"}) != 0)
        return -1;
    std::string object, property, wrong;
    if (!readTexts(payload, {{"object", &object}, {"property", &property}}, wrong))
        return publishError("eventReadProperty " + wrong + " is not string");
    runOnGuiThread([this, object, property, replyTopic] {
        QVariant value;
        // An unknown object yields an empty value in the reply, not an error.
        if (QObject* target = findOrNull(object))
            value = target->property(property.c_str());
        rapidjson::Document document;
        Value message = makeCloudMessage("eventProperty", document.GetAllocator());
        message.AddMember("payload", propertyReplyToJson(object, property, value, document.GetAllocator()),
                          document.GetAllocator());
        publish(replyTopic, jsonToString(message));
    });
    return 0;
}

int CloudLink::handleWriteProperty(const Value& payload, rapidjson::Document&, RemoteRights rights)
{
    if (requireFields("eventWriteProperty", payload, {"object", "property", "value"}) != 0)
        return -1;
    std::string object, property, wrong;
    if (!readTexts(payload, {{"object", &object}, {"property", &property}}, wrong))
        return publishError("eventWriteProperty " + wrong + " is not string");
    // Rights and value length are checked before queueing. A refused write is reported, while a
    // write that fails on the GUI thread is silent.
    if (!remoteMemberAllowed(object, property, RemoteAccess::Write, rights))
        return publishError("eventWriteProperty property refused");
    if (!remoteTextFits(property, *member(payload, "value")))
        return publishError("eventWriteProperty value too long");
    QVariant value;
    // The value is converted now because the payload's document no longer exists when the GUI task
    // runs.
    jsonToVariant(value, *member(payload, "value"));
    runOnGuiThread([object, property, value, rights] {
        try {
            RemoteCallScope remote;
            writeObjectProperty(object, property, value, rights);
        } catch (const std::exception&) {
        }
    });
    return 0;
}

int CloudLink::handleInvoke(const Value& payload, const std::string& replyTopic, rapidjson::Document&,
                            RemoteRights rights)
{
    if (requireFields("eventInvoke", payload, {"object", "function", "args"}) != 0)
        return -1;
    std::string object, function, returnType, wrong;
    if (!readTexts(payload, {{"object", &object}, {"function", &function}}, wrong))
        return publishError("eventInvoke " + wrong + " is not string");
    // The return type is optional and stays empty when absent.
    if (const Value* type = member(payload, "return")) {
        if (!type->IsString())
            return publishError("eventInvoke return is not string");
        returnType = textOf(*type);
    }
    const Value& args = *member(payload, "args");
    if (!args.IsArray())
        return publishError("eventInvoke args is not array");
    if (!remoteMemberAllowed(object, function, RemoteAccess::Call, rights))
        return publishError("eventInvoke function refused");
    // The arguments are converted to QVariants before queueing, for the same reason as in a
    // property write.
    runOnGuiThread([this, object, function, returnType, list = argumentsOf(args), replyTopic, rights] {
        QVariant value;
        // More than three arguments are not invoked, yet a result with an empty value is still
        // published. A call that throws also yields an empty value.
        if (list.size() <= 3) {
            try {
                RemoteCallScope remote;
                value = invokeObjectMethod(object, function, returnType, list, rights);
            } catch (const std::exception&) {
                value = QVariant();
            }
        }
        rapidjson::Document document;
        Value message = makeCloudMessage("eventInvokeResult", document.GetAllocator());
        message.AddMember("payload", invokeResultToJson(object, function, value, document.GetAllocator()),
                          document.GetAllocator());
        publish(replyTopic, jsonToString(message));
    });
    return 0;
}

int CloudLink::handleSignal(const Value& payload, rapidjson::Document&, RemoteRights rights)
{
    if (requireFields("eventSignal", payload, {"object", "function", "args"}) != 0)
        return -1;
    std::string object, function, wrong;
    if (!readTexts(payload, {{"object", &object}, {"function", &function}}, wrong))
        return publishError("eventSignal " + wrong + " is not string");
    const Value& args = *member(payload, "args");
    if (!args.IsArray())
        return publishError("eventSignal args is not array");
    if (!remoteMemberAllowed(object, function, RemoteAccess::Call, rights))
        return publishError("eventSignal function refused");
    runOnGuiThread([object, function, list = argumentsOf(args), rights] {
        // A signal with more than three arguments is dropped, and no reply is sent.
        if (list.size() > 3)
            return;
        try {
            RemoteCallScope remote;
            emitObjectSignal(object, function, list, rights);
        } catch (const std::exception&) {
        }
    });
    return 0;
}

int CloudLink::handleRequestObject(const Value& payload, const std::string& replyTopic, rapidjson::Document& document)
{
    CloudRequestSink sink(*this, replyTopic);
    // A throw from handleObjectRequest becomes an error message on the reply topic, and -1 is
    // returned.
    try {
        return handleObjectRequest(payload, RequestTransport::Cloud, document, sink, &requestsStopping_);
    } catch (const std::exception&) {
        sink.error("Error Parsing Request: expected object");
        return -1;
    }
}

// ---- the console topic and the controller's in topic ----

int CloudLink::handleConsoleMessage(const std::string& topic, const std::string& payload,
                                    const std::shared_ptr<void>&)
{
    // The controller's in topic carries single commands. Every other console topic carries a JSON
    // array of Lua batches.
    if (topic == inTopic())
        return handleControllerCommand(payload);
    rapidjson::Document document;
    if (!parseJsonText(document, payload) || !document.IsArray())
        return -1;
    for (const Value& element : document.GetArray()) {
        // A non-object element ends the batch with -1. The elements before it have already been
        // queued to run.
        if (!element.IsObject())
            return -1;
        const Value* command = member(element, "remoteCommand");
        // Elements without a text remoteCommand are skipped.
        if (!command || !command->IsString())
            continue;
        std::string text = textOf(*command);
        // Shown here, never echoed back to the cloud.
        echoConsoleLine(text, LogCloudEcho);
        // A bare "?" becomes "stats( )", and "?expr" becomes "print(expr)". For example, "?x+1"
        // runs as "print(x+1)".
        if (text == "?")
            text = "stats( )";
        else if (text.size() > 1 && text[0] == '?')
            text = "print(" + text.substr(1) + ")";
        runScript(std::move(text));
    }
    return 0;
}

namespace {

// The first missing member of a command, reported with its own text; also a member of another
// type than the command reads.
struct Check {
    const char* field;
    const char* missingText;
    // Any accepts any type. Integer accepts anything that fits int64 or uint64.
    enum Kind { Any, Text, Object, Integer } kind;
};

} // namespace

int CloudLink::handleControllerCommand(const std::string& payload)
{
    rapidjson::Document document;
    if (!parseJsonText(document, payload))
        return publishError("json parse error...");
    if (!document.IsObject())
        return publishError("Error Parsing Request: expected object");
    const Value* commandValue = member(document, "command");
    if (!commandValue)
        return publishError("Error Parsing Request: missing commmand field");
    if (!commandValue->IsString())
        return publishError("Error Parsing Request: command field is not string");
    const std::string command = textOf(*commandValue);

    // Checks in order; publishes the first failure.
    auto check = [&](const Value& object, std::initializer_list<Check> checks) {
        // Stops at the first failing field, so each call publishes at most one error.
        for (const Check& c : checks) {
            const Value* value = member(object, c.field);
            if (!value) {
                publishError(c.missingText);
                return false;
            }
            const bool fits = c.kind == Check::Any || (c.kind == Check::Text && value->IsString()) ||
                              (c.kind == Check::Object && value->IsObject()) ||
                              (c.kind == Check::Integer && isInteger(*value));
            if (!fits) {
                publishError(command + " " + c.field + " has the wrong type");
                return false;
            }
        }
        return true;
    };
    // Assumes check has already confirmed that the member exists and is a string.
    auto text = [&](const Value& object, const char* name) { return textOf(*member(object, name)); };
    // The key goes to the storage credentials only: never into a log line.
    auto storeKey = [&](const Value& accessKey) {
        // All three parts must be text before any is stored, so a partial key never replaces the
        // stored credentials.
        if (!check(accessKey, {{"accessKeyId", "accessKey missing accessKeyId", Check::Text},
                               {"secretAccessKey", "accessKey missing secretAccessKey", Check::Text},
                               {"sessionToken", "accessKey missing sessionToken", Check::Text}}))
            return false;
        setAccessCredentials(text(accessKey, "accessKeyId"), text(accessKey, "secretAccessKey"),
                             text(accessKey, "sessionToken"));
        return true;
    };

    if (command == "accessResponse") {
        if (!check(document, {{"accessKey", "accessResponse missing accessKey", Check::Object}}) ||
            !storeKey(document["accessKey"]))
            return -1;
        // The storage client is refreshed after the credentials change.
        refreshStorageClient();
        return 0;
    }
    if (command == "mediaFileChanged") {
        if (!check(document, {{"accessKey", "mediaFileChanged missing accessKey", Check::Object},
                              {"action", "mediaFileChanged missing action", Check::Text},
                              {"bucket", "mediaFileChanged missing bucket", Check::Text},
                              {"file", "mediaFileChanged missing file", Check::Object}}) ||
            !storeKey(document["accessKey"]))
            return -1;
        // The key is stored before the file fields are checked. A message rejected later in this
        // branch has still updated the credentials.
        const Value& file = document["file"];
        if (!check(file, {{"name", "mediaFileChanged file missing name", Check::Text},
                          {"prefix", "mediaFileChanged file missing prefix", Check::Text}}))
            return -1;
        const std::string action = text(document, "action");
        MediaFileJob job{this, text(document, "bucket"), text(file, "prefix"), text(file, "name"), 0};
        // Actions other than "add" and "delete" are accepted without effect, after the key was
        // stored.
        if (action != "add" && action != "delete")
            return 0;
        if (action == "add") {
            // Only an added file needs its size.
            if (!check(file, {{"size", "mediaFileChanged file missing size", Check::Integer}}))
                return -1;
            job.size = integerOf(file["size"]);
        }
        if (!safeCloudFileName(job.name))
            return publishError("mediaFileChanged file name refused");
        // The jobs hold copies of the request and are parked for the storage client.
        if (action == "add")
            parkStorageJob([add = MediaAddJob{job}] { add.run(); });
        else
            parkStorageJob([remove = MediaDeleteJob{job}] { remove.run(); });
        refreshStorageClient();
        return 0;
    }
    if (command == "statFeed" || command == "eventFeed") {
        const bool stat = command == "statFeed";
        if (requireFields(command, document,
                          stat ? std::vector<std::string>{"screenId", "stat", "subscriptionKey"}
                               : std::vector<std::string>{"timeout", "subscriptionKey"}) != 0)
            return -1;
        const Value* timeoutValue = member(document, "timeout");
        // requireFields already reported missing fields, so these checks only reject wrong types
        // and their missing texts stay empty.
        if (!check(document, {{"subscriptionKey", "", Check::Text}}) ||
            (stat && !check(document, {{"screenId", "", Check::Text}, {"stat", "", Check::Text}})) ||
            (timeoutValue && !check(document, {{"timeout", "", Check::Integer}})))
            return -1;
        const std::string key = text(document, "subscriptionKey");
        if (!safeSubscriptionKey(key))
            return publishError(command + " subscriptionKey refused");
        const std::int64_t timeout = timeoutValue ? integerOf(*timeoutValue) : 0;
        HealthMonitor* monitor = healthMonitor();
        // Without a monitor the subscription is accepted and does nothing.
        if (!monitor)
            return 0;
        const auto feed = stat ? monitor->subscribeStatFeed(key, text(document, "screenId"), text(document, "stat"),
                                                            timeout)
                               : monitor->subscribeEventFeed(key, timeout);
        // The client is subscribed on a worker, not on this thread.
        startWorker([this, feed] { subscribeClient(feed); });
        return 0;
    }
    if (command == "folderDetail") {
        if (!check(document, {{"folder", "folderDetail missing folder", Check::Text}}))
            return -1;
        std::function<void(const std::string&)> publish = folderHashPublisher();
        // With no folder publisher set, the command does nothing.
        if (publish)
            startWorker([publish, folder = text(document, "folder")] { publish(folder); });
        return 0;
    }
    if (command == "requestUpload") {
        if (!check(document, {{"signedURL", "requestUpload missing signedURL", Check::Text},
                              {"URL", "requestUpload missing URL", Check::Text},
                              {"filename", "requestUpload missing filename", Check::Text}}))
            return -1;
        UploadRequestJob job{this, text(document, "filename"), text(document, "URL"), text(document, "signedURL"),
                             {}};
        // hash is optional; when present it must be text.
        if (const Value* hash = member(document, "hash")) {
            if (!hash->IsString())
                return publishError("requestUpload hash has the wrong type");
            job.hash = textOf(*hash);
        }
        startWorker([job = std::move(job)] { runUploadRequest(job); });
        return 0;
    }
    if (command == "tavrelUpdate") {
        if (!check(document, {{"files", "tavrelUpdate: files missing ", Check::Object},
                              {"runImmediately", "tavrelUpdate: runImmediately missing ", Check::Any},
                              {"version", "tavrelUpdate: version missing ", Check::Text}}))
            return -1;
        // Only a JSON true counts, so runImmediately given as "true" or 1 is false.
        UpdateJob job{this, {}, document["runImmediately"].IsTrue(), text(document, "version")};
        // A single file value that is not text refuses the whole update before any job starts.
        for (const auto& file : document["files"].GetObject()) {
            if (!file.value.IsString())
                return publishError("tavrelUpdate files has the wrong type");
            job.files[textOf(file.name)] = textOf(file.value);
        }
        startWorker([job = std::move(job)] { runControllerUpdate(job); });
        return 0;
    }
    // These are accepted without any action.
    if (command == "hashDetail" || command == "hashReceived")
        return 0;

    // Forwarded commands run with Full rights, and their replies go to the controller's out topic.
    const bool forwarded = command == "eventSignal" || command == "eventWriteProperty" ||
                           command == "eventInvoke" || command == "eventReadProperty" ||
                           command == "requestObject";
    if (!forwarded)
        return publishError("Error Parsing Request: unknown commmand field");
    const Value* body = member(document, "payload");
    if (!body)
        return publishError("payload missing ");
    const std::string reply = outTopic();
    if (command == "eventSignal")
        return handleSignal(*body, document, RemoteRights::Full);
    if (command == "eventWriteProperty")
        return handleWriteProperty(*body, document, RemoteRights::Full);
    if (command == "eventInvoke")
        return handleInvoke(*body, reply, document, RemoteRights::Full);
    if (command == "eventReadProperty")
        return handleReadProperty(*body, reply, document);
    // requestObject is the only forwarded command left at this point.
    return handleRequestObject(*body, reply, document);
}

// ---- the media-file jobs ----

void MediaAddJob::run() const
{
    // Only files in the media bucket of the configured server are fetched. A job without a handler
    // does nothing.
    if (!job.handler || job.bucket != mediaBucket(cloudSettings().mqServer))
        return;
    const std::string folder = CloudLink::onWebFolder();
    std::error_code made;
    // The error_code form does not throw. A folder that cannot be made shows up later, when the
    // download starts.
    fs::create_directories(folder, made);
    // The object key is prefix plus name. The local file keeps only the name, placed in the on-web
    // folder.
    job.handler->startDownload(job.bucket, job.prefix + job.name, folder + "/" + job.name);
}

void MediaDeleteJob::run() const
{
    if (!job.handler || job.bucket != mediaBucket(cloudSettings().mqServer))
        return;
    // Deletion applies only under the ad hoc prefix, compared without regard to case.
    if (!startsWithIgnoringCase(job.prefix, adhocPrefix() + "/"))
        return;
    job.handler->removeOnWebFile(job.name);
}

void CloudLink::removeOnWebFile(const std::string& name)
{
    // The name is checked again because this is also a public member of the link.
    if (!safeCloudFileName(name))
        return;
    const fs::path path = fs::path(onWebFolder()) / name;
    std::error_code error;
    // A link or a folder of that name is not a media file of the folder.
    if (fs::symlink_status(path, error).type() == fs::file_type::regular)
        fs::remove(path, error);
}

} // namespace tavrel
