/*
 * Runs a certificate-checking mosquitto broker for tests. The constructor makes a private
 * temporary folder and uses openssl to build a CA, plus server, device and tester certificates and
 * an ACL file. start then writes mosquitto.conf, spawns the broker on a loopback port and waits
 * until it listens. Publishing and watching spawn mosquitto_pub and mosquitto_sub with a client's
 * certificate, and watchers write to files in the folder that lines reads back. ready_ gates start
 * and addClient, so a failed setup makes both return false. The destructor stops the broker and
 * removes the folder.
 */
#include "tests/support/tls_broker.h"

#include "tests/support/local_server.h"
#include "tests/support/wait_for.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrel::test {

namespace {

// Payload of the probe messages that watch publishes to prove its subscription; lines drops any
// line that contains it.
const char* probeText = "tavrel-watch-probe";

} // namespace

TlsBroker::TlsBroker(const std::string& deviceName)
{
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's name. On failure
    // folder_ stays empty and ready_ false, and the destructor removes nothing.
    char pattern[] = "/tmp/tav-broker-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0755); // mosquitto may read as its own user
    ready_ = run({"openssl", "ecparam", "-name", "prime256v1", "-out", path("ec.pem")}) &&
             run({"openssl", "req", "-x509", "-new", "-newkey", "ec:" + path("ec.pem"), "-nodes", "-keyout", path("ca.key"), "-out",
                  path("ca.crt"), "-days", "2", "-subj", "/CN=Tavrel Test CA"}) &&
             makeKey("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1") &&
             makeKey("device", "/CN=" + deviceName, "") && makeKey("tester", "/CN=tester", "");
    if (!ready_) {
        error_ = "openssl could not make the certificates";
        return;
    }
    ::chmod(path("ca.key").c_str(), 0644);
    // The device may use only topics under production/, staging/ and dev/, while tester may use
    // any topic. With use_identity_as_username, these user names are the certificates' common
    // names.
    std::ofstream(path("acl")) << "user " << deviceName << "\ntopic readwrite production/#\ntopic readwrite "
                               << "staging/#\ntopic readwrite dev/#\n\nuser tester\ntopic readwrite #\n";
}

bool TlsBroker::makeKey(const std::string& name, const std::string& subject, const std::string& extensions)
{
    // Each key is signed by the test CA for two days; -CAcreateserial creates the CA's serial file
    // on first use.
    if (!run({"openssl", "req", "-new", "-newkey", "ec:" + path("ec.pem"), "-nodes", "-keyout", path(name + ".key"),
              "-out", path(name + ".csr"), "-subj", subject}))
        return false;
    std::vector<std::string> sign{"openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.crt"),
                                  "-CAkey", path("ca.key"), "-CAcreateserial", "-out", path(name + ".crt"),
                                  "-days", "2"};
    // openssl x509 takes extensions from a file given with -extfile. Of the shown callers, only
    // the server certificate passes any.
    if (!extensions.empty()) {
        std::ofstream(path(name + ".ext")) << extensions << "\n";
        sign.push_back("-extfile");
        sign.push_back(path(name + ".ext"));
    }
    if (!run(sign))
        return false;
    ::chmod(path(name + ".key").c_str(), 0644);
    return true;
}

bool TlsBroker::addClient(const std::string& name, const std::string& aclLines)
{
    if (!ready_ || !makeKey(name, "/CN=" + name, ""))
        return false;
    // Appends a new user block, so a repeated name gets a second block. The header requires this
    // before start().
    std::ofstream(path("acl"), std::ios::app) << "\nuser " << name << "\n" << aclLines << "\n";
    return true;
}

TlsBroker::~TlsBroker()
{
    stop();
    // folder_ is empty only when mkdtemp failed. Removal errors are ignored, so the destructor
    // does not throw.
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool TlsBroker::run(const std::vector<std::string>& argv)
{
    // Output goes to openssl.log, for mosquitto_pub runs as well. run blocks the test until the
    // program exits and counts success only as exit status 0.
    const pid_t pid = spawnProgram(argv, path("openssl.log"));
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TlsBroker::start()
{
    // A second call while running returns true without starting another broker; when setup failed
    // it returns false.
    if (!ready_ || pid_ > 0)
        return pid_ > 0;
    // The port is chosen once and kept, so a restart after stop() reuses it and client arguments
    // stay valid.
    if (port_ == 0)
        port_ = freeLoopbackPort();
    // Rewritten on each start. use_identity_as_username makes the client certificate's common name
    // the user that the ACL checks.
    std::ofstream(path("mosquitto.conf"))
        << "per_listener_settings false\nallow_anonymous false\n"
        << "acl_file " << path("acl") << "\nuser root\n"
        << "listener " << port_ << " 127.0.0.1\ncafile " << path("ca.crt") << "\ncertfile " << path("server.crt")
        << "\nkeyfile " << path("server.key") << "\nrequire_certificate true\nuse_identity_as_username true\n";
    pid_ = spawnProgram({"mosquitto", "-c", path("mosquitto.conf")}, path("mosquitto.log"));
    if (pid_ <= 0) {
        error_ = "mosquitto did not start";
        return false;
    }
    // A restart may find the old socket in TIME_WAIT for a moment: wait generously.
    if (!waitFor([&] { return loopbackListening(port_); }, 20)) {
        // Includes the broker's log so the failure shows mosquitto's own message.
        error_ = "mosquitto does not listen: " + readWholeFile(path("mosquitto.log"));
        stop();
        return false;
    }
    return true;
}

void TlsBroker::stop() { stopProgram(pid_); }

bool TlsBroker::installDeviceFiles(const std::string& dir) const
{
    // The chain file holds the device certificate followed by the CA certificate.
    std::ofstream(dir + "/deviceCertAndCACert.crt") << readWholeFile(path("device.crt")) << readWholeFile(path("ca.crt"));
    std::ofstream(dir + "/deviceCert.key") << readWholeFile(path("device.key"));
    std::ofstream(dir + "/root.cert") << readWholeFile(path("ca.crt"));
    return true;
}

std::vector<std::string> TlsBroker::clientArgs(const std::string& name) const
{
    // Each client trusts the test CA and presents its own certificate and key, named after it; for
    // example, "device" uses device.crt and device.key.
    return {"-h", "127.0.0.1", "-p", std::to_string(port_), "--cafile", path("ca.crt"), "--cert",
            path(name + ".crt"), "--key", path(name + ".key")};
}

bool TlsBroker::publish(const std::string& topic, const std::string& payload)
{
    return publishAs("tester", topic, payload);
}

bool TlsBroker::publishAs(const std::string& client, const std::string& topic, const std::string& payload)
{
    return publishWith(client, topic, "-m", payload);
}

bool TlsBroker::publishWith(const std::string& client, const std::string& topic, const std::string& option,
                            const std::string& value)
{
    std::vector<std::string> argv{"mosquitto_pub"};
    for (const std::string& a : clientArgs(client))
        argv.push_back(a);
    // QoS 1 and the topic, then either -m with the text or -f with a file path.
    for (const std::string& a : {std::string("-q"), std::string("1"), std::string("-t"), topic, option, value})
        argv.push_back(a);
    return run(argv);
}

bool TlsBroker::publishFile(const std::string& topic, const std::string& file)
{
    return publishWith("tester", topic, "-f", file);
}

std::unique_ptr<TlsBroker::Watcher> TlsBroker::watch(const std::string& topicFilter)
{
    // The counter is shared by every broker in the process, so each watcher gets its own file and
    // probe topic; the third watch writes watch3.txt and listens on probe/3.
    static int counter = 0;
    auto watcher = std::unique_ptr<Watcher>(new Watcher);
    watcher->file = path("watch" + std::to_string(++counter) + ".txt");
    std::vector<std::string> argv{"mosquitto_sub"};
    for (const std::string& a : clientArgs())
        argv.push_back(a);
    // -v puts the topic at the start of every line. The watcher also subscribes to its own probe
    // topic.
    for (const std::string& a : {std::string("-v"), std::string("-t"), topicFilter, std::string("-t"),
                                 std::string("probe/") + std::to_string(counter)})
        argv.push_back(a);
    watcher->pid = spawnProgram(argv, watcher->file);
    const std::string probeTopic = "probe/" + std::to_string(counter);
    // Messages sent before the subscription takes effect are lost, so the probe is republished
    // every 200 ms for up to 30 seconds until it shows up in the file. On timeout the watcher is
    // dropped, and its destructor stops mosquitto_sub.
    const bool subscribed = waitFor(
        [&] {
            publish(probeTopic, probeText);
            return readWholeFile(watcher->file).find(probeText) != std::string::npos;
        },
        30, 200);
    if (!subscribed)
        return nullptr;
    return watcher;
}

TlsBroker::Watcher::~Watcher() { stopProgram(pid); }

// Rereads the whole file on each call, so it returns every line since the watch began, minus
// probes and empty lines.
std::vector<std::string> TlsBroker::Watcher::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(readWholeFile(file));
    std::string line;
    while (std::getline(in, line))
        if (line.find(probeText) == std::string::npos && !line.empty())
            out.push_back(line);
    return out;
}

bool TlsBroker::Watcher::waitForLine(const std::string& part, double seconds) const
{
    // Polls every 50 ms, rereading the file each time.
    return waitFor([&] { return countContaining(part) > 0; }, seconds, 50);
}

int TlsBroker::Watcher::countContaining(const std::string& part) const
{
    // Counts lines, not occurrences: a line that contains part twice counts once.
    int count = 0;
    for (const std::string& line : lines())
        if (line.find(part) != std::string::npos)
            ++count;
    return count;
}

} // namespace tavrel::test
