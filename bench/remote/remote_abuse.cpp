// Figures for the remote servers under abuse, with the servers in this process and the clients on
// loopback threads: password guesses judged per second on the telnet console and the WebSocket
// server, and a flood of "system" requests from one WebSocket client: the process's memory and
// the time another client waits for its "status" answer.
//
//   bench_remote_abuse [seconds per figure, default 10] [flood requests, default 200000]
//
// With a password set the servers listen on every address for the run.

#include "foundation/gui_task_queue.h"
#include "remote/socket_server.h"
#include "remote/telnet_server.h"
#include "tests/support/shell_bridge.h"
#include "tests/support/tcp_client.h"

#include <QByteArray>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Binding with port zero leaves the local port to the kernel and fixes only the source address, so
// each figure's clients arrive from their own 127.0.0.x address. Returns the connected socket, or
// -1 when the connection is refused.
int connectFrom(std::uint16_t port, const char* source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a closed peer show up as
// an error return rather than a SIGPIPE, and on any error or zero the rest is given up silently.
void sendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads until `text` arrived, the peer closed or the deadline passed.
bool readUntil(int fd, std::string& got, const std::string& text, Clock::time_point deadline)
{
    // `got` accumulates across calls, so text already received counts at once. Polling in slices
    // of at most 100 ms lets the deadline be checked again even while the peer stays silent.
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The fixed Sec-WebSocket-Key is enough because the answer is only checked for its status line. A
// non-empty `extra` must end in CRLF itself; the final CRLF closes the header block.
std::string handshake(const std::string& extra, const std::string& target = "/")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           extra + "\r\n";
}

// Wrong passwords judged in `seconds` by four clients from one address.
double guessesPerSecond(bool telnet, std::uint16_t port, const char* source, double seconds)
{
    // Each thread keeps its own counter `n`, and each guess also carries the thread number, so no
    // two guesses repeat. The result is the count of rejections seen, divided by the requested
    // seconds rather than by the time actually elapsed.
    std::atomic<long> judged{0};
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            int n = 0;
            while (Clock::now() < end) {
                const int fd = connectFrom(port, source);
                if (fd < 0)
                    continue;
                std::string got;
                // Telnet tries three guesses on one connection. The WebSocket server judges one
                // guess per connection, carried as a Basic Authorization header.
                if (telnet) {
                    if (readUntil(fd, got, "Password: ", end))
                        for (int i = 0; i < 3; ++i) {
                            sendAll(fd, "guess" + std::to_string(c) + "-" + std::to_string(n++) + "\n");
                            const std::size_t before = got.size();
                            if (!readUntil(fd, got, "Wrong password", end))
                                break;
                            ++judged;
                            // First drops what was read before this guess, then everything through
                            // this "Wrong password" (14 characters), so the next search sees only
                            // later text.
                            got.erase(0, before);
                            got.erase(0, got.find("Wrong password") + 14);
                        }
                } else {
                    const std::string key = "x:guess" + std::to_string(c) + "-" + std::to_string(n++);
                    sendAll(fd, handshake("Authorization: Basic " + QByteArray::fromStdString(key).toBase64().toStdString() +
                                          "\r\n"));
                    // Only a 401 status line counts as a judged guess; other answers or a timeout
                    // are not counted.
                    if (readUntil(fd, got, "\r\n\r\n", end) && got.rfind("HTTP/1.1 401", 0) == 0)
                        ++judged;
                }
                ::close(fd);
            }
        });
    for (auto& t : clients)
        t.join();
    return static_cast<double>(judged) / seconds;
}

// A minimal WebSocket client: masked text frames out, frames in counted by a reader thread.
struct WsClient {
    // `pending` holds bytes read beyond the handshake or beyond the last returned frame, so no
    // frame that arrived in the same read is lost.
    int fd = -1;
    std::string pending;

    bool open(std::uint16_t port, const char* source)
    {
        fd = connectFrom(port, source);
        if (fd < 0)
            return false;
        sendAll(fd, handshake("", "/?key=bench-secret"));
        std::string got;
        if (!readUntil(fd, got, "\r\n\r\n", Clock::now() + std::chrono::seconds(10)) || got.rfind("HTTP/1.1 101", 0) != 0)
            return false;
        pending = got.substr(got.find("\r\n\r\n") + 4);
        return true;
    }

    // 0x81 marks a final text frame, and the 0x80 length bit marks it as masked, as client frames
    // must be. Payloads of 126 bytes or more use the 16-bit length form, e.g. 300 bytes gives 0xFE
    // 0x01 0x2C.
    static std::string frame(const std::string& text)
    {
        std::string f;
        f.push_back(static_cast<char>(0x81));
        if (text.size() < 126) {
            f.push_back(static_cast<char>(0x80 | text.size()));
        } else {
            f.push_back(static_cast<char>(0x80 | 126));
            f.push_back(static_cast<char>(text.size() >> 8));
            f.push_back(static_cast<char>(text.size() & 0xFF));
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        f.append(mask, 4);
        for (std::size_t i = 0; i < text.size(); ++i)
            f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        return f;
    }

    // The next text frame's payload, or empty when none arrived before the deadline.
    std::string next(Clock::time_point deadline)
    {
        for (;;) {
            if (pending.size() >= 2) {
                // A length of 126 or 127 means the real length follows in 2 or 8 bytes. `header`
                // is 0 while those bytes have not all arrived, which sends the loop back to read
                // more. Example: 0x81 0x7E 0x01 0x00 gives length 256 and header 4.
                std::size_t length = static_cast<unsigned char>(pending[1]) & 0x7F;
                std::size_t header = 2;
                if (length == 126 && pending.size() >= 4) {
                    length = (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
                    header = 4;
                } else if (length == 127 && pending.size() >= 10) {
                    length = 0;
                    for (int i = 0; i < 8; ++i)
                        length = (length << 8) | static_cast<unsigned char>(pending[2 + i]);
                    header = 10;
                } else if (length >= 126) {
                    header = 0;
                }
                if (header && pending.size() >= header + length) {
                    std::string payload = pending.substr(header, length);
                    pending.erase(0, header + length);
                    return payload;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return {};
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A closed peer returns empty, just like a deadline that passed.
            if (n <= 0)
                return {};
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// The VmRSS line is in kB; stol skips the leading spaces and stops at " kB". Returns 0 if the line
// is not found.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The flooder and the measured client connect from different addresses. The flooder's answers are
// drained by a reader thread so the server's sends to it are not held up by a full socket.
void flood(std::uint16_t port, long requests, double seconds)
{
    WsClient flooder, other;
    if (!flooder.open(port, "127.0.0.4") || !other.open(port, "127.0.0.5")) {
        std::printf("flood: could not connect\n");
        return;
    }
    const long before = residentKiB();
    std::atomic<bool> done{false};
    // Replies containing "requestReply" count as answered, and any other payload containing
    // "error" counts as refused. Empty polls between them count as neither.
    std::atomic<long> answers{0}, refusals{0};
    std::thread reader([&] {
        while (!done) {
            const std::string payload = flooder.next(Clock::now() + std::chrono::milliseconds(200));
            if (payload.find("requestReply") != std::string::npos)
                ++answers;
            else if (payload.find("error") != std::string::npos)
                ++refusals;
        }
    });
    std::thread writer([&] {
        const std::string frame = WsClient::frame(R"({"request": {"object": "system"}})");
        std::string batch;
        for (int i = 0; i < 1000; ++i)
            batch += frame;
        // Sends whole batches of 1000, so the count rounds up to a multiple of 1000: 200500
        // requests send 201000. It also ends early once the measuring loop sets `done`.
        for (long sent = 0; sent < requests && !done; sent += 1000)
            sendAll(flooder.fd, batch);
    });
    // Another client asks for the status now and then; each wait is one figure.
    std::vector<double> waits;
    long peak = before;
    int unanswered = 0;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        const auto asked = Clock::now();
        sendAll(other.fd, WsClient::frame(R"({"request": {"object": "status"}})"));
        std::string payload;
        // Skips frames that are not a request reply. An empty payload means the run's end passed
        // or the peer closed.
        do
            payload = other.next(end);
        while (!payload.empty() && payload.find("requestReply") == std::string::npos);
        if (payload.empty())
            ++unanswered;
        else
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        peak = std::max(peak, residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    ::shutdown(flooder.fd, SHUT_RDWR);
    writer.join();
    reader.join();
    std::sort(waits.begin(), waits.end());
    // The index truncates: with 11 sorted waits, 0.9 picks index 9.
    const auto at = [&](double q) { return waits.empty() ? 0.0 : waits[static_cast<std::size_t>(q * (waits.size() - 1))]; };
    std::printf("flood of %ld \"system\" requests over %.0f s: resident memory %ld -> peak %ld MiB; "
                "%ld answered, %ld refused\n",
                requests, seconds, before / 1024, peak / 1024, answers.load(), refusals.load());
    std::printf("other client's \"status\": %zu answered (median %.1f ms, 90%% %.1f ms, max %.1f ms), %d unanswered "
                "after waiting up to %.0f s\n",
                waits.size(), at(0.5), at(0.9), waits.empty() ? 0.0 : waits.back(), unanswered, seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName("Tarn64");
    QCoreApplication::setApplicationName("Tarn64 Controller Bench");
    QCoreApplication app(argc, argv);
    // Neither figure is checked or clamped, unlike the other benches' arguments.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const long requests = argc > 2 ? std::atol(argv[2]) : 200000;
    // Marks this thread as the GUI thread; the loop below is the one that runs work queued for it.
    tavrel::recordGuiThread();

    // The GUI thread's 50 ms tick runs here; the measurements run on their own threads.
    std::atomic<bool> finished{false};
    // The servers and all clients run on this thread and the threads it starts. Anything the
    // servers pass to the GUI thread waits for the main loop's next drain, up to 50 ms later, and
    // that delay is part of the measured waits.
    std::thread work([&] {
        // Both listen before the guessing takes thousands of ephemeral ports.
        const std::uint16_t telnetPort = tavrel::test::freeTcpPort();
        tavrel::startTelnetServer(telnetPort, "bench-secret");
        const std::uint16_t webPort = tavrel::test::freeTcpPort();
        tavrel::startSocketServer(webPort, "bench-secret");
        std::printf("telnet console: %.1f wrong passwords judged per second\n",
                    guessesPerSecond(true, telnetPort, "127.0.0.2", seconds));
        std::printf("WebSocket server: %.1f wrong passwords judged per second\n",
                    guessesPerSecond(false, webPort, "127.0.0.3", seconds));
        flood(webPort, requests, seconds);
        finished = true;
    });
    // `finished` is set only after the flood figure is printed, so the queue keeps draining
    // throughout every measurement.
    while (!finished) {
        tavrel::drainGuiTaskQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    work.join();
    return 0;
}
