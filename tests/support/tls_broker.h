#pragma once
// A real MQTT broker (mosquitto) on 127.0.0.1 that demands client certificates, with a CA, a
// server certificate and client certificates made by openssl in a temporary folder, and
// mosquitto_sub / mosquitto_pub clients to watch and feed it. Stopped (and everything removed)
// when the object goes, also when a test fails half-way.

#include <sys/types.h>

#include <memory>

#include <string>
#include <vector>

namespace tavrel::test {

class TlsBroker {
public:
    // Makes the certificates; the device certificate's common name is deviceName.
    explicit TlsBroker(const std::string& deviceName);
    ~TlsBroker();
    TlsBroker(const TlsBroker&) = delete;
    TlsBroker& operator=(const TlsBroker&) = delete;

    bool ready() const { return ready_; } // the certificates were made
    const std::string& error() const { return error_; }

    // Starts mosquitto on the port (a free one the first time) and waits until it listens.
    bool start();
    void stop();
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    // Copies the device's certificate chain, key and the CA as the link's three files into dir.
    bool installDeviceFiles(const std::string& dir) const;

    // A mosquitto_sub on the topic filter writing "topic payload" lines; returns when it is
    // provably subscribed (a probe it was sent came back).
    class Watcher {
    public:
        ~Watcher();
        std::vector<std::string> lines() const; // without the probes
        bool waitForLine(const std::string& part, double seconds) const;
        int countContaining(const std::string& part) const;

    private:
        friend class TlsBroker;
        pid_t pid = -1;
        std::string file;
    };
    std::unique_ptr<Watcher> watch(const std::string& topicFilter);
    bool publish(const std::string& topic, const std::string& payload);
    // The payload is the file's contents (larger than a command line takes).
    bool publishFile(const std::string& topic, const std::string& file);

    // A client with its own certificate (common name = name) and ACL lines ("topic write a/b");
    // before start().
    bool addClient(const std::string& name, const std::string& aclLines);
    bool publishAs(const std::string& client, const std::string& topic, const std::string& payload);

private:
    // mosquitto_pub with the payload given by `option` ("-m" text, "-f" file).
    bool publishWith(const std::string& client, const std::string& topic, const std::string& option,
                     const std::string& value);
    bool makeKey(const std::string& name, const std::string& subject, const std::string& extensions);
    std::vector<std::string> clientArgs(const std::string& name = "tester") const;
    bool run(const std::vector<std::string>& argv);

    std::string folder_;
    std::string error_;
    bool ready_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace tavrel::test
