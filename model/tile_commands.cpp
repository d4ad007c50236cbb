/*
 * Runs one-off maintenance commands against single tiles over UDP: status reads, serial and
 * inventory writes, the pop threshold, cable and LED tests, stats reset, debug switching and
 * reset. A FindTile callable supplies the tile. tileTarget pairs the tile with an adapter, found
 * either by subnet or through the tile's own link, and opens a UdpDevice on it. Writes take the
 * exclusive tile-network lock first. Most commands wait for a typed reply, and the reply parsers
 * check the length before reading fixed byte offsets.
 */
#include "model/tile_commands.h"

#include "foundation/message_hub.h"
#include "model/tile_network.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/tile_requests.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace tavrel {

namespace {

// Wait passed to waitForReply on each askThrice attempt; the next constant is the same for each
// pop-threshold attempt.
constexpr double kTestWait = 1.0;
constexpr double kPopThresholdWait = 1.0;

// Byte offsets within a cable-test reply. kSize is the shortest reply that holds both ports'
// 16-bit result and distance.
struct CableTestReply {
    static constexpr std::size_t kPort1Result = 10;
    static constexpr std::size_t kPort1Distance = 12;
    static constexpr std::size_t kPort2Result = 14;
    static constexpr std::size_t kPort2Distance = 16;
    static constexpr std::size_t kSize = 18;
};
// The count is a 32-bit field at byte 10, so a reply needs 14 bytes.
struct LedErrorReply {
    static constexpr std::size_t kCount = 10;
    static constexpr std::size_t kSize = 14;
};
// Entries start at byte 12, three bytes each (x, y, state), and at most 32 are read.
struct OcLedReply {
    static constexpr std::size_t kCount = 10;
    static constexpr std::size_t kEntries = 12;
    static constexpr std::size_t kEntrySize = 3;
    static constexpr std::size_t kMostEntries = 32;
};
struct ResetStatsPacket {
    static constexpr std::size_t kFrameCounter = 10;
    static constexpr std::size_t kZero = 14;
};
// Ties the packet size to its last field, a 16-bit zero at byte 14.
static_assert(ResetStatsPacket::kZero + 2 == kResetStatsSize);
constexpr std::uint32_t kResetStatsLead = 10;

TileStatus noStatus()
{
    // Returned when no tile or adapter is found, so callers still get a record with result
    // kNoReply.
    TileStatus status;
    status.result = TileStatus::kNoReply;
    return status;
}

std::uint16_t idOf(const Tile& tile) { return static_cast<std::uint16_t>(tile.id); }

// The adapter whose subnet holds the tile's address, looked up under the registry's lock only.
std::shared_ptr<Adapter> adapterBySubnet(const Tile& tile)
{
    if (!tile.endpoint.isV4())
        return nullptr;
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    // Only IPv4 endpoints can match; the address goes through htonl before the subnet lookup.
    return registry.adapterInSubnet(htonl(tile.endpoint.ipv4()));
}

// Replies of the writes come back to the adapter's own address.
void bindToAdapter(UdpDevice& device, const Adapter& adapter)
{
    device.bind(UdpEndpoint(ntohl(adapter.ip), 0));
}

TileStatus askStatus(UdpDevice& device, Tile& tile, LogLevel level)
{
    TileStatus status = noStatus();
    device.requestStatus(tile, status);
    // Any result other than kAccepted, including kNoReply when nothing answered, is logged at the
    // caller's level; the record is returned either way.
    if (status.result != TileStatus::kAccepted)
        log("Tile returned a status error: " + std::to_string(status.result), level);
    return status;
}

// A status read through the adapter that `adapterOf` picks; the empty record when there is none.
TileStatus readStatus(const FindTile& find, AdapterOfTile adapterOf)
{
    const TileTarget target = tileTarget(find, adapterOf);
    if (!target)
        return noStatus();
    return askStatus(*target.device, *target.tile, LogLevel::Caution);
}

std::shared_ptr<Adapter> ownAdapter(const Tile& tile) { return tile.adapter(); }

// Up to three 12-byte requests, each waiting for the reply type; a reply too short for
// `replySize` counts as none.
TileReply askThrice(UdpDevice& device, const Tile& tile, PacketType request, PacketType replyType,
                    std::size_t replySize)
{
    const std::uint16_t id = idOf(tile);
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        std::uint8_t* packet = startTilePacket(static_cast<std::uint16_t>(request), tile, kTileRequestSize);
        sendToTile(device, tile, packet, kTileRequestSize);
        const TileReply reply = waitForReply(device, replyType, id, id, kTestWait);
        // A short reply is not returned; the loop sends the request again.
        if (reply && reply.length >= replySize)
            return reply;
    }
    return {};
}

void writeText(const char* name, const FindTile& find, const std::string& text, bool serial)
{
    // Order: the exclusive network lock, then the tile and its adapter by subnet, then binding,
    // then the write. A missing lock, tile or adapter ends it early without a write.
    auto lock = exclusiveTileNetwork(name, static_cast<int>(LogLevel::Caution));
    if (!lock)
        return;
    const TileTarget target = tileTarget(find, adapterBySubnet);
    if (!target)
        return;
    bindToAdapter(*target.device, *target.adapter);
    if (serial)
        target.device->writeSerial(*target.tile, text);
    else
        target.device->writeInventory(*target.tile, text);
}

// Sends through the tile server, which the tile answers (Debug texts) on its own port.
template <class Send>
int throughTileServer(const FindTile& find, Send send)
{
    const std::shared_ptr<Tile> tile = find();
    if (!tile)
        return 0;
    AdapterRegistry& registry = adapterRegistry();
    std::shared_lock<std::shared_mutex> guard(registry.lock);
    if (!registry.tileServer)
        return 0;
    send(*registry.tileServer, *tile);
    return 1;
}

} // namespace

TileTarget tileTarget(const FindTile& find, AdapterOfTile adapterOf)
{
    TileTarget target;
    std::shared_ptr<Tile> tile = find();
    if (!tile)
        return target;
    // Device, adapter and tile are set together or not at all, so a tile without an adapter yields
    // an empty target that callers treat as false.
    if (std::shared_ptr<Adapter> adapter = adapterOf(*tile)) {
        target.device = std::make_unique<UdpDevice>(*adapter);
        target.adapter = std::move(adapter);
        target.tile = std::move(tile);
    }
    return target;
}

TileTarget tileOnOwnAdapter(const FindTile& find)
{
    return tileTarget(find, ownAdapter);
}

std::optional<CableTestResult> parseCableTestReply(const std::uint8_t* packet, std::size_t length)
{
    // A null packet or fewer than 18 bytes gives nullopt; otherwise the four 16-bit fields are
    // read at their offsets.
    if (!packet || length < CableTestReply::kSize)
        return std::nullopt;
    CableTestResult r;
    r.port1Result = wire::getU16(packet, CableTestReply::kPort1Result);
    r.port1Distance = wire::getU16(packet, CableTestReply::kPort1Distance);
    r.port2Result = wire::getU16(packet, CableTestReply::kPort2Result);
    r.port2Distance = wire::getU16(packet, CableTestReply::kPort2Distance);
    return r;
}

std::optional<std::uint32_t> parseLedErrorReply(const std::uint8_t* packet, std::size_t length)
{
    if (!packet || length < LedErrorReply::kSize)
        return std::nullopt;
    return wire::getU32(packet, LedErrorReply::kCount);
}

std::optional<OcLedStatusReply> parseOcLedStatusReply(const std::uint8_t* packet, std::size_t length)
{
    if (!packet || length < OcLedReply::kEntries)
        return std::nullopt;
    OcLedStatusReply reply;
    reply.count = wire::getU16(packet, OcLedReply::kCount);
    // held counts the whole three-byte entries actually present, and the loop reads the smallest
    // of the declared count, 32 and held. For example, a length of 22 and a count of 5 give held
    // 3, so three entries are read while count stays 5.
    const std::size_t held = (length - OcLedReply::kEntries) / OcLedReply::kEntrySize;
    const std::size_t n = std::min({std::size_t{reply.count}, OcLedReply::kMostEntries, held});
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = packet + OcLedReply::kEntries + i * OcLedReply::kEntrySize;
        reply.entries.push_back({e[0], e[1], e[2]});
    }
    return reply;
}

std::string ledErrorMap(std::uint32_t width, std::uint32_t height, const std::vector<OcLedEntry>& entries)
{
    std::string map;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Only the first entry at a position counts, and entries outside the grid are never
            // drawn.
            const auto first = std::find_if(entries.begin(), entries.end(),
                                            [&](const OcLedEntry& e) { return e.x == x && e.y == y; });
            // '*' marks a position whose first entry has a non-zero state; every other position is
            // '.'. Height 0 gives an empty string, and width 0 gives a newline per row.
            map += first != entries.end() && first->state != 0 ? '*' : '.';
        }
        map += '\n';
    }
    return map;
}

std::size_t buildResetStats(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t frameCounter)
{
    // Returns 0 when startPacket refuses the buffer; otherwise the full packet size, with the
    // frame counter at byte 10.
    if (!startPacket(out, capacity, kResetStatsSize, PacketType::ResetStats, tileId, tileId))
        return 0;
    wire::putU32(out, ResetStatsPacket::kFrameCounter, frameCounter);
    return kResetStatsSize;
}

TileStatus requestTileStatus(const FindTile& find)
{
    const std::shared_ptr<Tile> tile = find();
    if (!tile) {
        log("no such tile...");
        return noStatus();
    }
    const std::shared_ptr<Adapter> adapter = tile->adapter();
    if (!adapter) {
        // A tile without an adapter is logged with the same wording and kNoReply code as a failed
        // status reply.
        log("Tile returned a status error: " + std::to_string(TileStatus::kNoReply));
        return noStatus();
    }
    UdpDevice device(*adapter);
    return askStatus(device, *tile, LogLevel::Plain);
}

std::string readTileSerial(const FindTile& find)
{
    // Serial and inventory reads find the adapter by subnet; the pop-threshold read uses the
    // tile's own link.
    return readStatus(find, adapterBySubnet).serialText();
}

std::string readTileInventory(const FindTile& find)
{
    return readStatus(find, adapterBySubnet).inventoryText();
}

std::uint16_t readTilePopThreshold(const FindTile& find)
{
    return readStatus(find, ownAdapter).popThreshold;
}

void writeTileSerial(const FindTile& find, const std::string& text)
{
    writeText("writeSerial", find, text, true);
}

void writeTileInventory(const FindTile& find, const std::string& text)
{
    writeText("writeInventory", find, text, false);
}

void writeTilePopThreshold(const FindTile& find, std::uint16_t threshold)
{
    auto lock = exclusiveTileNetwork("popThreshold", static_cast<int>(LogLevel::Caution));
    if (!lock)
        return;
    const std::shared_ptr<Tile> tile = find();
    if (!tile)
        return;
    const std::shared_ptr<Adapter> adapter = tile->adapter();
    if (!adapter)
        return;
    UdpDevice device(*adapter);
    bindToAdapter(device, *adapter);
    const std::uint16_t id = idOf(*tile);
    // On each attempt the threshold is sent again. No reply moves on to the next attempt silently,
    // a reply other than kAccepted logs a retry, and kAccepted returns. After kRequestAttempts
    // attempts without acceptance, a failure is logged.
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        device.sendProofSetStatus(*tile, threshold);
        const TileReply reply = waitForReply(device, PacketType::HeyYou, id, id, kPopThresholdWait);
        if (!reply)
            continue;
        if (parseReplyResult(reply.bytes, reply.length) == TileStatus::kAccepted)
            return;
        log(tile->name() + ": Responded to status with failure... retrying...");
    }
    log(tile->name() + ": Failed to respond to write pop...");
}

void resetTileStats(const FindTile& find)
{
    TileTarget target = tileOnOwnAdapter(find);
    if (!target)
        return;
    // The counter is kResetStatsLead plus the adapter's framesSent, or kResetStatsLead alone when
    // the tile has no adapter by now; for example, framesSent 500 sends 510.
    std::uint32_t frameCounter = kResetStatsLead;
    if (const std::shared_ptr<Adapter> adapter = target.tile->adapter())
        frameCounter += adapter->framesSent;
    // The packet is built directly in a slot taken from the send ring, with no reply awaited.
    std::uint8_t* slot = sendRing().take();
    const std::size_t size = buildResetStats(slot, SendRing::kSlotSize, idOf(*target.tile), frameCounter);
    sendToTile(*target.device, *target.tile, slot, size);
}

void cableTest(const FindTile& find)
{
    TileTarget target = tileOnOwnAdapter(find);
    if (!target)
        return;
    const TileReply reply = askThrice(*target.device, *target.tile, PacketType::CableTest, PacketType::CableTestReply,
                                      CableTestReply::kSize);
    const auto result = parseCableTestReply(reply.bytes, reply.length);
    if (!result) {
        log("Tile failed to respond to cable test...", LogLevel::Caution);
        return;
    }
    logLines({"Tile Cable Result: ",
              "Port 1: " + std::to_string(result->port1Result) + " Distance: " + std::to_string(result->port1Distance),
              "Port 2: " + std::to_string(result->port2Result) + " Distance: " + std::to_string(result->port2Distance)});
}

std::int64_t ledErrorDetect(const FindTile& find)
{
    TileTarget target = tileOnOwnAdapter(find);
    // Returns -1 when there is no target or no usable reply, and otherwise the reported LED count.
    if (!target)
        return -1;
    const TileReply reply = askThrice(*target.device, *target.tile, PacketType::LedErrorDetect,
                                      PacketType::LedErrorReply, LedErrorReply::kSize);
    const auto count = parseLedErrorReply(reply.bytes, reply.length);
    if (!count) {
        log("Tile failed to respond to led test...", LogLevel::Caution);
        return -1;
    }
    logLines({"Tile Led Error Detect Result:", "Led Count: " + std::to_string(*count)});
    return *count;
}

std::int64_t ledErrorSummary(const FindTile& find)
{
    TileTarget target = tileOnOwnAdapter(find);
    if (!target)
        return -1;
    const TileReply reply = askThrice(*target.device, *target.tile, PacketType::OcLedStatus,
                                      PacketType::OcLedStatusReply, OcLedReply::kEntries);
    const auto summary = parseOcLedStatusReply(reply.bytes, reply.length);
    if (!summary) {
        log("Tile failed to respond to led summary...", LogLevel::Caution);
        return -1;
    }
    // A count of zero returns before the tile type is looked up, so no map is drawn.
    if (summary->count == 0) {
        log("Tile LED summary: no dead LEDs detected", LogLevel::Success);
        return 0;
    }
    log("Tile Led Summary Report Detect Result:", LogLevel::Heading);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    try {
        // With an unknown type, width and height stay 0 and the logged map is empty.
        const TileDef& def = tileTypeTable().at(target.tile->tileType);
        width = def.width;
        height = def.height;
    } catch (const std::out_of_range&) {
        // A tile of no known type has no LED grid to draw.
    }
    log(ledErrorMap(width, height, summary->entries), LogLevel::Warning);
    // Returns the declared count, which can exceed the number of entries drawn.
    return summary->count;
}

int switchTileDebug(const FindTile& find, bool on)
{
    return throughTileServer(find, [on](UdpDevice& server, const Tile& tile) {
        // The server's own local port is sent, so the tile's debug texts come back to it.
        server.sendSetDebugStatus(tile, on ? 1 : 0, server.localPort());
    });
}

int resetTile(const FindTile& find)
{
    return throughTileServer(find, [](UdpDevice& server, const Tile& tile) { server.sendReset(tile); });
}

} // namespace tavrel
