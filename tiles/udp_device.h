#pragma once
// Every conversation with the tiles goes through a UdpDevice: a UDP socket aimed at one target
// (as a rule an adapter's directed broadcast or proxy address, port 6) with fire-and-forget sends,
// a blocking receive with a time-out for request/reply exchanges, and an asynchronous receive loop.
// All asynchronous work completes on an I/O service (as a rule the health monitor's, two I/O
// threads), which the device holds so that it outlives the device; each device serialises its own
// socket work on a strand of that service.

#include "tiles/board_uid.h"
#include "tiles/packet_format.h"
#include "tiles/udp_endpoint.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrel {

class IoService;
struct VSyncSource;
struct GammaSource;
class Adapter;
class Tile;
struct TileStatus;

// Switches the packet tap on for every device at once (Lua dev.protocol).
extern std::atomic<bool> protocolTrace;

class Device {
public:
    Device() = default;
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual int reserved() { return 0; }
    virtual int kind() { return 0; }
    virtual std::string displayName() { return displayName_.empty() ? name : displayName_; }
    virtual std::uint8_t* receiveBuffer() { return nullptr; }
    virtual bool open() { return false; }
    virtual bool close() { return false; }
    virtual bool isOpen() { return false; }
    virtual bool send(const std::uint8_t*, std::size_t) { return false; }
    virtual bool sendTo(const std::uint8_t*, std::size_t, const UdpEndpoint&) { return false; }
    virtual int receive(std::uint8_t*, std::size_t, int) { return -1; }
    virtual void startReceive(std::uint8_t*, std::size_t) {}

    void setDisplayName(std::string text) { displayName_ = std::move(text); }

    // Where the last received datagram came from. Written by the receiving side; a device is
    // used by one requester at a time.
    UdpEndpoint senderEndpoint; // 0.0.0.0:0 until a datagram came
    UdpEndpoint targetEndpoint;
    std::string name;

protected:
    std::string displayName_;
};

class UdpDevice : public Device {
public:
    static constexpr std::size_t kReceiveBufferSize = 2048;

    using ReceiveHandler = std::function<void(const UdpEndpoint& sender, std::uint8_t* buffer, std::size_t count)>;
    using PacketTap = std::function<void(const UdpEndpoint& endpoint, const std::uint8_t* buffer, std::size_t count,
                                         bool sent)>;
    using ErrorHandler = std::function<void(const UdpEndpoint& sender, const std::error_code& error)>;

    // ipv4 is the host-order number (first octet most significant). `io` must not be null.
    UdpDevice(std::shared_ptr<IoService> io, std::uint32_t ipv4, std::uint16_t port, bool openNow);
    // The device for a tile adapter, on the health monitor's I/O service (read under the adapter
    // registry's lock), aimed at the adapter's proxy address or directed broadcast, port 6, open.
    // Throws std::runtime_error while there is no health monitor.
    explicit UdpDevice(const Adapter& adapter);
    // Closes the socket on the device's strand, so that no completion calls back into the device
    // afterwards; waits for that unless the I/O service has stopped or nothing runs it.
    ~UdpDevice() override;

    int kind() override { return 2; }
    std::uint8_t* receiveBuffer() override { return receiveBuffer_; }
    bool open() override;
    bool close() override;
    bool isOpen() override;
    // Sends the caller's buffer as it is. Unless sendWithin made the sends real-time, a full socket
    // buffer leaves the send to the I/O context: the buffer must then stay unchanged until sent
    // (use a send-ring slot).
    bool send(const std::uint8_t* buffer, std::size_t length) override;
    bool sendTo(const std::uint8_t* buffer, std::size_t length, const UdpEndpoint& endpoint) override;
    // Blocks the calling thread. Returns the byte count, or -1 on time-out, on any error, when the
    // I/O service stops while waiting, and at once when called on one of the service's threads
    // (which must complete the receive). Nothing stays pending on the socket when it returns: when
    // nothing ran the service for 2 s past the time-out, it cancels the receive itself and gives
    // up with -1 rather than hang.
    int receive(std::uint8_t* buffer, std::size_t length, int timeoutMs) override;
    void startReceive(std::uint8_t* buffer, std::size_t length) override;
    // The same into a block the pending receive keeps alive until its completion has run.
    void startReceive(std::shared_ptr<std::uint8_t> block, std::size_t length);

    // For real-time senders (the transfer threads), once per frame: from now on this device's
    // sends never leave work to the I/O context, so the caller's buffer is read before a send
    // returns and nothing is allocated. A full socket buffer is waited out (poll) until
    // `deadline`; a datagram that still cannot go then is dropped and counted.
    void sendWithin(std::chrono::steady_clock::time_point deadline);
    // Datagrams dropped that way since the device was made.
    std::uint64_t droppedSends() const { return droppedSends_.load(std::memory_order_relaxed); }
    // One datagram of a batch: its bytes and where it goes.
    struct Datagram {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        const UdpEndpoint* to = nullptr;
    };
    // The datagrams in order, as many to a system call as the socket takes (sendmmsg), read
    // before the call returns. With sendWithin's deadline a full socket is waited out as for
    // sendTo; without one, what the socket does not take at once is dropped. Returns how many
    // were handed to the socket (a datagram refused with an error other than a full buffer
    // counts as handed over, as with sendTo).
    std::size_t sendBatch(const Datagram* datagrams, std::size_t count);

    // Binds the (open) socket to a local address, e.g. the tile server's own port.
    bool bind(const UdpEndpoint& local);
    // The socket's local port; 0 while it has none.
    std::uint16_t localPort() const;
    // Sends leave through this interface whatever the routing table says (SO_BINDTODEVICE).
    // On Linux an address bind alone does not choose the interface a broadcast leaves by.
    bool bindToInterface(const std::string& interfaceName);

    const std::shared_ptr<IoService>& ioService() const { return service_; }

    // Runs `fn` on the device's strand after `delayMs`, unless cancelRunAfter or the destructor
    // comes first (both act on the strand). A later call replaces a pending one. For pauses that
    // must not block an I/O thread.
    void runAfter(int delayMs, std::function<void()> fn);
    void cancelRunAfter();

    // Control-packet senders: each builds one packet in a send-ring slot and sends it once;
    // they return the result of send / sendTo.
    bool sendAnybodyThere(std::uint16_t argument, const UdpEndpoint& endpoint, std::uint16_t firstId,
                          std::uint16_t lastId);
    bool sendRequestStat(const Tile& tile);
    bool sendRequestProof(const Tile& tile);
    bool sendProofSetStatus(const Tile& tile, std::uint16_t status);
    bool sendSetDebugStatus(const Tile& tile, std::uint16_t selector, std::uint16_t value);
    // ipv4 in network byte order, as adapters and ARP rows keep it.
    bool sendSetTileIP(const MacAddress& mac, std::uint32_t ipv4NetworkOrder, std::uint16_t tileId);
    bool sendReset(const Tile& tile);
    bool sendLaunchIap(const Tile& tile);

    // The per-tick packets of the transfer threads (tiles/control_senders.h).
    bool sendVSync(const VSyncSource& source, double actualPeriod, double filteredPeriod, double nominalPeriod,
                   std::uint16_t rateCode);
    bool sendGamma(const GammaSource& source, double brightnessFactor);

    // Tile requests (tiles/tile_requests.cpp): send, wait for the matching reply on this device,
    // retry; a failure is logged once in the tile's name. They block the calling thread (never an
    // I/O thread) for up to their total wait, use this device's receive buffer and sender
    // endpoint (one request per device at a time), and never throw.
    // Does any tile answer on the target's network (one 0.3 s wait).
    bool anybodyThere();
    // Status of the tile by id through the target; fills the tile's localBoardUid when it is
    // still zero. status.result stays 0xFFFF and nothing else is written when it fails.
    bool requestStatus(Tile& tile, TileStatus& status);
    // Status of the tile at one address, or of any tile of the endpoint's subnet (mask in host order).
    bool requestStatusAt(const UdpEndpoint& endpoint, TileStatus& status);
    bool requestStatusInSubnet(const UdpEndpoint& endpoint, std::uint32_t mask, TileStatus& status);
    // A text longer than 32 bytes is refused before anything is sent.
    void writeSerial(const Tile& tile, std::string_view text);
    void writeInventory(const Tile& tile, std::string_view text);
    bool readRegister(const Tile& tile, std::uint32_t address, RegisterValue& value);
    // Bootloader, then erase; a confirmed erase resets the tile.
    bool enterBootloader(const Tile& tile, std::uint32_t startAddress, std::uint32_t length, std::uint32_t area);
    // The enumeration's line for a run of tiles that were given ids.
    void logTileIdsSet(std::uint16_t firstId, std::uint16_t count, const std::string& model);

    ReceiveHandler receiveHandler;
    PacketTap packetTap;
    ErrorHandler errorHandler;

private:
    struct Io;

    static void armLoopReceive(const std::shared_ptr<Io>& io, std::uint8_t* buffer, std::size_t length,
                               std::shared_ptr<std::uint8_t> keepAlive);
    bool sendPacket(const std::uint8_t* buffer, std::size_t length, const UdpEndpoint& destination);
    bool sendBeforeDeadline(const std::uint8_t* buffer, std::size_t length, const UdpEndpoint& destination);
    // Waits for room in the socket until the sendWithin deadline; false once it has passed.
    bool waitWritable();
    bool tileRequest(PacketType type, const Tile& tile, std::uint16_t value = 0);
    bool requestStatusFrom(const UdpEndpoint& endpoint, std::uint16_t argument, std::uint32_t mask,
                           TileStatus& status);
    void writeText(const Tile& tile, PacketType type, std::string_view text);

    // Before io_: the service outlives the socket and strand built on it.
    std::shared_ptr<IoService> service_;
    std::shared_ptr<Io> io_;
    // Nanoseconds of the steady clock; negative until sendWithin makes the sends real-time.
    std::int64_t sendDeadline_ = -1;
    std::atomic<std::uint64_t> droppedSends_{0};
    std::uint8_t receiveBuffer_[kReceiveBufferSize] = {};
};

// The default callables, usable on their own.
void unexpectedPacket(const UdpEndpoint& sender, const std::uint8_t* buffer, std::size_t count);
void logPacket(const UdpEndpoint& endpoint, const std::uint8_t* buffer, std::size_t count, bool sent);
void logUdpError(const UdpEndpoint& sender, const std::error_code& error);

// The host-order target of an adapter's device: its proxy address when set, else its directed
// broadcast. Arguments in network byte order, as adapters keep them.
std::uint32_t adapterTargetAddress(std::uint32_t ipv4, std::uint32_t mask, std::uint32_t proxy);

// What the devices need of the adapters, which sit above them: the adapter registry hands these
// in when it is first used. Until then there are no adapters and no health monitor.
struct AdapterHooks {
    // The health monitor's I/O service; null while it does not run.
    std::shared_ptr<IoService> (*ioService)() = nullptr;
    // Whether the address (network order) lies in the subnet of some adapter.
    bool (*inAdapterSubnet)(std::uint32_t addressNetworkOrder) = nullptr;
};
void setAdapterHooks(const AdapterHooks& hooks);

} // namespace tavrel
