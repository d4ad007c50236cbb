#pragma once
// Puts a section's tiles on the simulated wall (tests/support/tile_wall.h): an adapter on the
// wall's interface becomes the adapter registry's only one (the previous list comes back after),
// set to enumerate, and tile j of the section takes the id and address of the j-th named wall tile.

#include "engine/wall/screen_section.h"
#include "tests/support/tile_wall.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel::test {

struct WallSection {
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    AdapterList saved;

    WallSection(TileWall& wall, const std::shared_ptr<ScreenSection>& section, const std::vector<std::string>& tiles)
    {
        adapter->deviceName = wall.adapterName();
        adapter->friendlyName = "Wall";
        adapter->ip = htonl(UdpEndpoint::fromText(wall.adapterIp(), 0).ipv4());
        adapter->mask = htonl(~0u << (32 - wall.prefix()));
        adapter->autoEnumerate = true;
        adapter->sections = {section};
        section->adapterLink = adapter;
        for (std::size_t j = 0; j < tiles.size() && j < section->tiles.size(); ++j) {
            const WallTile& t = wall.tile(tiles[j]);
            Tile& tile = *section->tiles[j];
            tile.id = t.id;
            tile.endpoint = UdpEndpoint::fromText(t.ip, kTilePort);
            tile.adapterLink = adapter;
        }
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapter};
    }
    ~WallSection()
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
    WallSection(const WallSection&) = delete;
    WallSection& operator=(const WallSection&) = delete;
};

} // namespace tavrel::test
