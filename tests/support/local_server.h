#pragma once
// A server program started by a test on 127.0.0.1 (s3rver, sshd, a Python peer) and stopped,
// SIGTERM then SIGKILL, when the object goes, also when a test fails half-way.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrel::test {

class LocalServer {
public:
    LocalServer() = default;
    ~LocalServer() { stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Starts argv with stdout and stderr to outputFile. Then waits until the port accepts
    // connections, or, with port 0, until the program's first output line names its port.
    bool start(const std::vector<std::string>& argv, const std::string& outputFile, int port = 0,
               double seconds = 60);
    void stop();
    int port() const { return port_; }
    std::string output() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string outputFile_;
};

// Starts argv (no shell) with stdout and stderr appended to outputFile; -1 on failure.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& outputFile);
// SIGTERM, then SIGKILL after 5 s; pid becomes -1.
void stopProgram(pid_t& pid);
int freeLoopbackPort();
bool loopbackListening(int port);
// Runs argv to its end (no shell); true on exit status 0.
bool runProgram(const std::vector<std::string>& argv, const std::string& outputFile = "/dev/null");
std::string readWholeFile(const std::string& path);

} // namespace tavrel::test
