/*
 * Holds a socket address in a union of sockaddr, sockaddr_in and sockaddr_in6, where the family
 * field in the shared sockaddr prefix selects the live member. The constructor and the two
 * factories fill the union. The accessors convert between network and host byte order. data() and
 * size() pass the live member and its exact length to socket calls.
 */
#include "tiles/udp_endpoint.h"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <stdexcept>

namespace tavrel {

UdpEndpoint::UdpEndpoint(std::uint32_t ipv4, std::uint16_t port)
{
    // Zeroing first leaves sin_zero and any padding empty, so no stray bytes reach the socket
    // calls.
    std::memset(&address_, 0, sizeof address_);
    address_.v4.sin_family = AF_INET;
    // The host-order value 0x0A000005 is stored as 10.0.0.5.
    address_.v4.sin_addr.s_addr = htonl(ipv4);
    address_.v4.sin_port = htons(port);
}

UdpEndpoint UdpEndpoint::fromText(const std::string& address, std::uint16_t port)
{
    // The default endpoint is already AF_INET with zeroed bytes, so the IPv4 branch only sets the
    // address and port.
    UdpEndpoint endpoint;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        endpoint.address_.v4.sin_addr = v4;
        endpoint.address_.v4.sin_port = htons(port);
        return endpoint;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        // The whole union is cleared because the default left AF_INET in it, and so that flowinfo
        // and scope id start at zero.
        std::memset(&endpoint.address_, 0, sizeof endpoint.address_);
        endpoint.address_.v6.sin6_family = AF_INET6;
        endpoint.address_.v6.sin6_addr = v6;
        endpoint.address_.v6.sin6_port = htons(port);
        return endpoint;
    }
    // Reached when neither parse succeeds, for example with a host name or an empty string.
    throw std::invalid_argument("not an IP address: " + address);
}

UdpEndpoint UdpEndpoint::fromSockaddr(const sockaddr* address, socklen_t length)
{
    UdpEndpoint endpoint;
    if (address == nullptr)
        return endpoint;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        std::memcpy(&endpoint.address_.v4, address, sizeof(sockaddr_in));
    else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        std::memcpy(&endpoint.address_.v6, address, sizeof(sockaddr_in6));
    return endpoint;
}

std::uint32_t UdpEndpoint::ipv4() const
{
    return isV4() ? ntohl(address_.v4.sin_addr.s_addr) : 0;
}

std::uint16_t UdpEndpoint::port() const
{
    return ntohs(isV4() ? address_.v4.sin_port : address_.v6.sin6_port);
}

void UdpEndpoint::setPort(std::uint16_t port)
{
    (isV4() ? address_.v4.sin_port : address_.v6.sin6_port) = htons(port);
}

std::string UdpEndpoint::addressText() const
{
    // INET6_ADDRSTRLEN fits both families, and the zero fill yields an empty string if inet_ntop
    // fails.
    char text[INET6_ADDRSTRLEN] = {};
    if (isV4())
        ::inet_ntop(AF_INET, &address_.v4.sin_addr, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, &address_.v6.sin6_addr, text, sizeof text);
    return text;
}

socklen_t UdpEndpoint::size() const
{
    return isV4() ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

bool operator==(const UdpEndpoint& a, const UdpEndpoint& b)
{
    if (a.address_.base.sa_family != b.address_.base.sa_family || a.port() != b.port())
        return false;
    if (a.isV4())
        return a.address_.v4.sin_addr.s_addr == b.address_.v4.sin_addr.s_addr;
    // Comparing the scope id keeps the same link-local address on two interfaces apart, while
    // flowinfo is ignored.
    return std::memcmp(&a.address_.v6.sin6_addr, &b.address_.v6.sin6_addr, sizeof(in6_addr)) == 0 &&
           a.address_.v6.sin6_scope_id == b.address_.v6.sin6_scope_id;
}

std::ostream& operator<<(std::ostream& out, const UdpEndpoint& endpoint)
{
    if (endpoint.isV4())
        return out << endpoint.addressText() << ':' << endpoint.port();
    // The brackets keep an IPv6 address's own colons apart from the port separator.
    return out << '[' << endpoint.addressText() << "]:" << endpoint.port();
}

} // namespace tavrel
