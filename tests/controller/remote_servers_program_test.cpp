// The controller program serving its WebSocket server and telnet console when the settings ask
// for them: Lua sent by either comes back as the console's log line.
#include "tests/support/controller_process.h"
#include "tests/support/tcp_client.h"
#include "tests/support/ws_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tavrel::test {
namespace {

TEST(RemoteServersProgram, ServesLuaOverWebSocketAndTelnet)
{
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    const RemotePorts ports = enableRemoteServers(options.settings);
    const std::uint16_t webPort = ports.web;
    const std::uint16_t telnetPort = ports.telnet;
    ControllerProcess program(options);
    ASSERT_TRUE(program.start()) << program.failure();
    // Both servers listen once the set-up has run.
    bool listening = false;
    for (int i = 0; i < 600 && !listening; ++i) {
        TcpClient web, telnet;
        listening = web.connect(webPort) && telnet.connect(telnetPort);
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << program.log();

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

} // namespace
} // namespace tavrel::test
