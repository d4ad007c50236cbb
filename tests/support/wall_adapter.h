#pragma once
// The harness's adapter for a test against the simulated wall (tests/support/tile_wall.h), read
// from the system's list; empty when the system does not list it.

#include "remote/health_monitor.h"
#include "tests/support/tile_wall.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tavrel::test {

// The harness's adapter as the system lists it (the process-wide registry read once).
inline std::shared_ptr<Adapter> listedWallAdapter(const TileWall& wall)
{
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        if (registry.adapters.empty())
            registry.readAdapters();
    }
    return registry.adapterBySystemName(wall.adapterName());
}

// The same, with a health monitor for the devices when the registry has none.
inline std::shared_ptr<Adapter> monitoredWallAdapter(const TileWall& wall)
{
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        if (!registry.healthMonitor)
            registry.healthMonitor = std::make_unique<HealthMonitor>();
    }
    return listedWallAdapter(wall);
}

// The monitored adapter, every other one left out of enumeration, and this one enumerating
// with pool addresses from .10 and no tiles yet.
inline std::shared_ptr<Adapter> enumeratingWallAdapter(const TileWall& wall)
{
    auto adapter = monitoredWallAdapter(wall);
    {
        AdapterRegistry& registry = adapterRegistry();
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        for (const auto& a : registry.adapters)
            a->autoEnumerate = false;
    }
    if (!adapter)
        return adapter;
    std::unique_lock<std::shared_mutex> guard(adapter->lock);
    adapter->autoEnumerate = true;
    adapter->useDhcp = true;
    adapter->minOctet = 10;
    adapter->maxOctet = 254;
    adapter->tiles.clear();
    adapter->enumerationFaults = 0;
    return adapter;
}

// The wall's tiles in the adapter as an enumeration leaves them (id, address, adapter), in the
// wall's order; `each` adds to a tile under the adapter's lock.
inline std::vector<std::shared_ptr<Tile>> adoptWallTiles(const std::shared_ptr<Adapter>& adapter, const TileWall& wall,
                                                         const std::function<void(const WallTile&, Tile&)>& each = {})
{
    std::vector<std::shared_ptr<Tile>> tiles;
    std::unique_lock<std::shared_mutex> guard(adapter->lock);
    adapter->tiles.clear();
    for (const auto& w : wall.tiles()) {
        auto tile = tileForUid(BoardUid{w.ledUid[0], w.ledUid[1], w.ledUid[2]}).first;
        tile->id = w.id;
        tile->endpoint = UdpEndpoint(ntohl(inet_addr(w.ip.c_str())), kTilePort);
        tile->adapterLink = adapter;
        if (each)
            each(w, *tile);
        adapter->tiles.push_back(tile);
        tiles.push_back(tile);
    }
    return tiles;
}

} // namespace tavrel::test
