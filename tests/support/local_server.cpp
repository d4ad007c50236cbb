/*
 * Starts helper programs with posix_spawnp, stdin from /dev/null and stdout and stderr appended to
 * one output file, and stops them with SIGTERM, then SIGKILL. LocalServer::start waits until the
 * server accepts loopback connections; given port 0, it first takes the port from the first line
 * the program writes. During these waits, waitpid with WNOHANG reaps a child that exits early and
 * sets pid_ to -1, which start then treats as failure.
 */
#include "tests/support/local_server.h"

#include "tests/support/wait_for.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrel::test {

pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& outputFile)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // This comes after the open of descriptor 1, so stderr is a copy of the output file and both
    // streams share one append position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // A spawn error is reported as pid -1, the same value callers check for "not running".
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool LocalServer::start(const std::vector<std::string>& argv, const std::string& outputFile, int port, double seconds)
{
    // Ends any program this object started before, so its pid is not lost when pid_ is
    // overwritten.
    stop();
    outputFile_ = outputFile;
    pid_ = spawnProgram(argv, outputFile);
    if (pid_ <= 0)
        return false;
    auto exited = [this] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    };
    if (port == 0) {
        const bool named = waitFor(
            [&] {
                if (exited())
                    return true;
                const std::string text = output();
                const std::size_t end = text.find('\n');
                if (end == std::string::npos)
                    return false;
                // For example, output "43125\nready\n" gives port 43125; a first line that is not
                // a number gives 0, which fails below.
                port = std::atoi(text.substr(0, end).c_str());
                return true;
            },
            seconds);
        // `named` is false on timeout; pid_ is -1 when the program exited before writing a line.
        if (!named || pid_ <= 0 || port <= 0) {
            stop();
            return false;
        }
    }
    port_ = port;
    const bool up = waitFor([&] { return exited() || loopbackListening(port_); }, seconds);
    if (!up || pid_ <= 0) {
        stop();
        return false;
    }
    return true;
}

void LocalServer::stop() { stopProgram(pid_); }

void stopProgram(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // 100 polls 50 ms apart give the program about 5 s to exit after SIGTERM before SIGKILL.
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

std::string LocalServer::output() const { return readWholeFile(outputFile_); }

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 lets the kernel pick a free port; since the socket is closed before
    // returning, the port stays free only until another socket takes it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool loopbackListening(int port)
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

bool runProgram(const std::vector<std::string>& argv, const std::string& outputFile)
{
    const pid_t pid = spawnProgram(argv, outputFile);
    if (pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    // True only for a normal exit with status 0; a program ended by a signal counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tavrel::test
