/*
 * Owns the I/O service and a steady timer that drives a repeating tick. Each pass runs tickPass,
 * is counted in passesRunning, survives exceptions, and re-arms every tickPeriod ms while the
 * monitor runs. At process exit, an atexit handler stops new passes and waits a bounded time for
 * the current one. Tile-server datagrams from adapter sub-nets are dispatched by packet type, and
 * the next receive is always posted.
 */
#include "remote/health_monitor.h"

#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "remote/cloud_link.h"
#include "remote/error_registry.h"
#include "tiles/adapter_registry.h"
#include "tiles/io_service.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"
#include "tiles/tile_stats_log.h"
#include "tiles/tile_status.h"

#include <arpa/inet.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

namespace tavrel {

namespace {

// At exit the process-wide objects the tick reaches (cloud link, settings, error registry) are
// destroyed while a monitor owned by another static may still tick: from then on no pass starts,
// and the exit waits for the one in progress.
std::atomic<bool> processExiting{false};
// Counts passes inside tick(); quiesceTicks waits for it to reach zero.
std::atomic<int> passesRunning{0};

void quiesceTicks()
{
    processExiting = true;
    // Waits at most 1000 × 5 ms = 5 s, then returns even if a pass is still running.
    for (int i = 0; i < 1000 && passesRunning.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void registerExitQuiesce()
{
    // The static initialiser runs once. atexit handlers registered after a static's construction
    // run before its destruction, so these objects outlive quiesceTicks.
    static const bool registered = [] {
        // Built first, so that they are destroyed only after quiesceTicks ran.
        (void)cloudLink();
        (void)controllerSettings();
        (void)errorRegistry();
        (void)adapterRegistry();
        return std::atexit(quiesceTicks) == 0;
    }();
    (void)registered;
}

} // namespace

struct HealthMonitor::Ticker {
    explicit Ticker(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

HealthMonitor::HealthMonitor(std::shared_ptr<MonitorClock> clock, AdapterRegistry* registry)
    : clock_(clock ? std::move(clock) : std::make_shared<MonitorClock>()), registry_(registry),
      io_(IoService::start(ioThreadCount))
{
    registerExitQuiesce();
    const MonitorTime now = clock_->steady();
    // All cadence timestamps start at the construction time.
    engineSeenRunningAt_ = lastFlush_ = lastCheck_ = lastStatPoll_ = lastProofPoll_ = now;
    lastActiveErrorReport_ = lastHeartbeat_ = lastMediaSync_ = now;
    commOkSince = now;
    ticker_ = std::make_unique<Ticker>(io_->context());
    ticker_->timer.expires_after(std::chrono::milliseconds(20));
    // The first wait is started from a posted handler, so it begins on the I/O service after
    // construction has finished.
    boost::asio::post(io_->context(), [this] { startTicking(); });
}

void HealthMonitor::startTicking()
{
    // A check pass and the first polls at once; the first "activeErrors" 510 s from now.
    const MonitorTime past = clock_->steady() - monitorSeconds(90);
    lastCheck_ = lastStatPoll_ = lastProofPoll_ = past;
    lastActiveErrorReport_ = past;
    ticker_->timer.async_wait([this](const boost::system::error_code&) { tick(); });
}

void HealthMonitor::tick()
{
    // Counted before the exit flag is read, so quiesceTicks cannot miss a pass that is starting.
    ++passesRunning;
    if (!processExiting.load()) {
        try {
            tickPass();
        } catch (const std::exception& e) {
            // One failed pass must not end the tick for good.
            log("Health monitor tick failed: " + std::string(e.what()), LogLevel::Error);
        }
        // Not rescheduled once exit has begun, which ends the timer chain.
        scheduleTick();
    }
    --passesRunning;
}

void HealthMonitor::scheduleTick()
{
    // Once stopped, the timer is not re-armed.
    if (!running())
        return;
    ticker_->timer.expires_after(std::chrono::milliseconds(tickPeriod));
    ticker_->timer.async_wait([this](const boost::system::error_code&) { tick(); });
}

AdapterRegistry& HealthMonitor::registry() const
{
    return registry_ ? *registry_ : adapterRegistry();
}

HealthMonitor::~HealthMonitor()
{
    // stopThreads would throw here, and a join of the running thread would hang, so the program
    // terminates instead.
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
    joinNetworkLoad();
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
    // Posted after any drop or exception, so the receive loop keeps going.
    registry.receiveNext();
}

} // namespace tavrel
