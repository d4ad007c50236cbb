// The tile server (the health monitor's listening device) and the tile probe of the adapters
// that are not tile networks yet.

#include "foundation/message_hub.h"
#include "remote/health_monitor.h"
#include "shell/adapter_qml.h"
#include "tiles/adapter_registry.h"
#include "tiles/udp_device.h"

#include <boost/pool/pool.hpp>

#include <QMetaObject>

#include <chrono>
#include <exception>
#include <string>

namespace tavrel {

namespace {

constexpr std::size_t kReceiveBlockSize = 1600;
constexpr std::size_t kReceiveBlockFirstGrowth = 32;
constexpr auto kReceiveRetryPause = std::chrono::seconds(2);

// Receive blocks come from one process-wide pool of fixed blocks instead of the heap. Never
// destroyed: a block may come back while the program ends.
struct ReceiveBlockPool {
    std::mutex mutex;
    boost::pool<> pool{kReceiveBlockSize, kReceiveBlockFirstGrowth};
};

ReceiveBlockPool& receiveBlockPool()
{
    static ReceiveBlockPool* pool = new ReceiveBlockPool;
    return *pool;
}

std::shared_ptr<std::uint8_t> takeReceiveBlock()
{
    ReceiveBlockPool& blocks = receiveBlockPool();
    void* memory = nullptr;
    {
        std::lock_guard<std::mutex> guard(blocks.mutex);
        memory = blocks.pool.malloc();
    }
    if (memory == nullptr)
        throw std::bad_alloc();
    return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(memory), [](std::uint8_t* block) {
        ReceiveBlockPool& owner = receiveBlockPool();
        std::lock_guard<std::mutex> guard(owner.mutex);
        owner.pool.free(block);
    });
}

// What the probe needs of an adapter, copied under the registry's lock.
struct ProbeTarget {
    std::shared_ptr<Adapter> adapter;
    std::uint32_t address = 0; // host order
    std::string interfaceName;
};

} // namespace

void setUpReceiveBlockPool()
{
    receiveBlockPool();
}

bool AdapterRegistry::startTileServer()
{
    // A second start would post a second receive: exactly one is outstanding at a time.
    if (tileServer)
        return true;
    HealthMonitor* monitor = healthMonitor.get();
    if (monitor == nullptr) {
        log("Tile server: the health monitor is not running, tile server is unavailable...", LogLevel::Plain);
        return true;
    }
    tileServer = std::make_unique<UdpDevice>(monitor->ioContext(), 0, 0, true);
    receiveRetry_ = std::make_unique<boost::asio::steady_timer>(monitor->ioContext());
    // The system picks the port (the tiles answer to whichever asked): the lines name the port
    // asked for and the one bound, never the tiles' own port 6.
    if (!tileServer->bind(UdpEndpoint(boost::asio::ip::address_v4::any(), 0)))
        log("Binding error to port 0 (any free port), tile server is unavailable...", LogLevel::Plain);
    log("Tile server bound to port " + std::to_string(tileServer->localPort()), LogLevel::Info);
    tileServer->receiveHandler = [this](const UdpEndpoint& sender, std::uint8_t* buffer, std::size_t count) {
        if (HealthMonitor* handler = healthMonitor.get())
            handler->handleTileReply(sender, buffer, count);
        else
            receiveNext();
    };
    // Runs on an I/O thread, which must not sleep: the pause is a timer.
    tileServer->errorHandler = [this](const UdpEndpoint&, const boost::system::error_code& error) {
        log("Error: " + error.message(), LogLevel::Plain);
        if (!running.load())
            return;
        receiveRetry_->expires_after(kReceiveRetryPause);
        receiveRetry_->async_wait([this](const boost::system::error_code& cancelled) {
            if (!cancelled && running.load())
                receiveNext();
        });
    };
    running = true;
    receiveNext();
    return true;
}

void AdapterRegistry::receiveNext()
{
    if (!tileServer)
        return;
    try {
        tileServer->startReceive(takeReceiveBlock(), kReceiveBlockSize);
    } catch (const std::exception& e) {
        log(std::string("Error: ") + e.what(), LogLevel::Plain);
    }
}

void AdapterRegistry::stopTileServer()
{
    running = false;
    if (receiveRetry_)
        receiveRetry_->cancel();
    if (tileServer)
        tileServer->close();
}

void AdapterRegistry::deleteTileServer()
{
    if (healthMonitor)
        healthMonitor->stopThreads();
    // With the context stopped no completion runs any more; what it still holds is freed with it.
    tileServer.reset();
    receiveRetry_.reset();
}

void AdapterRegistry::findTiles()
{
    std::vector<ProbeTarget> targets;
    HealthMonitor* monitor = nullptr;
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        monitor = healthMonitor.get();
        for (const auto& adapter : adapters) {
            if (adapter->autoEnumerate || !adapter->tileCompatible())
                continue;
            targets.push_back({adapter, adapterTargetAddress(adapter->ip, adapter->mask, adapter->proxy),
                               adapter->deviceName});
        }
    }
    if (monitor == nullptr)
        return;
    for (const ProbeTarget& target : targets) {
        bool found = false;
        {
            UdpDevice device(monitor->ioContext(), target.address, kTilePort, true);
            // A broadcast leaves by the adapter's interface only when the socket is bound to it.
            device.bindToInterface(target.interfaceName);
            found = device.anybodyThere();
        }
        if (target.adapter->hasTiles.exchange(found) == found)
            continue;
        if (target.adapter->qml != nullptr)
            QMetaObject::invokeMethod(static_cast<QObject*>(target.adapter->qml), "hasTilesChanged",
                                      Qt::DirectConnection, Q_ARG(bool, found));
    }
}

bool AdapterRegistry::startFindTiles()
{
    std::lock_guard<std::mutex> guard(probeMutex_);
    if (probing_.load())
        return false;
    if (probeThread_.joinable())
        probeThread_.join(); // the last probe has ended
    probing_ = true;
    probeThread_ = std::thread([this] {
        try {
            findTiles();
        } catch (const std::exception& e) {
            log(std::string("Tile probe failed: ") + e.what(), LogLevel::Error);
        }
        probing_ = false;
    });
    return true;
}

} // namespace tavrel
