/*
 * Takes the tile network for one command outside the engine and sends single packets to one tile.
 * tryTileNetwork try-locks the engine's start/stop mutex, or a local one while no engine exists.
 * It hands the lock back unowned while the engine is starting, running or stopping, and
 * exclusiveTileNetwork adds a log line when the lock is unowned. adapterHoldingTile picks the
 * adapter from the tile's IPv4 address, startTilePacket fills the next send-ring slot, and
 * sendToTile unicasts that packet through the caller's device.
 */
#include "model/tile_network.h"

#include "engine/realtime/engine.h"
#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_requests.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace tavrel {

std::mutex& tileNetworkMutex()
{
    // A function-local static, so every call made without an engine returns the same mutex and
    // such locks still exclude each other.
    static std::mutex standIn;
    Engine* engine = engineInstance();
    return engine ? engine->startStopMutex : standIn;
}

std::unique_lock<std::mutex> tryTileNetwork()
{
    // try_to_lock never blocks the script thread; a busy mutex gives an unowned lock.
    std::unique_lock<std::mutex> lock(tileNetworkMutex(), std::try_to_lock);
    // The engine thread lets go of the mutex while it plays; the network is still its own then.
    const Engine* engine = engineInstance();
    const EngineState state = engine ? engine->state.load() : EngineState::Stopped;
    // While the engine plays it has let go of the mutex, so the try-lock succeeds. Dropping it
    // makes the caller see busy. For example, with the state Running and the mutex free, the lock
    // is taken and then released, and the caller gets !lock.
    if (lock && (state == EngineState::Starting || state == EngineState::Running || state == EngineState::Stopping))
        lock.unlock();
    return lock;
}

std::unique_lock<std::mutex> exclusiveTileNetwork(const std::string& name, int level)
{
    std::unique_lock<std::mutex> lock = tryTileNetwork();
    if (!lock)
        log(name + " could not get exclusive access... exiting...", static_cast<LogLevel>(level));
    return lock;
}

std::shared_ptr<Adapter> adapterHoldingTile(const Tile& tile)
{
    if (!tile.endpoint.isV4())
        throw std::runtime_error("the tile's address is not an IPv4 address: " + tile.endpoint.addressText());
    // The host-order IPv4 value is passed to the registry in network byte order.
    auto adapter = adapterRegistry().adapterOfAddress(htonl(tile.endpoint.ipv4()));
    if (!adapter)
        log("could not find adapter associated with address....");
    return adapter;
}

std::uint8_t* startTilePacket(std::uint16_t type, const Tile& tile, std::size_t size)
{
    std::uint8_t* slot = sendRing().take();
    // The id is narrowed to 16 bits and used as both first and last id, so only this tile is
    // addressed.
    const auto id = static_cast<std::uint16_t>(tile.id);
    startPacket(slot, SendRing::kSlotSize, size, static_cast<PacketType>(type), id, id);
    return slot;
}

void sendToTile(UdpDevice& device, const Tile& tile, const std::uint8_t* packet, std::size_t size)
{
    device.sendTo(packet, size, tile.endpoint);
}

} // namespace tavrel
