#pragma once
// Finding the tiles of one adapter: the strands are discovered, every tile gets an id in chain
// order (and an address from the adapter's pool when it gives addresses), and the tiles come
// back strand by strand for the display engine to build the adapter's sections from.

#include "tiles/tile_def.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrel {

class Adapter;
class Tile;
class UdpDevice;

using StrandTileList = std::vector<std::shared_ptr<Tile>>;

struct EnumerationState {
    // Bits of `flags` set here; the engine adds its own bits to the same word.
    static constexpr std::uint32_t kAddressPoolExhausted = 0x400;
    static constexpr std::uint32_t kFailed = 0x1000;

    EnumerationState() = default;
    // Moving empties the source's strand list.
    EnumerationState(EnumerationState&& other) noexcept;
    EnumerationState& operator=(EnumerationState&& other) noexcept;
    EnumerationState(const EnumerationState&) = delete;
    EnumerationState& operator=(const EnumerationState&) = delete;

    std::uint32_t flags = 0;
    std::int32_t tileType = TileType::Unknown; // of the last model met
    std::int32_t pixelFormat = PixelFormat::Rgb8; // preferred format of the last model accepted
    // One list per strand, each in chain order; the last one may be empty.
    std::vector<StrandTileList> strands{StrandTileList{}};
};

// The enumeration's waits and attempts.
namespace enumeration {
constexpr int kOpeningPackets = 3;
constexpr int kOpeningGapMs = 10;
constexpr int kOpeningSettleMs = 200;
constexpr int kDiscoveryRounds = 3;
constexpr double kDiscoveryWait = 0.3;
constexpr int kPassSleepMs = 5;
constexpr double kReplyWait = 0.333;
constexpr int kAttempts = 3;
constexpr int kMaxErrors = 2;
constexpr int kResendGapMs = 10;
constexpr int kResendSettleMs = 100;
constexpr std::size_t kMaxRunTiles = 20;
// 0xFFFF is the id of a tile that has none yet.
constexpr std::uint16_t kLastTileId = 0xFFFE;
} // namespace enumeration

// The addresses the enumeration hands out, host order: from network + minOctet to
// network + maxOctet, kept inside the sub-net (never the network or broadcast address) and
// never the adapter's own address.
class AddressPool {
public:
    AddressPool(std::uint32_t ipHostOrder, std::uint32_t maskHostOrder, std::uint32_t minOctet,
                std::uint32_t maxOctet);
    // The address to offer next; nullopt once the pool is used up.
    std::optional<std::uint32_t> next() const;
    void advance();

private:
    std::uint32_t ip_;
    std::uint64_t next_;
    std::uint64_t last_;
};

// Progress for the GUI; empty until the shell installs them; run on the enumerating thread.
extern std::function<void(Adapter& adapter, std::size_t strands)> enumerationStrandsHook;
extern std::function<void(Adapter& adapter, std::size_t strand, std::size_t tiles)> enumerationTilesHook;

// One adapter's enumeration over its device: open, bound to the adapter's address (and
// interface), aimed at its directed broadcast or proxy, port 6. Blocks the calling thread (never
// an I/O thread) for a second or more. Protocol problems come back as flags, never as
// exceptions; an adapter not held by a shared_ptr throws std::bad_weak_ptr at the first tile.
// Writes a tile's fields under its adapter's own lock: the caller must not hold that lock.
EnumerationState enumerateTiles(UdpDevice& device, std::uint16_t mode, Adapter& adapter, bool videoOnly);

} // namespace tavrel
