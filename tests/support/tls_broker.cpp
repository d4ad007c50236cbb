#include "tests/support/tls_broker.h"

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

pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void terminate(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string readAll(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* probeText = "tavrel-watch-probe";

} // namespace

TlsBroker::TlsBroker(const std::string& deviceName)
{
    char pattern[] = "/tmp/tav-broker-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0755); // mosquitto may read as its own user
    const std::string ec = "ec:" + path("ec.pem");
    auto key = [&](const std::string& name, const std::string& subject, const std::string& extensions) {
        if (!run({"openssl", "req", "-new", "-newkey", "ec:" + path("ec.pem"), "-nodes", "-keyout",
                  path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject}))
            return false;
        std::vector<std::string> sign{"openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.crt"),
                                      "-CAkey", path("ca.key"), "-CAcreateserial", "-out", path(name + ".crt"),
                                      "-days", "2"};
        if (!extensions.empty()) {
            std::ofstream(path(name + ".ext")) << extensions << "\n";
            sign.push_back("-extfile");
            sign.push_back(path(name + ".ext"));
        }
        return run(sign);
    };
    ready_ = run({"openssl", "ecparam", "-name", "prime256v1", "-out", path("ec.pem")}) &&
             run({"openssl", "req", "-x509", "-new", "-newkey", ec, "-nodes", "-keyout", path("ca.key"), "-out",
                  path("ca.crt"), "-days", "2", "-subj", "/CN=Tavrel Test CA"}) &&
             key("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1") && key("device", "/CN=" + deviceName, "") &&
             key("tester", "/CN=tester", "");
    if (!ready_) {
        error_ = "openssl could not make the certificates";
        return;
    }
    for (const char* name : {"server.key", "device.key", "tester.key", "ca.key"})
        ::chmod(path(name).c_str(), 0644);
    std::ofstream(path("acl")) << "user " << deviceName << "\ntopic readwrite production/#\ntopic readwrite "
                               << "staging/#\ntopic readwrite dev/#\n\nuser tester\ntopic readwrite #\n";
}

TlsBroker::~TlsBroker()
{
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool TlsBroker::run(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, path("openssl.log"));
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TlsBroker::start()
{
    if (!ready_ || pid_ > 0)
        return pid_ > 0;
    if (port_ == 0)
        port_ = freePort();
    std::ofstream(path("mosquitto.conf"))
        << "per_listener_settings false\nallow_anonymous false\n"
        << "acl_file " << path("acl") << "\nuser root\n"
        << "listener " << port_ << " 127.0.0.1\ncafile " << path("ca.crt") << "\ncertfile " << path("server.crt")
        << "\nkeyfile " << path("server.key") << "\nrequire_certificate true\nuse_identity_as_username true\n";
    pid_ = spawn({"mosquitto", "-c", path("mosquitto.conf")}, path("mosquitto.log"));
    if (pid_ <= 0) {
        error_ = "mosquitto did not start";
        return false;
    }
    // A restart may find the old socket in TIME_WAIT for a moment: wait generously.
    if (!waitFor([&] { return listening(port_); }, 20)) {
        error_ = "mosquitto does not listen: " + readAll(path("mosquitto.log"));
        stop();
        return false;
    }
    return true;
}

void TlsBroker::stop() { terminate(pid_); }

bool TlsBroker::installDeviceFiles(const std::string& dir) const
{
    std::ofstream(dir + "/deviceCertAndCACert.crt") << readAll(path("device.crt")) << readAll(path("ca.crt"));
    std::ofstream(dir + "/deviceCert.key") << readAll(path("device.key"));
    std::ofstream(dir + "/root.cert") << readAll(path("ca.crt"));
    return true;
}

std::vector<std::string> TlsBroker::clientArgs() const
{
    return {"-h", "127.0.0.1", "-p", std::to_string(port_), "--cafile", path("ca.crt"), "--cert",
            path("tester.crt"), "--key", path("tester.key")};
}

bool TlsBroker::publish(const std::string& topic, const std::string& payload)
{
    std::vector<std::string> argv{"mosquitto_pub"};
    for (const std::string& a : clientArgs())
        argv.push_back(a);
    for (const std::string& a : {std::string("-q"), std::string("1"), std::string("-t"), topic, std::string("-m"), payload})
        argv.push_back(a);
    return run(argv);
}

std::unique_ptr<TlsBroker::Watcher> TlsBroker::watch(const std::string& topicFilter)
{
    static int counter = 0;
    auto watcher = std::unique_ptr<Watcher>(new Watcher);
    watcher->file = path("watch" + std::to_string(++counter) + ".txt");
    std::vector<std::string> argv{"mosquitto_sub"};
    for (const std::string& a : clientArgs())
        argv.push_back(a);
    for (const std::string& a : {std::string("-v"), std::string("-t"), topicFilter, std::string("-t"),
                                 std::string("probe/") + std::to_string(counter)})
        argv.push_back(a);
    watcher->pid = spawn(argv, watcher->file);
    const std::string probeTopic = "probe/" + std::to_string(counter);
    const bool subscribed = waitFor(
        [&] {
            publish(probeTopic, probeText);
            return readAll(watcher->file).find(probeText) != std::string::npos;
        },
        30, 200);
    if (!subscribed)
        return nullptr;
    return watcher;
}

TlsBroker::Watcher::~Watcher() { terminate(pid); }

std::vector<std::string> TlsBroker::Watcher::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(readAll(file));
    std::string line;
    while (std::getline(in, line))
        if (line.find(probeText) == std::string::npos && !line.empty())
            out.push_back(line);
    return out;
}

bool TlsBroker::Watcher::waitForLine(const std::string& part, double seconds) const
{
    return waitFor([&] { return countContaining(part) > 0; }, seconds, 50);
}

int TlsBroker::Watcher::countContaining(const std::string& part) const
{
    int count = 0;
    for (const std::string& line : lines())
        if (line.find(part) != std::string::npos)
            ++count;
    return count;
}

} // namespace tavrel::test
