// The ICMP pinger between two namespaces: "near" (10.77.0.1, where the pinger runs) and "far"
// (10.77.0.2 and 10.77.0.3) joined by a veth pair. The far side answers either with its
// kernel or, with the kernel's echo answers turned off, with a scripted responder that can
// answer late, twice, with a wrong identifier or sequence, or from its other address.

#include "tiles/pinger.h"
#include "remote/health_monitor.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tiles/adapter_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tiles/io_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using tavrel::Pinger;
using tavrel::test::CommandResult;
using tavrel::test::TestNetNamespace;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

using Clock = std::chrono::steady_clock;

// Adds the bytes as big-endian 16-bit words, padding an odd last byte with a zero low byte, then
// folds the carries back into the low 16 bits. Example: {0xFF, 0xFF, 0x00, 0x01} gives 0xFFFF +
// 0x0001 = 0x10000, which folds to 0x0001. The responder puts the complement of this sum in a
// reply's checksum. A packet whose checksum field is right sums to 0xFFFF, which is how the
// requests are checked.
std::uint16_t onesComplementSum(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += (bytes[i] << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    // One fold can carry again, for example 0x1FFFF folds to 0x10000, so it repeats until the sum
    // fits in 16 bits.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// One answer the responder gives to a request.
struct Answer {
    // Milliseconds from reading the request to sending this answer; zero sends it on the loop's
    // next pass.
    int delayMs = 0;
    // Added to the request's identifier, wrapping modulo 65536 when the reply is built, so any
    // nonzero value makes a reply that is not the pinger's.
    int identifierDelta = 0;
    // Added to the request's sequence number, also wrapping, so the reply names a request other
    // than the one that was sent.
    int sequenceDelta = 0;
    bool fromOtherAddress = false; // sent from 10.77.0.3
};

// Raw-socket echo responder inside the far namespace; records every request it sees.
class EchoResponder {
public:
    using Script = std::function<std::vector<Answer>(std::uint16_t sequence)>;

    // The thread enters the far namespace before opening its sockets, so they belong to that
    // namespace and not the test's. The constructor blocks on the future until the thread has
    // reported, so startError is settled when construction returns.
    EchoResponder(const std::string& ns, Script script) : script_(std::move(script))
    {
        std::promise<std::string> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, ns, &ready] {
            std::string error = tavrel::test::enterNetNamespace(ns);
            if (error.empty())
                error = openSockets();
            ready.set_value(error);
            if (error.empty())
                loop();
        });
        // Empty when both sockets are open and the loop is running. Otherwise the thread has
        // already returned without looping.
        startError = started.get();
    }

    // The loop checks stop_ on each pass and waits at most 5 ms in poll, so the join returns soon
    // after. Answers not yet due are dropped. The sockets are closed only after the join, so the
    // loop never uses a closed descriptor.
    ~EchoResponder()
    {
        stop_ = true;
        thread_.join();
        for (int fd : {main_, other_})
            if (fd >= 0)
                ::close(fd);
    }

    // Returns a copy taken under the lock, because the loop thread appends to the list while the
    // test reads it.
    std::vector<std::vector<std::uint8_t>> requests()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

    std::string startError;

private:
    // One reply waiting for its time: fd picks the socket, and so the source address; to is the
    // address the request came from.
    struct Pending {
        Clock::time_point due;
        int fd;
        std::vector<std::uint8_t> packet;
        sockaddr_in to;
    };

    std::string openSockets()
    {
        main_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        other_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (main_ < 0 || other_ < 0)
            return std::string("raw socket: ") + std::strerror(errno);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "10.77.0.3", &local.sin_addr);
        if (::bind(other_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return std::string("bind 10.77.0.3: ") + std::strerror(errno);
        return {};
    }

    // Each pass first sends every answer that is due, then waits up to 5 ms for one request, so
    // delays are honoured to within about one poll period.
    void loop()
    {
        std::vector<Pending> pending;
        while (!stop_) {
            auto now = Clock::now();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due <= now) {
                    ::sendto(it->fd, it->packet.data(), it->packet.size(), 0, reinterpret_cast<sockaddr*>(&it->to),
                             sizeof it->to);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            // The 5 ms time-out keeps both due answers and the stop flag checked even when no
            // requests arrive.
            pollfd readable{main_, POLLIN, 0};
            if (::poll(&readable, 1, 5) <= 0)
                continue;
            std::uint8_t buffer[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = ::recvfrom(main_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // A raw IPv4 socket hands over the IP header too: 20 bytes at the least plus the
            // 8-byte ICMP header makes 28, and shorter reads are skipped.
            if (n < 28)
                continue;
            // The low nibble of the first byte counts 32-bit words, so the usual 0x45 gives 5 * 4
            // = 20 bytes.
            std::size_t headerLength = (buffer[0] & 0x0F) * 4u;
            // Type 8 is an echo request; other ICMP types are neither recorded nor answered.
            if (buffer[headerLength] != 8)
                continue; // only echo requests
            // Only the ICMP part is kept, header and body, so the tests index the type at 0 and
            // the identifier at 4.
            std::vector<std::uint8_t> request(buffer + headerLength, buffer + n);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                requests_.push_back(request);
            }
            // The identifier sits big-endian in bytes 4 and 5 and the sequence in bytes 6 and 7.
            const std::uint16_t identifier = static_cast<std::uint16_t>((request[4] << 8) | request[5]);
            const std::uint16_t sequence = static_cast<std::uint16_t>((request[6] << 8) | request[7]);
            // The script may return no answers, leaving the request unanswered, or several, each
            // scheduled on its own.
            for (const Answer& answer : script_(sequence)) {
                // Copies the request so the body and code byte come back unchanged. Type 0 makes
                // it an echo reply, and the checksum field is zeroed before the sum is taken over
                // it.
                std::vector<std::uint8_t> reply = request;
                reply[0] = 0;
                reply[2] = reply[3] = 0;
                std::uint16_t id = static_cast<std::uint16_t>(identifier + answer.identifierDelta);
                std::uint16_t seq = static_cast<std::uint16_t>(sequence + answer.sequenceDelta);
                reply[4] = static_cast<std::uint8_t>(id >> 8);
                reply[5] = static_cast<std::uint8_t>(id);
                reply[6] = static_cast<std::uint8_t>(seq >> 8);
                reply[7] = static_cast<std::uint8_t>(seq);
                // The complement of the sum with a zero checksum field makes the whole reply sum
                // to 0xFFFF for the receiver.
                std::uint16_t checksum = static_cast<std::uint16_t>(~onesComplementSum(reply));
                reply[2] = static_cast<std::uint8_t>(checksum >> 8);
                reply[3] = static_cast<std::uint8_t>(checksum);
                // The answer goes back to the requester's address, through other_ when it must
                // come from 10.77.0.3.
                pending.push_back({Clock::now() + std::chrono::milliseconds(answer.delayMs),
                                   answer.fromOtherAddress ? other_ : main_, reply, from});
            }
        }
    }

    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int main_ = -1;
    int other_ = -1;
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> requests_;
};

// What one call to ping saw: the reported lines in order, the pinger's final counts and error, and
// the wall time of the whole run.
struct PingRun {
    std::vector<std::string> lines;
    std::uint32_t received = 0;
    bool done = false;
    std::string error;
    long long elapsedMs = 0;
};

class PingerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tavrel::test::runningAsRoot())
            GTEST_SKIP() << "needs root for network namespaces and raw ICMP sockets";
        nearNs = std::make_unique<TestNetNamespace>();
        farNs = std::make_unique<TestNetNamespace>();
        for (auto& arguments : std::vector<std::vector<std::string>>{
                 {"link", "add", "tav0", "type", "veth", "peer", "name", "tav1", "netns", farNs->name()},
                 {"addr", "add", "10.77.0.1/24", "dev", "tav0"},
                 {"link", "set", "tav0", "up"}}) {
            // A failed ASSERT returns only from this helper, but gtest then skips the test body
            // because SetUp had a fatal failure.
            CommandResult result = nearNs->ip(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.output;
        }
        for (auto& arguments : std::vector<std::vector<std::string>>{{"addr", "add", "10.77.0.2/24", "dev", "tav1"},
                                                                     {"addr", "add", "10.77.0.3/24", "dev", "tav1"},
                                                                     {"link", "set", "tav1", "up"}}) {
            CommandResult result = farNs->ip(arguments);
            ASSERT_EQ(result.exitCode, 0) << result.output;
        }
        // The two I/O threads the health monitor runs.
        io = tavrel::IoService::start(2);
    }

    // io is still null when SetUp skipped or failed before starting it.
    void TearDown() override
    {
        if (io)
            io->stop();
    }

    // With the far namespace's kernel ignoring echo requests, only an EchoResponder answers.
    // Otherwise every request would get a kernel reply as well as the scripted ones.
    void silenceFarKernel()
    {
        CommandResult result = tavrel::test::runCommand(
            "ip", {"netns", "exec", farNs->name(), "sysctl", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // Runs a whole ping from the near namespace the way the tile's ping does: start, poll done.
    // `whileRunning` runs on the test thread once the pinger has started.
    PingRun ping(const std::string& host, int count, int intervalMs, int timeoutMs, bool withMessages = true,
                 const std::function<void()>& whileRunning = {})
    {
        // The pinger is built inside the near namespace, so its socket and routes are that
        // namespace's. Messages arrive on I/O threads, so the lines are guarded by linesMutex.
        PingRun run;
        std::mutex linesMutex;
        std::string nsError = tavrel::test::runInNetNamespace(nearNs->name(), [&] {
            auto start = Clock::now();
            Pinger pinger(io, host);
            if (withMessages)
                pinger.onMessage = [&](const std::string& text) {
                    std::lock_guard<std::mutex> guard(linesMutex);
                    run.lines.push_back(text);
                };
            pinger.count = count;
            pinger.intervalMs = intervalMs;
            pinger.timeoutMs = timeoutMs;
            pinger.startSend();
            pinger.startReceive();
            if (whileRunning)
                whileRunning();
            // A 30-second cap makes a pinger that never finishes fail the test with done false,
            // instead of hanging it.
            auto limit = start + std::chrono::seconds(30);
            while (!pinger.done() && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            run.done = pinger.done();
            run.received = pinger.received();
            run.error = pinger.error();
            run.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        });
        EXPECT_EQ(nsError, "");
        // Takes the same mutex onMessage uses before handing back the lines.
        std::lock_guard<std::mutex> guard(linesMutex);
        return run;
    }

    std::shared_ptr<tavrel::IoService> io;
    std::unique_ptr<TestNetNamespace> nearNs;
    std::unique_ptr<TestNetNamespace> farNs;
};

TEST_F(PingerTest, AnsweringHostGivesOneLinePerReplyAndTheSummary)
{
    // One request with a 2-second time-out: the kernel on the far side answers, giving one reply
    // line followed by the summary.
    PingRun run = ping("10.77.0.2", 1, 100, 2000);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.received, 1u);
    EXPECT_EQ(run.error, "");
    EXPECT_THAT(run.lines, ElementsAre(MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"), "Sent: 1 Received: 1"));
}

TEST_F(PingerTest, SeveralRequestsAreNumberedInTurn)
{
    // Replies are numbered by their sequence numbers, 1 to 3, in the order sent.
    PingRun run = ping("10.77.0.2", 3, 10, 2000);
    EXPECT_EQ(run.received, 3u);
    EXPECT_THAT(run.lines, ElementsAre(MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"),
                                       MatchesRegex("10\\.77\\.0\\.2: 2 [0-9]+ ms"),
                                       MatchesRegex("10\\.77\\.0\\.2: 3 [0-9]+ ms"), "Sent: 3 Received: 3"));
}

TEST_F(PingerTest, UnusedAddressTimesOutEveryRequest)
{
    // Each of the three requests waits out its whole 200 ms time-out, so the run takes at least 3
    // * 200 = 600 ms.
    PingRun run = ping("10.77.0.9", 3, 50, 200);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.received, 0u);
    EXPECT_THAT(run.lines, ElementsAre("Request timed out", "Request timed out", "Request timed out",
                                       "Sent: 3 Received: 0"));
    EXPECT_GE(run.elapsedMs, 3 * 200);
}

// Its socket would pass to no program that anything in the process starts meanwhile.
TEST_F(PingerTest, TheSocketIsCloseOnExec)
{
    // Lists the process's inheritable descriptors before the run and again while the pinger's
    // socket is open; an inheritable socket would make the two lists differ.
    const std::string before = tavrel::test::inheritableDescriptors(::getpid());
    std::string during;
    PingRun run = ping("10.77.0.9", 2, 50, 200, false,
                       [&] { during = tavrel::test::inheritableDescriptors(::getpid()); });
    EXPECT_TRUE(run.done);
    EXPECT_EQ(during, before);
}

TEST_F(PingerTest, WithoutAReceiverTheRunStillCounts)
{
    // With no onMessage set nothing is reported, yet both replies are still counted.
    PingRun run = ping("10.77.0.2", 2, 10, 2000, false);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.received, 2u);
    EXPECT_TRUE(run.lines.empty());
}

TEST_F(PingerTest, RequestCarriesTheProcessIdentifierAndTheBody)
{
    // Each request must be 26 bytes: the 8-byte header and the 18-byte body text. The identifier
    // is the low 16 bits of the process id, sequence numbers start at 1, and summing the whole
    // message, checksum included, gives 0xFFFF.
    silenceFarKernel();
    EchoResponder responder(farNs->name(), [](std::uint16_t) { return std::vector<Answer>{Answer{}}; });
    ASSERT_EQ(responder.startError, "");
    PingRun run = ping("10.77.0.2", 2, 10, 2000);
    EXPECT_EQ(run.received, 2u);

    auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::uint16_t identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        ASSERT_EQ(r.size(), 26u);
        EXPECT_EQ(r[0], 8);
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ((r[4] << 8) | r[5], identifier);
        EXPECT_EQ((r[6] << 8) | r[7], static_cast<int>(i + 1));
        EXPECT_EQ(std::string(r.begin() + 8, r.end()), "Hello from Tarn64!");
        EXPECT_EQ(onesComplementSum(r), 0xFFFF) << "checksum";
    }
}

TEST_F(PingerTest, ForeignIcmpNeitherCountsNorEndsTheListeningAndDuplicatesCountOnceSoReceivedNeverExceedsCount)
{
    // Each request gets five answers. The three with a wrong identifier, a wrong sequence or the
    // other source address come at once and must be neither counted nor end the wait. The right
    // one follows at 100 ms, and a copy at 150 ms lands in the 1-second pause. The copy gives a
    // second reply line, but received stays at 1.
    silenceFarKernel();
    EchoResponder responder(farNs->name(), [](std::uint16_t) {
        Answer wrongIdentifier;
        wrongIdentifier.identifierDelta = 1;
        Answer wrongSequence;
        wrongSequence.sequenceDelta = 1;
        Answer otherSender;
        otherSender.fromOtherAddress = true;
        Answer right;
        right.delayMs = 100;
        Answer again;
        again.delayMs = 150;
        return std::vector<Answer>{wrongIdentifier, wrongSequence, otherSender, right, again};
    });
    ASSERT_EQ(responder.startError, "");
    PingRun run = ping("10.77.0.2", 1, 1000, 3000);
    EXPECT_EQ(run.received, 1u);
    EXPECT_THAT(run.lines, ElementsAre(MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"),
                                       MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"), "Sent: 1 Received: 1"));
}

TEST_F(PingerTest, LateReplyDuringThePauseCountsAndEndsThePause)
{
    // Request 1 is answered at 400 ms, after its 100 ms time-out, so a time-out line comes first.
    // The late reply is still counted, and it ends the 5-second pause, so request 2 goes out at
    // about 400 ms rather than 5100 ms.
    silenceFarKernel();
    EchoResponder responder(farNs->name(), [](std::uint16_t sequence) {
        Answer answer;
        answer.delayMs = sequence == 1 ? 400 : 0;
        return std::vector<Answer>{answer};
    });
    ASSERT_EQ(responder.startError, "");
    PingRun run = ping("10.77.0.2", 2, 5000, 100);
    EXPECT_EQ(run.received, 2u);
    EXPECT_THAT(run.lines, ElementsAre("Request timed out", MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"),
                                       MatchesRegex("10\\.77\\.0\\.2: 2 [0-9]+ ms"), "Sent: 2 Received: 2"));
    // Two full pauses (one after the time-out, one after the second reply) would take over 10 s.
    EXPECT_LT(run.elapsedMs, 9000);
}

TEST_F(PingerTest, ReplyToAnEarlierRequestIsIgnored)
{
    // The 1500 ms answer to request 1 arrives while request 2 is outstanding. Its sequence no
    // longer matches, so it gives no line and no count; only request 2's reply is counted.
    silenceFarKernel();
    // Request 1 times out at 1000 ms and request 2 goes out at about 1050 ms; the answer to
    // request 1 comes at 1500 ms, the one to request 2 at about 1750 ms.
    EchoResponder responder(farNs->name(), [](std::uint16_t sequence) {
        Answer answer;
        answer.delayMs = sequence == 1 ? 1500 : 700;
        return std::vector<Answer>{answer};
    });
    ASSERT_EQ(responder.startError, "");
    PingRun run = ping("10.77.0.2", 2, 50, 1000);
    EXPECT_EQ(run.received, 1u);
    EXPECT_THAT(run.lines, ElementsAre("Request timed out", MatchesRegex("10\\.77\\.0\\.2: 2 [0-9]+ ms"),
                                       "Sent: 2 Received: 1"));
}

// The wire's sequence number has 16 bits; the run's own count of requests must not, or a run of
// more than 65535 requests would never reach its count and never end.
TEST_F(PingerTest, ACountPastSixteenBitsEndsAfterThatManyRequestsInsteadOfRunningOnForEver)
{
    // 65537 requests with no pause make the 16-bit sequence number wrap: request 65537 carries
    // 65537 mod 65536 = 1. The run must still stop at its count with every reply counted.
    PingRun run = ping("10.77.0.2", 65537, 0, 2000, false);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.received, 65537u);
}

TEST_F(PingerTest, UnresolvableHostThrowsResolve)
{
    // The .invalid domain never resolves, so the constructor throws before any request is sent,
    // with "resolve" in its message.
    std::string what;
    std::string nsError = tavrel::test::runInNetNamespace(nearNs->name(), [&] {
        try {
            Pinger pinger(io, "no-such-tile.invalid");
        } catch (const std::exception& e) {
            what = e.what();
        }
    });
    EXPECT_EQ(nsError, "");
    EXPECT_THAT(what, ::testing::HasSubstr("resolve"));
}

TEST_F(PingerTest, SendFailureMidRunEndsTheRunWithTheErrorInsteadOfEscapingIntoAnIoThread)
{
    // Once the link is gone the next request cannot be sent: the run must end, not the I/O threads.
    PingRun run = ping("10.77.0.9", 20, 50, 150, true, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CommandResult removed = nearNs->ip({"link", "del", "tav0"});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
    });
    EXPECT_TRUE(run.done);
    EXPECT_THAT(run.error, ::testing::HasSubstr("send_to"));
    EXPECT_LT(run.lines.size(), 20u);
}

TEST_F(PingerTest, NoReportsAfterThePingerIsDestroyed)
{
    // Requests time out after 30 ms with 10 ms pauses, so several time-outs are reported within
    // 200 ms. reports is atomic because the callback runs on I/O threads.
    std::atomic<int> reports{0};
    std::string nsError = tavrel::test::runInNetNamespace(nearNs->name(), [&] {
        auto pinger = std::make_unique<Pinger>(io, "10.77.0.9");
        pinger->onMessage = [&reports](const std::string&) { ++reports; };
        pinger->count = 100;
        pinger->intervalMs = 10;
        pinger->timeoutMs = 30;
        pinger->startSend();
        pinger->startReceive();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pinger.reset();
    });
    EXPECT_EQ(nsError, "");
    // Reports counted once the pinger is destroyed must not grow over the next 300 ms; any growth
    // would be a callback running after destruction.
    int atDestruction = reports.load();
    EXPECT_GT(atDestruction, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reports.load(), atDestruction);
}

// The tile's ping: the same run, logged through the hub in the tile's stead.
class TilePingTest : public PingerTest {
protected:
    struct Outcome {
        bool answered = false;
        std::vector<tavrel::test::HubRecord> logs;
    };

    // Replies are expected well inside the time-out; a long one keeps a loaded machine from
    // turning a late reply into a failure. Silent addresses use the short one.
    Outcome pingTile(const char* address, int count, const std::shared_ptr<tavrel::IoService>& context,
                     int timeoutMs = 300)
    {
        // Runs the tile's own ping inside the near namespace, with interval 20 ms, and collects
        // what the hub recorder saw under "ping".
        auto tile = tavrel::test::freshTile();
        tile->endpoint = tavrel::UdpEndpoint::fromText(address, 9000);
        tavrel::test::HubRecorder recorder("ping", true);
        Outcome outcome;
        std::string nsError = tavrel::test::runInNetNamespace(
            nearNs->name(), [&] { outcome.answered = tile->ping(context, count, 20, timeoutMs); });
        EXPECT_EQ(nsError, "");
        outcome.logs = recorder.records();
        return outcome;
    }

    // Keeps the records of one level, in the order they were logged.
    static std::vector<std::string> texts(const Outcome& outcome, tavrel::LogLevel level)
    {
        std::vector<std::string> result;
        for (const auto& record : outcome.logs)
            if (record.level == level)
                result.push_back(record.text);
        return result;
    }
};

TEST_F(TilePingTest, AnsweringTileLogsEachReplyAndTheSummary)
{
    // A 2-second time-out so that a slow machine does not turn a reply into a time-out line.
    Outcome outcome = pingTile("10.77.0.2", 2, io, 2000);
    EXPECT_TRUE(outcome.answered);
    EXPECT_THAT(texts(outcome, tavrel::LogLevel::Plain),
                ElementsAre(MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"), MatchesRegex("10\\.77\\.0\\.2: 2 [0-9]+ ms"),
                            "Sent: 2 Received: 2"));
}

TEST_F(TilePingTest, SilentTileLogsTimeOutsAndFails)
{
    // Both requests time out, so the ping reports failure; the summary is still logged at Plain
    // level.
    Outcome outcome = pingTile("10.77.0.9", 2, io);
    EXPECT_FALSE(outcome.answered);
    EXPECT_THAT(texts(outcome, tavrel::LogLevel::Plain),
                ElementsAre("Request timed out", "Request timed out", "Sent: 2 Received: 0"));
}

TEST_F(TilePingTest, SendFailureIsLoggedAsTheExceptionAndFails)
{
    // No route to 10.99.0.0/16 in the namespace: the first request cannot be sent.
    Outcome outcome = pingTile("10.99.0.1", 2, io);
    // The send error surfaces as one Error record with the exception text. No Plain lines appear,
    // not even a summary, because the run ended on the first send.
    EXPECT_FALSE(outcome.answered);
    EXPECT_THAT(texts(outcome, tavrel::LogLevel::Error),
                ElementsAre("Exception thrown in ping thread: send_to: Network is unreachable"));
    EXPECT_TRUE(texts(outcome, tavrel::LogLevel::Plain).empty());
}

TEST_F(TilePingTest, StoppedIoContextEndsTheWait)
{
    // A service stopped before use runs no handlers, so the ping must give up instead of waiting
    // on 100 requests that never go out. Ten seconds is far below 100 time-outs of 300 ms.
    auto stopped = tavrel::IoService::create();
    stopped->stop();
    auto start = Clock::now();
    Outcome outcome = pingTile("10.77.0.2", 100, stopped);
    EXPECT_FALSE(outcome.answered);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 10);
}

TEST_F(TilePingTest, ShortFormRunsOnTheHealthMonitorsContext)
{
    // The registry is process-wide, so the test first asserts that no monitor is left by another
    // test, and clears its own before the checks.
    tavrel::AdapterRegistry& registry = tavrel::adapterRegistry();
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_FALSE(registry.healthMonitor);
    }
    registry.replaceHealthMonitor(std::make_unique<tavrel::HealthMonitor>());
    auto tile = tavrel::test::freshTile();
    tile->endpoint = tavrel::UdpEndpoint::fromText("10.77.0.2", 9000);
    tavrel::test::HubRecorder recorder("ping", true);
    bool answered = false;
    // The three-argument ping takes its I/O context from the registry's health monitor, not from
    // the fixture's io.
    std::string nsError =
        tavrel::test::runInNetNamespace(nearNs->name(), [&] { answered = tile->ping(2, 20, 2000); });
    registry.replaceHealthMonitor(nullptr);
    EXPECT_EQ(nsError, "");
    EXPECT_TRUE(answered);
    EXPECT_THAT(recorder.logTexts(),
                ElementsAre(MatchesRegex("10\\.77\\.0\\.2: 1 [0-9]+ ms"), MatchesRegex("10\\.77\\.0\\.2: 2 [0-9]+ ms"),
                            "Sent: 2 Received: 2"));
}

TEST_F(TilePingTest, ShortFormEndsWhenTheMonitorIsDeletedUnderIt)
{
    tavrel::AdapterRegistry& registry = tavrel::adapterRegistry();
    // The ping runs on a thread of its own because this thread must remove the monitor while it is
    // under way. A thousand 300 ms time-outs would otherwise take about 5 minutes.
    registry.replaceHealthMonitor(std::make_unique<tavrel::HealthMonitor>());
    auto tile = tavrel::test::freshTile();
    tile->endpoint = tavrel::UdpEndpoint::fromText("10.77.0.9", 9000);
    tavrel::test::HubRecorder recorder("ping", true);
    std::promise<bool> answered;
    std::thread pinging([&] {
        bool result = true;
        const std::string nsError =
            tavrel::test::runInNetNamespace(nearNs->name(), [&] { result = tile->ping(1000, 20, 300); });
        // The ping counts as answered only if it returned true and the namespace switch reported
        // no error.
        answered.set_value(result && nsError.empty());
    });
    // Once the first time-out is logged the ping is under way on the monitor's I/O threads.
    const auto until = Clock::now() + std::chrono::seconds(30);
    // Waits, for at most 30 s, until the first time-out line shows the ping is running.
    while (recorder.logTexts().empty() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    registry.replaceHealthMonitor(nullptr);
    auto result = answered.get_future();
    // The join comes before the ASSERT, because leaving a joinable std::thread to its destructor
    // would end the whole process.
    const bool ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    pinging.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(result.get());
}

} // namespace

// A plain test without the fixture or namespaces: with no health monitor registered, the short
// form fails at once. It logs exactly one Error record naming the missing monitor.
TEST(TilePing, ShortFormWithoutAHealthMonitorFails)
{
    {
        std::shared_lock<std::shared_mutex> guard(tavrel::adapterRegistry().lock);
        ASSERT_FALSE(tavrel::adapterRegistry().healthMonitor);
    }
    auto tile = tavrel::test::freshTile();
    tile->endpoint = tavrel::UdpEndpoint::fromText("127.0.0.1", 9000);
    tavrel::test::HubRecorder recorder("ping", true);
    EXPECT_FALSE(tile->ping(1, 10, 10));
    auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, tavrel::LogLevel::Error);
    EXPECT_EQ(records[0].text, "Exception thrown in ping thread: no health monitor to run the ping");
}
