#pragma once
// The health monitor owns and starts the I/O service that completes the asynchronous work of
// every UDP device, the tile server and the pinger: two I/O threads for the life of the program.

#include "tiles/tile_monitor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrel {

class HealthMonitor : public TileMonitor {
public:
    static constexpr int ioThreadCount = 2;

    // Starts the I/O threads; the context keeps running while it has no work.
    HealthMonitor();
    // Stops and joins the threads. Must not run on one of the I/O threads (that would be a
    // join of the running thread): it terminates the program then, as a deadlock would hang it.
    ~HealthMonitor() override;

    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;

    std::shared_ptr<IoService> ioService() const override { return io_; }

    // Shut-down: clears the running flag, stops the I/O service (ending every outstanding
    // operation) and joins the I/O threads. Called from an I/O thread it throws std::system_error
    // with std::errc::resource_deadlock_would_occur and changes nothing. Later calls do nothing.
    void stopThreads();

    // Until stopThreads, or until the registry's shut-down stopped the I/O service.
    bool running() const;

    // The tile server's receive handler (on an I/O thread): takes IPv4 datagrams of more than
    // 9 bytes with the packet magic from inside an adapter's sub-net of `registry` and dispatches
    // them by type; always posts that registry's next tile-server receive, also when it drops the
    // datagram.
    void handleTileReply(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* buffer,
                         std::size_t count) override;
    bool isIoThread() const;

private:
    std::shared_ptr<IoService> io_;
    std::atomic<bool> running_{true};
};

} // namespace tavrel
