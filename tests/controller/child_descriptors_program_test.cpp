// The real program's descriptors stay its own: every one of them is close-on-exec while its
// servers listen and serve, and a command a script left running holds none of them, so that the
// next controller on the same ports serves as soon as this one has gone.
#include "tests/support/controller_process.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/support/log_files.h"
#include "tests/support/tcp_client.h"
#include "tests/support/wait_for.h"
#include "tests/support/ws_clients.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel::test {
namespace {

// True when a listener of our own can take the port at once.
bool portFree(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

bool waitForListening(std::uint16_t port)
{
    return waitFor([port] { return TcpClient().connect(port); }, 60, 100);
}

// A Lua line over the WebSocket server answered by the console: "42" comes back.
bool servesLua(std::uint16_t port)
{
    const std::string report = runWebClients(
        "{\"port\": " + std::to_string(port) +
        R"(, "clients": {"A": {}}, "steps": [{"client": "A", "send": "{\"lua\": \"print(6*7)\"}"}],
             "until": {"A": ["\"text\":\"42\""]}, "timeout": 60})");
    return report.find(R"({\"message\":{\"text\":\"42\")") != std::string::npos;
}

TEST(ChildDescriptorsProgram, ACommandLeftRunningHoldsNoneOfTheProgramsPorts)
{
    ControllerOptions options;
    options.settings = ControllerProcess::defaultSettings(false);
    const RemotePorts ports = enableRemoteServers(options.settings);
    const std::uint16_t webPort = ports.web;
    const std::uint16_t telnetPort = ports.telnet;
    ControllerProcess first(options);
    ASSERT_TRUE(first.start()) << first.failure();
    ASSERT_TRUE(waitForListening(webPort)) << first.log();
    ASSERT_TRUE(waitForListening(telnetPort)) << first.log();

    // Connections held open while the program's descriptors are looked at and the command starts.
    TcpClient web;
    ASSERT_TRUE(web.connect(webPort));
    ASSERT_TRUE(web.send(webSocketHandshake("/")));
    ASSERT_EQ(web.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u) << first.log();
    TcpClient terminal;
    ASSERT_TRUE(terminal.connect(telnetPort));
    terminal.readUntilContains("\33[0m"); // the end of the coloured greeting
    EXPECT_EQ(inheritableDescriptors(first.pid()), "");

    QTemporaryDir dir;
    const std::string pidFile = dir.filePath("sleep.pid").toStdString();
    ASSERT_TRUE(terminal.send("os.execute('sleep 60 & echo $! > \"" + pidFile + "\"')\r\n"));
    int sleeper = 0;
    ASSERT_TRUE(waitFor([&] { return (sleeper = std::atoi(readAll(pidFile).c_str())) > 0; }, 60)) << first.log();
    struct Reaper {
        int pid;
        ~Reaper() { ::kill(pid, SIGKILL); }
    } reaper{sleeper};

    web.close();
    terminal.close();
    EXPECT_EQ(first.stop(), 0);
    ASSERT_EQ(::kill(sleeper, 0), 0) << "the command runs on after the program";
    // Nothing of the program is left on its ports.
    EXPECT_TRUE(waitFor([&] { return portFree(webPort) && portFree(telnetPort); }, 1, 10));

    ControllerProcess next(options);
    ASSERT_TRUE(next.start()) << next.failure();
    ASSERT_TRUE(waitForListening(webPort)) << next.log();
    EXPECT_TRUE(servesLua(webPort)) << next.log();
    EXPECT_EQ(next.stop(), 0);
}

} // namespace
} // namespace tavrel::test
