#include "tiles/udp_device.h"

#include "foundation/message_hub.h"
#include "platform/asio_close_on_exec.h"
#include "tiles/adapter.h"
#include "tiles/io_service.h"
#include "tiles/wire_bytes.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavrel {

std::atomic<bool> protocolTrace{false};

namespace {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using AsioEndpoint = boost::asio::ip::udp::endpoint;

AsioEndpoint toAsio(const UdpEndpoint& endpoint)
{
    AsioEndpoint converted;
    std::memcpy(converted.data(), endpoint.data(), endpoint.size());
    converted.resize(endpoint.size());
    return converted;
}

UdpEndpoint fromAsio(const AsioEndpoint& endpoint)
{
    return UdpEndpoint::fromSockaddr(endpoint.data(), static_cast<socklen_t>(endpoint.size()));
}

// How long past its own deadline a caller waits for the I/O threads before it assumes that
// nothing runs the context (not started yet, or wedged) and stops waiting instead of hanging.
constexpr auto kIoStallLimit = std::chrono::seconds(2);

} // namespace

// The socket and strand outlive the device while completions that refer to them are queued.
// Every receive and timer completion of the device runs on the strand; `owner` is cleared on the
// strand when the device goes, so no completion calls back into a destroyed device.
struct UdpDevice::Io {
    explicit Io(boost::asio::io_context& context)
        : socket(context), strand(boost::asio::make_strand(context)), delay(context)
    {
    }

    boost::asio::ip::udp::socket socket;
    Strand strand;
    boost::asio::steady_timer delay; // runAfter
    std::atomic<UdpDevice*> owner{nullptr};
    AsioEndpoint loopSender; // written by the receive loop only
};

namespace {

// One timed receive: its own timer and results. Shared with the two completions, so that a caller
// leaving early leaves nothing dangling behind. `mutex` orders the arming of the two operations
// against a caller that gives up: once `abandoned` is set nothing is armed any more.
struct TimedReceive {
    explicit TimedReceive(boost::asio::io_context& context) : timer(context) {}

    boost::asio::steady_timer timer;
    AsioEndpoint sender;
    boost::system::error_code error;
    std::size_t count = 0;
    std::atomic<bool> received{false};
    std::atomic<bool> timerDone{false};
    std::mutex mutex;
    std::atomic<bool> abandoned{false};
};

// Runs fn on the device's strand and waits for it; directly when already on the strand, when the
// context has stopped (no completion can run concurrently then) or when nothing runs it.
template <typename Fn>
void runOnStrand(boost::asio::io_context& context, const Strand& strand, Fn fn)
{
    if (strand.running_in_this_thread() || context.stopped()) {
        fn();
        return;
    }
    struct Pending {
        std::atomic<bool> claimed{false};
        std::atomic<bool> done{false};
    };
    auto pending = std::make_shared<Pending>();
    boost::asio::post(strand, [pending, &fn] {
        if (!pending->claimed.exchange(true))
            fn();
        pending->done.store(true, std::memory_order_release);
    });
    const auto giveUp = std::chrono::steady_clock::now() + kIoStallLimit;
    while (!pending->done.load(std::memory_order_acquire)) {
        if (context.stopped() || std::chrono::steady_clock::now() > giveUp) {
            if (!pending->claimed.exchange(true))
                fn();
            return;
        }
        std::this_thread::yield();
    }
}

std::atomic<std::shared_ptr<IoService> (*)()> adapterIoServiceHook{nullptr};
std::atomic<bool (*)(std::uint32_t)> inAdapterSubnetHook{nullptr};

std::shared_ptr<IoService> adapterIoService()
{
    const auto hook = adapterIoServiceHook.load(std::memory_order_acquire);
    std::shared_ptr<IoService> service = hook ? hook() : nullptr;
    if (!service)
        throw std::runtime_error("UDP device: the health monitor is not running");
    return service;
}

} // namespace

UdpDevice::UdpDevice(std::shared_ptr<IoService> io, std::uint32_t ipv4, std::uint16_t port, bool openNow)
    : service_(std::move(io))
{
    if (!service_)
        throw std::invalid_argument("UDP device: no I/O service");
    io_ = std::make_shared<Io>(service_->context());
    targetEndpoint = UdpEndpoint(ipv4, port);
    receiveHandler = [](const UdpEndpoint& sender, std::uint8_t* buffer, std::size_t count) {
        unexpectedPacket(sender, buffer, count);
    };
    packetTap = logPacket;
    errorHandler = logUdpError;
    io_->owner.store(this);
    if (openNow)
        open();
}

UdpDevice::UdpDevice(const Adapter& adapter)
    : UdpDevice(adapterIoService(), adapterTargetAddress(adapter.ip, adapter.mask, adapter.proxy), kTilePort, true)
{
}

UdpDevice::~UdpDevice()
{
    auto io = io_;
    runOnStrand(service_->context(), io->strand, [&io] {
        io->owner.store(nullptr);
        io->delay.cancel();
        boost::system::error_code ignored;
        io->socket.close(ignored);
    });
    receiveHandler = nullptr;
    packetTap = nullptr;
    errorHandler = nullptr;
}

bool UdpDevice::open()
{
    boost::system::error_code error;
    auto& socket = io_->socket;
    // An open socket is kept: its port is where the tiles send their replies.
    if (!socket.is_open())
        platform::openCloseOnExec(socket, boost::asio::ip::udp::v4(), error);
    if (!error)
        socket.set_option(boost::asio::socket_base::broadcast(true), error);
    if (!error)
        socket.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error)
        socket.set_option(boost::asio::socket_base::do_not_route(true), error);
    if (!error) {
        timeval sendTimeout{0, 50 * 1000};
        if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0)
            error.assign(errno, boost::system::system_category());
    }
    // Sends go out straight from the caller's thread and must never wait for buffer space.
    if (!error)
        socket.non_blocking(true, error);
    if (error) {
        log("UDP Error: " + error.message(), LogLevel::Error);
        boost::system::error_code ignored;
        socket.close(ignored);
        return false;
    }
    return true;
}

bool UdpDevice::close()
{
    auto io = io_;
    runOnStrand(service_->context(), io->strand, [&io] {
        boost::system::error_code ignored;
        io->socket.close(ignored);
    });
    return true;
}

bool UdpDevice::isOpen() { return io_->socket.is_open(); }

bool UdpDevice::bind(const UdpEndpoint& local)
{
    boost::system::error_code error;
    io_->socket.bind(toAsio(local), error);
    if (error) {
        log("UDP Error: " + error.message(), LogLevel::Error);
        return false;
    }
    return true;
}

std::uint16_t UdpDevice::localPort() const
{
    boost::system::error_code error;
    const AsioEndpoint local = io_->socket.local_endpoint(error);
    return error ? 0 : local.port();
}

bool UdpDevice::bindToInterface(const std::string& interfaceName)
{
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ)
        return false;
    if (::setsockopt(io_->socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                     static_cast<socklen_t>(interfaceName.size() + 1)) != 0) {
        const boost::system::error_code error(errno, boost::system::system_category());
        log("UDP Error: " + interfaceName + ": " + error.message(), LogLevel::Error);
        return false;
    }
    return true;
}

void UdpDevice::sendWithin(std::chrono::steady_clock::time_point deadline)
{
    sendDeadline_ = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

bool UdpDevice::send(const std::uint8_t* buffer, std::size_t length)
{
    return sendPacket(buffer, length, targetEndpoint);
}

bool UdpDevice::sendTo(const std::uint8_t* buffer, std::size_t length, const UdpEndpoint& endpoint)
{
    return sendPacket(buffer, length, endpoint);
}

// The datagram normally leaves at once from the caller's thread: a non-blocking sendto neither
// copies beyond the kernel nor allocates, which the real-time transfer threads rely on. When the
// socket's buffer is full, a real-time sender (sendWithin) waits for room until its deadline;
// any other send is handed to the device's strand, where every other use of the socket runs,
// still on the caller's bytes (a send-ring slot).
// Results are discarded: a packet that cannot be sent is lost, the next tick or retry covers it.
bool UdpDevice::sendPacket(const std::uint8_t* buffer, std::size_t length, const UdpEndpoint& destination)
{
    if (protocolTrace.load(std::memory_order_relaxed) && packetTap)
        packetTap(destination, buffer, length, true);
    auto& socket = io_->socket;
    const ssize_t sent = ::sendto(socket.native_handle(), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                  destination.data(), static_cast<socklen_t>(destination.size()));
    if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return true;
    if (sendDeadline_ >= 0)
        return sendBeforeDeadline(buffer, length, destination);
    boost::asio::post(io_->strand, [io = io_, buffer, length, destination = toAsio(destination)] {
        io->socket.async_send_to(boost::asio::buffer(buffer, length), destination,
                                 boost::asio::bind_executor(io->strand, [](const boost::system::error_code&,
                                                                           std::size_t) {}));
    });
    return true;
}

bool UdpDevice::waitWritable()
{
    if (sendDeadline_ < 0)
        return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t left = sendDeadline_ - (std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
    if (left <= 0)
        return false;
    pollfd writable{io_->socket.native_handle(), POLLOUT, 0};
    const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    return ::ppoll(&writable, 1, &wait, nullptr) >= 0 || errno == EINTR;
}

// A real-time sender's datagram when the socket's buffer is full: sent from the caller's bytes
// as soon as the socket takes it again, or dropped at the deadline. Never queued for later.
bool UdpDevice::sendBeforeDeadline(const std::uint8_t* buffer, std::size_t length, const UdpEndpoint& destination)
{
    while (waitWritable()) {
        const ssize_t sent = ::sendto(io_->socket.native_handle(), buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                      destination.data(), static_cast<socklen_t>(destination.size()));
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return true;
    }
    droppedSends_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::size_t UdpDevice::sendBatch(const Datagram* datagrams, std::size_t count)
{
    constexpr std::size_t kMost = 64;
    if (protocolTrace.load(std::memory_order_relaxed) && packetTap) {
        for (std::size_t i = 0; i < count; ++i)
            packetTap(*datagrams[i].to, datagrams[i].data, datagrams[i].length, true);
    }
    const int fd = io_->socket.native_handle();
    mmsghdr messages[kMost];
    iovec vectors[kMost];
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(kMost, count - done);
        for (std::size_t k = 0; k < n; ++k) {
            const Datagram& d = datagrams[done + k];
            vectors[k] = {const_cast<std::uint8_t*>(d.data), d.length};
            messages[k] = {};
            messages[k].msg_hdr.msg_iov = &vectors[k];
            messages[k].msg_hdr.msg_iovlen = 1;
            messages[k].msg_hdr.msg_name = const_cast<sockaddr*>(d.to->data());
            messages[k].msg_hdr.msg_namelen = static_cast<socklen_t>(d.to->size());
        }
        const int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitWritable())
                break;
        } else if (errno != EINTR) {
            ++done; // as sendTo: an error other than a full buffer loses that datagram only
        }
    }
    droppedSends_.fetch_add(count - done, std::memory_order_relaxed);
    return done;
}

int UdpDevice::receive(std::uint8_t* buffer, std::size_t length, int timeoutMs)
{
    // Waiting here on an I/O thread would hold up the very thread that must complete the receive.
    if (service_->isIoThread() || buffer == nullptr)
        return -1;

    auto io = io_;
    boost::asio::io_context& context = service_->context();
    auto op = std::make_shared<TimedReceive>(context);
    op->timer.expires_after(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
    boost::asio::post(io->strand, [io, op, buffer, length] {
        std::lock_guard<std::mutex> guard(op->mutex);
        if (op->abandoned)
            return;
        op->timer.async_wait(boost::asio::bind_executor(io->strand, [io, op](const boost::system::error_code&) {
            op->timerDone.store(true, std::memory_order_release);
            if (!op->received.load(std::memory_order_acquire) && !op->abandoned) {
                boost::system::error_code ignored;
                io->socket.cancel(ignored);
            }
        }));
        io->socket.async_receive_from(
            boost::asio::buffer(buffer, length), op->sender,
            boost::asio::bind_executor(io->strand, [op](const boost::system::error_code& error, std::size_t count) {
                op->error = error;
                op->count = count;
                op->received.store(true, std::memory_order_release);
                if (!op->timerDone.load(std::memory_order_acquire))
                    op->timer.cancel();
            }));
    });

    // Both completions must have run before the results are read and nothing is left pending.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0) +
                        kIoStallLimit;
    while (!(op->received.load(std::memory_order_acquire) && op->timerDone.load(std::memory_order_acquire))) {
        if (context.stopped() || std::chrono::steady_clock::now() > giveUp) {
            // Nothing completes the receive in time (the service stopped or no thread runs the
            // strand): withdraw it here, so that a later datagram never lands in the caller's
            // buffer. The reactor takes the operation off the socket under its own lock, so once
            // cancel returns nothing writes into the buffer any more; the completions, should they
            // ever run, only touch `op`.
            std::lock_guard<std::mutex> guard(op->mutex);
            op->abandoned.store(true);
            if (!op->received.load(std::memory_order_acquire)) {
                boost::system::error_code ignored;
                io->socket.cancel(ignored);
            }
            return -1;
        }
        std::this_thread::yield();
    }
    if (op->error)
        return -1;
    senderEndpoint = fromAsio(op->sender);
    const auto count = static_cast<int>(op->count);
    if (protocolTrace.load(std::memory_order_relaxed) && packetTap)
        packetTap(senderEndpoint, buffer, op->count, false);
    return count;
}

void UdpDevice::runAfter(int delayMs, std::function<void()> fn)
{
    boost::asio::post(io_->strand, [io = io_, delayMs, fn = std::move(fn)]() mutable {
        io->delay.expires_after(std::chrono::milliseconds(delayMs > 0 ? delayMs : 0));
        io->delay.async_wait(boost::asio::bind_executor(
            io->strand, [io, fn = std::move(fn)](const boost::system::error_code& error) {
                if (error || io->owner.load() == nullptr)
                    return;
                try {
                    fn();
                } catch (const std::exception& e) {
                    log(std::string("UDP device: delayed work failed: ") + e.what(), LogLevel::Error);
                }
            }));
    });
}

void UdpDevice::cancelRunAfter()
{
    auto io = io_;
    runOnStrand(service_->context(), io->strand, [&io] { io->delay.cancel(); });
}

void UdpDevice::startReceive(std::uint8_t* buffer, std::size_t length)
{
    auto io = io_;
    boost::asio::post(io->strand, [io, buffer, length] { armLoopReceive(io, buffer, length, nullptr); });
}

void UdpDevice::startReceive(std::shared_ptr<std::uint8_t> block, std::size_t length)
{
    auto io = io_;
    std::uint8_t* buffer = block.get();
    boost::asio::post(io->strand, [io, buffer, length, block = std::move(block)] {
        armLoopReceive(io, buffer, length, block);
    });
}

void UdpDevice::armLoopReceive(const std::shared_ptr<Io>& io, std::uint8_t* buffer, std::size_t length,
                               std::shared_ptr<std::uint8_t> keepAlive)
{
    io->socket.async_receive_from(
        boost::asio::buffer(buffer, length), io->loopSender,
        boost::asio::bind_executor(io->strand, [io, buffer, length, keepAlive = std::move(keepAlive)](
                                                   const boost::system::error_code& error, std::size_t count) {
            UdpDevice* device = io->owner.load();
            if (device == nullptr)
                return;
            try {
                if (!error) {
                    device->senderEndpoint = fromAsio(io->loopSender);
                    if (protocolTrace.load(std::memory_order_relaxed) && device->packetTap)
                        device->packetTap(device->senderEndpoint, buffer, count, false);
                    if (device->receiveHandler)
                        device->receiveHandler(device->senderEndpoint, buffer, count);
                } else if (error == boost::asio::error::timed_out) {
                    armLoopReceive(io, buffer, length, keepAlive);
                } else if (device->errorHandler) {
                    device->errorHandler(fromAsio(io->loopSender), std::error_code(error));
                }
            } catch (const std::exception& e) {
                log(std::string("UDP receive handler failed: ") + e.what(), LogLevel::Error);
            }
        }));
}

void unexpectedPacket(const UdpEndpoint& sender, const std::uint8_t*, std::size_t)
{
    if (!sender.isV4())
        return;
    const auto inAdapterSubnet = inAdapterSubnetHook.load(std::memory_order_acquire);
    if (inAdapterSubnet && inAdapterSubnet(htonl(sender.ipv4())))
        return;
    log("Hmmm recieved an unexpected packet from: " + sender.addressText(), LogLevel::Plain);
}

void logPacket(const UdpEndpoint& endpoint, const std::uint8_t* buffer, std::size_t count, bool sent)
{
    if (buffer == nullptr || count < 10)
        return;
    const unsigned firstId = wire::getU16(buffer, PacketHeader::kFirstId);
    const std::uint16_t type = wire::getU16(buffer, PacketHeader::kType);
    log(std::string(sent ? "> " : "< ") + endpoint.addressText() + " Tile: " + std::to_string(firstId) +
            " Type: " + packetTypeName(type),
        sent ? LogLevel::Info : LogLevel::Notice);
}

void logUdpError(const UdpEndpoint& sender, const std::error_code& error)
{
    log("Error: " + sender.addressText() + ", " + error.message(), LogLevel::Plain);
}

void setAdapterHooks(const AdapterHooks& hooks)
{
    adapterIoServiceHook.store(hooks.ioService, std::memory_order_release);
    inAdapterSubnetHook.store(hooks.inAdapterSubnet, std::memory_order_release);
}

std::uint32_t adapterTargetAddress(std::uint32_t ipv4, std::uint32_t mask, std::uint32_t proxy)
{
    return ntohl(proxy != 0 ? proxy : (ipv4 | ~mask));
}

} // namespace tavrel
