#pragma once
// One WebSocket client as the message protocol sees it: what it sends is handled by onMessage,
// what it is sent goes through send. The network side (remote/web_socket_server.cpp) derives
// from it; nothing here needs the network library.

#include "foundation/settings_json.h"

#include <QVariant>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

class WebSession : public std::enable_shared_from_this<WebSession> {
public:
    virtual ~WebSession() = default;

    // Queues one text frame of this session's own: a reply, which the session always gets.
    void send(std::string text);
    void send(std::shared_ptr<const std::string> text);
    void sendKeyed(const rapidjson::Value& value, const char* key);
    void sendDocument(const rapidjson::Document& document);
    // Queues one frame sent to every session; dropped (not delayed) while the mute counter is
    // raised, so that a writer does not hear its own write back.
    void sendBroadcast(std::shared_ptr<const std::string> text);

    // Handles one received message: acts on its members in their fixed order and queues the
    // work for the GUI thread, the script thread, the hub or the request worker. Never blocks.
    void onMessage(const std::string& text);
    // A binary frame: refused, never handled as if it were text.
    void onBinaryMessage();

    // The GUI-thread tasks; they reach the session through a weak reference and do nothing
    // once it has gone.
    static void replyProperty(const std::weak_ptr<WebSession>& session, const std::string& object,
                              const std::string& property);
    static void writeProperty(const std::weak_ptr<WebSession>& session, const std::string& object,
                              const std::string& property, const QVariant& value);
    static void replyInvoke(const std::weak_ptr<WebSession>& session, const std::string& object,
                            const std::string& function, const std::vector<QVariant>& args,
                            const std::string& returnType);

    std::atomic<std::int32_t> mute{0};
    // Object requests of this session queued or being answered; beyond the limit they are refused.
    static constexpr std::int32_t kMaxPendingRequests = 32;
    std::atomic<std::int32_t> pendingRequests{0};
    // Compared by SocketServer::sendTo; nothing sets it, so every session keeps the empty name.
    std::string name;

protected:
    // Hands a text to the connection.
    virtual void post(std::shared_ptr<const std::string> text) = 0;

private:
    void replyError(const char* text);
};

// The worker that answers object requests of every session off the I/O thread (answers may wait
// for the GUI thread or a tile), each session's in arrival order; those that read the user
// interface's objects are answered together on the GUI thread within a time budget. Started on
// first use.
void queueWebRequest(std::weak_ptr<WebSession> session, std::shared_ptr<rapidjson::Document> request);
// Ends the worker (shut-down); requests still queued get no answer.
void stopWebRequests();

} // namespace tavrel
