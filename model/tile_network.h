#pragma once
// The tile network taken for one exchange outside the engine, and single packets to one tile.
// A command takes the network with a try-lock of the engine's start/stop mutex, builds its own
// device on the adapter concerned and releases both before it returns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

class Adapter;
class Tile;
class UdpDevice;

// The engine's start/stop mutex (a stand-in while there is no engine).
std::mutex& tileNetworkMutex();
// Try-locks tileNetworkMutex; while the engine plays (it holds the mutex only to start and stop)
// the lock stays unowned as when the mutex is busy.
std::unique_lock<std::mutex> tryTileNetwork();
// The same; busy: logs "<name> could not get exclusive access... exiting..."
// at `level` and the lock stays unowned.
std::unique_lock<std::mutex> exclusiveTileNetwork(const std::string& name, int level = 0);

// The adapter whose subnet holds the tile's address; throws std::runtime_error when the tile's
// endpoint is no IPv4 address. Logs "could not find adapter associated with address...." and
// answers none when no adapter holds it.
std::shared_ptr<Adapter> adapterHoldingTile(const Tile& tile);

// A zeroed packet of `size` bytes in the next send-ring slot, headed to the tile (first and
// last id its id), sent by unicast to its endpoint through the device.
std::uint8_t* startTilePacket(std::uint16_t type, const Tile& tile, std::size_t size);
void sendToTile(UdpDevice& device, const Tile& tile, const std::uint8_t* packet, std::size_t size);

} // namespace tavrel
