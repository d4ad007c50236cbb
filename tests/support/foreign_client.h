#pragma once
// A TCP client run by another local user (nobody, 65534) for the checks of who may connect: the
// system's python3 under setpriv connects, sends its bytes, then reads until the server closes
// the connection (at most 20 s); once what it read holds `awaited`, it sends `then`. Needs root
// to change user; started in the background, so the test may accept and inspect the connection
// meanwhile. sendAndCloseAsForeignUser is the client that closes its socket right after sending,
// before a server that is held up has even accepted it. ForeignIdleConnections holds many
// connections of that user that never send a byte.

#include "tests/support/command_output.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace tavrel::test {

inline constexpr std::uint32_t kForeignUid = 65534;

// The command that runs a Python program as user 65534.
inline std::string foreignPython(const char* program)
{
    return "setpriv --reuid=" + std::to_string(kForeignUid) + " --regid=" + std::to_string(kForeignUid) +
           " --clear-groups /usr/bin/python3 -c " + shellQuoted(program);
}

// Bytes as lower-case hex digits, for the client's command line.
inline std::string hexDigits(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct ForeignReply {
    bool closedByServer = false; // false: still open after 20 s, or the client failed (see `error`)
    std::string received;
    std::string error;
};

class ForeignClient {
public:
    ForeignClient(const std::string& host, std::uint16_t port, const std::string& bytes = "",
                  const std::string& awaited = "", const std::string& then = "")
    {
        static const char program[] = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=20)
first, awaited, then = (bytes.fromhex(a) for a in sys.argv[3:6])
s.sendall(first)
got = b""
try:
    while True:
        b = s.recv(65536)
        if not b:
            print("closed", got.hex())
            break
        if awaited and awaited not in got and awaited in got + b:
            s.sendall(then)
        got += b
except socket.timeout:
    print("open", got.hex())
except ConnectionResetError:
    print("closed", got.hex())
)";
        const std::string command = foreignPython(program) + " " + shellQuoted(host) + " " + std::to_string(port) + " " +
                                    hex(bytes) + " " + hex(awaited) + " " + hex(then) + " 2>&1";
        output_ = std::async(std::launch::async, [command] { return commandOutput(command); });
    }

    // Waits for the client to end.
    ForeignReply finish()
    {
        const std::string out = output_.get();
        ForeignReply reply;
        const auto space = out.find(' ');
        const std::string state = out.substr(0, space);
        if (state != "closed" && state != "open") {
            reply.error = out;
            return reply;
        }
        reply.closedByServer = state == "closed";
        const std::string hex = space == std::string::npos ? "" : out.substr(space + 1);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            reply.received.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return reply;
    }

private:
    static std::string hex(const std::string& bytes) { return "'" + hexDigits(bytes) + "'"; }

    std::future<std::string> output_;
};

// Connects, sends the bytes and closes, as user 65534; returns once the client has ended: empty
// when all was sent, else what went wrong.
inline std::string sendAndCloseAsForeignUser(const std::string& host, std::uint16_t port, const std::string& bytes)
{
    static const char program[] = R"(
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=20)
s.sendall(bytes.fromhex(sys.argv[3]))
s.close()
)";
    return commandOutput(foreignPython(program) + " " + shellQuoted(host) + " " + std::to_string(port) + " " +
                         hexDigits(bytes) + " 2>&1");
}

// Idle connections of user 65534 to 127.0.0.1:port, `perSource` from each loopback source
// address, made and held by a child process of that user (needs root). Nothing is ever sent on
// them; they stay open until the server closes them or the object goes.
class ForeignIdleConnections {
public:
    ForeignIdleConnections(std::uint16_t port, const std::vector<std::string>& sources, int perSource)
    {
        // Everything the child needs is made before the fork: it only makes system calls.
        for (const std::string& source : sources) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            for (int i = 0; i < perSource; ++i)
                from_.push_back(from);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fds_.assign(from_.size(), -1);
        if (::pipe(report_) != 0 || ::pipe(ask_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0)
            child(to);
        ::close(report_[1]);
        ::close(ask_[0]);
        report_[1] = ask_[0] = -1;
    }

    ~ForeignIdleConnections()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {report_[0], report_[1], ask_[0], ask_[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // How many connections were made (each connect returned), once all were tried; -1 when the
    // child could not run.
    int opened() { return readCount(60); }

    // Waits up to `seconds` for the server to close every connection; how many it closed.
    int closedByServer(int seconds)
    {
        const char ask = static_cast<char>(seconds);
        if (::write(ask_[1], &ask, 1) != 1)
            return -1;
        return readCount(seconds + 30);
    }

private:
    [[noreturn]] void child(const sockaddr_in& to)
    {
        ::close(report_[0]);
        ::close(ask_[1]);
        const gid_t gid = 65534;
        if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        int connected = 0;
        for (std::size_t i = 0; i < from_.size(); ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&from_[i]), sizeof from_[i]) != 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                continue;
            fds_[i] = fd;
            ++connected;
        }
        if (::write(report_[1], &connected, sizeof connected) != sizeof connected)
            ::_exit(1);
        char seconds = 0;
        if (::read(ask_[0], &seconds, 1) != 1)
            ::_exit(0);
        // A connection the server closed reads its end (or a reset); one it holds stays silent.
        int closed = 0;
        for (int tenth = 0; tenth <= seconds * 10 && closed < connected; ++tenth) {
            for (int& fd : fds_) {
                pollfd p{fd, POLLIN, 0};
                char byte = 0;
                if (fd >= 0 && ::poll(&p, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    ::close(fd);
                    fd = -1;
                    ++closed;
                }
            }
            ::usleep(100000);
        }
        if (::write(report_[1], &closed, sizeof closed) != sizeof closed)
            ::_exit(1);
        ::_exit(0);
    }

    int readCount(int seconds)
    {
        pollfd p{report_[0], POLLIN, 0};
        int count = -1;
        if (pid_ <= 0 || ::poll(&p, 1, seconds * 1000) != 1 || ::read(report_[0], &count, sizeof count) != sizeof count)
            return -1;
        return count;
    }

    std::vector<sockaddr_in> from_;
    std::vector<int> fds_;
    int report_[2] = {-1, -1};
    int ask_[2] = {-1, -1};
    pid_t pid_ = -1;
};

} // namespace tavrel::test
