#pragma once
// The MQTT session of the cloud link, kept behind this small interface so that the MQTT library
// stays out of every other file. One session is one client on one endpoint over mutual TLS.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

// Result codes of MqttSession::connect.
enum CloudConnectResult : int {
    CloudConnectAccepted = 100,
    CloudCertificateUnusable = -402, // the device certificate or key does not parse
    CloudTlsConnectFailed = -405,    // no network connection or no TLS session came up
};

// Far above any message the cloud sends (its broker takes at most 128 kB); a larger one is refused
// before it is copied or parsed, with a log line naming its topic and size.
inline constexpr std::size_t MaxCloudMessageBytes = std::size_t{1} << 20;

struct CloudEndpoint {
    std::string host;
    int port = 8883;
    std::string rootCaFile;
    std::string certificateFile;
    std::string keyFile;
    std::string clientId; // already percent-encoded
};

class MqttSession {
public:
    // (topic, payload, context) -> library result code; runs on a library thread.
    using MessageHandler =
        std::function<int(const std::string& topic, const std::string& payload, const std::shared_ptr<void>& context)>;
    struct Subscription {
        std::string topic;
        MessageHandler handler;
        std::shared_ptr<void> context;
    };
    struct Callbacks {
        std::function<void()> disconnected;    // the session was lost
        std::function<void(int)> reconnected;  // an automatic reconnection ended, with its result
    };

    virtual ~MqttSession() = default;

    // Blocks up to timeoutMs. CloudConnectAccepted, CloudTlsConnectFailed, or another negative
    // code when the broker refused the session.
    virtual int connect(int timeoutMs) = 0;
    virtual bool isConnected() const = 0;
    // QoS 1, never waits for the broker; 0 when handed to the library.
    virtual int publish(const std::string& topic, const std::string& payload) = 0;
    // Waits up to timeoutMs for the broker's answer; 0 on success. The topics are kept and
    // subscribed again after every automatic reconnection.
    virtual int subscribe(const std::vector<Subscription>& subscriptions, int timeoutMs) = 0;
    // Forgets the topic and asks the broker to drop it without waiting.
    virtual void unsubscribe(const std::string& topic) = 0;
    // Stops automatic reconnection and disconnects, waiting at most timeoutMs.
    virtual void shutdown(int timeoutMs) = 0;
    virtual std::string errorText(int code) const = 0;
};

// -402 when the certificate or the key file does not parse; 0 otherwise. Never logs contents.
int checkDeviceCertificate(const std::string& certificateFile, const std::string& keyFile);

std::unique_ptr<MqttSession> makeMqttSession(const CloudEndpoint& endpoint, MqttSession::Callbacks callbacks);

} // namespace tavrel
