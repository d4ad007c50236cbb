/*
 * Implements the request-and-wait exchanges a UdpDevice has with tiles: status queries, serial and
 * inventory writes, register reads and bootloader entry. Each request sends a packet, then waitFor
 * listens in slices for a reply whose parsed header passes the caller's filter, retrying up to
 * kRequestAttempts times. A retry loop stops early when cannotReceive finds the device closed or
 * its I/O service stopped. Replies point into the device's receive buffer, so each one is used
 * before the next wait.
 */
#include "tiles/tile_requests.h"

#include "foundation/message_hub.h"
#include "foundation/timer.h"
#include "tiles/io_service.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"

#include <thread>

namespace tavrel {

namespace {

// Nothing can answer a closed device or one whose I/O threads have gone: give up at once.
bool cannotReceive(UdpDevice& device)
{
    return device.ioService()->stopped() || !device.isOpen();
}

// Listens in slices until accept() takes a datagram or the time is up (the first pass always listens).
template <typename Accept>
TileReply waitFor(UdpDevice& device, double timeoutSeconds, Accept accept)
{
    // The timer is checked only before each slice, so a wait can overrun timeoutSeconds by about
    // one kReplySliceMs slice, and a timeout of 0 still listens for one slice.
    Timer watch;
    watch.start();
    std::uint8_t* buffer = device.receiveBuffer();
    for (bool first = true;; first = false) {
        if (!first && watch.elapsed() >= timeoutSeconds)
            return {};
        if (cannotReceive(device))
            return {};
        const int n = device.receive(buffer, UdpDevice::kReceiveBufferSize, kReplySliceMs);
        // Datagrams that are empty, fail to parse or are refused by accept are dropped, and
        // listening goes on.
        if (n > 0) {
            const auto length = static_cast<std::size_t>(n);
            const auto header = PacketHeader::parse(buffer, length);
            if (header && accept(*header))
                return {buffer, length};
        }
        std::this_thread::yield();
    }
}

TileReply waitForHeyYou(UdpDevice& device, const UdpEndpoint& endpoint, std::uint32_t mask)
{
    // Accepts only HeyYou packets from a sender of the same address family as endpoint.
    return waitFor(device, kHeyYouFromWait, [&](const PacketHeader& header) {
        if (header.packetType() != PacketType::HeyYou)
            return false;
        const UdpEndpoint& from = device.senderEndpoint;
        if (from.isV4() != endpoint.isV4())
            return false;
        // IPv6 senders must match the full address text; the mask applies to IPv4 only, where
        // 0xFFFFFFFF demands the exact address.
        if (!from.isV4())
            return from.addressText() == endpoint.addressText();
        return (from.ipv4() & mask) == (endpoint.ipv4() & mask);
    });
}

// Tile ids are cut to 16 bits for the request and reply filters.
std::uint16_t tileId(const Tile& tile) { return static_cast<std::uint16_t>(tile.id); }

} // namespace

TileReply waitForReply(UdpDevice& device, PacketType type, std::uint16_t firstId, std::uint16_t lastId,
                       double timeoutSeconds)
{
    return waitFor(device, timeoutSeconds, [&](const PacketHeader& header) {
        // Matches when the header's firstId lies in firstId..lastId inclusive; single-tile
        // requests pass the same id twice.
        return header.packetType() == type && header.firstId >= firstId && header.firstId <= lastId;
    });
}

TileReply waitForHeyYouFrom(UdpDevice& device, const UdpEndpoint& endpoint)
{
    return waitForHeyYou(device, endpoint, 0xFFFFFFFFu);
}

TileReply waitForHeyYouInSubnet(UdpDevice& device, const UdpEndpoint& endpoint, std::uint32_t mask)
{
    return waitForHeyYou(device, endpoint, mask);
}

bool UdpDevice::anybodyThere()
{
    // Sends a presence probe addressed to every tile id; any HeyYou counts as an answer.
    sendAnybodyThere(anybodyThereArgument::Presence, targetEndpoint, 0, kAllTileIds);
    // When the device is not open, no wait is made.
    if (!isOpen())
        return false;
    return static_cast<bool>(waitForReply(*this, PacketType::HeyYou, 0, kAllTileIds, kAnybodyThereWait));
}

bool UdpDevice::requestStatus(Tile& tile, TileStatus& status)
{
    // Preset, so a caller sees kNoReply whenever no reply was accepted, including after replies
    // that were rejected.
    status.result = TileStatus::kNoReply;
    const std::uint16_t id = tileId(tile);
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        sendAnybodyThere(anybodyThereArgument::Status, targetEndpoint, id, id);
        const TileReply reply = waitForReply(*this, PacketType::HeyYou, id, id, kStatusWait);
        if (!reply) {
            // A silent tile is retried unless nothing can be received any more.
            if (cannotReceive(*this))
                break;
            continue;
        }
        if (parseReplyResult(reply.bytes, reply.length) == TileStatus::kAccepted) {
            status = TileStatus::fromHeyYou(reply.bytes, reply.length);
            // The reply's board uid is adopted only while the tile's own uid reports isZero; a uid
            // already set is kept.
            if (tile.localBoardUid.isZero())
                tile.localBoardUid = status.localBoardUid;
            return true;
        }
        log(tile.name() + ": Responded to status with failure... retrying...", LogLevel::Plain);
    }
    log(tile.name() + ": Failed to respond to status...", LogLevel::Plain);
    return false;
}

bool UdpDevice::requestStatusFrom(const UdpEndpoint& endpoint, std::uint16_t argument, std::uint32_t mask,
                                  TileStatus& status)
{
    // Unlike requestStatus, this clears result to 0 and takes the reply from any sender that
    // waitForHeyYou accepts under mask.
    status.result = 0;
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        sendAnybodyThere(argument, endpoint, 0, kAllTileIds);
        const TileReply reply = waitForHeyYou(*this, endpoint, mask);
        if (!reply) {
            if (cannotReceive(*this))
                break;
            continue;
        }
        if (parseReplyResult(reply.bytes, reply.length) == TileStatus::kAccepted) {
            status = TileStatus::fromHeyYou(reply.bytes, reply.length);
            return true;
        }
        log("Tile responded to status with failure... retrying...", LogLevel::Plain);
    }
    log("Tile: failed to respond to status...", LogLevel::Plain);
    return false;
}

bool UdpDevice::requestStatusAt(const UdpEndpoint& endpoint, TileStatus& status)
{
    return requestStatusFrom(endpoint, anybodyThereArgument::Status, 0xFFFFFFFFu, status);
}

bool UdpDevice::requestStatusInSubnet(const UdpEndpoint& endpoint, std::uint32_t mask, TileStatus& status)
{
    // Sends the SubnetStatus argument, and a HeyYou from any IPv4 address in endpoint's masked
    // subnet is accepted.
    return requestStatusFrom(endpoint, anybodyThereArgument::SubnetStatus, mask, status);
}

void UdpDevice::writeText(const Tile& tile, PacketType type, std::string_view text)
{
    const bool serial = type == PacketType::WriteSerial;
    // Text that is too long is refused before anything is sent.
    if (text.size() > WriteTextPacket::kMaxText) {
        log(serial ? "Serial must be less than 32 characters..." : "Inventory must be less than 32 characters...",
            LogLevel::Plain);
        return;
    }
    const std::uint16_t id = tileId(tile);
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        // Each attempt builds its packet in a fresh send-ring slot and sends it to the tile's own
        // endpoint rather than to targetEndpoint.
        std::uint8_t* slot = sendRing().take();
        sendTo(slot, buildWriteText(slot, SendRing::kSlotSize, type, id, text), tile.endpoint);
        const TileReply reply = waitForReply(*this, PacketType::HeyYou, id, id, kWriteTextWait);
        if (!reply) {
            if (cannotReceive(*this))
                break;
            continue;
        }
        if (parseReplyResult(reply.bytes, reply.length) == TileStatus::kAccepted)
            return;
        log(tile.name() + ": Responded to status with failure... retrying...", LogLevel::Plain);
    }
    // The outcome is only logged; callers get no result.
    log(tile.name() + (serial ? ": Failed to respond to write serial..." : ": Failed to respond to write inventory..."),
        LogLevel::Plain);
}

void UdpDevice::writeSerial(const Tile& tile, std::string_view text)
{
    writeText(tile, PacketType::WriteSerial, text);
}

void UdpDevice::writeInventory(const Tile& tile, std::string_view text)
{
    writeText(tile, PacketType::WriteInventory, text);
}

bool UdpDevice::readRegister(const Tile& tile, std::uint32_t address, RegisterValue& value)
{
    const std::uint16_t id = tileId(tile);
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        std::uint8_t* slot = sendRing().take();
        sendTo(slot, buildReadRegister(slot, SendRing::kSlotSize, id, address), tile.endpoint);
        const TileReply reply = waitForReply(*this, PacketType::readRegisterReply, id, id, kRegisterWait);
        // A reply too short to hold the value counts as none.
        if (const auto received = reply ? parseRegisterValue(reply.bytes, reply.length) : std::nullopt) {
            value = *received;
            return true;
        }
        if (cannotReceive(*this))
            break;
    }
    log(tile.name() + ": Failed to respond to register read...", LogLevel::Plain);
    return false;
}

bool UdpDevice::enterBootloader(const Tile& tile, std::uint32_t startAddress, std::uint32_t length,
                                std::uint32_t area)
{
    const std::uint16_t id = tileId(tile);
    // The tile must confirm bootloader entry before the erase is sent; a failure on the last
    // attempt, or a device that can no longer receive, ends the call with false.
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        tileRequest(PacketType::EnterBootloader, tile);
        if (waitForReply(*this, PacketType::ConfirmBootloader, id, id, kBootloaderWait))
            break;
        if (cannotReceive(*this) || attempt + 1 == kRequestAttempts) {
            log(tile.name() + ": Failed to enter bootloader after 3 attempts...", LogLevel::Error);
            return false;
        }
    }
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        std::uint8_t* slot = sendRing().take();
        sendTo(slot, buildEraseFlash(slot, SendRing::kSlotSize, id, startAddress, length, area), tile.endpoint);
        const TileReply reply = waitForReply(*this, PacketType::ConfirmErased, id, id, kBootloaderWait);
        if (!reply) {
            if (cannotReceive(*this))
                break;
            continue;
        }
        // After a confirmed erase the tile is sent a reset and the call succeeds; a negative
        // confirmation retries the erase.
        if (parseEraseConfirmed(reply.bytes, reply.length)) {
            sendReset(tile);
            return true;
        }
        log(tile.name() + ": Responded to erase with failure... retrying...", LogLevel::Warning);
    }
    log(tile.name() + ": Failed to respond to erase...", LogLevel::Error);
    return false;
}

void UdpDevice::logTileIdsSet(std::uint16_t firstId, std::uint16_t count, const std::string& model)
{
    // Computed in long so that firstId + count - 1 cannot wrap: a first id of 65535 with a count
    // of 2 prints 65536, and a count of 0 prints firstId - 1.
    const long last = static_cast<long>(firstId) + count - 1;
    log(displayName() + ": Tile Id's set for tiles [ " + std::to_string(firstId) + " - " + std::to_string(last) +
            " ] " + model,
        LogLevel::Progress);
}

} // namespace tavrel
