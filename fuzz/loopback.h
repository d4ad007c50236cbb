#pragma once
// For targets that reach a server through its socket: the process moves into a network of its
// own (only loopback, up), so a server listening on every address is seen by nothing else and
// nothing the input makes it fetch can leave. Needs root, as the namespace tests do.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrel::fuzz {

inline void enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("fuzz: a network of its own (unshare) needs root");
        std::abort();
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &request) != 0)
        std::abort();
    request.ifr_flags |= IFF_UP;
    if (::ioctl(s, SIOCSIFFLAGS, &request) != 0)
        std::abort();
    ::close(s);
}

// Connects to 127.0.0.1:port, sends the bytes, ends the sending side and reads until the server
// closes (or 20 s pass). The source address changes with every call, so closed connections
// waiting out their time never use up the ports.
inline void exchangeWithServer(std::uint16_t port, const std::uint8_t* data, std::size_t size)
{
    static std::uint32_t next = 0;
    next = next % 0xFFFFFD + 1;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        std::abort();
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000001u + next);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{20, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0)
        std::abort();
    // libFuzzer's timer signal interrupts calls: a connect goes on in the background then.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        pollfd ready{s, POLLOUT, 0};
        int error = errno;
        socklen_t length = sizeof error;
        if (error == EINTR) {
            while (::poll(&ready, 1, 20000) < 0 && errno == EINTR) {
            }
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0) {
            std::fprintf(stderr, "fuzz: connect: %s\n", std::strerror(error));
            std::abort();
        }
    }
    // The server may close first (a refusal); what it did not read is dropped.
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(s, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(s, SHUT_WR);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR)) {
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::fprintf(stderr, "fuzz: the server kept the connection open after the client's end\n");
        std::abort();
    }
    ::close(s);
}

} // namespace tavrel::fuzz
