#pragma once
// Request/reply exchanges with the tiles. The request operations themselves are members of
// UdpDevice (declared in tiles/udp_device.h, built in tiles/tile_requests.cpp); the waits here
// are shared with the enumeration and the firmware upgrade.
//
// A wait listens on the device in 20 ms slices and drops every datagram that does not match.
// It returns at once with no reply when the device is closed or its I/O context has stopped,
// so that a shut-down never waits out a request's retries.

#include "tiles/packet_format.h"
#include "tiles/udp_device.h"

#include <cstddef>
#include <cstdint>

namespace tavrel {

// A reply inside the device's receive buffer: valid until the next receive on that device.
struct TileReply {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;

    explicit operator bool() const { return bytes != nullptr; }
};

constexpr int kReplySliceMs = 20;
constexpr int kRequestAttempts = 3;

// Wait per attempt, in seconds.
constexpr double kAnybodyThereWait = 0.3;
constexpr double kStatusWait = 1.0;
constexpr double kWriteTextWait = 1.0;
constexpr double kRegisterWait = 0.1;
constexpr double kBootloaderWait = 3.0;
constexpr double kHeyYouFromWait = 1.0;

// The first tile packet of `type` whose firstId lies in [firstId, lastId]. Listens at least once
// (one slice), even with a time-out of 0.
TileReply waitForReply(UdpDevice& device, PacketType type, std::uint16_t firstId, std::uint16_t lastId,
                       double timeoutSeconds);
// A HeyYou sent from the endpoint's address (any port), within 1 s.
TileReply waitForHeyYouFrom(UdpDevice& device, const UdpEndpoint& endpoint);
// A HeyYou from any address of the endpoint's subnet under `mask` (host order), within 1 s.
TileReply waitForHeyYouInSubnet(UdpDevice& device, const UdpEndpoint& endpoint, std::uint32_t mask);

} // namespace tavrel
