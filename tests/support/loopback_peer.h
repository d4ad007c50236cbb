#pragma once
// Test counterparts on loopback: an I/O service run by two threads like the health monitor's, and a
// plain UDP socket that plays the tile side of a conversation.

#include "tiles/io_service.h"
#include "tiles/udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrel::test {

class IoThreads {
public:
    explicit IoThreads(int count = 2) : service(IoService::start(count)) {}
    ~IoThreads() { stop(); }

    void stop() { service->stop(); }

    std::shared_ptr<IoService> service;
};

struct Datagram {
    std::vector<std::uint8_t> bytes;
    UdpEndpoint sender;
};

class LoopbackPeer {
public:
    LoopbackPeer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Binding to port 0 lets the kernel choose a free port; getsockname then reads back which
        // one.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("loopback peer: no socket");
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer() { ::close(fd_); }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }
    UdpEndpoint endpoint() const { return UdpEndpoint(INADDR_LOOPBACK, port_); }

    // The next datagram, or nullopt when none comes within timeoutMs.
    std::optional<Datagram> receive(int timeoutMs = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 0 on time-out and -1 on error; both give nullopt.
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        Datagram d;
        // A datagram longer than 2048 bytes is cut to 2048 and the rest is lost.
        d.bytes.resize(2048);
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0)
            return std::nullopt;
        // Shrinks the buffer to the bytes actually received; an empty datagram gives empty bytes.
        d.bytes.resize(static_cast<std::size_t>(n));
        d.sender = UdpEndpoint::fromSockaddr(reinterpret_cast<const sockaddr*>(&from), size);
        return d;
    }

    void sendTo(const std::vector<std::uint8_t>& bytes, const UdpEndpoint& to)
    {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace tavrel::test
