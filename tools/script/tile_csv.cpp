#include "tools/script/tile_csv.h"

#include "tiles/packet_format.h"
#include "tiles/tile_status.h"
#include "tiles/wire_bytes.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

namespace tavrel::script {

namespace {

using boost::asio::ip::udp;

// The request's version word: the dump identifies itself apart from the controller (262).
constexpr std::uint16_t kDumpVersion = 300;
constexpr std::size_t kReplyBufferSize = 1600;
constexpr std::uint32_t kMaxRangeSpan = 1000; // 1001 addresses, both ends included

// The two threads that complete the socket's receives and the deadline timer; stopped and
// joined on every way out of the dump.
class ScanWorkers {
public:
    ScanWorkers() : guard_(boost::asio::make_work_guard(context))
    {
        for (auto& t : threads_)
            t = std::thread([this] { context.run(); });
    }
    ~ScanWorkers()
    {
        guard_.reset();
        context.stop();
        for (auto& t : threads_)
            t.join();
    }
    ScanWorkers(const ScanWorkers&) = delete;
    ScanWorkers& operator=(const ScanWorkers&) = delete;

    boost::asio::io_context context;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread threads_[2];
};

// The socket with its timer; the completions and the cancellations run on one strand, so the
// socket is never touched by two threads at once.
struct ScanSocket {
    explicit ScanSocket(boost::asio::io_context& context)
        : socket(context), timer(context), strand(boost::asio::make_strand(context))
    {
    }

    udp::socket socket;
    boost::asio::steady_timer timer;
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
};

struct Datagram {
    int length = -1; // -1: the deadline passed first, or the receive failed
    udp::endpoint sender;
};

void yieldUntil(const std::atomic<bool>& flag)
{
    while (!flag.load(std::memory_order_acquire))
        std::this_thread::yield();
}

Datagram receiveWithTimeout(ScanSocket& s, std::uint8_t* buffer, std::size_t size, int timeoutMs)
{
    struct State {
        std::atomic<bool> received{false};
        std::atomic<bool> timerDone{false};
        std::atomic<bool> either{false};
        std::atomic<bool> cancelled{false};
        boost::system::error_code error;
        boost::system::error_code cancelError;
        std::size_t count = 0;
        udp::endpoint sender;
    };
    auto state = std::make_shared<State>();
    boost::asio::post(s.strand, [&s, state, buffer, size, timeoutMs] {
        s.timer.expires_after(std::chrono::milliseconds(timeoutMs));
        s.socket.async_receive_from(
            boost::asio::buffer(buffer, size), state->sender,
            boost::asio::bind_executor(s.strand, [state](const boost::system::error_code& error, std::size_t count) {
                state->error = error;
                state->count = count;
                state->received.store(true, std::memory_order_release);
                state->either.store(true, std::memory_order_release);
            }));
        s.timer.async_wait(boost::asio::bind_executor(s.strand, [state](const boost::system::error_code&) {
            state->timerDone.store(true, std::memory_order_release);
            state->either.store(true, std::memory_order_release);
        }));
    });
    yieldUntil(state->either);
    boost::asio::post(s.strand, [&s, state] {
        s.timer.cancel();
        if (!state->received.load(std::memory_order_acquire))
            s.socket.cancel(state->cancelError);
        state->cancelled.store(true, std::memory_order_release);
    });
    yieldUntil(state->cancelled);
    yieldUntil(state->received);
    yieldUntil(state->timerDone);
    if (state->cancelError)
        throw boost::system::system_error(state->cancelError);
    if (state->error)
        return {};
    return {static_cast<int>(state->count), state->sender};
}

// The length of a HeyYou from the queried address, or 0 when none came in time. Anything else
// is dropped and the wait starts over.
std::size_t receiveTileReply(ScanSocket& s, const boost::asio::ip::address_v4& queried, std::uint8_t* buffer,
                             int timeoutMs)
{
    for (;;) {
        const Datagram d = receiveWithTimeout(s, buffer, kReplyBufferSize, timeoutMs);
        if (d.length < 0)
            return 0;
        const auto length = static_cast<std::size_t>(d.length);
        const auto header = PacketHeader::parse(buffer, length);
        if (header && header->packetType() == PacketType::HeyYou && d.sender.address().is_v4() &&
            d.sender.address().to_v4() == queried)
            return length;
        std::this_thread::yield();
    }
}

void openScanSocket(udp::socket& socket)
{
    socket.open(udp::v4());
    socket.set_option(boost::asio::socket_base::broadcast(true));
    socket.set_option(boost::asio::socket_base::reuse_address(true));
    socket.set_option(boost::asio::socket_base::do_not_route(true));
    const timeval sendTimeout{0, 50 * 1000};
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "setsockopt");
}

std::string csvLine(const boost::asio::ip::address_v4& address, const std::uint8_t* reply, std::size_t length,
                    const std::string& custom)
{
    // Fields a short reply does not hold read as zero.
    const TileStatus status = TileStatus::fromBytes(reply + kPacketHeaderSize, length - kPacketHeaderSize);
    char firmware[8];
    std::snprintf(firmware, sizeof firmware, "0x%04X", static_cast<unsigned>(status.firmware));
    std::string line = address.to_string() + ", " + formatTileUid(status.localBoardUid) + ", " +
                       formatTileUid(status.ledBoardUid) + ", " + status.serialText() + ", " + firmware;
    if (!custom.empty())
        line += ", " + custom;
    return line;
}

void scan(ScanSocket& s, std::uint32_t lower, std::uint32_t higher, const ScanSettings& settings)
{
    std::uint8_t request[kAnybodyThereSize];
    buildAnybodyThere(request, sizeof request, anybodyThereArgument::Status, 0, kAllTileIds);
    wire::putU16(request, PacketHeader::kVersion, kDumpVersion);
    std::uint8_t reply[kReplyBufferSize];

    for (std::uint64_t host = lower; host <= higher; ++host) {
        const boost::asio::ip::address_v4 address(static_cast<std::uint32_t>(host));
        const udp::endpoint tile(address, kTilePort);
        for (std::int32_t attempt = 0; attempt < settings.retry; ++attempt) {
            s.socket.send_to(boost::asio::buffer(request), tile);
            const std::size_t length = receiveTileReply(s, address, reply, settings.timeout);
            if (length > 0) {
                std::cout << csvLine(address, reply, length, settings.custom) << '\n' << std::flush;
                break;
            }
        }
    }
}

} // namespace

ScanSettings& scanSettings()
{
    static ScanSettings settings;
    return settings;
}

std::string formatTileUid(const BoardUid& uid) { return uid.toHexString(); }

int dumpTilesCsv(const std::string& first, const std::string& last)
{
    ScanWorkers workers;

    boost::system::error_code firstError, lastError;
    const auto a = boost::asio::ip::make_address_v4(first, firstError);
    const auto b = boost::asio::ip::make_address_v4(last, lastError);
    if (firstError || lastError) {
        std::cerr << "start & end both need to be ip4 addresses" << std::endl;
        return -1;
    }
    const std::uint32_t lower = std::min(a.to_uint(), b.to_uint());
    const std::uint32_t higher = std::max(a.to_uint(), b.to_uint());
    if (higher - lower > kMaxRangeSpan) {
        std::cerr << "Too many addresses... keep it under 1000..." << std::endl;
        return -1;
    }

    ScanSocket s(workers.context);
    try {
        openScanSocket(s.socket);
        scan(s, lower, higher, scanSettings());
    } catch (const boost::system::system_error& e) {
        std::cerr << e.what() << std::endl;
        boost::system::error_code ignored;
        s.socket.close(ignored);
        return 1;
    }
    return 0;
}

} // namespace tavrel::script
