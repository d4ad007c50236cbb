#include "remote/health_monitor.h"

#include "foundation/message_hub.h"
#include "tiles/adapter_registry.h"
#include "tiles/io_service.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"
#include "tiles/tile_stats_log.h"
#include "tiles/tile_status.h"

#include <arpa/inet.h>

#include <exception>
#include <string>
#include <system_error>

namespace tavrel {

HealthMonitor::HealthMonitor() : io_(IoService::start(ioThreadCount)) {}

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
    return io_->isIoThread();
}

bool HealthMonitor::running() const
{
    return running_.load() && !io_->stopped();
}

void HealthMonitor::stopThreads()
{
    if (isIoThread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "HealthMonitor::stopThreads on an I/O thread");
    running_.exchange(false);
    io_->stop();
}

void HealthMonitor::handleTileReply(AdapterRegistry& registry, const UdpEndpoint& sender, const std::uint8_t* buffer,
                                    std::size_t count)
{
    try {
        const auto header = PacketHeader::parse(buffer, count);
        if (sender.isV4() && header) {
            const std::uint32_t address = htonl(sender.ipv4());
            if (registry.adapterOfAddress(address)) {
                switch (header->packetType()) {
                case PacketType::Stats:
                    onTileStats(registry, sender, buffer, count);
                    break;
                case PacketType::Debug:
                    if (const std::shared_ptr<Tile> tile = registry.tileByIp(address))
                        log(tile->name() + ": " + debugReplyText(buffer, count), LogLevel::Notice);
                    break;
                case PacketType::HeyYou:
                    onHeyYou(registry, buffer, count);
                    break;
                case PacketType::proofReply:
                    onProofReply(registry, sender, buffer, count);
                    break;
                default:
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        log("Tile reply handling failed: " + std::string(e.what()), LogLevel::Error);
    }
    registry.receiveNext();
}

} // namespace tavrel
