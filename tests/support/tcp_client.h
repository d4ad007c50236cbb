#pragma once
// A plain TCP client on loopback for the servers' tests: connect, send bytes, collect what
// arrives until a condition holds or time runs out. Blocking, with poll-based waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tavrel::test {

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // From `source` when given (any loopback address is the machine's own).
    bool connect(std::uint16_t port, const char* address = "127.0.0.1", const char* source = nullptr)
    {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }

    bool send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until `done(received)` holds, the peer closes or `seconds` pass; returns everything
    // received so far (also what earlier calls left unread).
    std::string readUntil(const std::function<bool(const std::string&)>& done, double seconds = 30)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(received_) && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                closed_ = true;
            else
                received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }

    std::string readFor(double seconds)
    {
        return readUntil([](const std::string&) { return false; }, seconds);
    }

    std::string readUntilContains(const std::string& text, double seconds = 30)
    {
        return readUntil([&](const std::string& r) { return r.find(text) != std::string::npos; }, seconds);
    }

    void clear() { received_.clear(); }
    bool closedByPeer() const { return closed_; }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        closed_ = false;
        received_.clear();
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

// The opening request of a WebSocket client for `target`, with `extra` header lines.
inline std::string webSocketHandshake(const std::string& target, const std::string& extra = "")
{
    return "GET " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether something on 127.0.0.1 accepts at port within a minute (a program still starting).
inline bool waitForListener(std::uint16_t port)
{
    for (int i = 0; i < 600; ++i) {
        TcpClient probe;
        if (probe.connect(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace tavrel::test
