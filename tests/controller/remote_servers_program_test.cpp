// The controller program serving its WebSocket server and telnet console when the settings ask
// for them: Lua sent by either comes back as the console's log line, a telnet line run as it
// stands; another local user is refused, also one whose client is gone before the controller
// looks; and whatever a text holds, its log entry stays one line in the log file and on the
// telnet console.
#include "tests/support/controller_process.h"
#include "tests/support/foreign_client.h"
#include "tests/support/net_namespace.h"
#include "tests/support/tcp_client.h"
#include "tests/support/ws_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace tavrel::test {
namespace {

struct ServerPorts {
    std::uint16_t web = 0;
    std::uint16_t telnet = 0;
};

// The controller with both servers on (no password: loopback only); `ports` are set once both
// listen.
std::unique_ptr<ControllerProcess> startWithServers(ServerPorts& ports)
{
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    const RemotePorts remote = enableRemoteServers(options.settings);
    ServerPorts chosen;
    chosen.web = remote.web;
    chosen.telnet = remote.telnet;
    auto program = std::make_unique<ControllerProcess>(options);
    if (!program->start())
        return program;
    // Both servers listen once the set-up has run.
    for (int i = 0; i < 600; ++i) {
        TcpClient web, telnet;
        if (web.connect(chosen.web) && telnet.connect(chosen.telnet)) {
            ports = chosen;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return program;
}

TEST(RemoteServersProgram, ServesLuaOverWebSocketAndTelnet)
{
    ServerPorts ports;
    const std::unique_ptr<ControllerProcess> started = startWithServers(ports);
    ControllerProcess& program = *started;
    ASSERT_NE(ports.web, 0) << program.failure() << program.log();
    const std::uint16_t webPort = ports.web;
    const std::uint16_t telnetPort = ports.telnet;

    const std::string report = runWebClients(
        "{\"port\": " + std::to_string(webPort) +
        R"(, "clients": {"A": {}}, "steps": [{"client": "A", "send": "{\"lua\": \"print(6*7)\"}"}],
             "until": {"A": ["\"text\":\"42\""]}})");
    EXPECT_NE(report.find(R"({\"message\":{\"text\":\"42\",\"level\":)"), std::string::npos) << report;

    TcpClient terminal;
    ASSERT_TRUE(terminal.connect(telnetPort)) << program.output() << program.log();
    terminal.readUntilContains("\33[0m"); // the end of the coloured greeting
    ASSERT_TRUE(terminal.send("print(1)\r\n"));
    const std::string shown = terminal.readUntilContains(std::string("m1\33[0m \r\n", 9));
    EXPECT_NE(shown.find(std::string("m1\33[0m \r\n", 9)), std::string::npos) << shown;
    // The console page's short forms are the page's: here a line is Lua as it stands.
    ASSERT_TRUE(terminal.send("?6*9\r\n"));
    EXPECT_TRUE(program.waitForLog("unexpected symbol near '?'")) << program.log();
    // No entry of its own shows the value (a time or an id in the log may hold the digits).
    EXPECT_EQ(program.log().find("]: 54\n"), std::string::npos) << program.log();
    EXPECT_EQ(program.stop(), 0);
}

// A client that sends and closes while the controller is held up is gone by the time the
// controller looks at it; the kernel then reports its socket as root's.
TEST(RemoteServersProgram, AnotherUsersClientThatClosedBeforeTheCheckIsRefused)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "running a client as another user needs root";
    ServerPorts ports;
    const std::unique_ptr<ControllerProcess> started = startWithServers(ports);
    ControllerProcess& program = *started;
    ASSERT_NE(ports.web, 0) << program.failure() << program.log();

    const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // One masked text frame; a zero mask leaves the text as it is.
    const std::string lua = R"x({"lua": "print('forged-' .. 6*8)"})x";
    const std::string frame = std::string("\x81") + static_cast<char>(0x80 | lua.size()) + std::string(4, '\0') + lua;
    ASSERT_LT(lua.size(), 126u);

    ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
    const std::string telnetClient =
        sendAndCloseAsForeignUser("127.0.0.1", ports.telnet, "print('forged-' .. 6*7)\r\n");
    const std::string webClient = sendAndCloseAsForeignUser("127.0.0.1", ports.web, handshake + frame);
    ASSERT_EQ(::kill(program.pid(), SIGCONT), 0);
    EXPECT_EQ(telnetClient, "");
    EXPECT_EQ(webClient, "");

    EXPECT_TRUE(program.waitForLog("Telnet console: a connection of an unknown user was refused")) << program.log();
    EXPECT_TRUE(program.waitForLog("WebSocket server: a connection of an unknown user was refused")) << program.log();
    // Whatever those two could have run has run once a line of the controller's own user has.
    TcpClient terminal;
    ASSERT_TRUE(terminal.connect(ports.telnet));
    ASSERT_TRUE(terminal.send("print('own-' .. 6*9)\r\n"));
    EXPECT_TRUE(program.waitForLog("own-54")) << program.log();
    EXPECT_EQ(program.log().find("forged-42"), std::string::npos) << program.log();
    EXPECT_EQ(program.log().find("forged-48"), std::string::npos) << program.log();
    EXPECT_EQ(program.stop(), 0);
}

// Texts with line breaks and terminal controls, as a script's error or print hands them to the
// log: each is one entry, its controls shown escaped. Lua's print puts a line of its own per line
// feed, so line feeds go through error.
TEST(RemoteServersProgram, LogEntriesStayOneLineWhateverTheirText)
{
    struct Case {
        const char* lua;      // the console line
        const char* expected; // its log entry
    };
    const Case cases[] = {
        {R"(error("row1 bad\n2026-12-15 12:00:00: FORGED: x", 0))", R"(row1 bad\n2026-12-15 12:00:00: FORGED: x)"},
        {R"(error("row2 over\rFORGED", 0))", R"(row2 over\rFORGED)"},
        {R"(error("row3 a\r\nb", 0))", R"(row3 a\r\nb)"},
        {R"(error("row4 \27[2J\27[31mred", 0))", R"(row4 \x1b[2J\x1b[31mred)"},
        {R"(print("row5 nul\0byte"))", R"(row5 nul\x00byte)"},
        {R"(error("row6 ls\u{2028}ps\u{2029}nel\u{85}end", 0))", R"(row6 ls\u2028ps\u2029nel\u0085end)"},
        {R"(print("row7 \v\f\127\tkept"))", "row7 \\x0b\\x0c\\x7f\tkept"},
    };
    ServerPorts ports;
    const std::unique_ptr<ControllerProcess> started = startWithServers(ports);
    ControllerProcess& program = *started;
    ASSERT_NE(ports.telnet, 0) << program.failure() << program.log();
    TcpClient terminal;
    ASSERT_TRUE(terminal.connect(ports.telnet));
    terminal.readUntilContains("\33[0m"); // the end of the coloured greeting
    for (const Case& c : cases)
        ASSERT_TRUE(terminal.send(std::string(c.lua) + "\r\n"));
    ASSERT_TRUE(terminal.send("print('row8 done')\r\n"));
    const std::string shown = terminal.readUntilContains("row8 done");
    ASSERT_TRUE(program.waitForLog("row8 done")) << program.log();
    const std::string file = program.log();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.lua);
        // The file: one line, the time stamp and the escaped text.
        const std::size_t at = file.find(std::string(": ") + c.expected + "\n");
        ASSERT_NE(at, std::string::npos) << file;
        EXPECT_EQ(file.rfind('\n', at), at - 20) << "the entry's own line begins with its time stamp";
        // The terminal: the console's colours around the escaped text and nothing more.
        const std::string line = std::string("m") + c.expected + "\33[0m \r\n";
        EXPECT_NE(shown.find(line), std::string::npos) << shown;
    }
    EXPECT_EQ(file.find("\nFORGED"), std::string::npos);
    EXPECT_EQ(file.find("\n2026-12-15 12:00:00: FORGED"), std::string::npos);
    EXPECT_EQ(shown.find("\33[2J"), std::string::npos) << "a text cannot clear the terminal";
    EXPECT_EQ(program.stop(), 0);
}

} // namespace
} // namespace tavrel::test
