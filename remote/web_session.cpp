#include "remote/web_session.h"

#include "engine/realtime/events.h"
#include "foundation/gui_task_queue.h"
#include "foundation/json_file.h"
#include "foundation/message_hub.h"
#include "foundation/script_queue.h"
#include "foundation/utf8_text.h"
#include "remote/hub_json.h"
#include "remote/object_bridge.h"
#include "remote/object_request.h"
#include "remote/remote_call.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace tavrel {

namespace {

using rapidjson::Value;

constexpr char kMissingField[] = "JSon missing command field";
constexpr char kParseError[] = "Error Parsing JSon";
constexpr char kTooManyRequests[] = "Too many requests waiting";
// GUI-thread time that one tick gives to the requests that read the user interface's objects.
constexpr auto kGuiBudget = std::chrono::milliseconds(20);

const Value* member(const Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The text members a message part needs; false when one is absent or not a text.
bool texts(const Value& part, std::initializer_list<std::pair<const char*, std::string*>> fields)
{
    for (const auto& [name, out] : fields) {
        const Value* value = member(part, name);
        if (!value || !value->IsString())
            return false;
        out->assign(value->GetString(), value->GetStringLength());
    }
    return true;
}

std::vector<QVariant> arguments(const Value& args)
{
    std::vector<QVariant> list;
    list.reserve(args.Size());
    for (const Value& arg : args.GetArray()) {
        QVariant value;
        jsonToVariant(value, arg);
        list.push_back(std::move(value));
    }
    return list;
}

// An object name that does not parse finds nothing here: the task is the request's boundary.
QObject* findOrNull(const std::string& name)
{
    try {
        return findRemoteObject(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool isAcceptedTextCommand(const std::string& command)
{
    for (const char* accepted : {"lock", "unlock", "startTest", "stopTest", "checkAdapters", "validateScreen",
                                 "createScreen"})
        if (command == accepted)
            return true;
    return false;
}

class SessionSink : public ObjectRequestSink {
public:
    explicit SessionSink(WebSession& session) : session_(session) {}

    void reply(Value& payload, rapidjson::Document&) override { session_.sendKeyed(payload, "requestReply"); }

    void error(const std::string& text) override
    {
        rapidjson::Document document;
        session_.sendKeyed(errorToJson(text, document.GetAllocator()), "error");
    }

private:
    WebSession& session_;
};

// Kinds whose answers read the user interface's objects and so are made on the GUI thread.
bool needsGuiThread(const rapidjson::Document& request)
{
    if (!request.IsObject())
        return false;
    auto kind = request.FindMember("object");
    if (kind == request.MemberEnd())
        kind = request.FindMember("setting");
    if (kind == request.MemberEnd() || !kind->value.IsString())
        return false;
    const std::string name(kind->value.GetString(), kind->value.GetStringLength());
    return name == "system" || name == "gui";
}

struct PendingRequest {
    std::weak_ptr<WebSession> session;
    std::shared_ptr<rapidjson::Document> request;
    bool gui = false;
    std::size_t order = 0;
};

struct RequestWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PendingRequest> queue;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void answer(const PendingRequest& pending)
    {
        const auto session = pending.session.lock();
        if (!session)
            return;
        SessionSink sink(*session);
        try {
            rapidjson::Document reply;
            handleObjectRequest(*pending.request, RequestTransport::WebSocket, reply, sink, &stopping);
        } catch (const std::exception&) {
            sink.error(kParseError);
        }
        session->pendingRequests.fetch_sub(1);
    }

    // Moves the requests for the GUI thread that were queued since the round began onto `gui`, so
    // that a tick answers what waits when it runs, not only what waited when its task was queued.
    // Stops at the first that must wait for another kind of request of its session.
    bool takeWaitingGui(std::vector<PendingRequest>& gui, const std::set<const WebSession*>& deferred,
                        std::size_t order)
    {
        const std::size_t before = gui.size();
        std::lock_guard<std::mutex> lock(mutex);
        while (!queue.empty() && queue.front().gui) {
            const auto session = queue.front().session.lock();
            if (session && deferred.count(session.get()))
                break;
            PendingRequest pending = std::move(queue.front());
            queue.pop_front();
            pending.order = order + gui.size();
            gui.push_back(std::move(pending));
        }
        return gui.size() > before;
    }

    // One round over what is queued. Requests that need the GUI thread are answered there together,
    // as many as its time budget allows, instead of one per tick; the others are answered here at
    // once unless an earlier request of the same session waits for the GUI thread (a session's
    // answers keep its order). What is left goes back to the front of the queue.
    bool round(std::deque<PendingRequest> taken)
    {
        std::vector<PendingRequest> gui;
        std::vector<PendingRequest> later;
        std::set<const WebSession*> waitingForGui;
        std::set<const WebSession*> deferred;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            PendingRequest& pending = taken[i];
            pending.order = i;
            const auto session = pending.session.lock();
            if (!session)
                continue;
            const WebSession* key = session.get();
            if (deferred.count(key)) {
                later.push_back(std::move(pending));
            } else if (pending.gui) {
                waitingForGui.insert(key);
                gui.push_back(std::move(pending));
            } else if (waitingForGui.count(key)) {
                deferred.insert(key);
                later.push_back(std::move(pending));
            } else {
                answer(pending);
            }
            if (stopping)
                return false;
        }
        std::size_t done = 0;
        if (!gui.empty()) {
            const bool ran = runOnGuiThreadAndWait(
                [&] {
                    const auto start = std::chrono::steady_clock::now();
                    while (!stopping && (done < gui.size() || takeWaitingGui(gui, deferred, taken.size()))) {
                        answer(gui[done++]);
                        if (std::chrono::steady_clock::now() - start >= kGuiBudget)
                            break;
                    }
                },
                &stopping);
            // A task dropped unrun without a stop (the GUI queue discarded) leaves its requests
            // queued for the next round: the worker must outlive it.
            if (!ran && stopping)
                return false;
        }
        std::vector<PendingRequest> left(std::make_move_iterator(gui.begin() + static_cast<std::ptrdiff_t>(done)),
                                         std::make_move_iterator(gui.end()));
        left.insert(left.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
        std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
        std::lock_guard<std::mutex> lock(mutex);
        queue.insert(queue.begin(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
        return true;
    }

    void run()
    {
        for (;;) {
            std::deque<PendingRequest> taken;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                taken.swap(queue);
            }
            if (!round(std::move(taken)))
                return;
        }
    }
};

std::mutex& workerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The running worker, or null. A worker is never freed: one still running when the program exits
// only waits on its own condition.
RequestWorker*& worker()
{
    static RequestWorker* w = nullptr;
    return w;
}

} // namespace

void queueWebRequest(std::weak_ptr<WebSession> session, std::shared_ptr<rapidjson::Document> request)
{
    std::lock_guard<std::mutex> guard(workerMutex());
    RequestWorker*& w = worker();
    if (!w) {
        w = new RequestWorker;
        w->thread = std::thread([raw = w] { raw->run(); });
    }
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        const bool gui = needsGuiThread(*request);
        w->queue.push_back(PendingRequest{std::move(session), std::move(request), gui});
    }
    w->wake.notify_one();
}

void stopWebRequests()
{
    RequestWorker* w = nullptr;
    {
        std::lock_guard<std::mutex> guard(workerMutex());
        std::swap(w, worker());
    }
    if (!w)
        return;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stopping = true;
    }
    w->wake.notify_one();
    if (w->thread.get_id() == std::this_thread::get_id()) {
        w->thread.detach();
        return;
    }
    w->thread.join();
    delete w;
}

void WebSession::send(std::string text)
{
    // Standard clients drop a connection over a text frame that is not UTF-8 (Lua prints bytes).
    post(std::make_shared<const std::string>(validUtf8(text)));
}

void WebSession::send(std::shared_ptr<const std::string> text)
{
    if (text)
        post(std::move(text));
}

void WebSession::sendBroadcast(std::shared_ptr<const std::string> text)
{
    // Only what goes to everybody: a reply the request worker makes meanwhile is this session's own.
    if (mute.load() == 0)
        send(std::move(text));
}

void WebSession::sendKeyed(const Value& value, const char* key)
{
    send(makeJsonMessage(value, key));
}

void WebSession::sendDocument(const rapidjson::Document& document)
{
    send(jsonToString(document));
}

void WebSession::replyError(const char* text)
{
    rapidjson::Document document;
    sendKeyed(errorToJson(text, document.GetAllocator()), "error");
}

void WebSession::onBinaryMessage()
{
    replyError(kParseError);
}

void WebSession::onMessage(const std::string& text)
{
    try {
        auto document = std::make_shared<rapidjson::Document>();
        if (!parseJsonText(*document, text) || !document->IsObject())
            return replyError(kParseError);
        const Value& message = *document;
        const std::weak_ptr<WebSession> self = weak_from_this();
        bool understood = false;

        if (const Value* lua = member(message, "lua")) {
            if (!lua->IsString())
                return replyError(kMissingField);
            runScript(std::string(lua->GetString(), lua->GetStringLength()));
            understood = true;
        }
        if (member(message, "heartbeat"))
            understood = true;
        if (const Value* part = member(message, "readProperty")) {
            std::string object, property;
            if (!part->IsObject() || !texts(*part, {{"object", &object}, {"property", &property}}))
                return replyError(kMissingField);
            runOnGuiThread([self, object, property] { replyProperty(self, object, property); });
            understood = true;
        }
        if (const Value* part = member(message, "writeProperty")) {
            std::string object, property;
            const Value* value = part->IsObject() ? member(*part, "value") : nullptr;
            if (!value || !texts(*part, {{"object", &object}, {"property", &property}}))
                return replyError(kMissingField);
            if (!remoteMemberAllowed(object, property, RemoteAccess::Write, RemoteRights::Full))
                return replyError("writeProperty property refused");
            if (!remoteTextFits(property, *value))
                return replyError("writeProperty value too long");
            QVariant variant;
            jsonToVariant(variant, *value);
            runOnGuiThread([self, object, property, variant] { writeProperty(self, object, property, variant); });
            understood = true;
        }
        if (const Value* part = member(message, "signal")) {
            std::string object, function;
            const Value* args = part->IsObject() ? member(*part, "args") : nullptr;
            if (!args || !args->IsArray() || !texts(*part, {{"object", &object}, {"function", &function}}))
                return replyError(kMissingField);
            if (!remoteMemberAllowed(object, function, RemoteAccess::Call, RemoteRights::Full))
                return replyError("signal function refused");
            runOnGuiThread([object, function, list = arguments(*args)] {
                try {
                    RemoteCallScope remote;
                    emitObjectSignal(object, function, list);
                } catch (const std::exception&) {
                }
            });
            understood = true;
        }
        if (const Value* part = member(message, "invoke")) {
            std::string object, function, returnType;
            const Value* args = part->IsObject() ? member(*part, "args") : nullptr;
            if (!args || !args->IsArray() || !texts(*part, {{"object", &object}, {"function", &function}}))
                return replyError(kMissingField);
            if (const Value* type = member(*part, "return")) {
                if (!type->IsString())
                    return replyError(kMissingField);
                returnType.assign(type->GetString(), type->GetStringLength());
            }
            if (!remoteMemberAllowed(object, function, RemoteAccess::Call, RemoteRights::Full))
                return replyError("invoke function refused");
            runOnGuiThread([self, object, function, list = arguments(*args), returnType] {
                replyInvoke(self, object, function, list, returnType);
            });
            understood = true;
        }
        if (const Value* command = member(message, "command")) {
            if (command->IsString() &&
                isAcceptedTextCommand(std::string(command->GetString(), command->GetStringLength())))
                return;
            if (!command->IsObject())
                return replyError("Error Parsing command: expected object");
            const Value* id = member(*command, "id");
            if (!id)
                return replyError("Error Parsing command: no id field found");
            if (!id->IsString())
                return replyError(kMissingField);
            const std::string name(id->GetString(), id->GetStringLength());
            if (name == "start")
                postCommand(std::make_shared<StartCommand>(StartCommand::EnumerateAll, false));
            else if (name == "stop")
                postCommand(std::make_shared<StopCommand>());
            else if (name == "enumerate")
                postCommand(std::make_shared<EnumerateCommand>());
            understood = true;
        }
        if (const Value* request = member(message, "request")) {
            // A client that asks faster than it is answered is refused, not queued without end.
            if (pendingRequests.fetch_add(1) >= kMaxPendingRequests) {
                pendingRequests.fetch_sub(1);
                return replyError(kTooManyRequests);
            }
            // The request keeps its document alive until the worker has answered it.
            auto requestDocument = std::make_shared<rapidjson::Document>();
            requestDocument->CopyFrom(*request, requestDocument->GetAllocator());
            queueWebRequest(self, std::move(requestDocument));
            return;
        }
        if (!understood)
            replyError(kMissingField);
    } catch (const std::exception&) {
        replyError(kParseError);
    }
}

void WebSession::replyProperty(const std::weak_ptr<WebSession>& session, const std::string& object,
                               const std::string& property)
{
    const auto live = session.lock();
    if (!live)
        return;
    QVariant value;
    if (const QObject* target = findOrNull(object))
        value = target->property(property.c_str());
    rapidjson::Document document;
    live->sendKeyed(propertyReplyToJson(object, property, value, document.GetAllocator()), "property");
}

void WebSession::writeProperty(const std::weak_ptr<WebSession>& session, const std::string& object,
                               const std::string& property, const QVariant& value)
{
    // What the setter broadcasts during the write goes to every session but this one. A writer
    // that closed its connection meanwhile still has its write applied: only the muting ends.
    const auto live = session.lock();
    if (live)
        live->mute.fetch_add(1);
    struct Unmute {
        WebSession* s;
        ~Unmute()
        {
            if (s)
                s->mute.fetch_sub(1);
        }
    } unmute{live.get()};
    RemoteCallScope remote;
    try {
        writeObjectProperty(object, property, value, RemoteRights::Full);
    } catch (const std::exception&) {
    }
}

void WebSession::replyInvoke(const std::weak_ptr<WebSession>& session, const std::string& object,
                             const std::string& function, const std::vector<QVariant>& args,
                             const std::string& returnType)
{
    if (session.expired())
        return;
    QVariant result;
    try {
        RemoteCallScope remote;
        // More than three arguments call nothing and answer an empty value.
        if (args.size() <= 3)
            result = invokeObjectMethod(object, function, returnType, args);
    } catch (const std::exception&) {
    }
    const auto live = session.lock();
    if (!live)
        return;
    rapidjson::Document document;
    live->sendKeyed(invokeResultToJson(object, function, result, document.GetAllocator()), "invokeResult");
}

} // namespace tavrel
