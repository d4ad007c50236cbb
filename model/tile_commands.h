#pragma once
// The commands that talk to one tile (the script modules `tile` and `protocol` bind them): status
// and the reads built on it, the serial, inventory and pop-threshold writes, the statistics
// reset, the cable and LED tests, debug output and reset. Each finds its tile through the
// caller's FindTile and returns the function's "no tile" value when that finds nothing. All run
// on the script thread and block it for the exchange (about 3 s for a silent tile); only the
// three writes try-lock the engine's start/stop mutex. Every device lives for one call.

#include "tiles/udp_device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

class Adapter;
class Tile;
struct TileStatus;

// The tile a command names, asked once, where the command needs it (the writes ask after they
// took the tile network); null when it names none.
using FindTile = std::function<std::shared_ptr<Tile>()>;

// The tile that the argument finds, the adapter chosen for it and a device for one call on that
// adapter; all empty when the tile or the adapter is missing.
struct TileTarget {
    std::shared_ptr<Tile> tile;
    std::shared_ptr<Adapter> adapter;
    std::unique_ptr<UdpDevice> device;
    explicit operator bool() const { return tile && device; }
};
using AdapterOfTile = std::shared_ptr<Adapter> (*)(const Tile& tile);
TileTarget tileTarget(const FindTile& find, AdapterOfTile adapterOf);
TileTarget tileOnOwnAdapter(const FindTile& find);

// Replies read at fixed offsets: a datagram too short for its fields is no reply.
struct CableTestResult {
    std::uint16_t port1Result = 0;
    std::uint16_t port1Distance = 0;
    std::uint16_t port2Result = 0;
    std::uint16_t port2Distance = 0;
};
std::optional<CableTestResult> parseCableTestReply(const std::uint8_t* packet, std::size_t length);
std::optional<std::uint32_t> parseLedErrorReply(const std::uint8_t* packet, std::size_t length);

struct OcLedEntry {
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint8_t state = 0;
};
struct OcLedStatusReply {
    std::uint16_t count = 0;          // as the tile reported it
    std::vector<OcLedEntry> entries;  // at most 32, and only those the datagram holds whole
};
std::optional<OcLedStatusReply> parseOcLedStatusReply(const std::uint8_t* packet, std::size_t length);
// One line per LED row, "*" where the first entry at that place has a non-zero state, else ".".
std::string ledErrorMap(std::uint32_t width, std::uint32_t height, const std::vector<OcLedEntry>& entries);

// ResetStats (16 bytes): the adapter's frame counter plus 10 at offset 10.
constexpr std::size_t kResetStatsSize = 16;
std::size_t buildResetStats(std::uint8_t* out, std::size_t capacity, std::uint16_t tileId, std::uint32_t frameCounter);

// The status record; result 65535 and all else 0 when nothing usable came back.
TileStatus requestTileStatus(const FindTile& tile);
std::string readTileSerial(const FindTile& tile);
std::string readTileInventory(const FindTile& tile);
std::uint16_t readTilePopThreshold(const FindTile& tile);
void writeTileSerial(const FindTile& tile, const std::string& text);
void writeTileInventory(const FindTile& tile, const std::string& text);
void writeTilePopThreshold(const FindTile& tile, std::uint16_t value);
void resetTileStats(const FindTile& tile);
void cableTest(const FindTile& tile);
// The LED count, or -1.
std::int64_t ledErrorDetect(const FindTile& tile);
// The reply's entry count, or -1.
std::int64_t ledErrorSummary(const FindTile& tile);
// 1 when the tile was found and the tile server could send, else 0.
int switchTileDebug(const FindTile& tile, bool on);
int resetTile(const FindTile& tile);

} // namespace tavrel
