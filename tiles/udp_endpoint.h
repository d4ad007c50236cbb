#pragma once
// Where a datagram goes or came from: an IPv4 or IPv6 address and a port.

#include <boost/asio/ip/udp.hpp>

namespace tavrel {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

} // namespace tavrel
