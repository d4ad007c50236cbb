// The WebSocket server with real clients on loopback: the handshake, broadcasts and the writer's
// mute, the password, a busy port, the multicast announcement, and what holds it against web
// pages, floods, guessing and other local users. Tests that need a server of
// their own (the server is one per process) run in a fresh copy inside a namespace of their own.
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "remote/socket_server.h"
#include "remote/web_session.h"
#include "foundation/global_settings.h"
#include "foundation/settings_model.h"
#include "remote/remote_guard.h"
#include "shell/objects/settings_shunt.h"
#include "tests/support/connection_caps.h"
#include "tests/support/foreign_client.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/net_namespace.h"
#include "tests/support/tcp_client.h"
#include "tests/support/wait_for.h"
#include "tests/support/ws_clients.h"

#include <QByteArray>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace tavrel {
namespace {

// The process's server on a free port, without password; 0 when an earlier test of this process
// installed a stand-in as the process's server (ctest runs each test in a process of its own).
std::uint16_t sharedServerPort()
{
    // A function-local static runs its initializer once per process, even with several threads. If
    // a server already exists, an earlier test installed its own, and 0 makes the tests skip.
    // Otherwise it starts on a free port with no password and allows one extra page origin.
    static const std::uint16_t port = [] {
        if (socketServer())
            return std::uint16_t{0};
        const std::uint16_t p = test::freeTcpPort();
        startSocketServer(p, "", {"http://wall.local:8080"});
        return p;
    }();
    return port;
}

// Used first in each test that needs the process's own server.
#define TAV_REQUIRE_SHARED_SERVER()                                                                    \
    if (sharedServerPort() == 0)                                                                       \
    GTEST_SKIP() << "the process's server is a stand-in of an earlier test"

// Builds the JSON scenario for the web clients; for example, port 8002 with rest "\"clients\": {}"
// gives {"port": 8002, "clients": {}}.
std::string scenario(std::uint16_t port, const std::string& rest)
{
    return "{\"port\": " + std::to_string(port) + ", " + rest + "}";
}

TEST(WebSocketServer, LaterStartsReturnTheFirstServer)
{
    TAV_REQUIRE_SHARED_SERVER();
    const std::uint16_t port = sharedServerPort();
    const auto first = socketServer();
    ASSERT_TRUE(first);
    // A different port and a password are both ignored: the call returns the running server
    // unchanged.
    EXPECT_EQ(startSocketServer(static_cast<std::uint16_t>(port + 1), "other"), first);
    EXPECT_EQ(startSocketServer(port, ""), first);
}

TEST(WebSocketServer, HandshakeNamesTheServer)
{
    TAV_REQUIRE_SHARED_SERVER();
    test::TcpClient client;
    ASSERT_TRUE(client.connect(sharedServerPort()));
    ASSERT_TRUE(client.send(test::webSocketHandshake("/")));
    const std::string reply = client.readUntilContains("\r\n\r\n");
    // The reply must begin with the switching-protocols status line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
    EXPECT_NE(reply.find("Server: Boost.Beast/322 websocket-tavrel-server\r\n"), std::string::npos) << reply;
}

// Client A writes a setting. B must see the propertyChanged, but A must not see its own write
// echoed back. A's later status request shows that A's stream ran past the point where an echo
// would have arrived.
TEST(WebSocketServer, TheWriterIsMutedWhileOthersSeeTheChange)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    SettingsShunt::instance().connectChangeSlots();
    // Writing the opposite of the current value makes the write a real change, whatever an earlier
    // test left behind.
    const bool before = SettingsShunt::instance().useSchedule();
    const std::string write = std::string(R"({"writeProperty": {"object": "settings", "property": "useSchedule", "value": )") +
                              (before ? "false" : "true") + "}}";
    QByteArray json = QByteArray::fromStdString(write);
    // The message is nested inside a JSON string of the scenario, so its quotes are escaped.
    const std::string escaped = QByteArray(json).replace("\"", "\\\"").toStdString();
    const std::string report = test::runWebClients(scenario(
        sharedServerPort(), R"("clients": {"A": {}, "B": {}},
            "steps": [{"sleep": 0.3}, {"client": "A", "send": ")" + escaped + R"("}, {"await": {"B": "propertyChanged"}},
                      {"client": "A", "send": "{\"request\": {\"object\": \"status\"}}"}],
            "until": {"B": ["propertyChanged"], "A": ["requestReply"]}, "settle": 0.5)"));
    const std::string changed = R"({"propertyChanged":{"object":"settings","property":"useSchedule","value":)";
    // Splits the report at B's key, on the assumption that A's output comes before it.
    const auto b = report.find("\"B\"");
    ASSERT_NE(b, std::string::npos) << report;
    const std::string partA = report.substr(0, b);
    const std::string partB = report.substr(b);
    EXPECT_EQ(partA.find("propertyChanged"), std::string::npos) << report;
    EXPECT_NE(partA.find("requestReply"), std::string::npos) << report;
    // The report holds frames as JSON strings, so the expected text is escaped the same way.
    EXPECT_NE(partB.find(QByteArray::fromStdString(changed).replace("\"", "\\\"").toStdString()), std::string::npos)
        << report;
    // The write reached the settings themselves, not just the clients.
    EXPECT_NE(SettingsShunt::instance().useSchedule(), before);
}

// A page from an unlisted origin is refused with 403, and so is a loopback origin. The allowed
// origin matches even with its host in upper case. A client that sends no Origin is admitted; the
// error reply to its "{}" shows it got in.
TEST(WebSocketServer, WebPagesAreRefusedUnlessTheirOriginIsAllowed)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    const std::string report = test::runWebClients(scenario(sharedServerPort(), R"("clients": {
            "page": {"headers": {"Origin": "http://evil.example"}},
            "local": {"headers": {"Origin": "http://127.0.0.1:8000"}},
            "allowed": {"headers": {"Origin": "http://WALL.local:8080"}}, "tool": {}},
        "steps": [{"client": "allowed", "send": "{}"}, {"client": "tool", "send": "{}"}],
        "until": {"allowed": ["error"], "tool": ["error"]})"));
    EXPECT_NE(report.find(R"("page": {"status": 403})"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("local": {"status": 403})"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("allowed": ["{\"error\":)"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("tool": ["{\"error\":)"), std::string::npos) << report;
}

// Without a password, a client run as another user is closed with no reply at all, while root is
// answered. Two tries give one log line.
TEST(WebSocketServer, WithoutAPasswordOnlyTheControllersUserAndRootAreServed)
{
    TAV_REQUIRE_SHARED_SERVER();
    if (!test::runningAsRoot())
        GTEST_SKIP() << "running a client as another user needs root";
    test::HubRecorder hub;
    for (int i = 0; i < 2; ++i) {
        // Closed as it is taken, unanswered, as the telnet console does.
        test::ForeignClient nobody("127.0.0.1", sharedServerPort(), test::webSocketHandshake("/"));
        const test::ForeignReply reply = nobody.finish();
        EXPECT_TRUE(reply.closedByServer) << reply.error;
        EXPECT_EQ(reply.received, "") << reply.error;
    }
    EXPECT_EQ(hub.logLinesWith("WebSocket server: a connection of user 65534 was refused (from 127.0.0.1)"), 1)
        << "one line a minute per address";

    // Root, this process, is served.
    test::TcpClient own;
    ASSERT_TRUE(own.connect(sharedServerPort()));
    ASSERT_TRUE(own.send(test::webSocketHandshake("/")));
    EXPECT_EQ(own.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);
}

// A client that closes, at whatever point, is no error: nothing on standard error, nothing in
// the log. A client that breaks the protocol is said once, with what failed.
TEST(WebSocketServer, AClientThatClosesIsNoErrorAndAFaultIsSaidOnce)
{
    TAV_REQUIRE_SHARED_SERVER();
    const auto server = socketServer();
    test::HubRecorder hub;
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    // One way a client can end, by what it sent and whether the server admitted it.
    struct Case {
        const char* name;
        std::string request; // sent first
        bool admitted;       // then awaits its 101
        std::string last;    // sent before it closes
    };
    const Case cases[] = {
        {"before its handshake", "", false, ""},
        {"within its handshake", "GET / HTTP/1.1\r\nHost: x\r\n", false, ""},
        {"without a close frame", test::webSocketHandshake("/"), true, ""},
        {"with a close frame", test::webSocketHandshake("/"), true, std::string("\x88\x80\0\0\0\0", 6)},
    };
    for (const Case& c : cases) {
        // Each case must return the session count to where it started once the client is gone.
        const int before = server->sessionCount();
        {
            test::TcpClient client;
            ASSERT_TRUE(client.connect(sharedServerPort())) << c.name;
            ASSERT_TRUE(client.send(c.request)) << c.name;
            if (!c.admitted) {
                // Connections are taken in turn: once a later one is answered, this one was taken.
                test::TcpClient later;
                ASSERT_TRUE(later.connect(sharedServerPort()));
                ASSERT_TRUE(later.send(test::webSocketHandshake("/")));
                ASSERT_EQ(later.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u) << c.name;
            }
            // An admitted client waits for its session to be counted before it sends its last
            // bytes and closes.
            if (c.admitted) {
                ASSERT_EQ(client.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u) << c.name;
                ASSERT_TRUE(test::waitFor([&] { return server->sessionCount() == before + 1; }, 30)) << c.name;
                ASSERT_TRUE(client.send(c.last)) << c.name;
                if (!c.last.empty())
                    client.readUntil([](const std::string&) { return false; }, 5); // its close frame back
            }
        }
        EXPECT_TRUE(test::waitFor([&] { return server->sessionCount() == before; }, 30)) << c.name;
    }
    // Gives late error output time to reach the captured stream before std::cerr is restored.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::cerr.rdbuf(old);
    EXPECT_EQ(captured.str(), "");
    for (const auto& text : hub.logTexts())
        EXPECT_EQ(text.find("WebSocket server"), std::string::npos) << text;

    // An unmasked frame from a client is a fault of the protocol: the session ends.
    for (int i = 0; i < 2; ++i) {
        test::TcpClient client;
        ASSERT_TRUE(client.connect(sharedServerPort()));
        ASSERT_TRUE(client.send(test::webSocketHandshake("/")));
        ASSERT_EQ(client.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);
        // A text frame with no mask bit. It is sent twice so the log can show that both give a
        // single line.
        ASSERT_TRUE(client.send("\x81\x02hi"));
        client.readUntil([](const std::string&) { return false; }, 10);
        EXPECT_TRUE(client.closedByPeer());
    }
    // The line names the address and the failing read.
    EXPECT_EQ(hub.logLinesWith("WebSocket server: the connection of 127.0.0.1 failed: read: "), 1)
        << "one line a minute per address and error";
}

// The request promises a body of a million bytes or a chunked one, but sends only ten bytes. The
// 400 must come back without the server waiting for the rest.
TEST(WebSocketServer, AHandshakeWithABodyIsRefusedBeforeTheBodyIsRead)
{
    TAV_REQUIRE_SHARED_SERVER();
    for (const char* body : {"Content-Length: 1000000\r\n", "Transfer-Encoding: chunked\r\n"}) {
        test::TcpClient client;
        ASSERT_TRUE(client.connect(sharedServerPort()));
        ASSERT_TRUE(client.send(test::webSocketHandshake("/", body) + "0123456789"));
        const std::string reply = client.readUntilContains("\r\n\r\n", 10);
        EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << body << reply;
    }
}

TEST(WebSocketServer, BinaryFramesAreRefusedAndTextFramesAreUtf8)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    // Waits up to 6000 × 10 ms for a session, then logs bytes that are not valid UTF-8.
    std::thread later([] {
        // Once the client is in.
        for (int i = 0; i < 6000 && socketServer()->sessionCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log("bad \xff\xfe bytes");
    });
    // The binary frame carries a valid request, but it gets a JSON parse error instead of a reply,
    // and the session stays open: the report has no "closed".
    const std::string report = test::runWebClients(scenario(sharedServerPort(), R"("clients": {"A": {}},
        "steps": [{"client": "A", "sendBinary": "{\"request\": {\"object\": \"status\"}}"}],
        "until": {"A": ["error", "bad"]}, "settle": 0.5)"));
    later.join();
    EXPECT_NE(report.find(R"(Error Parsing JSon)"), std::string::npos) << report;
    EXPECT_EQ(report.find("requestReply"), std::string::npos) << report;
    EXPECT_NE(report.find(R"(bad \ufffd\ufffd bytes)"), std::string::npos) << report;
    EXPECT_EQ(report.find("closed"), std::string::npos) << report;
}

// The deep message is 300,000 bytes of '[' and must give a parse error without ending the session,
// since later requests are still answered. The 1.5 MB message is over the size limit and ends its
// session with close code 1009.
TEST(WebSocketServer, DeepAndOversizedMessages)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    // 300,000 nested brackets (within the size limit) and a message of 1.5 MB (beyond it).
    const std::string report = test::runWebClients(scenario(sharedServerPort(), R"("clients": {"deep": {}, "big": {}},
        "steps": [{"client": "deep", "send": "[", "repeat": 300000}, {"client": "deep", "send": "{\"heartbeat\": 1, \"x\": 1}"},
                  {"client": "deep", "send": "{\"request\": {\"object\": \"status\"}}"},
                  {"client": "big", "send": "x", "repeat": 1500000}],
        "until": {"deep": ["requestReply"], "big": ["closed"]})"));
    EXPECT_NE(report.find(R"("deep": ["{\"error\":{\"message\":\"Error Parsing JSon\",\"code\":0}}", "{\"requestReply\")"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(R"("big": [{"closed": 1009}])"), std::string::npos) << report;
}

// 300 requests from one session go past the limit of waiting requests, and those beyond it are
// refused. Another session is still answered, and the flooding one gets at least the limit's
// number of replies.
TEST(WebSocketServer, RequestsWaitingPerSessionAreBounded)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    const std::string report = test::runWebClients(
        scenario(sharedServerPort(), R"("clients": {"flood": {}, "other": {}},
            "steps": [{"client": "flood", "send": "{\"request\": {\"object\": \"system\"}}", "times": 300},
                      {"client": "other", "send": "{\"request\": {\"object\": \"status\"}}"}],
            "until": {"flood": ["Too many requests waiting"], "other": ["requestReply"]}, "settle": 2.0, "timeout": 60)"),
        120);
    EXPECT_NE(report.find("Too many requests waiting"), std::string::npos) << report.substr(0, 2000);
    const auto other = report.find("\"other\"");
    ASSERT_NE(other, std::string::npos);
    EXPECT_NE(report.find("requestReply", other), std::string::npos);
    std::size_t answered = 0;
    // Counts the replies that come before other's key, that is, those in the flooding client's
    // section.
    for (auto at = report.find("requestReply"); at < other; at = report.find("requestReply", at + 1))
        ++answered;
    EXPECT_GE(answered, static_cast<std::size_t>(WebSession::kMaxPendingRequests));
}

// A remote client's write of a value the settings reader would refuse is held or refused like a
// setter's from the page: the settings stay writable.
TEST(WebSocketServer, AWriteTheSettingsReaderWouldRefuseLeavesTheSettingsWritable)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    SettingsShunt& settings = SettingsShunt::instance();
    settings.connectChangeSlots();
    // Sets known values, so the results below can only come from the remote writes.
    settings.setLatitude(12.0);
    settings.setTiming(0.02);
    const std::string report = test::runWebClients(scenario(
        sharedServerPort(), R"("clients": {"A": {}},
            "steps": [{"sleep": 0.3},
                      {"client": "A", "send": "{\"writeProperty\": {\"object\": \"settings\", \"property\": \"latitude\", \"value\": 1e39}}"},
                      {"client": "A", "send": "{\"writeProperty\": {\"object\": \"settings\", \"property\": \"timing\", \"value\": 0}}"},
                      {"client": "A", "send": "{\"request\": {\"object\": \"status\"}}"}],
            "until": {"A": ["requestReply"]}, "settle": 0.5)"));
    EXPECT_NE(report.find("requestReply"), std::string::npos) << report;
    // 1e39 is out of float range, and the latitude keeps 12.
    EXPECT_EQ(settings.latitude(), 12.0) << report;
    // The zero timing is not kept either. The expected value is 1/60 rounded to float, not the
    // 0.02 set above.
    EXPECT_EQ(settings.timing(), static_cast<double>(static_cast<float>(1.0 / 60.0))) << report;
    rapidjson::Document document(rapidjson::kObjectType);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // RapidJSON's writer returns false on a non-finite number, so true shows the stored settings
    // hold nothing JSON cannot carry.
    EXPECT_TRUE(globalSettingsToJson(controllerSettings().global, document.GetAllocator()).Accept(writer))
        << "a number JSON cannot hold";
}

// A client that sends far more requests than may wait keeps its session, and what waits is answered
// several per GUI tick. Ticks are counted, not timed; a tick is only counted with work queued.
TEST(WebSocketServer, FloodedRequestsAreAnsweredSeveralPerTick)
{
    TAV_REQUIRE_SHARED_SERVER();
    recordGuiThread();
    // A raw socket lets the test send without blocking and read only when it chooses, so replies
    // can pile up on the server's side.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sharedServerPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Closes the socket on every way out, including a failed ASSERT.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string in;
    bool closed = false;
    // Reads what came within `ms`; false when nothing came.
    const auto receive = [&](int ms) {
        pollfd p{fd, POLLIN, 0};
        if (closed || ::poll(&p, 1, ms) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            closed = true;
        else if (n > 0)
            in.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    };
    const std::string head = test::webSocketHandshake("/");
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Reads until the blank line that ends the HTTP reply.
    while (in.find("\r\n\r\n") == std::string::npos && receive(30000)) {
    }
    ASSERT_EQ(in.rfind("HTTP/1.1 101", 0), 0u) << in;
    // Drops the HTTP reply and keeps any frame bytes that arrived with it.
    in.erase(0, in.find("\r\n\r\n") + 4);

    // Whole text frames received so far: answers and refusals counted; a close frame ends it.
    std::size_t answers = 0, refusals = 0;
    // Parses server frames as WebSocket lays them out: the low 7 bits of the second byte give the
    // length. 126 means a 16-bit big-endian length follows and 127 a 64-bit one. For example, a
    // 300-byte frame has 126 then 0x01 0x2C, with a 4-byte header. Server frames are not masked,
    // so the payload follows the header directly. A partial frame stays in the buffer until more
    // bytes arrive.
    const auto count = [&] {
        for (;;) {
            if (in.size() < 2)
                return;
            std::size_t length = static_cast<unsigned char>(in[1]) & 0x7F, header = 2;
            if (length >= 126) {
                header = length == 126 ? 4 : 10;
                if (in.size() < header)
                    return;
                length = 0;
                for (std::size_t i = 2; i < header; ++i)
                    length = (length << 8) | static_cast<unsigned char>(in[i]);
            }
            if (in.size() < header + length)
                return;
            const std::string payload = in.substr(header, length);
            // Opcode 8 is a close frame.
            if ((static_cast<unsigned char>(in[0]) & 0x0F) == 0x8)
                closed = true;
            answers += payload.find("requestReply") != std::string::npos;
            refusals += payload.find("Too many requests waiting") != std::string::npos;
            in.erase(0, header + length);
        }
    };
    // Client frames must be masked: each payload byte is XORed with the mask byte at i % 4. The
    // length must fit in the 7-bit field. The system request is 33 bytes, so its second byte is
    // 0x80 | 33.
    const auto frame = [](const std::string& text) {
        std::string f{static_cast<char>(0x81), static_cast<char>(0x80 | text.size())};
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        f.append(mask, 4);
        for (std::size_t i = 0; i < text.size(); ++i)
            f.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        return f;
    };

    // No tick runs while the flood is sent, so all but the first requests are refused. The client
    // reads only when the server takes no more from it: the refusals pile up on the server's side.
    constexpr int kSent = 30000;
    std::string flood;
    for (int i = 0; i < kSent; ++i)
        flood += frame(R"({"request": {"object": "system"}})");
    // When the socket is full (EAGAIN), reads for 100 ms so the server can write its refusals and
    // go back to reading.
    for (std::size_t done = 0; done < flood.size() && !closed;) {
        const ssize_t n = ::send(fd, flood.data() + done, flood.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN)
            closed = true;
        else
            receive(100);
    }
    count();
    const std::size_t waiting = WebSession::kMaxPendingRequests;
    // Waits until every request beyond the limit has been refused: kSent minus the number that may
    // wait.
    while (!closed && refusals < kSent - waiting && receive(30000))
        count();
    ASSERT_FALSE(closed) << refusals << " refusals before the session was closed";
    // No GUI tick has run, so nothing has been answered yet.
    EXPECT_EQ(answers, 0u);

    int ticks = 0;
    std::size_t mostInATick = 0;
    // One pass is one tick. It waits up to 30 s for a queued GUI task, drains the queue once,
    // reads what came back, and keeps the most answers any single tick gave.
    while (!closed && answers < waiting && ticks < 1000) {
        for (int i = 0; i < 3000 && guiTaskCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t before = answers;
        // Running the queue here plays the part of the GUI thread's tick.
        drainGuiTaskQueue();
        ++ticks;
        while (receive(50))
            count();
        count();
        mostInATick = std::max(mostInATick, answers - before);
    }
    // Any one tick may be cut short by a slow machine; some tick must carry several.
    EXPECT_GT(mostInATick, 1u);
    EXPECT_EQ(answers, waiting);
    // How many fit in a tick's time budget depends on the machine's load; fewer ticks than
    // answers is what shows the batching.
    EXPECT_LT(static_cast<std::size_t>(ticks), waiting) << answers << " answers in " << ticks << " ticks";
    // The session still asks and is answered.
    const std::string status = frame(R"({"request": {"object": "status"}})");
    ASSERT_EQ(::send(fd, status.data(), status.size(), MSG_NOSIGNAL), static_cast<ssize_t>(status.size()));
    // Drains and reads until the status reply arrives, or for up to 3000 passes.
    for (int i = 0; i < 3000 && !closed && answers == waiting; ++i) {
        drainGuiTaskQueue();
        receive(10);
        count();
    }
    EXPECT_EQ(answers, waiting + 1);

    // A tick answers what waits when it runs, not only what had reached the worker when its task
    // was queued: one request is queued for the GUI thread, then the rest arrive (the refusal of
    // the one beyond the limit shows they all did) before the tick.
    while (drainGuiTaskQueue() > 0) {
    }
    const std::string system = frame(R"({"request": {"object": "system"}})");
    ASSERT_EQ(::send(fd, system.data(), system.size(), MSG_NOSIGNAL), static_cast<ssize_t>(system.size()));
    for (int i = 0; i < 3000 && guiTaskCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The task for the single request is queued before the rest are sent.
    ASSERT_GT(guiTaskCount(), 0u);
    std::string rest;
    // Together with the one already waiting, this makes one more than the limit, so exactly one
    // refusal is expected.
    for (std::size_t i = 0; i < waiting; ++i)
        rest += system;
    ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    const std::size_t refused = refusals;
    while (!closed && refusals == refused && receive(30000))
        count();
    ASSERT_EQ(refusals, refused + 1);
    const std::size_t before = answers;
    // One drain answering more than one request shows the tick took the requests that arrived
    // after its task was queued.
    drainGuiTaskQueue();
    while (receive(200))
        count();
    count();
    EXPECT_GT(answers - before, 1u) << "answered by one tick";
}

// A client that never reads must not make the controller's memory grow without bound: once what
// waits for it passes either bound (frames or bytes), its session is closed. Either push is far
// more than the socket buffers hold (a few MB as a rule) plus the bound; below the bounds it stays.
TEST(WebSocketServer, AClientThatNeverReadsIsClosedOnceItsQueueIsFull)
{
    TAV_REQUIRE_SHARED_SERVER();
    const auto server = socketServer();
    struct Push {
        const char* bound;
        std::size_t frames;
        std::size_t frameBytes;
    };
    // The frame bound is pushed with 100,000 frames of 250 bytes; the byte bound with 128 frames
    // of 1 MiB.
    for (const Push push : {Push{"frames", 100000, 250}, Push{"bytes", 128, 1u << 20}}) {
        const int before = server->sessionCount();
        test::TcpClient client;
        ASSERT_TRUE(client.connect(sharedServerPort()));
        ASSERT_TRUE(client.send(test::webSocketHandshake("/")));
        ASSERT_EQ(client.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u) << push.bound;
        ASSERT_TRUE(test::waitFor([&] { return server->sessionCount() == before + 1; }, 30)) << push.bound;

        const std::string frame(push.frameBytes, 'x');
        // Stays below either bound: min(100000 / 8, 5000) = 5000 frames for the first push and
        // min(128 / 8, 5000) = 16 for the second.
        const std::size_t under = std::min<std::size_t>(push.frames / 8, 5000);
        for (std::size_t i = 0; i < under; ++i)
            server->send(frame);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(server->sessionCount(), before + 1) << push.bound << ": closed below the bound";

        for (std::size_t i = under; i < push.frames; ++i)
            server->send(frame);
        EXPECT_TRUE(test::waitFor([&] { return server->sessionCount() == before; }, 60))
            << push.bound << ": the session outlived its full queue";
        client.readUntil([](const std::string&) { return false; }, 60);
        EXPECT_TRUE(client.closedByPeer()) << push.bound;
        // Fewer bytes than were pushed reach the client, so the queued frames were dropped, not
        // delivered.
        EXPECT_LT(client.readFor(0).size(), push.frames * push.frameBytes) << push.bound;
    }
}

// ---- servers of their own, in a fresh process ----

class OwnServer : public testing::Test {
protected:
    // Reruns one WebSocketServerInside test in a copy of this process inside a fresh network
    // namespace, where it can start its own server on a fixed port. Only Announces gets loopback
    // multicast and a multicast route. Both the exit code and gtest's pass line are checked.
    static void runInside(const char* test)
    {
        if (!test::runningAsRoot())
            GTEST_SKIP() << "needs root for a network namespace";
        test::TestNetNamespace ns;
        if (std::string(test) == "WebSocketServerInside.Announces") {
            ASSERT_EQ(ns.ip({"link", "set", "lo", "multicast", "on"}).exitCode, 0);
            ASSERT_EQ(ns.ip({"route", "add", "224.0.0.0/4", "dev", "lo"}).exitCode, 0);
        }
        const auto result = ns.runSelf(test);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }
};

TEST_F(OwnServer, Password) { runInside("WebSocketServerInside.Password"); }
TEST_F(OwnServer, BusyPort) { runInside("WebSocketServerInside.BusyPort"); }
TEST_F(OwnServer, Announces) { runInside("WebSocketServerInside.Announces"); }
TEST_F(OwnServer, PasswordChangesReachTheRunningServer)
{
    runInside("WebSocketServerInside.PasswordChangesReachTheRunningServer");
}
TEST_F(OwnServer, ConnectionCaps) { runInside("WebSocketServerInside.ConnectionCaps"); }
TEST_F(OwnServer, AnotherUsersIdleConnectionsHoldNoPlace)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "running clients as another user needs root";
    runInside("WebSocketServerInside.AnotherUsersIdleConnectionsHoldNoPlace");
}
TEST_F(OwnServer, AnUnfinishedHandshakeHoldsItsPlaceBriefly)
{
    runInside("WebSocketServerInside.AnUnfinishedHandshakeHoldsItsPlaceBriefly");
}
TEST_F(OwnServer, AFailingAnnouncementIsSaidOnce) { runInside("WebSocketServerInside.AFailingAnnouncementIsSaidOnce"); }

TEST(WebSocketServerInside, Password)
{
    // The guard names the OwnServer test that runs this one inside its namespace.
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.Password");
    recordGuiThread();
    const std::uint16_t port = 8002;
    startSocketServer(port, "s3cret");
    // Any user name is accepted, an empty one included; only the part after the colon is checked.
    const std::string good = QByteArray("anyone:s3cret").toBase64().toStdString();
    const std::string empty = QByteArray(":s3cret").toBase64().toStdString();
    const std::string bad = QByteArray("anyone:wrong").toBase64().toStdString();
    test::HubRecorder hub;
    const std::string report = test::runWebClients(scenario(port, R"("clients": {
            "none": {}, "bad": {"headers": {"Authorization": "Basic )" + bad + R"("}},
            "badkey": {"path": "/?key=s3cre"},
            "good": {"headers": {"Authorization": "Basic )" + good + R"("}},
            "empty": {"headers": {"Authorization": "Basic )" + empty + R"("}},
            "key": {"path": "/?key=s3cret"},
            "page": {"path": "/?key=s3cret", "headers": {"Origin": "http://evil.example"}}},
        "steps": [{"client": "good", "send": "{}"}, {"client": "empty", "send": "{}"}, {"client": "key", "send": "{}"}],
        "until": {"good": ["error"], "empty": ["error"], "key": ["error"]})"));
    // A wrong Basic password, no credentials or a wrong key all get 401. The right key from an
    // unlisted origin still gets 403.
    for (const char* refused : {R"("none": {"status": 401})", R"("bad": {"status": 401})", R"("badkey": {"status": 401})",
                                R"("page": {"status": 403})"})
        EXPECT_NE(report.find(refused), std::string::npos) << refused << "\n" << report;
    int lines = 0;
    for (const auto& text : hub.logTexts())
        lines += text.find("WebSocket server: wrong password from 127.0.0.1") != std::string::npos;
    EXPECT_EQ(lines, 1) << "one line per address and burst";
    for (const char* name : {"good", "empty", "key"})
        EXPECT_NE(report.find(std::string("\"") + name + R"(": ["{\"error\":)"), std::string::npos) << name << "\n"
                                                                                                   << report;
    // The password is never echoed back to any client.
    EXPECT_EQ(report.find("s3cret"), std::string::npos) << report;

    // With a password another local user gets in with it, like anyone else; then closes
    // (a masked close frame).
    test::ForeignClient nobody("127.0.0.1", port, test::webSocketHandshake("/?key=s3cret"), "\r\n\r\n",
                               std::string("\x88\x80\0\0\0\0", 6));
    const test::ForeignReply reply = nobody.finish();
    EXPECT_TRUE(reply.closedByServer) << reply.error;
    EXPECT_EQ(reply.received.rfind("HTTP/1.1 101", 0), 0u) << reply.received << reply.error;

    // Reachable on every address with a password.
    test::TcpClient client;
    // With a password, the server listens beyond loopback.
    EXPECT_TRUE(client.connect(port, "127.0.0.2"));
}

TEST(WebSocketServerInside, PasswordChangesReachTheRunningServer)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.PasswordChangesReachTheRunningServer");
    recordGuiThread();
    const std::uint16_t port = 8002;
    startSocketServer(port, "old");
    SettingsShunt& settings = SettingsShunt::instance();
    // The change of key must reach the server that is already running.
    settings.setKey("new");
    const std::string report = test::runWebClients(scenario(port, R"("clients": {
            "old": {"path": "/?key=old"}, "new": {"path": "/?key=new"}},
        "steps": [{"client": "new", "send": "{}"}], "until": {"new": ["error"]})"));
    EXPECT_NE(report.find(R"("old": {"status": 401})"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("new": ["{\"error\":)"), std::string::npos) << report;

    // No password: loopback only, and no password asked.
    settings.setKey("");
    test::TcpClient elsewhere;
    // With the key emptied, a non-loopback address is not even reachable.
    EXPECT_FALSE(elsewhere.connect(port, "127.0.0.2"));
    test::TcpClient local;
    ASSERT_TRUE(local.connect(port));
    ASSERT_TRUE(local.send(test::webSocketHandshake("/")));
    EXPECT_EQ(local.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);

    settings.setKey("again");
    test::TcpClient again;
    // A new key opens the other addresses again.
    ASSERT_TRUE(again.connect(port, "127.0.0.2"));
    ASSERT_TRUE(again.send(test::webSocketHandshake("/?key=again")));
    EXPECT_EQ(again.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);
}

TEST(WebSocketServerInside, ConnectionCaps)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.ConnectionCaps");
    const std::uint16_t port = 8002;
    const auto server = startSocketServer(port, "");
    // A connection counts as opened once its handshake is answered with 101.
    const test::CapProbe opened{[](test::TcpClient& c) {
        return c.send(test::webSocketHandshake("/")) && c.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0) == 0;
    }};
    test::HubRecorder hub;
    std::vector<std::unique_ptr<test::TcpClient>> held;
    // Fills the per-address cap from one address; the next connection from that address is closed
    // unanswered.
    ASSERT_TRUE(test::openFrom(held, port, "127.0.1.1", maxConnectionsPerAddress, opened));
    EXPECT_TRUE(test::closedUnanswered(port, "127.0.1.1", test::webSocketHandshake("/")));
    for (int source = 2; held.size() < maxConnections; ++source) {
        // Takes the rest of the total cap from further addresses, each up to the per-address cap.
        const std::size_t count = std::min(maxConnectionsPerAddress, maxConnections - held.size());
        ASSERT_TRUE(test::openFrom(held, port, "127.0.1." + std::to_string(source), count, opened));
    }
    // A session joins the count just after its handshake's answer has gone.
    for (int i = 0; i < 3000 && server->sessionCount() < static_cast<int>(maxConnections); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server->sessionCount(), static_cast<int>(maxConnections));
    // With the total cap reached, even a new address is closed unanswered.
    EXPECT_TRUE(test::closedUnanswered(port, "127.0.2.1", test::webSocketHandshake("/")));
    held.clear();
    for (int i = 0; i < 3000 && server->sessionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Once the held connections are gone and their sessions counted out, the same address is
    // answered.
    EXPECT_FALSE(test::closedUnanswered(port, "127.0.2.1", test::webSocketHandshake("/")));
    // Each refused address is logged exactly once.
    for (const char* source : {"127.0.1.1", "127.0.2.1"})
        EXPECT_EQ(hub.logLinesWith(std::string("WebSocket server: a connection from ") + source + " was closed unanswered"), 1)
            << source;
}

// Without a password another user's connections are closed as they are taken: however many wait
// idle, from however many addresses, none holds a place, and the operator's client is answered.
TEST(WebSocketServerInside, AnotherUsersIdleConnectionsHoldNoPlace)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.AnotherUsersIdleConnectionsHoldNoPlace");
    const std::uint16_t port = 8002;
    const auto server = startSocketServer(port, "");
    test::HubRecorder hub;
    // 288 connections from 9 addresses: more than every place there is.
    std::vector<std::string> sources;
    for (int i = 1; i <= 9; ++i)
        sources.push_back("127.0.1." + std::to_string(i));
    // One full per-address cap from each of the 9 addresses.
    const int foreign = static_cast<int>(sources.size() * maxConnectionsPerAddress);
    test::ForeignIdleConnections nobody(port, sources, static_cast<int>(maxConnectionsPerAddress));
    ASSERT_EQ(nobody.opened(), foreign);

    // Root, this process, while they wait. An answer on loopback takes milliseconds; the bound
    // leaves room for a loaded machine.
    const auto asked = std::chrono::steady_clock::now();
    test::TcpClient own;
    ASSERT_TRUE(own.connect(port));
    ASSERT_TRUE(own.send(test::webSocketHandshake("/")));
    const std::string reply = own.readUntilContains("\r\n\r\n", 10);
    EXPECT_EQ(reply.rfind("HTTP/1.1 101", 0), 0u) << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));

    // The argument is the wait allowed for the closes to arrive.
    EXPECT_EQ(nobody.closedByServer(20), foreign) << "each was closed as it was taken";
    // Every other place is still there for the controller's own user.
    const test::CapProbe opened{[](test::TcpClient& c) {
        return c.send(test::webSocketHandshake("/")) && c.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0) == 0;
    }};
    std::vector<std::unique_ptr<test::TcpClient>> held;
    // The open own connection holds a place, so one fewer than the total cap is filled here.
    for (int source = 1; held.size() + 1 < maxConnections; ++source) {
        const std::size_t count = std::min(maxConnectionsPerAddress, maxConnections - 1 - held.size());
        ASSERT_TRUE(test::openFrom(held, port, "127.0.2." + std::to_string(source), count, opened)) << held.size();
    }
    // One log line per foreign address, however many of its connections were refused.
    EXPECT_EQ(hub.logLinesWith("WebSocket server: a connection of user 65534 was refused (from 127.0.1."),
              static_cast<int>(sources.size()))
        << "one line a minute per address";
}

// With a password anyone may connect: a connection that does not finish its handshake holds its
// place only briefly, and other addresses keep theirs meanwhile.
TEST(WebSocketServerInside, AnUnfinishedHandshakeHoldsItsPlaceBriefly)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.AnUnfinishedHandshakeHoldsItsPlaceBriefly");
    const std::uint16_t port = 8002;
    startSocketServer(port, "s3cret");
    const std::string handshake = test::webSocketHandshake("/?key=s3cret");
    // These connections never send a handshake.
    const test::CapProbe silent{[](test::TcpClient&) { return true; }};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<test::TcpClient>> held;
    ASSERT_TRUE(test::openFrom(held, port, "127.0.1.1", maxConnectionsPerAddress, silent));
    // The silent ones fill this address's cap, so one more from it is refused.
    EXPECT_TRUE(test::closedUnanswered(port, "127.0.1.1", handshake));
    test::TcpClient other;
    // A second source address is admitted while the first is full.
    ASSERT_TRUE(other.connect(port, "127.0.0.1", "127.0.1.2"));
    ASSERT_TRUE(other.send(handshake));
    EXPECT_EQ(other.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);

    // The server must close every silent connection by itself, all within 20 s of the start.
    for (auto& client : held) {
        client->readUntil([](const std::string&) { return false; }, 60);
        EXPECT_TRUE(client->closedByPeer());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    test::TcpClient again;
    // Once the silent ones are gone, their address is admitted again.
    ASSERT_TRUE(again.connect(port, "127.0.0.1", "127.0.1.1"));
    ASSERT_TRUE(again.send(handshake));
    EXPECT_EQ(again.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u);
}

// A controller without a route for the announcement (only the LED network) says so once, and
// once more when it goes out again, not twice a second.
TEST(WebSocketServerInside, AFailingAnnouncementIsSaidOnce)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.AFailingAnnouncementIsSaidOnce");
    test::HubRecorder hub;
    // With a password it goes out on the default interface, for which the namespace has no route.
    startSocketServer(8002, "s3cret");
    const std::string failed = "WebSocket server: the announcement to 239.254.0.1:3001 failed: Network is unreachable";
    // Waits for the first failure to be logged.
    ASSERT_TRUE(test::waitFor([&] { return hub.logLinesWith("Network is unreachable") > 0; }, 30));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Three more seconds of repeated tries add no line.
    EXPECT_EQ(hub.logLinesWith("Network is unreachable"), 1);
    EXPECT_EQ(hub.logLinesWith(failed), 1) << "what failed, with the error";

    // Gives the namespace a multicast route, so the next announcement can go out.
    ASSERT_EQ(test::runCommand("ip", {"link", "set", "lo", "multicast", "on"}).exitCode, 0);
    ASSERT_EQ(test::runCommand("ip", {"route", "add", "224.0.0.0/4", "dev", "lo"}).exitCode, 0);
    EXPECT_TRUE(test::waitFor(
        [&] { return hub.logLinesWith("WebSocket server: the announcement to 239.254.0.1:3001 works again after ") > 0; },
        30));
    // Recovery is logged without a second failure line.
    EXPECT_EQ(hub.logLinesWith("Network is unreachable"), 1);
}

TEST(WebSocketServerInside, BusyPort)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.BusyPort");
    const std::uint16_t port = 8002;
    // Takes the port on loopback first, so the server's bind must fail.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    // The server object is still returned, though it cannot listen.
    const auto server = startSocketServer(port, "");
    // Nothing is accepted without a listener, so nothing more is reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::cerr.rdbuf(old);
    ASSERT_TRUE(server);
    // The bind failure is printed exactly once, with nothing after it.
    EXPECT_EQ(captured.str(), "bind: Address already in use\n");
    EXPECT_EQ(server->sessionCount(), 0);
    ::close(holder);
}

TEST(WebSocketServerInside, Announces)
{
    TAV_REQUIRE_TEST_NAMESPACE("OwnServer.Announces");
    // Joins the announcement's multicast group on loopback, at the port it is sent to.
    const int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3001);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ip_mreq group{};
    ::inet_pton(AF_INET, "239.254.0.1", &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);

    const auto start = std::chrono::steady_clock::now();
    startSocketServer(8123, "");
    // Passing one byte less than the buffer keeps a terminating zero even if the name is cut
    // short.
    char host[1024] = {};
    ::gethostname(host, sizeof host - 1);
    // The announcement is the text TavrelServer, the host name and the port, joined by colons.
    const std::string expected = std::string("TavrelServer:") + host + ":8123";

    std::vector<double> arrivals;
    while (arrivals.size() < 3) {
        pollfd p{listener, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 30000), 0) << "no announcement";
        char buffer[2048];
        const ssize_t n = ::recv(listener, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), expected);
        arrivals.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The first announcement comes 9.5 to 25 s after the start, and later ones 0.4 to 5 s apart.
    EXPECT_GE(arrivals[0], 9.5);
    EXPECT_LT(arrivals[0], 25.0);
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 0.4);
        EXPECT_LT(arrivals[i] - arrivals[i - 1], 5.0);
    }
    ::close(listener);
}

} // namespace
} // namespace tavrel
