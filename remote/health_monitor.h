#pragma once
// The health monitor owns the I/O context that completes the asynchronous work of every UDP
// device, the tile server and the pinger. Two I/O threads run it for the life of the program.

#include "foundation/settings_model.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tavrel {

class HealthMonitor {
public:
    static constexpr int ioThreadCount = 2;

    // Starts the I/O threads; the context keeps running while it has no work.
    HealthMonitor();
    // Stops and joins the threads. Must not run on one of the I/O threads (that would be a
    // join of the running thread): it terminates the program then, as a deadlock would hang it.
    ~HealthMonitor();

    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;

    boost::asio::io_context& ioContext() { return ioContext_; }

    // Shut-down: clears the running flag, stops the I/O context (ending every outstanding
    // operation) and joins the I/O threads. Called from an I/O thread it throws std::system_error
    // with std::errc::resource_deadlock_would_occur and changes nothing. Later calls do nothing.
    void stopThreads();

    bool running() const { return running_.load(); }

    // The tile server's receive handler (on an I/O thread): takes IPv4 datagrams of more than
    // 9 bytes with the packet magic from inside an adapter's sub-net and dispatches them by type;
    // always posts the tile server's next receive, also when it drops the datagram.
    void handleTileReply(const boost::asio::ip::udp::endpoint& sender, const std::uint8_t* buffer,
                         std::size_t count);
    bool isIoThread() const;

    // The monitor's working copy of the limits: copied from the settings' Limits when the monitor
    // is created, changed together with them, and the source of the settings file's "thresholds".
    // Read and changed under the adapter registry's lock, which owns the monitor.
    Limits limits;

private:
    void runIoThread(int number);

    boost::asio::io_context ioContext_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard_;
    std::atomic<bool> running_{true};
    std::mutex threadsMutex_; // leaf: guards threads_ while they are started or joined
    std::vector<std::thread> threads_;
};

} // namespace tavrel
