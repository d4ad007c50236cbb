// Demonstration: finds the simulated wall the harness made and lists its strands and tiles.
//
//   tests/support/wall_netns.py --wall tests/wall/walls/demo.json -- build/tests/demo_enumerate
//   ... --wall 8x25 -- build/tests/demo_enumerate --summary
//
// The controller's side is the real one: the adapter read from the system, a health monitor
// for the devices, a device bound to the adapter and aimed at its directed broadcast, and the
// enumeration. What the enumeration found is compared with the wall's own description; the
// exit status is 0 only when every tile was found in its place and without error flags.
#include "foundation/message_hub.h"
#include "remote/health_monitor.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/enumeration.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/udp_device.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace tavrel;

namespace {

// One tile as the wall's JSON description lists it; strand and position are compared with the
// enumeration's zero-based strand and position indices.
struct WallTile {
    int strand = 0;
    int position = 0;
    std::string mac;
    std::string model;
};

// Reads the "tiles" array of the description. A file that cannot be opened gives an empty list,
// unparsable JSON gives an empty object and so an empty list, and missing fields become 0 or empty
// strings.
std::vector<WallTile> readDescription(const char* path)
{
    std::vector<WallTile> tiles;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tiles;
    const QJsonObject desc = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue& value : desc["tiles"].toArray()) {
        const QJsonObject t = value.toObject();
        tiles.push_back({t["strand"].toInt(), t["position"].toInt(), t["mac"].toString().toStdString(),
                         t["model"].toString().toStdString()});
    }
    return tiles;
}

} // namespace

int main(int argc, char** argv)
{
    // `--summary` is recognised only as the first argument.
    const bool summary = argc > 1 && std::strcmp(argv[1], "--summary") == 0;
    const char* adapterName = std::getenv("TAV_WALL_ADAPTER");
    const char* descriptionPath = std::getenv("TAV_WALL_DESCRIPTION");
    // Both variables are required, and a run outside the harness ends with status 2 before
    // anything else happens.
    if (adapterName == nullptr || descriptionPath == nullptr) {
        std::fprintf(stderr, "demo_enumerate: run me under tests/support/wall_netns.py\n");
        return 2;
    }
    const std::vector<WallTile> wall = readDescription(descriptionPath);

    // The controller's log lines, as its console shows them.
    auto console = std::make_unique<ClientMessageHandler>("Console");
    // In summary mode only the log lines containing "Tile Id's set" are dropped; every other line
    // is still printed.
    console->onLog = [summary](std::string text, LogLevel, int) {
        if (!summary || text.find("Tile Id's set") == std::string::npos)
            std::printf("  log | %s\n", text.c_str());
    };
    addClientHandler(std::move(console));

    AdapterRegistry& registry = adapterRegistry();
    {
        // The registry is held exclusively while the health monitor is installed and the adapters
        // are read. The early return releases the guard as it leaves the scope.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.healthMonitor = std::make_unique<HealthMonitor>();
        if (!registry.readAdapters()) {
            std::printf("demo: the system's adapters could not be read\n");
            return 1;
        }
    }
    // The adapter is chosen by the system name the harness exports, so the enumeration runs on the
    // wall's own interface.
    const std::shared_ptr<Adapter> adapter = registry.adapterBySystemName(adapterName);
    if (!adapter) {
        std::printf("demo: adapter %s not found\n", adapterName);
        return 1;
    }
    std::printf("Adapter %s, %s mask %s; addresses from .%u to .%u\n", adapter->deviceName.c_str(),
                ipv4ToString(adapter->ip).c_str(), ipv4ToString(adapter->mask).c_str(), adapter->minOctet,
                adapter->maxOctet);

    std::size_t strandsAnnounced = 0;
    // Keeps the last strand count the enumeration announces, which is compared below with the
    // number of distinct strands in the description.
    enumerationStrandsHook = [&](Adapter&, std::size_t strands) { strandsAnnounced = strands; };

    const auto start = std::chrono::steady_clock::now();
    EnumerationState state;
    {
        // The device lives only for the enumeration; its destruction at the end of this scope
        // still falls inside the measured time.
        UdpDevice device(*adapter);
        // The adapter's address is stored in network order, so ntohl turns it into the host order
        // the endpoint takes; the port given is 0.
        device.bind(UdpEndpoint(ntohl(adapter->ip), 0));
        device.bindToInterface(adapter->deviceName);
        device.setDisplayName(adapter->deviceName);
        state = enumerateTiles(device, 0, *adapter, false);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::size_t found = 0;
    std::size_t misplaced = 0;
    // `s` and `p` are zero-based as in the description; only the printed strand number adds one.
    for (std::size_t s = 0; s < state.strands.size(); ++s) {
        const auto& strand = state.strands[s];
        if (strand.empty())
            continue;
        std::printf("Strand %zu: %zu tiles, first tile %s\n", s + 1, strand.size(), strand.front()->mac.toString().c_str());
        for (std::size_t p = 0; p < strand.size(); ++p) {
            const Tile& tile = *strand[p];
            const TileDef& def = tileTypeTable().at(tile.tileType);
            bool inPlace = false;
            // A tile is in place only when one description entry matches its strand, position, MAC
            // and model name all at once, so a known MAC found on the wrong strand still counts as
            // misplaced.
            for (const WallTile& w : wall)
                inPlace = inPlace || (w.strand == static_cast<int>(s) && w.position == static_cast<int>(p) &&
                                      w.mac == tile.mac.toString() && w.model == def.displayName);
            misplaced += inPlace ? 0 : 1;
            ++found;
            // In summary mode only the first and last tile of each strand are printed, with "..."
            // once at position 1. For example, a strand of 25 prints positions 0 and 24 with "..."
            // between them, while a strand of 2 prints both tiles and no "...".
            if (!summary || p == 0 || p + 1 == strand.size())
                std::printf("  id %3u  %-9s %3ux%-3u  %-15s %s  fw %u  uid %s%s\n", tile.id, def.displayName.c_str(),
                            def.width, def.height, tile.endpoint.addressText().c_str(),
                            tile.mac.toString().c_str(), tile.firmware, tile.ledBoardUid.toString().c_str(),
                            inPlace ? "" : "  <- not the wall's tile at this place");
            else if (p == 1)
                std::printf("  ...\n");
        }
    }

    // The waits the protocol always spends: the opening, the last (empty) wait of each
    // discovery round and the pause before each id offered.
    const double fixed = (enumeration::kOpeningPackets * enumeration::kOpeningGapMs + enumeration::kOpeningSettleMs) / 1000.0 +
                         enumeration::kDiscoveryRounds * enumeration::kDiscoveryWait +
                         found * enumeration::kPassSleepMs / 1000.0;
    // Counts the description's tiles per strand; the map's size is the number of distinct strands
    // the announced count must equal.
    std::map<int, int> wallStrands;
    for (const WallTile& w : wall)
        ++wallStrands[w.strand];
    std::printf("Enumeration took %.2f s, of which %.2f s are the protocol's fixed waits; flags 0x%X; "
                "%zu strands detected\n",
                seconds, fixed, state.flags, strandsAnnounced);

    // Success needs every condition at once: no error flags, exactly as many tiles found as
    // described, none misplaced, and the announced strand count equal to the described one.
    if (state.flags == 0 && found == wall.size() && misplaced == 0 && strandsAnnounced == wallStrands.size()) {
        std::printf("demo: found all %zu tiles of the simulated wall on %zu strands, each in its place.\n", found,
                    wallStrands.size());
        return 0;
    }
    std::printf("demo: FAILED: the wall has %zu tiles on %zu strands; found %zu (%zu not in their place), "
                "flags 0x%X.\n",
                wall.size(), wallStrands.size(), found, misplaced, state.flags);
    return 1;
}
