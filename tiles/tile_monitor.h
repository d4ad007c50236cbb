#pragma once
// What the tile network, the engine and the settings file need of the health monitor that the
// adapter registry owns: its I/O service, its handling of the tile server's datagrams, its
// shut-down, its record of the engine's sections and its working copy of the limits. The monitor itself lives with remote access, above the tiles.

#include "foundation/settings_model.h"
#include "tiles/udp_endpoint.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrel {

class IoService;
class ScreenSection;
struct AdapterRegistry;

class TileMonitor {
public:
    virtual ~TileMonitor() = default;

    // The service every device and ping of the program runs on; shared, so that what is built on
    // it outlives the monitor safely.
    virtual std::shared_ptr<IoService> ioService() const = 0;
    // The tile server's receive handler (on an I/O thread) for the tile server of `registry`;
    // it posts that server's next receive when done, also when it drops the datagram.
    virtual void handleTileReply(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* buffer,
                                 std::size_t count) = 0;
    // The engine thread at every start, with the sections it runs (no screens lock held): the
    // monitor keeps a record for each.
    virtual void ensureSectionRecords(const std::vector<std::shared_ptr<ScreenSection>>& sections)
    {
        (void)sections;
    }
    // The monitor's working copy of the limits: copied from the settings' Limits when the monitor
    // is created, changed together with them, and the source of the settings file's "thresholds".
    // Read and changed under the adapter registry's lock, which owns the monitor.
    Limits limits;
};

} // namespace tavrel
