// The program itself under Xvfb: its window comes up, the controller's announcement lists the
// controller, and pressing its entry connects to it.
#include "tests/control/control_rig.h"
#include "tests/support/controller_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/tcp_client.h"
#include "tests/support/xvfb_server.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavrel::test {
namespace {

// The window's id once the window system shows it, else empty.
std::string windowNamed(const std::string& display, const std::string& title)
{
    const CommandResult found = runCommand("xdotool", {"search", "--name", "^" + title + "$"}, {{"DISPLAY", display}});
    const std::string id = found.output.substr(0, found.output.find('\n'));
    return found.exitCode == 0 ? id : std::string();
}

// What `ss` lists of established connections to the port, with the programs that hold them.
std::string connectionsTo(std::uint16_t port)
{
    return runCommand("ss", {"-Htnp", "state", "established", "dport", "=", ":" + std::to_string(port)}).output;
}

TEST(ControlProgram, FindsAndConnects) { TAV_RUN_IN_MULTICAST_NAMESPACE("ControlProgramInside.FindsAndConnects"); }

TEST(ControlProgramInside, FindsAndConnects)
{
    TAV_REQUIRE_TEST_NAMESPACE("ControlProgram.FindsAndConnects");
    XvfbServer xvfb(800, 600);
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.failure();

    // Without a password the controller serves and announces on the loopback interface only.
    const std::uint16_t port = freeTcpPort();
    ControllerOptions options;
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"runWebSocketServer\": true, "
                       "\"webSocketPort\": " + std::to_string(port) + "},\n\"adapters\": [],\n\"screens\": []\n}\n";
    ControllerProcess controller(options);
    ASSERT_TRUE(controller.start()) << controller.failure();

    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(xvfb.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_RUNTIME_DIR", home.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(TAV_CONTROL_PROGRAM, QStringList());
    ASSERT_TRUE(program.waitForStarted(30000));
    std::string printed;
    auto output = [&] { return printed += program.readAll().toStdString(); };

    std::string window;
    ASSERT_TRUE(spinUntil([&] { return !(window = windowNamed(xvfb.display(), "Tavrel Setup")).empty(); }, 60))
        << output();

    // The first entry of the server list sits under the heading; it appears with the first
    // announcement (10 s after the controller's start), so the press is repeated until it lands.
    std::string connections;
    const bool connected = spinUntil([&] {
        runCommand("xdotool", {"mousemove", "--window", window, "320", "85", "click", "1"}, {{"DISPLAY", xvfb.display()}});
        spinUntil([] { return false; }, 1);
        connections = connectionsTo(port);
        return connections.find("Tavrel Control") != std::string::npos;
    }, 90);
    EXPECT_TRUE(connected) << connections << output() << controller.log();
    EXPECT_EQ(program.state(), QProcess::Running) << output();

    program.terminate();
    if (!program.waitForFinished(30000))
        program.kill();
    // The window's page loads without a complaint from the QML engine.
    EXPECT_EQ(output().find("main.qml:"), std::string::npos) << printed;
    EXPECT_EQ(controller.stop(), 0);
}

} // namespace
} // namespace tavrel::test
