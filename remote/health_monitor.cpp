#include "remote/health_monitor.h"

#include "foundation/message_hub.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"
#include "tiles/tile_stats_log.h"
#include "tiles/tile_status.h"

#include <arpa/inet.h>

#include <exception>
#include <string>
#include <system_error>

#include <pthread.h>

namespace tavrel {

namespace {
// The monitor whose I/O context the current thread runs, if any.
thread_local const HealthMonitor* ioThreadOwner = nullptr;
} // namespace

HealthMonitor::HealthMonitor() : workGuard_(boost::asio::make_work_guard(ioContext_))
{
    std::lock_guard<std::mutex> guard(threadsMutex_);
    for (int number = 0; number < ioThreadCount; ++number) {
        threads_.emplace_back([this, number] { runIoThread(number); });
    }
}

HealthMonitor::~HealthMonitor()
{
    if (isIoThread()) {
        log("Health monitor destroyed on its own I/O thread", LogLevel::Error);
        std::terminate();
    }
    stopThreads();
}

bool HealthMonitor::isIoThread() const
{
    return ioThreadOwner == this;
}

void HealthMonitor::stopThreads()
{
    if (isIoThread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "HealthMonitor::stopThreads on an I/O thread");
    running_.exchange(false);
    workGuard_.reset();
    ioContext_.stop();
    std::lock_guard<std::mutex> guard(threadsMutex_);
    for (auto& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

void HealthMonitor::handleTileReply(const boost::asio::ip::udp::endpoint& sender, const std::uint8_t* buffer,
                                    std::size_t count)
{
    AdapterRegistry& registry = adapterRegistry();
    try {
        const auto header = PacketHeader::parse(buffer, count);
        if (sender.address().is_v4() && header) {
            const std::uint32_t address = htonl(sender.address().to_v4().to_uint());
            if (registry.adapterOfAddress(address)) {
                switch (header->packetType()) {
                case PacketType::Stats: {
                    const TileStats stats = TileStats::fromStats(buffer, count);
                    if (const std::shared_ptr<Tile> tile = registry.tileByIp(address))
                        TileStatsLog::instance().writeTile(tile, stats);
                    else
                        TileStatsLog::instance().write(sender.address().to_string() + " : tile not found ");
                    break;
                }
                default:
                    // Debug text, status and proof replies have no reader yet.
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        log("Tile reply handling failed: " + std::string(e.what()), LogLevel::Error);
    }
    registry.receiveNext();
}

void HealthMonitor::runIoThread(int number)
{
    ioThreadOwner = this;
    std::string name = "tav-io-" + std::to_string(number);
    pthread_setname_np(pthread_self(), name.c_str());
    // A completion handler that throws must not take the thread (and every device) down with it.
    for (;;) {
        try {
            ioContext_.run();
            return;
        } catch (const std::exception& e) {
            log("Health monitor I/O thread: " + std::string(e.what()), LogLevel::Error);
        } catch (...) {
            log("Health monitor I/O thread: unknown exception", LogLevel::Error);
        }
    }
}

} // namespace tavrel
