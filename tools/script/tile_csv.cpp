/*
 * Sweeps an IPv4 range with one status request per address and prints a CSV line for each tile
 * that answers. dumpTilesCsv checks the range, starts ScanWorkers and opens a broadcast UDP
 * socket. scan sends the request and waits through receiveTileReply, which repeats
 * receiveWithTimeout until a matching HeyYou arrives or the deadline passes. receiveWithTimeout
 * posts a receive and a timer onto the ScanSocket strand, then blocks the caller on a ReceiveState
 * until both completions and a cancellation step have run. csvField escapes the serial text so
 * that each line stays one CSV record.
 */
#include "tools/script/tile_csv.h"

#include "foundation/utf8_text.h"
#include "platform/asio_close_on_exec.h"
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
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrel::script {

namespace {

using boost::asio::ip::udp;

// The request's version word: the dump identifies itself apart from the controller (262).
constexpr std::uint16_t kDumpVersion = 300;
// Room for one reply datagram of up to 1600 bytes; a longer datagram is cut to this size by the
// receive.
constexpr std::size_t kReplyBufferSize = 1600;
constexpr std::uint32_t kMaxRangeSpan = 1000; // 1001 addresses, both ends included

// The two threads that complete the socket's receives and the deadline timer; stopped and
// joined on every way out of the dump.
class ScanWorkers {
public:
    // The work guard keeps run from returning while no operation is pending, so both threads stay
    // ready between receives.
    ScanWorkers() : guard_(boost::asio::make_work_guard(context))
    {
        for (auto& t : threads_)
            t = std::thread([this] { context.run(); });
    }
    ~ScanWorkers()
    {
        // Releasing the guard and stopping the context make run return in both threads, so the
        // joins finish even on an error path.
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

using Clock = std::chrono::steady_clock;

// What one receive shares with its completions; the calling thread sleeps on `changed`.
struct ReceiveState {
    std::mutex mutex;
    std::condition_variable changed;
    // received and timerDone are each set by their completion handler, and cancelled by the
    // clean-up step; the caller waits for all three, so no handler still uses the buffer once the
    // receive returns.
    bool received = false;
    bool timerDone = false;
    bool cancelled = false;
    boost::system::error_code error;
    boost::system::error_code cancelError;
    std::size_t count = 0;
    udp::endpoint sender;

    // Sets the flag through a member pointer under the lock, then wakes every waiter after
    // releasing the lock.
    void mark(bool ReceiveState::*flag)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    template <typename Predicate>
    void await(Predicate done)
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return done(*this); });
    }
};

// One receive against a deadline, completed by the workers.
Datagram receiveWithTimeout(ScanSocket& s, std::uint8_t* buffer, std::size_t size, Clock::time_point deadline)
{
    // Shared ownership keeps the state alive for handlers that still run after the caller's first
    // wake-up.
    auto state = std::make_shared<ReceiveState>();
    boost::asio::post(s.strand, [&s, state, buffer, size, deadline] {
        // The timer and the receive are armed inside the strand, so they cannot race the cancel
        // step posted later.
        s.timer.expires_at(deadline);
        s.socket.async_receive_from(
            boost::asio::buffer(buffer, size), state->sender,
            boost::asio::bind_executor(s.strand, [state](const boost::system::error_code& error, std::size_t count) {
                {
                    std::lock_guard<std::mutex> guard(state->mutex);
                    state->error = error;
                    state->count = count;
                }
                state->mark(&ReceiveState::received);
            }));
        s.timer.async_wait(boost::asio::bind_executor(
            s.strand, [state](const boost::system::error_code&) { state->mark(&ReceiveState::timerDone); }));
    });
    // First wait: whichever comes first, a datagram or the deadline.
    state->await([](const ReceiveState& st) { return st.received || st.timerDone; });
    boost::asio::post(s.strand, [&s, state] {
        // Cancelling the timer makes a pending wait complete, and cancelling the socket does the
        // same for a pending receive, so both handlers run and the second wait can end.
        s.timer.cancel();
        bool received = false;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            received = state->received;
        }
        boost::system::error_code cancelError;
        if (!received)
            s.socket.cancel(cancelError);
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->cancelError = cancelError;
        }
        state->mark(&ReceiveState::cancelled);
    });
    // Second wait: all three flags, so the function returns only once neither operation holds the
    // buffer or the state.
    state->await([](const ReceiveState& st) { return st.cancelled && st.received && st.timerDone; });
    std::lock_guard<std::mutex> guard(state->mutex);
    // A failed cancel is thrown to the caller, while a failed or aborted receive is returned as
    // the default Datagram with length -1.
    if (state->cancelError)
        throw boost::system::system_error(state->cancelError);
    if (state->error)
        return {};
    return {static_cast<int>(state->count), state->sender};
}

// The length of a HeyYou from the queried address, or 0 when none came within the timeout. Anything
// else is dropped and the wait goes on, against the same deadline: stray datagrams cannot stretch it.
std::size_t receiveTileReply(ScanSocket& s, const boost::asio::ip::address_v4& queried, std::uint8_t* buffer,
                             int timeoutMs)
{
    // With a timeout of 200 ms, a stray datagram at 150 ms leaves 50 ms for the tile's reply.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Datagram d = receiveWithTimeout(s, buffer, kReplyBufferSize, deadline);
        if (d.length < 0)
            return 0;
        const auto length = static_cast<std::size_t>(d.length);
        const auto header = PacketHeader::parse(buffer, length);
        // Only a parseable header of type HeyYou, sent from exactly the queried IPv4 address,
        // counts; replies from other hosts are skipped.
        if (header && header->packetType() == PacketType::HeyYou && d.sender.address().is_v4() &&
            d.sender.address().to_v4() == queried)
            return length;
        if (Clock::now() >= deadline)
            return 0;
    }
}

void openScanSocket(udp::socket& socket)
{
    boost::system::error_code error;
    platform::openCloseOnExec(socket, udp::v4(), error);
    if (error)
        throw boost::system::system_error(error, "open");
    socket.set_option(boost::asio::socket_base::broadcast(true));
    socket.set_option(boost::asio::socket_base::reuse_address(true));
    socket.set_option(boost::asio::socket_base::do_not_route(true));
    // Each send blocks for at most 50 ms; a send that fails returns an error, which scan throws.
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
    // The firmware word as uppercase hex with at least four digits; for example, 263 prints
    // 0x0107, which is six characters plus the terminator.
    std::snprintf(firmware, sizeof firmware, "0x%04X", static_cast<unsigned>(status.firmware));
    // Fields are separated by a comma and a space; only the serial text goes through csvField.
    std::string line = address.to_string() + ", " + formatTileUid(status.localBoardUid) + ", " +
                       formatTileUid(status.ledBoardUid) + ", " + csvField(status.serialText()) + ", " + firmware;
    if (!custom.empty())
        line += ", " + custom;
    return line;
}

void scan(ScanSocket& s, std::uint32_t lower, std::uint32_t higher, const ScanSettings& settings)
{
    std::uint8_t request[kAnybodyThereSize];
    // One request is built before the loop and reused for every address, with its version word
    // overwritten by kDumpVersion.
    buildAnybodyThere(request, sizeof request, anybodyThereArgument::Status, 0, kAllTileIds);
    wire::putU16(request, PacketHeader::kVersion, kDumpVersion);
    std::uint8_t reply[kReplyBufferSize];

    for (std::uint64_t host = lower; host <= higher; ++host) {
        const boost::asio::ip::address_v4 address(static_cast<std::uint32_t>(host));
        const udp::endpoint tile(address, kTilePort);
        // Each address gets up to retry attempts, each with its own timeout, and a retry of 0 or
        // less sends nothing. The first reply ends the attempts, and an address that never answers
        // prints no line.
        for (std::int32_t attempt = 0; attempt < settings.retry; ++attempt) {
            boost::system::error_code error;
            s.socket.send_to(boost::asio::buffer(request), tile, 0, error);
            if (error)
                throw boost::system::system_error(error, "send_to " + address.to_string());
            const std::size_t length = receiveTileReply(s, address, reply, settings.timeout);
            if (length > 0) {
                std::cout << csvLine(address, reply, length, settings.custom) << '\n' << std::flush;
                break;
            }
        }
    }
}

} // namespace

std::string csvField(const std::string& bytes)
{
    // Checked on the repaired text, where U+0080..U+009F (the C1 controls, which terminals may act
    // on as well) are the two bytes C2 80..C2 9F.
    const std::string text = validUtf8(bytes);
    std::string field;
    field.reserve(text.size());
    bool quote = false;
    // For example, a,"b becomes "a,""b" and a tab becomes ?.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ',' || c == '"') {
            quote = true;
            field += static_cast<char>(c);
            if (c == '"')
                field += '"';
        } else if (c < 0x20 || c == 0x7F) {
            field += '?';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            field += '?';
            ++i;
        } else {
            field += static_cast<char>(c);
        }
    }
    return quote ? '"' + field + '"' : field;
}

ScanSettings& scanSettings()
{
    // One process-wide instance, which main edits before dumpTilesCsv reads it.
    static ScanSettings settings;
    return settings;
}

std::string formatTileUid(const BoardUid& uid) { return uid.toHexString(); }

int dumpTilesCsv(const std::string& first, const std::string& last)
{
    // Constructed first, so it is destroyed after the socket below, whose operations its threads
    // complete.
    ScanWorkers workers;

    boost::system::error_code firstError, lastError;
    const auto a = boost::asio::ip::make_address_v4(first, firstError);
    const auto b = boost::asio::ip::make_address_v4(last, lastError);
    // An invalid address returns -1 before any socket is opened.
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
        // Failures in socket set-up and in sending both end the dump with 1 after printing the
        // error; a missing reply is not an error.
        openScanSocket(s.socket);
        scan(s, lower, higher, scanSettings());
    } catch (const boost::system::system_error& e) {
        std::cerr << e.what();
        // The requests are never routed (as the controller's are not).
        if (e.code() == boost::asio::error::network_unreachable)
            std::cerr << " (no adapter of this machine is on that address's network)";
        std::cerr << std::endl;
        boost::system::error_code ignored;
        s.socket.close(ignored);
        return 1;
    }
    return 0;
}

} // namespace tavrel::script
