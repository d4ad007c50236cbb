// The telnet console with a real terminal connection on loopback: the greeting, the line reader
// and its Telnet command skipping, log lines, the client count, the password prompt and what
// holds it against browsers, floods, guessing and other local users.
#include "foundation/colour_gradient.h"
#include "foundation/colour_tables.h"
#include "remote/remote_guard.h"
#include "remote/socket_server.h"
#include "remote/telnet_server.h"
#include "shell/objects/settings_shunt.h"
#include "tests/support/connection_caps.h"
#include "tests/support/foreign_client.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/net_namespace.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/tcp_client.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <iostream>
#include <sstream>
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
std::vector<std::string> awaitScriptsFor(std::size_t count, double seconds)
{
    std::vector<std::string> all;
    for (int i = 0; i < seconds * 100 && all.size() < count; ++i) {
        for (auto& text : test::takeQueuedScripts())
            all.push_back(std::move(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
}

std::vector<std::string> awaitScripts(std::size_t count)
{
    return awaitScriptsFor(count, 30);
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

// Bytes the heap holds now, mapped blocks included.
std::size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(TelnetConsole, QuestionsToATerminalThatDoesNotReadAreAnsweredOnce)
{
    test::takeQueuedScripts();
    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(sharedConsolePort()));
    const std::string greeting = expectedGreeting();
    terminal.readUntil([&](const std::string& r) { return r.size() >= greeting.size(); });
    terminal.clear();
    // Each "are you there" once had an answer of its own waiting, and the waiting answers' cost
    // was not counted: 24 MB of them took hundreds of MB.
    const std::string questions(24u << 20, '\xf6');
    const std::size_t before = heapInUse();
    ASSERT_TRUE(terminal.send(questions + "x\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"x"}) << "the terminal is still served";
    const std::size_t after = heapInUse();
    EXPECT_LT(after, before + (16u << 20)) << (after - before) / 1024 << " kB more in use";
    const std::string answers = terminal.readFor(0.5);
    EXPECT_GT(answers.size(), 0u);
    std::string expected;
    while (expected.size() < answers.size())
        expected.append("\xC3\xB1\0", 3);
    EXPECT_EQ(answers, expected) << "answers only";
    EXPECT_LT(answers.size(), questions.size() / 100) << "many questions share one answer";
}

// A terminal that closes is no error: nothing on standard error, nothing in the log.
TEST(TelnetConsole, ATerminalThatClosesIsNoError)
{
    TelnetServer* console = startTelnetServer(sharedConsolePort(), "");
    test::HubRecorder hub;
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    for (const bool typed : {false, true}) {
        const int before = console->sessionCount();
        {
            test::TcpClient terminal;
            ASSERT_TRUE(terminal.connect(sharedConsolePort()));
            ASSERT_TRUE(eventually([&] { return console->sessionCount() == before + 1; }));
            if (typed) {
                ASSERT_TRUE(terminal.send("x = 1\r\n"));
            }
        }
        EXPECT_TRUE(eventually([&] { return console->sessionCount() == before; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::cerr.rdbuf(old);
    EXPECT_EQ(captured.str(), "");
    for (const auto& text : hub.logTexts())
        EXPECT_EQ(text.find("Telnet console"), std::string::npos) << text;
    test::takeQueuedScripts();
}

TEST(TelnetConsole, WithoutAPasswordOnlyTheControllersUserAndRootAreServed)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "running a client as another user needs root";
    const std::uint16_t port = sharedConsolePort();
    test::takeQueuedScripts();
    test::HubRecorder hub;
    for (int i = 0; i < 2; ++i) {
        test::ForeignClient nobody("127.0.0.1", port, "print(666)\n");
        const test::ForeignReply reply = nobody.finish();
        EXPECT_TRUE(reply.closedByServer) << reply.error;
        EXPECT_EQ(reply.received, "") << "closed before the greeting";
    }
    EXPECT_TRUE(awaitScriptsFor(1, 0.5).empty());
    int lines = 0;
    for (const auto& text : hub.logTexts())
        lines += text.find("Telnet console: a connection of user 65534 was refused") != std::string::npos;
    EXPECT_EQ(lines, 1) << "one line per burst";

    // Root, this process, is served.
    test::TcpClient own;
    ASSERT_TRUE(own.connect(port));
    ASSERT_TRUE(own.send("print(1)\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print(1)"});
}

TEST(TelnetConsole, LinesKeepOnlyPrintableAscii)
{
    test::takeQueuedScripts();
    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(sharedConsolePort()));
    ASSERT_TRUE(terminal.send("print('gr\xc3\xbc\xc3\x9f \xe6\x9d\xb1~\x7f')\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print('gr ~')"});
}

// Input is bounded: a line one byte past the bound is dropped whole, since its cut-off head
// could be valid Lua that does something else; a line at the bound runs, and so does the next.
TEST(TelnetConsole, ALineOverSixtyFourKiBIsDroppedNotRunCutShort)
{
    test::takeQueuedScripts();
    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(sharedConsolePort()));
    const std::size_t bound = 64u << 10;
    const std::string atBound = "--" + std::string(bound - 2, 'a');
    const std::string pastBound = "--" + std::string(bound - 1, 'b');
    ASSERT_TRUE(terminal.send(atBound + "\n" + pastBound + "\r\nprint(2)\n"));
    const std::vector<std::string> lines = awaitScripts(2);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0] == atBound) << lines[0].size() << " bytes ran of " << atBound.size();
    EXPECT_TRUE(lines[1] == "print(2)") << lines[1].substr(0, 40) << "... of " << lines[1].size() << " bytes ran";
    EXPECT_EQ(lines.size() + awaitScriptsFor(1, 0.5).size(), 2u);
}

TEST(TelnetConsole, HttpRequestsCloseTheTerminalBeforeAnythingRuns)
{
    test::takeQueuedScripts();
    test::HubRecorder hub;
    for (const char* first : {"POST / HTTP/1.1", "GET /x HTTP/1.1", "PUT /x HTTP/1.1", "HEAD / HTTP/1.0",
                              "OPTIONS * HTTP/1.1", "Host: 127.0.0.1:8021", "host:x"}) {
        test::TcpClient browser;
        ASSERT_TRUE(browser.connect(sharedConsolePort()));
        ASSERT_TRUE(browser.send(std::string(first) + "\r\nContent-Length: 8\r\n\r\nprint(1)\n"));
        browser.readUntil([&](const std::string&) { return browser.closedByPeer(); });
        EXPECT_TRUE(browser.closedByPeer()) << first;
    }
    EXPECT_TRUE(awaitScriptsFor(1, 0.5).empty());
    int lines = 0;
    for (const auto& text : hub.logTexts())
        lines += text.find("HTTP request") != std::string::npos;
    EXPECT_EQ(lines, 1) << "logged once";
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

// Tests that need a console of their own (it is one per process) run in a fresh copy inside a
// namespace of their own.
void runInside(const char* test)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root for a network namespace";
    test::TestNetNamespace ns;
    const auto result = ns.runSelf(test);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST(TelnetConsole, Password)
{
    runInside("TelnetConsoleInside.Password");
}

TEST(TelnetConsoleInside, Password)
{
    TAV_REQUIRE_TEST_NAMESPACE("TelnetConsole.Password");
    test::takeQueuedScripts();
    TelnetServer* console = startTelnetServer(8021, "s3cret");
    const std::string greeting = expectedGreeting();

    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(8021, "127.0.0.2")); // every address with a password
    // Echo off (IAC WILL ECHO) while the password is typed.
    const std::string prompt = greeting + "\xff\xfb\x01" + "Password: " + std::string(1, '\0');
    EXPECT_EQ(terminal.readUntil([&](const std::string& r) { return r.size() >= prompt.size(); }), prompt);
    terminal.clear();
    console->writeLogLine("not before the password", 0, 15);
    ASSERT_TRUE(terminal.send("print(2)\r\n"));
    EXPECT_NE(terminal.readUntilContains("Password: ").find("Wrong password"), std::string::npos);
    terminal.clear();
    ASSERT_TRUE(terminal.send("s3cret\r\nprint(3)\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print(3)"});
    EXPECT_NE(terminal.readUntilContains("\xff\xfc\x01").find("\xff\xfc\x01"), std::string::npos) << "echo on again";
    console->writeLogLine("after", 0, 15);
    const std::string after = terminal.readUntilContains("after");
    EXPECT_EQ(after.find("not before"), std::string::npos) << after;
    EXPECT_EQ(after.find("s3cret"), std::string::npos) << after;

    // With a password another local user is asked for it like anyone else.
    test::ForeignClient nobody("127.0.0.1", 8021, "", "Password: ", "s3cret\nprint(7)\nGET / HTTP/1.1\n");
    const test::ForeignReply reply = nobody.finish();
    EXPECT_TRUE(reply.closedByServer) << reply.error;
    EXPECT_NE(reply.received.find("Password: "), std::string::npos) << reply.received;
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print(7)"});

    // Three wrong tries close the connection; nothing of them reaches Lua. The late try below
    // follows at once: the pause they earn lasts a second.
    test::HubRecorder hub;
    test::TcpClient guesser;
    ASSERT_TRUE(guesser.connect(8021, "127.0.0.1", "127.0.0.3"));
    ASSERT_TRUE(guesser.send("a\nb\nc\nprint(4)\n"));
    guesser.readUntil([&](const std::string&) { return guesser.closedByPeer(); });
    EXPECT_TRUE(guesser.closedByPeer());
    EXPECT_TRUE(test::takeQueuedScripts().empty());
    int lines = 0;
    for (const auto& text : hub.logTexts())
        lines += text.find("wrong password from 127.0.0.3") != std::string::npos;
    EXPECT_EQ(lines, 1) << "one line per address and burst";

    // The next try from that address waits: three failures make a pause of a second. A non-ASCII
    // password is typed as UTF-8.
    SettingsShunt::instance().setKey(QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    test::TcpClient late;
    ASSERT_TRUE(late.connect(8021, "127.0.0.1", "127.0.0.3"));
    late.readUntilContains("Password: ");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(late.send("gr\xc3\xbc\xc3\x9f\nprint(5)\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print(5)"});
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
}

TEST(TelnetConsole, ConnectionCaps)
{
    runInside("TelnetConsoleInside.ConnectionCaps");
}

TEST(TelnetConsoleInside, ConnectionCaps)
{
    TAV_REQUIRE_TEST_NAMESPACE("TelnetConsole.ConnectionCaps");
    const auto start = std::chrono::steady_clock::now();
    TelnetServer* console = startTelnetServer(8021, "s3cret");
    const test::CapProbe greeted{[](test::TcpClient& c) {
        return c.readUntilContains("Password: ").find("Password: ") != std::string::npos;
    }};
    test::TcpClient idle;
    ASSERT_TRUE(idle.connect(8021, "127.0.0.1", "127.0.0.2"));
    test::HubRecorder hub;

    // Per address, then in total; every other address still gets in until the total is reached.
    std::vector<std::unique_ptr<test::TcpClient>> held;
    ASSERT_TRUE(test::openFrom(held, 8021, "127.0.1.1", maxConnectionsPerAddress, greeted));
    EXPECT_TRUE(test::closedUnanswered(8021, "127.0.1.1"));
    for (int source = 2; held.size() + 1 < maxConnections; ++source) {
        const std::size_t count = std::min(maxConnectionsPerAddress, maxConnections - 1 - held.size());
        ASSERT_TRUE(test::openFrom(held, 8021, "127.0.1." + std::to_string(source), count, greeted));
    }
    EXPECT_TRUE(eventually([&] { return console->sessionCount() == static_cast<int>(maxConnections); }));
    EXPECT_TRUE(test::closedUnanswered(8021, "127.0.2.1"));
    held.clear();
    EXPECT_TRUE(eventually([&] { return console->sessionCount() == 1; }));
    EXPECT_FALSE(test::closedUnanswered(8021, "127.0.2.1"));
    for (const char* source : {"127.0.1.1", "127.0.2.1"})
        EXPECT_EQ(hub.logLinesWith(std::string("Telnet console: a connection from ") + source + " was closed unanswered"), 1)
            << source;

    // A terminal that never logs in is closed after 30 s.
    idle.readUntil([&](const std::string&) { return idle.closedByPeer(); }, 90);
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
}

TEST(TelnetConsole, NegotiationBeforeThePassword)
{
    runInside("TelnetConsoleInside.NegotiationBeforeThePassword");
}

TEST(TelnetConsoleInside, NegotiationBeforeThePassword)
{
    TAV_REQUIRE_TEST_NAMESPACE("TelnetConsole.NegotiationBeforeThePassword");
    test::takeQueuedScripts();
    startTelnetServer(8021, "s3cret");

    // A terminal's usual options pass: IAC DO ECHO, IAC WILL NAWS, IAC SB NAWS 0 80 0 24 IAC SE.
    const std::string options("\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 15);
    test::TcpClient terminal;
    ASSERT_TRUE(terminal.connect(8021));
    ASSERT_TRUE(terminal.send(options + "\xf6" + options + "s3cret\nprint(1)\n"));
    EXPECT_EQ(awaitScripts(1), std::vector<std::string>{"print(1)"});

    // Past a few kB of them before the password, whatever their form, the terminal is closed:
    // questions, commands, one endless subnegotiation; eight at once.
    test::HubRecorder hub;
    std::string nops;
    for (int i = 0; i < (3 << 19); ++i)
        nops += "\xff\xf1";
    const std::string floods[] = {std::string(3u << 20, '\xf6'), nops, std::string("\xff\xfa\x1f").append(3u << 20, 'a')};
    std::vector<std::unique_ptr<test::TcpClient>> flooders;
    for (int i = 0; i < 8; ++i) {
        flooders.push_back(std::make_unique<test::TcpClient>());
        ASSERT_TRUE(flooders.back()->connect(8021, "127.0.0.1", "127.0.0.2"));
        flooders.back()->send(floods[i % 3]); // fails once closed
    }
    for (std::size_t i = 0; i < flooders.size(); ++i) {
        auto& flooder = *flooders[i];
        flooder.readUntil([&](const std::string&) { return flooder.closedByPeer(); });
        EXPECT_TRUE(flooder.closedByPeer()) << i;
    }
    int lines = 0;
    for (const auto& text : hub.logTexts())
        lines += text.find("Telnet console: a terminal at 127.0.0.2 negotiated too much") != std::string::npos;
    EXPECT_EQ(lines, 1) << "one line per address and burst";
    EXPECT_TRUE(test::takeQueuedScripts().empty());
}

TEST(TelnetConsole, PasswordChangesReachTheRunningConsole)
{
    runInside("TelnetConsoleInside.PasswordChangesReachTheRunningConsole");
}

// Whether a terminal at `address` gets in with `password` (nothing to type when it is empty).
bool logsIn(const char* address, const std::string& password)
{
    test::takeQueuedScripts();
    test::TcpClient terminal;
    if (!terminal.connect(8021, address))
        return false;
    const std::string greeting = expectedGreeting();
    terminal.readUntil([&](const std::string& r) { return r.size() >= greeting.size(); });
    if (!password.empty() && !terminal.send(password + "\n"))
        return false;
    terminal.send("ok\n");
    return awaitScriptsFor(1, 3.0) == std::vector<std::string>{"ok"};
}

TEST(TelnetConsoleInside, PasswordChangesReachTheRunningConsole)
{
    TAV_REQUIRE_TEST_NAMESPACE("TelnetConsole.PasswordChangesReachTheRunningConsole");
    startTelnetServer(8021, "old");
    SettingsShunt& settings = SettingsShunt::instance();
    settings.setKey("new");
    EXPECT_FALSE(logsIn("127.0.0.2", "old"));
    EXPECT_TRUE(logsIn("127.0.0.2", "new"));

    // No password: loopback only, nothing asked.
    settings.setKey("");
    test::TcpClient elsewhere;
    EXPECT_FALSE(elsewhere.connect(8021, "127.0.0.2"));
    EXPECT_TRUE(logsIn("127.0.0.1", ""));

    settings.setKey("again");
    EXPECT_TRUE(logsIn("127.0.0.2", "again"));
}

} // namespace
} // namespace tavrel
