/*
 * Tests UdpEndpoint parsing, printing, equality and the round trip through the sockaddr given to
 * socket calls, for IPv4 and IPv6. For each address the text reads back unchanged and ipv4() is 0
 * for IPv6. The stream form puts IPv6 in brackets before ":port". Changing the port keeps the
 * family. Text that is not a bare address throws invalid_argument.
 */
#include "tiles/udp_endpoint.h"

#include <gtest/gtest.h>

#include <sys/un.h>

#include <sstream>
#include <stdexcept>

using namespace tavrel;

TEST(UdpEndpoint, TextAddressesOfBothFamilies)
{
    struct Case {
        const char* text;
        bool v4;
        std::uint32_t ipv4;
        const char* shown;
    };
    const Case cases[] = {
        {"10.1.2.3", true, 0x0A010203, "10.1.2.3:6"},
        {"0.0.0.0", true, 0, "0.0.0.0:6"},
        {"::1", false, 0, "[::1]:6"},
        {"fe80::2", false, 0, "[fe80::2]:6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UdpEndpoint endpoint = UdpEndpoint::fromText(c.text, 6);
        EXPECT_EQ(endpoint.isV4(), c.v4);
        EXPECT_EQ(endpoint.ipv4(), c.ipv4);
        EXPECT_EQ(endpoint.port(), 6);
        EXPECT_EQ(endpoint.addressText(), c.text);
        std::ostringstream shown;
        shown << endpoint;
        EXPECT_EQ(shown.str(), c.shown);
        // What the socket calls are given reads back as the same endpoint.
        EXPECT_EQ(UdpEndpoint::fromSockaddr(endpoint.data(), endpoint.size()), endpoint);
        // Another port keeps the address and family.
        UdpEndpoint moved = endpoint;
        moved.setPort(9);
        EXPECT_EQ(moved, UdpEndpoint::fromText(c.text, 9));
    }
    // The rejected texts are empty, three parts, an octet above 255, a host name, and an address
    // that already carries a port.
    for (const char* bad : {"", "10.1.2", "10.1.2.256", "tile-a", "10.1.2.3:6"})
        EXPECT_THROW(UdpEndpoint::fromText(bad, 6), std::invalid_argument) << bad;
}

TEST(UdpEndpoint, HostOrderNumbersAndComparison)
{
    EXPECT_EQ(UdpEndpoint(0x0A0000FF, 6), UdpEndpoint::fromText("10.0.0.255", 6));
    EXPECT_NE(UdpEndpoint(0x0A0000FF, 6), UdpEndpoint(0x0A0000FF, 7));
    EXPECT_NE(UdpEndpoint(0, 6), UdpEndpoint::fromText("::", 6));
    EXPECT_EQ(UdpEndpoint(), UdpEndpoint(0, 0));

    // Another family, or too short a length, is no endpoint: the default.
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(UdpEndpoint::fromSockaddr(reinterpret_cast<const sockaddr*>(&local), sizeof local), UdpEndpoint());
    const UdpEndpoint v4(0x0A010203, 6);
    // One byte short of the real sockaddr length gives the default, not a partial read.
    EXPECT_EQ(UdpEndpoint::fromSockaddr(v4.data(), v4.size() - 1), UdpEndpoint());
}
