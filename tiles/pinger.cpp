#include "tiles/pinger.h"

#include "platform/asio_close_on_exec.h"
#include "tiles/io_service.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/icmp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace tavrel {

namespace {

namespace asio = boost::asio;
using icmp = asio::ip::icmp;

constexpr char echoBody[] = "Hello from Tarn64!";
constexpr std::size_t echoBodyLength = sizeof echoBody - 1;
constexpr std::size_t icmpHeaderLength = 8;
constexpr std::size_t echoRequestLength = icmpHeaderLength + echoBodyLength;
static_assert(echoBodyLength == 18, "the echo body is 18 bytes");
static_assert(echoRequestLength == 26, "an echo request is 26 bytes");

constexpr std::uint8_t echoReplyType = 0;
constexpr std::uint8_t echoRequestType = 8;

// ICMP fields are big-endian.
void putBigEndian16(std::uint8_t* p, std::size_t offset, std::uint16_t value)
{
    p[offset] = static_cast<std::uint8_t>(value >> 8);
    p[offset + 1] = static_cast<std::uint8_t>(value);
}

std::uint16_t getBigEndian16(const std::uint8_t* p, std::size_t offset)
{
    return static_cast<std::uint16_t>((p[offset] << 8) | p[offset + 1]);
}

// RFC 1071 over the whole message, with the checksum field zero.
std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += getBigEndian16(data, i);
    if (length % 2 != 0)
        sum += static_cast<std::uint32_t>(data[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, echoRequestLength> echoRequest(std::uint16_t identifier, std::uint16_t sequence)
{
    std::array<std::uint8_t, echoRequestLength> packet{};
    packet[0] = echoRequestType;
    packet[1] = 0;
    putBigEndian16(packet.data(), 4, identifier);
    putBigEndian16(packet.data(), 6, sequence);
    std::memcpy(packet.data() + icmpHeaderLength, echoBody, echoBodyLength);
    putBigEndian16(packet.data(), 2, internetChecksum(packet.data(), packet.size()));
    return packet;
}

std::string dottedAddress(const std::uint8_t* p)
{
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
}

} // namespace

// Everything the I/O threads touch; their handlers keep it alive until they have finished.
struct Pinger::Run : std::enable_shared_from_this<Pinger::Run> {
    explicit Run(asio::io_context& io)
        : strand(asio::make_strand(io)), socket(io), timer(io),
          identifier(static_cast<std::uint16_t>(::getpid() & 0xFFFF))
    {
        boost::system::error_code error;
        platform::openCloseOnExec(socket, icmp::v4(), error);
        if (error)
            throw boost::system::system_error(error, "open");
    }

    asio::strand<asio::io_context::executor_type> strand;
    icmp::socket socket;
    asio::steady_timer timer;
    icmp::endpoint destination;
    const std::uint16_t identifier;

    // Copied from the owner's settings by the first startSend.
    std::function<void(const std::string&)> onMessage;
    std::int32_t timeoutMs = 500;
    std::int32_t intervalMs = 100;
    std::int32_t count = 100;

    // Only the strand touches these once the run has started. `sequence` counts the requests
    // sent; its low 16 bits go on the wire.
    std::uint32_t sequence = 0;
    std::chrono::steady_clock::time_point timeSent;
    std::vector<std::uint8_t> replyBuffer = std::vector<std::uint8_t>(65536);
    std::uint64_t replies = 0;

    std::atomic<std::uint32_t> received{0};
    std::atomic<bool> done{false};
    std::string error; // written before done

    // Held around every report, and by the owner's destructor while it sets `closed`, so that
    // no report runs once the owner is gone.
    std::mutex reportMutex;
    bool closed = false;

    bool isClosed()
    {
        std::lock_guard<std::mutex> guard(reportMutex);
        return closed;
    }

    void report(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(reportMutex);
        if (!closed && onMessage)
            onMessage(text);
    }

    void finish(std::string why)
    {
        if (done.load())
            return;
        error = std::move(why);
        done.store(true);
    }

    // Runs a handler's body; an error ends the run instead of escaping into the I/O thread.
    template <typename Body>
    void guarded(Body&& body)
    {
        try {
            body();
        } catch (const std::exception& e) {
            finish(e.what());
        } catch (...) {
            finish("unknown error");
        }
    }

    void sendNext()
    {
        if (done.load())
            return;
        if (sequence < static_cast<std::uint32_t>(std::max(count, 0))) {
            ++sequence;
            auto packet = echoRequest(identifier, static_cast<std::uint16_t>(sequence));
            timeSent = std::chrono::steady_clock::now();
            socket.send_to(asio::buffer(packet), destination); // throws "send_to: ..."
            replies = 0;
            timer.expires_after(std::chrono::milliseconds(timeoutMs));
            timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](const boost::system::error_code&) {
                if (!self->isClosed())
                    self->guarded([&self] { self->handleTimeout(); });
            }));
            return;
        }
        report("Sent: " + std::to_string(sequence) + " Received: " + std::to_string(received.load()));
        finish({});
    }

    // The reply time is over (or a reply cancelled the wait): pause, then send the next.
    void handleTimeout()
    {
        if (replies == 0)
            report("Request timed out");
        timer.expires_after(std::chrono::milliseconds(intervalMs));
        timer.async_wait(asio::bind_executor(strand, [self = shared_from_this()](const boost::system::error_code&) {
            if (!self->isClosed())
                self->guarded([&self] { self->sendNext(); });
        }));
    }

    void receiveNext()
    {
        socket.async_receive(asio::buffer(replyBuffer),
                             asio::bind_executor(strand, [self = shared_from_this()](const boost::system::error_code& ec,
                                                                                    std::size_t length) {
                                 if (ec == asio::error::operation_aborted || self->isClosed())
                                     return;
                                 self->guarded([&] {
                                     if (!ec)
                                         self->handleReceive(length);
                                     // Keep listening until the run ends: the last request's reply
                                     // may follow unrelated ICMP traffic.
                                     if (!self->done.load())
                                         self->receiveNext();
                                 });
                             }));
    }

    void handleReceive(std::size_t length)
    {
        const std::uint8_t* data = replyBuffer.data();
        if (length < 20 || (data[0] >> 4) != 4)
            return;
        const std::size_t headerLength = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (headerLength < 20 || length < headerLength + icmpHeaderLength)
            return;
        const std::uint8_t* icmpHeader = data + headerLength;
        if (icmpHeader[0] != echoReplyType || getBigEndian16(icmpHeader, 4) != identifier
            || getBigEndian16(icmpHeader, 6) != static_cast<std::uint16_t>(sequence) || sequence == 0)
            return;
        // A raw socket sees every ICMP message of the host: take only the destination's.
        const auto source = destination.address().to_v4().to_bytes();
        if (std::memcmp(data + 12, source.data(), 4) != 0)
            return;

        if (++replies == 1) {
            received.fetch_add(1);
            timer.cancel(); // ends the wait (or the pause after a time-out) at once
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - timeSent);
        report(dottedAddress(data + 12) + ": " + std::to_string(getBigEndian16(icmpHeader, 6)) + " "
               + std::to_string(elapsed.count()) + " ms");
    }

    void close()
    {
        boost::system::error_code ignored;
        timer.cancel();
        socket.close(ignored);
    }
};

Pinger::Pinger(std::shared_ptr<IoService> io, const std::string& host) : service_(std::move(io))
{
    if (!service_)
        throw std::invalid_argument("ping: no I/O service");
    run_ = std::make_shared<Run>(service_->context());
    icmp::resolver resolver(service_->context());
    run_->destination = *resolver.resolve(icmp::v4(), host, "").begin(); // throws "resolve: ..."
}

Pinger::~Pinger()
{
    {
        std::lock_guard<std::mutex> guard(run_->reportMutex);
        run_->closed = true;
    }
    asio::post(run_->strand, [run = run_] { run->close(); });
}

void Pinger::startSend()
{
    std::lock_guard<std::mutex> guard(startMutex_);
    if (started_)
        return;
    started_ = true;
    run_->onMessage = onMessage;
    run_->timeoutMs = timeoutMs;
    run_->intervalMs = intervalMs;
    run_->count = count;
    // Nothing else uses the socket or the timer yet, so the first request can go out here and
    // its failure reach the caller.
    run_->sendNext();
    if (receiveWanted_)
        asio::post(run_->strand, [run = run_] { run->guarded([&run] { run->receiveNext(); }); });
}

void Pinger::startReceive()
{
    std::lock_guard<std::mutex> guard(startMutex_);
    if (!started_) {
        receiveWanted_ = true;
        return;
    }
    asio::post(run_->strand, [run = run_] {
        if (!run->isClosed() && !run->done.load())
            run->guarded([&run] { run->receiveNext(); });
    });
}

bool Pinger::done() const
{
    return run_->done.load();
}

std::uint32_t Pinger::received() const
{
    return run_->received.load();
}

std::string Pinger::error() const
{
    return run_->done.load() ? run_->error : std::string();
}

} // namespace tavrel
