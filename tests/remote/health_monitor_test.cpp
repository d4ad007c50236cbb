/*
 * Tests that a HealthMonitor owns and starts an IO service, can tell its own IO thread from
 * others, and stops that service. stopThreads called from the service's own thread throws
 * resource_deadlock_would_occur and leaves everything running; called from outside, it stops the
 * service, and a second call does nothing. A UdpDevice built on the monitor's service stays usable
 * after the monitor is destroyed.
 */
#include "remote/health_monitor.h"

#include "tests/support/loopback_peer.h"
#include "tiles/io_service.h"
#include "tiles/udp_device.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <system_error>

using namespace tavrel;
using namespace std::chrono_literals;

TEST(HealthMonitor, OwnsAndStartsTheIoServiceAndStopsIt)
{
    HealthMonitor monitor;
    const std::shared_ptr<IoService> io = monitor.ioService();
    ASSERT_TRUE(io);
    EXPECT_TRUE(monitor.running());
    EXPECT_FALSE(monitor.isIoThread());
    std::promise<bool> onIoThread;
    // Run on the service itself, so the check sees the monitor's own IO thread; the 30 s wait
    // turns a stuck service into a failure instead of a hang.
    boost::asio::post(io->context(), [&] { onIoThread.set_value(monitor.isIoThread()); });
    auto future = onIoThread.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(future.get());

    // Refused on its own threads, before anything stops.
    std::promise<std::error_code> refused;
    boost::asio::post(io->context(), [&] {
        try {
            // Stopping from this thread would wait on itself; the error code is captured so the
            // test thread can compare it.
            monitor.stopThreads();
            refused.set_value({});
        } catch (const std::system_error& e) {
            refused.set_value(e.code());
        }
    });
    auto refusal = refused.get_future();
    ASSERT_EQ(refusal.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(refusal.get(), std::make_error_code(std::errc::resource_deadlock_would_occur));
    EXPECT_TRUE(monitor.running());

    monitor.stopThreads();
    EXPECT_FALSE(monitor.running());
    EXPECT_TRUE(io->stopped());
    monitor.stopThreads(); // later calls do nothing
}

TEST(HealthMonitor, ADeviceOutlivesTheMonitorItWasBuiltOn)
{
    test::LoopbackPeer tile;
    std::unique_ptr<UdpDevice> device;
    {
        HealthMonitor monitor;
        // The device holds the service's shared_ptr, so the service outlives the monitor.
        device = std::make_unique<UdpDevice>(monitor.ioService(), 0x7F000001, tile.port(), true);
        device->startReceive(device->receiveBuffer(), UdpDevice::kReceiveBufferSize);
    }
    // The monitor is gone and its service stopped: the device still answers, and goes safely.
    const auto start = std::chrono::steady_clock::now();
    // The service is stopped, so the receive returns -1 at once; the 30 s bound shows it did not
    // wait out its long timeout.
    EXPECT_EQ(device->receive(device->receiveBuffer(), UdpDevice::kReceiveBufferSize, 600000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(device->close());
    device.reset();
}
