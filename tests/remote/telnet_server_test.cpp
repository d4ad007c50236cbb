// The telnet console with a real terminal connection on loopback: the greeting, the line reader
// and its Telnet command skipping, log lines, the client count and the password prompt.
#include "foundation/colour_gradient.h"
#include "foundation/colour_tables.h"
#include "remote/telnet_server.h"
#include "tests/support/net_namespace.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/tcp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tavrel {
namespace {

std::uint16_t sharedConsolePort()
{
    static const std::uint16_t port = [] {
        const std::uint16_t p = test::freeTcpPort();
        startTelnetServer(p, "");
        return p;
    }();
    return port;
}

std::string expectedGreeting()
{
    ColourGradient viridis;
    viridis.space = GradientSpace::Rgb;
    viridis.stops.assign(viridisStops.begin(), viridisStops.end());
    return colourizeText("\r\n\r\n-- Tavrel Console 1.6.21 -- \r\n\r\n", viridis) + std::string(1, '\0');
}

// Polls the script queue for the lines the console handed on.
std::vector<std::string> awaitScripts(std::size_t count)
{
    std::vector<std::string> all;
    for (int i = 0; i < 3000 && all.size() < count; ++i) {
        for (auto& text : test::takeQueuedScripts())
            all.push_back(std::move(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
}

template <class Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 3000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(TelnetConsole, GreetsAndRunsLinesWithoutTheNegotiation)
{
    test::takeQueuedScripts();
    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(sharedConsolePort()));
    const std::string greeting = expectedGreeting();
    EXPECT_EQ(terminal.readUntil([&](const std::string& r) { return r.size() >= greeting.size(); }), greeting);
    EXPECT_NE(greeting.find("\33[38;5;"), std::string::npos);
    terminal.clear();

    // IAC DO ECHO, IAC WILL NAWS, IAC SB NAWS 0 80 0 24 IAC SE, then a line with a carriage return,
    // a tab and a backspace; then an empty line, then a line ended by LF alone.
    const std::string typed = std::string("\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 15) +
                              "pri\tnt(1\b)\r\n" + "\r\n" + "x = 2\n";
    ASSERT_TRUE(terminal.send(typed));
    EXPECT_EQ(awaitScripts(3), (std::vector<std::string>{"print(1)", "", "x = 2"}));

    // A lone "are you there" byte is answered; inside a command it is only skipped.
    ASSERT_TRUE(terminal.send("\xf6"));
    EXPECT_EQ(terminal.readUntil([](const std::string& r) { return r.size() >= 3; }), std::string("\xC3\xB1\0", 3));
    terminal.clear();
    ASSERT_TRUE(terminal.send("\xff\xf6y\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{""});
    EXPECT_EQ(terminal.readFor(0.3), "");
}

TEST(TelnetConsole, LogLinesAndTheirLimit)
{
    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(sharedConsolePort()));
    const std::string greeting = expectedGreeting();
    terminal.readUntil([&](const std::string& r) { return r.size() >= greeting.size(); });
    terminal.clear();
    TelnetServer* console = telnetServer();
    ASSERT_NE(console, nullptr);
    console->writeLogLine(std::string(1100, 'x'), 17, 231); // over the terminal buffer: not sent
    console->writeLogLine("1", 17, 231);
    const std::string line = "\33[48;5;17m\33[38;5;231m1\33[0m \r\n" + std::string(1, '\0');
    EXPECT_EQ(terminal.readUntil([&](const std::string& r) { return r.size() >= line.size(); }), line);
}

TEST(TelnetConsole, CountsTerminalsAndLaterStartsReturnTheFirst)
{
    const std::uint16_t port = sharedConsolePort();
    TelnetServer* console = telnetServer();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(startTelnetServer(static_cast<std::uint16_t>(port + 1), "x"), console);
    const int before = console->sessionCount();
    {
        test::TcpClient terminal;
        ASSERT_TRUE(terminal.connect(port));
        EXPECT_TRUE(eventually([&] { return console->sessionCount() == before + 1; }));
    }
    EXPECT_TRUE(eventually([&] { return console->sessionCount() == before; }));
}

TEST(TelnetConsole, Password)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root for a network namespace";
    test::TestNetNamespace ns;
    const auto result = ns.runSelf("TelnetConsoleInside.Password");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST(TelnetConsoleInside, Password)
{
    TAV_REQUIRE_TEST_NAMESPACE("TelnetConsole.Password");
    test::takeQueuedScripts();
    TelnetServer* console = startTelnetServer(8021, "s3cret");
    const std::string greeting = expectedGreeting();

    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(8021, "127.0.0.2")); // every address with a password
    const std::string prompt = greeting + "Password: " + std::string(1, '\0');
    EXPECT_EQ(terminal.readUntil([&](const std::string& r) { return r.size() >= prompt.size(); }), prompt);
    terminal.clear();
    console->writeLogLine("not before the password", 0, 15);
    ASSERT_TRUE(terminal.send("print(2)\r\n"));
    EXPECT_NE(terminal.readUntilContains("Password: ").find("Wrong password"), std::string::npos);
    terminal.clear();
    ASSERT_TRUE(terminal.send("s3cret\r\nprint(3)\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print(3)"});
    console->writeLogLine("after", 0, 15);
    const std::string after = terminal.readUntilContains("after");
    EXPECT_EQ(after.find("not before"), std::string::npos) << after;
    EXPECT_EQ(after.find("s3cret"), std::string::npos) << after;

    // Three wrong tries close the connection; nothing of them reaches Lua.
    test::TcpClient guesser;
    ASSERT_TRUE(guesser.connect(8021));
    ASSERT_TRUE(guesser.send("a\nb\nc\nprint(4)\n"));
    guesser.readUntil([&](const std::string&) { return guesser.closedByPeer(); });
    EXPECT_TRUE(guesser.closedByPeer());
    EXPECT_TRUE(test::takeQueuedScripts().empty());
}

} // namespace
} // namespace tavrel
