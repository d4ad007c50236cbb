// The cloud link's MQTT session on the paho library.

#include "remote/cloud_mqtt.h"

#include "foundation/message_hub.h"

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>
#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace tavrel {

int checkDeviceCertificate(const std::string& certificateFile, const std::string& keyFile)
{
    mbedtls_x509_crt certificate;
    mbedtls_x509_crt_init(&certificate);
    const int certResult = mbedtls_x509_crt_parse_file(&certificate, certificateFile.c_str());
    mbedtls_x509_crt_free(&certificate);
    mbedtls_pk_context key;
    mbedtls_pk_init(&key);
    const int keyResult = mbedtls_pk_parse_keyfile(&key, keyFile.c_str(), nullptr);
    mbedtls_pk_free(&key);
    // A chain file may hold a block the parser skips (positive result); only a failure counts.
    return certResult < 0 || keyResult != 0 ? CloudCertificateUnusable : 0;
}

namespace {

// Refused messages: the first is logged at once, later ones at most once a minute with how many
// were refused since the last line.
class OversizeReport {
public:
    void refused(const std::string& topic, std::size_t bytes)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(mutex_);
        ++unreported_;
        if (reported_ && now - lastLine_ < std::chrono::minutes(1))
            return;
        std::string line = "Cloud message on " + topic + " refused: " + std::to_string(bytes) +
                           " bytes, more than the " + std::to_string(MaxCloudMessageBytes) + " a message may have";
        if (unreported_ > 1)
            line += " (" + std::to_string(unreported_) + " refused since the last report)";
        log(line, LogLevel::Warning);
        reported_ = true;
        lastLine_ = now;
        unreported_ = 0;
    }

private:
    std::mutex mutex_;
    bool reported_ = false;
    std::chrono::steady_clock::time_point lastLine_{};
    std::size_t unreported_ = 0;
};

class PahoSession : public MqttSession {
public:
    PahoSession(const CloudEndpoint& endpoint, Callbacks callbacks)
        : callbacks_(std::move(callbacks)),
          client_("ssl://" + endpoint.host + ":" + std::to_string(endpoint.port), endpoint.clientId,
                  // A drain hands over up to 1001 messages and a batch at once, ahead of the network.
                  mqtt::create_options(MQTTVERSION_3_1_1, 65535))
    {
        mqtt::ssl_options ssl;
        ssl.set_trust_store(endpoint.rootCaFile);
        ssl.set_key_store(endpoint.certificateFile);
        ssl.set_private_key(endpoint.keyFile);
        ssl.set_enable_server_cert_auth(true);
        ssl.set_verify(true); // the broker's name must match its certificate
        options_.set_ssl(std::move(ssl));
        options_.set_clean_session(true);
        options_.set_mqtt_version(MQTTVERSION_3_1_1);
        options_.set_keep_alive_interval(30);
        options_.set_connect_timeout(std::chrono::seconds(10));
        options_.set_automatic_reconnect(1, 128);
        // Batches go out back to back without waiting for each acknowledgement.
        options_.set_max_inflight(65535);

        client_.set_message_callback([this](mqtt::const_message_ptr message) { onMessage(message); });
        client_.set_connection_lost_handler([this](const std::string&) {
            if (callbacks_.disconnected)
                callbacks_.disconnected();
        });
        client_.set_connected_handler([this](const std::string&) { onConnected(); });
    }

    ~PahoSession() override { shutdown(100); }

    int connect(int timeoutMs) override
    {
        try {
            mqtt::token_ptr token = client_.connect(options_);
            if (!token->wait_for(std::chrono::milliseconds(timeoutMs)))
                return CloudTlsConnectFailed;
            return CloudConnectAccepted;
        } catch (const mqtt::exception& e) {
            const int code = e.get_return_code();
            // A broker that answered and refused (connack codes 1..5) is asked again on the same
            // client; anything below the protocol means no link came up.
            if (code >= 1 && code <= 5)
                return -code;
            return CloudTlsConnectFailed;
        }
    }

    bool isConnected() const override { return client_.is_connected(); }

    int publish(const std::string& topic, const std::string& payload) override
    {
        try {
            client_.publish(topic, payload.data(), payload.size(), 1, false);
            return 0;
        } catch (const mqtt::exception& e) {
            return e.get_return_code() < 0 ? e.get_return_code() : -1;
        }
    }

    int subscribe(const std::vector<Subscription>& subscriptions, int timeoutMs) override
    {
        auto topics = std::make_shared<mqtt::string_collection>();
        for (const Subscription& s : subscriptions)
            topics->push_back(s.topic);
        const std::vector<int> qos(topics->size(), 0);
        try {
            mqtt::token_ptr token = client_.subscribe(topics, qos);
            if (!token->wait_for(std::chrono::milliseconds(timeoutMs)))
                return -1;
            const mqtt::subscribe_response response = token->get_subscribe_response();
            for (auto granted : response.get_reason_codes())
                if (static_cast<int>(granted) >= 0x80)
                    return -1;
        } catch (const mqtt::exception& e) {
            return e.get_return_code() < 0 ? e.get_return_code() : -1;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        for (const Subscription& s : subscriptions)
            handlers_[s.topic] = s;
        return 0;
    }

    void unsubscribe(const std::string& topic) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            handlers_.erase(topic);
        }
        try {
            if (client_.is_connected())
                client_.unsubscribe(topic);
        } catch (const mqtt::exception&) {
            // The broker drops it with the session anyway.
        }
    }

    void shutdown(int timeoutMs) override
    {
        if (shutDown_.exchange(true))
            return;
        client_.set_connected_handler(nullptr);
        client_.set_connection_lost_handler(nullptr);
        try {
            client_.stop_consuming();
        } catch (const mqtt::exception&) {
        }
        try {
            if (client_.is_connected())
                client_.disconnect(timeoutMs)->wait_for(std::chrono::milliseconds(timeoutMs + 1000));
        } catch (const mqtt::exception&) {
        }
        try {
            client_.disable_callbacks();
        } catch (const mqtt::exception&) {
        }
    }

    std::string errorText(int code) const override
    {
        switch (code) {
        case -1:
            return "Failure";
        case -3:
            return "Disconnected";
        default:
            return "Error " + std::to_string(code);
        }
    }

private:
    void onMessage(const mqtt::const_message_ptr& message)
    {
        if (!message)
            return;
        // The library holds the message already; nothing more of it is made here.
        const std::string& payload = message->get_payload_str();
        if (payload.size() > MaxCloudMessageBytes) {
            oversize_.refused(message->get_topic(), payload.size());
            return;
        }
        Subscription target;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto found = handlers_.find(message->get_topic());
            if (found == handlers_.end())
                return;
            target = found->second;
        }
        if (target.handler)
            target.handler(message->get_topic(), payload, target.context);
    }

    // A clean session comes back without subscriptions: ask for them again, without waiting,
    // since this runs on the library's thread.
    void onConnected()
    {
        // Decided here: the library may call this after connect() has returned, and the first
        // connection is no reconnection.
        if (!firstConnectDone_.exchange(true))
            return;
        auto topics = std::make_shared<mqtt::string_collection>();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (const auto& entry : handlers_)
                topics->push_back(entry.first);
        }
        const std::vector<int> qos(topics->size(), 0);
        try {
            if (!topics->empty())
                client_.subscribe(topics, qos);
        } catch (const mqtt::exception&) {
        }
        if (callbacks_.reconnected)
            callbacks_.reconnected(0);
    }

    Callbacks callbacks_;
    mqtt::async_client client_;
    mqtt::connect_options options_;
    std::mutex mutex_;
    std::map<std::string, Subscription> handlers_;
    OversizeReport oversize_;
    std::atomic<bool> firstConnectDone_{false};
    std::atomic<bool> shutDown_{false};
};

} // namespace

std::unique_ptr<MqttSession> makeMqttSession(const CloudEndpoint& endpoint, MqttSession::Callbacks callbacks)
{
    return std::make_unique<PahoSession>(endpoint, std::move(callbacks));
}

} // namespace tavrel
