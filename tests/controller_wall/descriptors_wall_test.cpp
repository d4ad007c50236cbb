// The real program streaming to the wall with its servers listening and serving: none of its
// descriptors (tile sockets, listeners, connections, log file, shared memory, database) would
// pass to a program it or a library starts.
#include "tests/support/controller_process.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/support/tcp_client.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

TEST(ControllerOnTheWall, EveryDescriptorIsCloseOnExec)
{
    TAV_REQUIRE_WALL(wall);
    ControllerOptions options;
    options.autoStart = true;
    options.settings = ControllerProcess::defaultSettings(true);
    const RemotePorts ports = enableRemoteServers(options.settings);
    const std::uint16_t webPort = ports.web;
    const std::uint16_t telnetPort = ports.telnet;
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    ASSERT_TRUE(tavrel.waitForLog("Screen started", 90)) << tavrel.log() << tavrel.output();

    TcpClient web, terminal;
    ASSERT_TRUE(waitFor([&] { return web.connect(webPort) && terminal.connect(telnetPort); }, 60, 100)) << tavrel.log();
    // Both sessions are set up: the greeting, the handshake's answer.
    terminal.readUntilContains("\33[0m");
    ASSERT_TRUE(web.send(webSocketHandshake("/")));
    ASSERT_EQ(web.readUntilContains("\r\n\r\n").rfind("HTTP/1.1 101", 0), 0u) << tavrel.log();
    EXPECT_EQ(inheritableDescriptors(tavrel.pid()), "") << "ls -l /proc/" << tavrel.pid() << "/fd";
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
