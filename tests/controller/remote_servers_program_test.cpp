// The controller program serving its WebSocket server and telnet console when the settings ask
// for them: Lua sent by either comes back as the console's log line; another local user is
// refused, also one whose client is gone before the controller looks.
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
    ServerPorts chosen;
    chosen.web = freeTcpPort();
    chosen.telnet = freeTcpPort();
    while (chosen.telnet == chosen.web)
        chosen.telnet = freeTcpPort();
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    setGlobal(options.settings, "\"runWebSocketServer\": true, \"webSocketPort\": " + std::to_string(chosen.web) +
                                    ", \"runTelnetServer\": true, \"telnetPort\": " + std::to_string(chosen.telnet));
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

} // namespace
} // namespace tavrel::test
