/*
 * Runs a blocking ping of a tile's address on the shared I/O service, polling in 10 ms steps, and
 * reports whether every probe got a reply. The second overload only fetches the service from the
 * adapter registry before running the first.
 */
#include "foundation/message_hub.h"
#include "tiles/adapter_registry.h"
#include "tiles/io_service.h"
#include "tiles/pinger.h"
#include "tiles/tile.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace tavrel {

// Returns true only when the pinger finished without error and received exactly count replies.
// Errors and exceptions are logged, but a run cut short by a stopped service returns false
// silently.
bool Tile::ping(const std::shared_ptr<IoService>& io, std::int32_t count, std::int32_t intervalMs,
                std::int32_t timeoutMs) const
{
    std::string failure;
    try {
        Pinger pinger(io, endpoint.addressText());
        pinger.onMessage = [](const std::string& text) { log(text, LogLevel::Plain); };
        pinger.count = count;
        pinger.intervalMs = intervalMs;
        pinger.timeoutMs = timeoutMs;
        pinger.startSend();
        pinger.startReceive();
        // A stopped I/O context (shut-down) would leave the run unfinished for ever.
        while (!pinger.done() && !io->stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!pinger.done())
            return false;
        failure = pinger.error();
        if (failure.empty())
            return pinger.received() == static_cast<std::uint32_t>(count);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    log("Exception thrown in ping thread: " + failure, LogLevel::Error);
    return false;
}

// With no health monitor there is no service, and the ping fails at once.
bool Tile::ping(std::int32_t count, std::int32_t intervalMs, std::int32_t timeoutMs) const
{
    // Held for the whole run: the monitor may be replaced or deleted meanwhile.
    const std::shared_ptr<IoService> io = adapterRegistry().ioService();
    if (!io) {
        log("Exception thrown in ping thread: no health monitor to run the ping", LogLevel::Error);
        return false;
    }
    return ping(io, count, intervalMs, timeoutMs);
}

} // namespace tavrel
