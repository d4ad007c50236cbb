// The tile server (the health monitor's listening device) and the tile probe of the adapters
// that are not tile networks yet.

#include "foundation/message_hub.h"
#include "tiles/adapter_registry.h"
#include "tiles/io_service.h"
#include "tiles/tile_monitor.h"
#include "tiles/udp_device.h"

#include <boost/pool/pool.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <system_error>

namespace tavrel {

namespace {

constexpr std::size_t kReceiveBlockSize = 1600;
constexpr std::size_t kReceiveBlockFirstGrowth = 32;
constexpr int kReceiveRetryPauseMs = 2000;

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
    if (!healthMonitor) {
        log("Tile server: the health monitor is not running, tile server is unavailable...", LogLevel::Plain);
        return true;
    }
    tileServer = std::make_unique<UdpDevice>(healthMonitor->ioService(), 0, 0, true);
    // The system picks the port (the tiles answer to whichever asked). The failure line keeps its
    // historic text, which names the tiles' port 6; the next line names the port really bound.
    if (!tileServer->bind(UdpEndpoint(0, 0)))
        log("Binding error to port 6, tile server is unavailable...", LogLevel::Plain);
    log("Tile server bound to port " + std::to_string(tileServer->localPort()), LogLevel::Info);
    // The monitor is looked up for each datagram: it may be replaced meanwhile. Only the monitor
    // whose I/O threads run this handler is called, without the lock (it takes the lock itself):
    // that monitor cannot finish going away while one of its threads is in here.
    const IoService* own = tileServer->ioService().get();
    tileServer->receiveHandler = [this, own](const UdpEndpoint& sender, std::uint8_t* buffer, std::size_t count) {
        TileMonitor* monitor = nullptr;
        {
            std::shared_lock<std::shared_mutex> guard(lock);
            if (healthMonitor && healthMonitor->ioService().get() == own)
                monitor = healthMonitor.get();
        }
        if (monitor != nullptr)
            monitor->handleTileReply(*this, sender, buffer, count);
        else
            receiveNext();
    };
    // Runs on the device's strand, which must not sleep: the pause is a timer on the same strand,
    // so that stopTileServer cancels it there.
    UdpDevice* server = tileServer.get();
    tileServer->errorHandler = [this, server](const UdpEndpoint&, const std::error_code& error) {
        if (!running.load()) {
            // The close at shut-down ends the outstanding receive: that is no error.
            if (error != std::errc::operation_canceled)
                log("Error: " + error.message(), LogLevel::Plain);
            return;
        }
        log("Error: " + error.message(), LogLevel::Plain);
        server->runAfter(kReceiveRetryPauseMs, [this] {
            if (running.load())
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
    UdpDevice* server = nullptr;
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        running = false;
        server = tileServer.get();
    }
    // Without the lock: the device's strand may be waiting for it in the reply handler, and both
    // of these wait for the strand.
    if (server) {
        server->cancelRunAfter();
        server->close();
    }
}

void AdapterRegistry::deleteTileServer()
{
    std::shared_ptr<IoService> io = ioService();
    // Without the lock: the I/O threads being joined may be waiting for it.
    if (io)
        io->stop();
    std::unique_ptr<UdpDevice> server;
    {
        std::unique_lock<std::shared_mutex> guard(lock);
        server = std::move(tileServer);
    }
    // With the service stopped no completion runs any more; what it still holds is freed with it.
    server.reset();
}

std::unique_ptr<TileMonitor> AdapterRegistry::replaceHealthMonitor(std::unique_ptr<TileMonitor> monitor)
{
    std::unique_lock<std::shared_mutex> guard(lock);
    healthMonitor.swap(monitor);
    return monitor;
}

void AdapterRegistry::findTiles()
{
    std::vector<ProbeTarget> targets;
    std::shared_ptr<IoService> io;
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        io = healthMonitor ? healthMonitor->ioService() : nullptr;
        for (const auto& adapter : adapters) {
            if (adapter->autoEnumerate || !adapter->tileCompatible())
                continue;
            targets.push_back({adapter, adapterTargetAddress(adapter->ip, adapter->mask, adapter->proxy),
                               adapter->deviceName});
        }
    }
    if (!io)
        return;
    for (const ProbeTarget& target : targets) {
        bool found = false;
        {
            UdpDevice device(io, target.address, kTilePort, true);
            // A broadcast leaves by the adapter's interface only when the socket is bound to it.
            device.bindToInterface(target.interfaceName);
            found = device.anybodyThere();
        }
        if (target.adapter->hasTiles.exchange(found) != found)
            target.adapter->emitQmlSignal("hasTilesChanged", found);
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
