/*
 * Numbers the tiles behind one adapter. It broadcasts opening Enumeration packets, then discovers
 * strands by the MACs of tiles answering strand discovery. It then offers ids one at a time from 1
 * until each chain ends. Each accepted reply is written into the registry's tile for that board
 * uid under the adapters' locks, may get a pool address registered with the adapter registry, and
 * is appended to the current strand of the returned EnumerationState. AddressPool hands out host
 * addresses of the adapter's sub-net in ascending order, skipping the adapter's own. Failures are
 * reported as flags in the returned state.
 */
#include "tiles/enumeration.h"

#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_requests.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tavrel {

// Optional callbacks, called only when set. The first runs after strand discovery with the strand
// count. The second runs after each accepted tile with the strand index and that strand's tile
// count.
std::function<void(Adapter&, std::size_t)> enumerationStrandsHook;
std::function<void(Adapter&, std::size_t, std::size_t)> enumerationTilesHook;

EnumerationState::EnumerationState(EnumerationState&& other) noexcept
    : flags(other.flags), tileType(other.tileType), pixelFormat(other.pixelFormat), strands(std::move(other.strands))
{
    // Clearing leaves the moved-from state with no strands, since a moved-from vector is only
    // valid, not necessarily empty.
    other.strands.clear();
}

EnumerationState& EnumerationState::operator=(EnumerationState&& other) noexcept
{
    flags = other.flags;
    tileType = other.tileType;
    pixelFormat = other.pixelFormat;
    strands = std::move(other.strands);
    other.strands.clear();
    return *this;
}

AddressPool::AddressPool(std::uint32_t ipHostOrder, std::uint32_t maskHostOrder, std::uint32_t minOctet,
                         std::uint32_t maxOctet)
    : ip_(ipHostOrder)
{
    const std::uint64_t network = ipHostOrder & maskHostOrder;
    const std::uint64_t broadcast = network | (~maskHostOrder & 0xFFFFFFFFu);
    // The max keeps the network address itself out even when minOctet is 0.
    next_ = std::max<std::uint64_t>(network + minOctet, network + 1);
    // A sub-net of one or two addresses has no host address to give: last < next then.
    last_ = std::min<std::uint64_t>(network + maxOctet, broadcast == 0 ? 0 : broadcast - 1);
    // The adapter's own address is skipped here and again in advance, so it is never handed out.
    if (next_ == ip_)
        ++next_;
}

std::optional<std::uint32_t> AddressPool::next() const
{
    if (next_ > last_)
        return std::nullopt;
    return static_cast<std::uint32_t>(next_);
}

void AddressPool::advance()
{
    if (next_ > last_)
        return;
    ++next_;
    if (next_ == ip_)
        ++next_;
}

namespace {

using namespace enumeration;
using std::chrono::milliseconds;

void sleepMs(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

void sendEnumeration(UdpDevice& device, std::uint16_t mode, std::uint16_t period)
{
    std::uint8_t* slot = sendRing().take();
    const std::size_t size = buildEnumeration(slot, SendRing::kSlotSize, mode, EnumerationPacket::kWordValue, period);
    device.send(slot, size);
}

// Consecutive accepted tiles of one model, logged as one line of ids.
class IdRun {
public:
    explicit IdRun(UdpDevice& device) : device_(device) {}

    void add(std::uint16_t id, const std::string& model, std::int32_t tileType)
    {
        // A run is flushed on a change of model or tile type, or when it reaches kMaxRunTiles.
        // Example: ids 1..3 of model A then id 4 of model B log ids 1..3 and start a new run at 4.
        if (count_ != 0 && (model != model_ || tileType != tileType_ || count_ >= kMaxRunTiles))
            log();
        if (count_ == 0) {
            first_ = id;
            model_ = model;
            tileType_ = tileType;
        }
        ++count_;
    }

    void close()
    {
        if (count_ != 0)
            log();
    }

    const std::string& model() const { return model_; }

private:
    void log()
    {
        device_.logTileIdsSet(first_, static_cast<std::uint16_t>(count_), model_);
        count_ = 0;
    }

    UdpDevice& device_;
    std::uint16_t first_ = 0;
    std::size_t count_ = 0;
    std::string model_;
    std::int32_t tileType_ = 0;
};

// The strands are told apart by the MAC of their first tile, in ascending byte order.
std::vector<MacAddress> discoverStrands(UdpDevice& device, bool& closed)
{
    std::set<MacAddress> macs;
    constexpr std::size_t kMacOffset = kPacketHeaderSize + 38; // in the TileStatus record
    // Each round sends one strand-discovery broadcast, then drains HeyYou replies until one wait
    // times out; the set drops MACs heard in more than one round.
    for (int round = 0; round < kDiscoveryRounds; ++round) {
        std::uint8_t* slot = sendRing().take();
        device.send(slot, buildAnybodyThere(slot, SendRing::kSlotSize, anybodyThereArgument::StrandDiscovery, 0,
                                            kAllTileIds));
        for (;;) {
            // A closed device ends discovery at once and is reported through closed, on which the
            // caller fails.
            if (!device.isOpen()) {
                closed = true;
                return {};
            }
            const TileReply reply = waitForReply(device, PacketType::HeyYou, 0, kAllTileIds, kDiscoveryWait);
            if (!reply)
                break;
            // A reply too short to hold a MAC names no strand.
            if (reply.length >= kMacOffset + MacAddress::kWireSize)
                macs.insert(MacAddress::fromBytes(reply.bytes + kMacOffset));
        }
    }
    // The set orders MACs byte by byte, and the strand index later passed to buildMacFiltering is
    // a position in this order.
    return {macs.begin(), macs.end()};
}

// The tile's new identity, written in one go under the lock of every adapter whose tile list
// may hold the tile, so that readers of those lists (the health monitor) never see it half set.
void writeTile(Tile& tile, const std::shared_ptr<Adapter>& adapter, std::uint16_t id, std::int32_t tileType,
               const SetTileIdReply& reply, const UdpEndpoint& endpoint)
{
    const std::shared_ptr<Adapter> previous = tile.adapter();
    // std::lock takes both locks without deadlock whatever order another thread uses. A tile with
    // no previous adapter, or with the same one, needs only the one lock.
    std::unique_lock<std::shared_mutex> first(adapter->lock, std::defer_lock);
    std::unique_lock<std::shared_mutex> second;
    if (previous && previous != adapter) {
        second = std::unique_lock<std::shared_mutex>(previous->lock, std::defer_lock);
        std::lock(first, second);
    } else {
        first.lock();
    }
    tile.id = id;
    tile.tileType = tileType;
    tile.adapterLink = adapter;
    tile.adapterIndex = static_cast<std::uint32_t>(adapter->index);
    tile.horizontalNeighbour = reply.horizontalNeighbour;
    tile.verticalNeighbour = reply.verticalNeighbour;
    // Only the low 12 bits of the reply's firmware word are kept.
    tile.firmware = reply.firmware & 0xFFF;
    tile.mac = reply.mac;
    tile.switchWord = reply.switchWord;
    tile.endpoint = endpoint;
}

} // namespace

EnumerationState enumerateTiles(UdpDevice& device, std::uint16_t mode, Adapter& adapter, bool videoOnly)
{
    EnumerationState state;
    const std::string name = device.displayName();
    // Sets kFailed and moves the state out; state is not used after a return.
    auto fail = [&state]() -> EnumerationState {
        state.flags |= EnumerationState::kFailed;
        return std::move(state);
    };

    // 1. Opening.
    for (int i = 0; i < kOpeningPackets; ++i) {
        // Each opening packet is preceded by an open-device check, and a closed device ends
        // enumeration as failed.
        if (!device.isOpen())
            return fail();
        sendEnumeration(device, mode, EnumerationPacket::kOpeningPeriod);
        sleepMs(kOpeningGapMs);
    }
    sleepMs(kOpeningSettleMs);

    // 2, 3. Strands.
    std::vector<MacAddress> strandMacs;
    if (!videoOnly) {
        bool closed = false;
        strandMacs = discoverStrands(device, closed);
        if (closed)
            return fail();
    }
    // With videoOnly, discovery is skipped, so this list stays empty and enumeration always fails
    // here.
    if (strandMacs.empty()) {
        log("No tiles replied to 'is there anybody out there?'...", LogLevel::Caution);
        return fail();
    }
    const std::size_t strandCount = strandMacs.size();
    // One strand needs no MAC filtering, so the strand gate below only runs with two or more.
    const bool useStrands = strandCount > 1;
    adapter.useStrands = useStrands;
    if (useStrands)
        log(name + " strands detected: " + std::to_string(strandCount), LogLevel::Plain);
    else
        log(name + " single strand mode ", LogLevel::Info);
    if (enumerationStrandsHook)
        enumerationStrandsHook(adapter, strandCount);

    // 4. Address pool (host order).
    const bool giveAddresses = adapter.useDhcp;
    AddressPool pool(ntohl(adapter.ip), ntohl(adapter.mask), adapter.minOctet, adapter.maxOctet);
    // The mask is sent only when addresses are handed out; otherwise the offer carries a zero
    // mask.
    const std::uint32_t maskToSend = giveAddresses ? ntohl(adapter.mask) : 0;

    // 5. Numbering.
    std::uint16_t id = 1;
    int errors = 0;
    IdRun run(device);
    std::shared_ptr<Adapter> self; // taken at the first accepted tile
    if (!device.isOpen())
        return fail();

    // Moves on to the next id; false (and the failure flag) when none is left.
    auto takeNextId = [&]() {
        if (id >= kLastTileId) {
            log(name + ": No tile ids left after " + std::to_string(kLastTileId) + "... giving up ", LogLevel::Plain);
            return false;
        }
        ++id;
        return true;
    };

    for (;;) {
        sleepMs(kPassSleepMs);
        int attempts = 0;
        bool error = false;
        while (!error) {
            // a. Strand gate.
            if (useStrands && state.strands.back().empty()) {
                if (strandCount > MacFilteringPacket::kMaxEntries)
                    log("Warning: strands limited to " + std::to_string(MacFilteringPacket::kMaxEntries),
                        LogLevel::Warning);
                std::uint8_t* slot = sendRing().take();
                device.send(slot, buildMacFiltering(slot, SendRing::kSlotSize, strandMacs.data(), strandCount,
                                                    state.strands.size() - 1));
            }

            // b. Offer.
            // A pool address is never 0 (the network address is not handed out).
            const std::uint32_t address = giveAddresses ? pool.next().value_or(0) : 0;
            std::uint8_t* slot = sendRing().take();
            device.send(slot, buildSetTileId(slot, SendRing::kSlotSize, mode, id, address, maskToSend));
            // An empty pool ends enumeration with kAddressPoolExhausted and the strands found so
            // far, without kFailed.
            if (giveAddresses && address == 0) {
                state.flags |= EnumerationState::kAddressPoolExhausted;
                return state;
            }

            // c. Reply.
            const TileReply received = waitForReply(device, PacketType::SetTileIdReply, id, kAllTileIds, kReplyWait);
            if (!received) {
                // Up to kAttempts offers of the same id in one pass; the counter restarts on each
                // pass.
                if (++attempts < kAttempts)
                    continue;
                log(name + ": Error count to high... giving up ", LogLevel::Plain);
                error = true;
                break;
            }
            const std::size_t length = received.length;
            const SetTileIdReply reply = SetTileIdReply::parse(received.bytes, length);

            // e. Refused.
            if (reply.result != SetTileIdReply::kAccepted) {
                run.close();
                if (reply.result == SetTileIdReply::kFailed) {
                    log(name + ": Failed for unknown reason... ", LogLevel::Plain);
                    return fail();
                }
                // kNotEnumerating marks the state failed but does not return: the tiles are sent
                // back into enumeration and the pass counts as an error.
                if (reply.result == SetTileIdReply::kNotEnumerating) {
                    state.flags |= EnumerationState::kFailed;
                    log(name + ": Tile not in Enumeration mode...", LogLevel::Plain);
                }
                // kOpeningPackets Enumeration packets, kResendGapMs apart with no gap before the
                // first, then kResendSettleMs before the next pass.
                for (int i = 0; i < kOpeningPackets; ++i) {
                    if (i != 0)
                        sleepMs(kResendGapMs);
                    sendEnumeration(device, mode, EnumerationPacket::kResendPeriod);
                }
                sleepMs(kResendSettleMs);
                error = true;
                break;
            }

            // d. Accepted.
            if (!self)
                self = adapter.shared_from_this();
            // Only a tile that was offered an address gets an ARP entry, and only then does the
            // pool move on.
            if (address != 0) {
                adapterRegistry().setArpEntry(self, reply.mac, address);
                pool.advance();
            }
            const TileDef& def = findTileDef(reply.model);
            run.add(id, reply.model, def.tileType);
            state.tileType = def.tileType;
            // A reply no longer than kOldFirmwareSize ends the whole enumeration, not just this
            // tile.
            if (length <= SetTileIdReply::kOldFirmwareSize) {
                log("Tile firmware is too old... unsupported...", LogLevel::Plain);
                return fail();
            }
            state.pixelFormat = def.preferredFormat;

            const std::shared_ptr<Tile> tile = tileForUid(reply.ledBoardUid).first;
            // A tile that reports an address is reached at it on kTilePort; otherwise it is
            // reached through the device's target endpoint.
            const UdpEndpoint endpoint = reply.address != 0
                                             ? UdpEndpoint(reply.address, kTilePort)
                                             : device.targetEndpoint;
            writeTile(*tile, self, id, def.tileType, reply, endpoint);
            state.strands.back().push_back(tile);
            if (enumerationTilesHook)
                enumerationTilesHook(adapter, state.strands.size() - 1, state.strands.back().size());

            // A link value below 2 marks the last tile of the chain.
            if (reply.link < 2) {
                const std::string model = run.model();
                run.close();
                log(name + ": End of chain reached:  " + std::to_string(state.strands.back().size()) +
                        " tiles found [" + model + "]",
                    LogLevel::Info);
                // Enumeration is done after one chain in single-strand mode, or once every
                // discovered strand has been filled. Otherwise a new empty strand starts, which
                // reopens the strand gate.
                if (!useStrands || state.strands.size() == strandCount)
                    return state;
                state.strands.emplace_back();
            }
            // The error count is consecutive: any accepted tile clears it.
            errors = 0;
            // Running out of tile ids ends enumeration as failed, even mid-chain.
            if (!takeNextId() || !device.isOpen())
                return fail();
            break; // next pass
        }
        if (!error)
            continue;

        // f. Error.
        if (++errors > kMaxErrors) {
            run.close();
            log("Error count to high... giving up ", LogLevel::Plain);
            return fail();
        }
        if (!device.isOpen())
            return fail();
    }
}

} // namespace tavrel
