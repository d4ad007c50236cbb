#pragma once
// The controller's record of one physical LED tile, kept for the life of the process and found
// again by the uid of its LED board however often it is enumerated, moved or renumbered.

#include "tiles/board_uid.h"
#include "tiles/tile_stat_value.h"
#include "tiles/tile_status.h"

#include "tiles/udp_endpoint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

class Adapter;
class IoService;
class Screen;
class ScreenSection;

class Tile : public std::enable_shared_from_this<Tile> {
    struct Key {
        explicit Key() = default;
    };
    friend std::pair<std::shared_ptr<Tile>, bool> tileForUid(const BoardUid& uid);

public:
    // Only the tile registry creates tiles (tileForUid).
    Tile(Key, const BoardUid& uid);
    Tile(const Tile&) = delete;
    Tile& operator=(const Tile&) = delete;

    std::int32_t tileX = 0; // position stored in the section's tile positions
    std::int32_t tileY = 0;
    std::int32_t mapX = 0; // position restored from the section's last good map
    std::int32_t mapY = 0;
    // Indices into a tile list; -1 = no neighbour.
    std::int32_t horizontalNext = -1;
    std::int32_t horizontalPrevious = -1;
    std::int32_t verticalNext = -1;
    std::int32_t verticalPrevious = -1;
    // Ids of the neighbouring tiles as the tile reported them.
    std::uint32_t horizontalNeighbour = 0;
    std::uint32_t verticalNeighbour = 0;
    // The word by which the tile's switch is addressed, as its SetTileIdReply reported it.
    std::uint16_t switchWord = 0;
    std::uint16_t firmware = 0; // low 12 bits of the firmware word of the SetTileId reply
    UdpEndpoint endpoint; // where unicast packets to this tile go
    MacAddress mac;
    std::uint32_t id = 0;
    std::uint32_t strandPosition = 0;
    std::uint32_t indexInSection = 0;
    std::uint32_t strandIndex = 0;
    std::uint32_t adapterIndex = 0;
    bool strandName = false; // the adapter has more than one strand: name the tile by strand
    std::int32_t tileType = 10;
    const BoardUid ledBoardUid;
    BoardUid localBoardUid;
    TileStats stats;
    TileStatus status;
    // The cloud's "debug" statistic of the tile; none until something sets it. Read and written
    // under the health monitor's record lock of the tile, as stats and status are.
    TileStatValue debugValue;
    // Weak, so a removed screen, section or adapter does not stay alive through its tiles. The
    // screen and section are the engine's, held here as handles (engine/wall/tile_placement.h).
    std::weak_ptr<Screen> screenLink;
    std::weak_ptr<ScreenSection> sectionLink;
    std::weak_ptr<Adapter> adapterLink;

    std::shared_ptr<Adapter> adapter() const { return adapterLink.lock(); }
    std::shared_ptr<ScreenSection> section() const { return sectionLink.lock(); }

    // Names are computed on every call, so renumbering a tile renames it at once.
    std::string numericName() const;   // "A12"
    std::string strandLetters() const; // "a".."z", then "ba", "bb", ...
    std::string gridName() const;      // "Ab3"
    std::string name() const;

    // ICMP echo test of the tile's address: `count` requests, each answered or timed out, on
    // `io` (the health monitor's I/O service, which other threads run). Each reply, time-out and
    // the summary is logged; true when every request was answered. Blocks the caller, so it must
    // not run on those I/O threads; returns false, too, once `io` has been stopped.
    bool ping(const std::shared_ptr<IoService>& io, std::int32_t count, std::int32_t intervalMs,
              std::int32_t timeoutMs) const;
    // The same on the I/O context of the adapter registry's health monitor; false (with the
    // exception line) while there is no health monitor.
    bool ping(std::int32_t count, std::int32_t intervalMs, std::int32_t timeoutMs) const;
};

// The one Tile of a LED-board uid, and whether this call created it.
std::pair<std::shared_ptr<Tile>, bool> tileForUid(const BoardUid& uid);

// The first tile whose endpoint has the given IPv4 address (network byte order), or empty.
std::shared_ptr<Tile> findTileByIp(const std::vector<std::shared_ptr<Tile>>& tiles, std::uint32_t addressNetworkOrder);

} // namespace tavrel
