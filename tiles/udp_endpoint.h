#pragma once
// Where a datagram goes or came from: an IPv4 or IPv6 address and a port, held as the socket
// calls take it. Free of the I/O library, which only the files that own sockets include.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tavrel {

class UdpEndpoint {
public:
    // IPv4 0.0.0.0, port 0.
    UdpEndpoint() : UdpEndpoint(0, 0) {}
    // ipv4 in host order (first octet most significant).
    UdpEndpoint(std::uint32_t ipv4, std::uint16_t port);
    // A dotted IPv4 or a textual IPv6 address; throws std::invalid_argument for anything else.
    static UdpEndpoint fromText(const std::string& address, std::uint16_t port);
    // An AF_INET or AF_INET6 socket address; anything else gives the default endpoint.
    static UdpEndpoint fromSockaddr(const sockaddr* address, socklen_t length);

    bool isV4() const { return address_.base.sa_family == AF_INET; }
    // The IPv4 address in host order; 0 for an IPv6 endpoint.
    std::uint32_t ipv4() const;
    std::uint16_t port() const;
    void setPort(std::uint16_t port);
    // "10.0.0.5", or the IPv6 text; without the port.
    std::string addressText() const;

    const sockaddr* data() const { return &address_.base; }
    socklen_t size() const;

    friend bool operator==(const UdpEndpoint& a, const UdpEndpoint& b);
    friend bool operator!=(const UdpEndpoint& a, const UdpEndpoint& b) { return !(a == b); }

private:
    union {
        sockaddr base;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } address_;
};

// "10.0.0.5:6", "[::1]:6".
std::ostream& operator<<(std::ostream& out, const UdpEndpoint& endpoint);

} // namespace tavrel
