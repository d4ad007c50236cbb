// The program itself under Xvfb: its window comes up, the controller's announcement lists the
// controller, and pressing its entry connects to it.
#include "tests/control/control_rig.h"
#include "tests/support/controller_process.h"
#include "tests/support/net_namespace.h"
#include "tests/support/tcp_client.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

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

// The program on an X display, with a home folder (its stored settings) of its own unless given
// one; ended (and reaped) by the destructor, or by finish().
class ControlRun {
public:
    explicit ControlRun(const std::string& display, const QString& home = QString()) : display_(display)
    {
        const QString folder = home.isEmpty() ? ownHome_.path() : home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", folder);
        env.insert("XDG_CONFIG_HOME", folder + "/config");
        env.insert("XDG_RUNTIME_DIR", folder);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(TAV_CONTROL_PROGRAM, QStringList());
    }
    ~ControlRun() { finish(); }
    // SIGTERM (the program closes its window as the user does); the exit code, -1 when killed.
    int finish()
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(30000)) {
                program.kill();
                program.waitForFinished(5000);
                return -1;
            }
        }
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }
    std::string output() { return printed_ += program.readAll().toStdString(); }
    // The window's id once it shows, else empty.
    std::string window()
    {
        std::string id;
        spinUntil([&] { return !(id = windowNamed(display_, "Tavrel Setup")).empty(); }, 60);
        return id;
    }

    void x(std::vector<std::string> arguments) { runCommand("xdotool", arguments, {{"DISPLAY", display_}}); }
    void pause(double seconds) { spinUntil([] { return false; }, seconds); }
    // Types a text and Return into whatever has the keyboard focus.
    void enter(const std::string& text)
    {
        x({"type", "--delay", "50", text});
        x({"key", "Return"});
    }

    // A screenshot, also kept under test_output for a look by eye.
    QImage shot(const std::string& name)
    {
        const QString dir = QCoreApplication::applicationDirPath() + "/test_output";
        QDir().mkpath(dir);
        const std::string path = dir.toStdString() + "/control_" + name + ".png";
        runCommand("import", {"-window", "root", path}, {{"DISPLAY", display_}});
        return QImage(QString::fromStdString(path));
    }
    // Takes screenshots until one satisfies `test`; that one stays under the name.
    bool shows(const std::string& name, const std::function<bool(const QImage&)>& test, double seconds = 60)
    {
        return spinUntil([&] {
            const QImage image = shot(name);
            return !image.isNull() && test(image);
        }, seconds);
    }

    QProcess program;

private:
    std::string display_;
    QTemporaryDir ownHome_;
    std::string printed_;
};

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

    ControlRun run(xvfb.display());
    ASSERT_TRUE(run.program.waitForStarted(30000));
    const std::string window = run.window();
    ASSERT_FALSE(window.empty()) << run.output();

    // The first entry of the server list sits under the heading; it appears with the first
    // announcement (10 s after the controller's start), so the press is repeated until it lands.
    // It asks for a password, which this controller has none of: Return connects.
    std::string connections;
    const bool connected = spinUntil([&] {
        runCommand("xdotool", {"mousemove", "--window", window, "320", "174", "click", "1"}, {{"DISPLAY", xvfb.display()}});
        spinUntil([] { return false; }, 1);
        runCommand("xdotool", {"key", "Return"}, {{"DISPLAY", xvfb.display()}});
        spinUntil([] { return false; }, 1);
        connections = connectionsTo(port);
        return connections.find("Tavrel Control") != std::string::npos;
    }, 90);
    EXPECT_TRUE(connected) << connections << run.output() << controller.log();
    EXPECT_EQ(run.program.state(), QProcess::Running) << run.output();

    run.finish();
    // The window's page loads without a complaint from the QML engine.
    EXPECT_EQ(run.output().find("main.qml:"), std::string::npos) << run.output();
    EXPECT_EQ(controller.stop(), 0);
}


bool near(QRgb pixel, QRgb colour, int tolerance = 6)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
        && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

int countColour(const QImage& image, QRgb colour, QRect area, int tolerance = 6)
{
    area &= image.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixel(x, y), colour, tolerance);
    return count;
}

// Each page has its own background in the top left corner.
enum class Page { server, console, home, other };
Page pageOf(const QImage& image)
{
    const QRgb corner = image.pixel(3, 3);
    if (near(corner, qRgb(0x30, 0x30, 0x30)))
        return Page::server;
    if (near(corner, qRgb(0x14, 0x15, 0x18)))
        return Page::console;
    if (near(corner, qRgb(0x5e, 0x0e, 0x0e)))
        return Page::home;
    return Page::other;
}

// The server list's first entry shows the controller glyph in the theme's light blue.
bool serverListed(const QImage& image)
{
    return pageOf(image) == Page::server && countColour(image, qRgb(0x32, 0x8e, 0x9f), QRect(128, 150, 384, 50)) > 10;
}

// The console's command field has the focus ring: its height, ring included (palette size + 4).
int commandFieldHeight(const QImage& image)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < 200; ++y)
        if (countColour(image, qRgb(0xbc, 0x50, 0x1b), QRect(0, y, 200, 1), 0) > 0) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return top < 0 ? 0 : bottom - top + 1;
}

// Screen cards: runs of the card colour down a column inside their left edge.
int cardCount(const QImage& image)
{
    int runs = 0, length = 0;
    for (int y = 70; y < image.height(); ++y) {
        if (near(image.pixel(30, y), qRgb(0x12, 0x12, 0x12), 2)) {
            if (++length == 8)
                ++runs;
        } else {
            length = 0;
        }
    }
    return runs;
}

// The controller's gammas as it reports them to a client of the test's own (python3-websockets).
std::string controllersGammas(std::uint16_t port, const std::string& password)
{
    const char* script = R"(
import asyncio, base64, json, sys
import websockets
async def main(port, password):
    auth = "Basic " + base64.b64encode((":" + password).encode()).decode()
    async with websockets.connect("ws://127.0.0.1:%d/" % port, extra_headers={"Authorization": auth},
                                  open_timeout=30) as ws:
        await ws.send(json.dumps({"request": {"object": "system"}}))
        while True:
            reply = json.loads(await asyncio.wait_for(ws.recv(), 30))
            result = reply.get("requestReply", {}).get("result")
            if isinstance(result, dict) and "screens" in result:
                print(" ".join("%.3f" % s.get("gamma", 0) for s in result["screens"]))
                return
asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
)";
    const CommandResult result = runCommand("/usr/bin/python3", {"-c", script, std::to_string(port), password});
    return result.output.substr(0, result.output.find('\n'));
}

// No server listed: the busy indicator turns in the page's accent colour.
bool searching(const QImage& image)
{
    return pageOf(image) == Page::server && !serverListed(image)
        && countColour(image, qRgb(0x16, 0x5a, 0x8b), QRect(260, 215, 120, 50), 40) > 0;
}

TEST(ControlProgram, PagesEndToEnd) { TAV_RUN_IN_MULTICAST_NAMESPACE("ControlProgramInside.PagesEndToEnd"); }

TEST(ControlProgramInside, PagesEndToEnd)
{
    TAV_REQUIRE_TEST_NAMESPACE("ControlProgram.PagesEndToEnd");
    XvfbServer xvfb(640, 480);
    if (!xvfb.running())
        GTEST_SKIP() << xvfb.failure();

    // The program first, so that it searches for a while before the controller announces itself.
    ControlRun pages(xvfb.display());
    ASSERT_TRUE(pages.program.waitForStarted(30000));
    ASSERT_FALSE(pages.window().empty()) << pages.output();
    // Searching: the busy indicator turns in the page's accent colour, and no server is listed.
    EXPECT_TRUE(pages.shows("searching", searching, 30)) << pages.output();

    const std::uint16_t port = freeTcpPort();
    ControllerOptions options;
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"runWebSocketServer\": true, "
                       "\"webSocketPort\": " + std::to_string(port) + ", \"key\": \"wall secret\"},\n\"adapters\": [],\n"
                       "\"screens\": [{\"name\": \"Left\", \"gamma\": 2.2, \"input\": 1, \"pattern\": 22},"
                       " {\"name\": \"Right\", \"gamma\": 2.6}]\n}\n";
    ControllerProcess controller(options);
    ASSERT_TRUE(controller.start()) << controller.failure();
    ASSERT_TRUE(pages.shows("listed", serverListed, 90)) << pages.output() << controller.log();

    // A wrong password typed for the listed controller: refused, the page stays.
    // A dialog dims the page behind it.
    auto dialogShown = [](const QImage& image) { return pageOf(image) == Page::other; };
    pages.x({"mousemove", "320", "174", "click", "1"});
    ASSERT_TRUE(pages.shows("password_dialog", dialogShown, 30));
    pages.pause(0.5);
    pages.enter("guess");
    pages.pause(3);
    EXPECT_TRUE(pages.shows("wrong_password", serverListed, 60)) << pages.output();
    pages.pause(2);
    EXPECT_EQ(pageOf(pages.shot("wrong_password")), Page::server);

    // The address and the password typed into the manual dialog connect; the console shows.
    pages.x({"mousemove", "320", "447", "click", "1"});
    ASSERT_TRUE(pages.shows("address_dialog", dialogShown, 30));
    pages.pause(0.5);
    pages.enter("ws://127.0.0.1:" + std::to_string(port));
    pages.enter("wall secret");
    ASSERT_TRUE(pages.shows("console", [](const QImage& image) { return pageOf(image) == Page::console; }))
        << pages.output() << controller.log();

    // A line typed runs in the controller; its echo shows in the level-2 rows' colours.
    pages.pause(1);
    pages.enter("print(\"pagecheck\")");
    EXPECT_TRUE(controller.waitForLog("pagecheck", 60)) << controller.log();
    EXPECT_TRUE(pages.shows("console_line", [](const QImage& image) {
        const QRect rows(0, 90, 640, 390);
        return countColour(image, qRgb(22, 33, 22), rows, 1) + countColour(image, qRgb(15, 26, 15), rows, 1) > 200;
    }));

    // Ctrl+Up six times from the smallest size stops at the largest: the command field is
    // palette size (40 at 0, 65 at 5, 70 past it) plus its ring.
    ASSERT_TRUE(pages.shows("size_0", [](const QImage& image) { return commandFieldHeight(image) == 44; }, 30));
    for (int i = 0; i < 6; ++i)
        pages.x({"key", "ctrl+Up"});
    EXPECT_TRUE(pages.shows("size_5", [](const QImage& image) { return commandFieldHeight(image) >= 69; }, 30));
    pages.pause(2);
    EXPECT_EQ(commandFieldHeight(pages.shot("size_5")), 69);
    for (int i = 0; i < 5; ++i)
        pages.x({"key", "ctrl+Down"});
    ASSERT_TRUE(pages.shows("size_back", [](const QImage& image) { return commandFieldHeight(image) == 44; }, 30));

    // An enumeration started from the console opens the enumeration drawer (its caption bar is the
    // theme's dotted toolbar); Escape closes it.
    pages.enter("enumerate()");
    auto drawerOpen = [](const QImage& image) { return countColour(image, qRgb(0x2c, 0x2f, 0x35), QRect(0, 200, 640, 100), 2) > 100; };
    EXPECT_TRUE(pages.shows("enumeration", drawerOpen, 60)) << controller.log();
    pages.x({"key", "Escape"});
    EXPECT_TRUE(pages.shows("enumeration_closed", [&](const QImage& image) { return !drawerOpen(image); }, 30));

    // A swipe to the left shows the home page: one card per screen.
    ASSERT_TRUE(spinUntil([&] {
        pages.x({"mousemove", "560", "300", "mousedown", "1"});
        for (int x = 520; x >= 100; x -= 40)
            pages.x({"mousemove", std::to_string(x), "300"});
        pages.x({"mouseup", "1"});
        return pages.shows("home", [](const QImage& image) { return pageOf(image) == Page::home; }, 5);
    }, 60));
    EXPECT_TRUE(pages.shows("home", [](const QImage& image) { return cardCount(image) == 2; }, 30));

    // Ctrl+Shift+Up switches to the light theme (the tiled background beside the cards turns
    // light), and a second press back.
    auto backgroundIsLight = [](const QImage& image) { return qGray(image.pixel(8, 90)) > 150; };
    pages.x({"key", "ctrl+shift+Up"});
    EXPECT_TRUE(pages.shows("theme_light", backgroundIsLight, 30));
    pages.x({"key", "ctrl+shift+Up"});
    EXPECT_TRUE(pages.shows("theme_dark", [&](const QImage& image) { return !backgroundIsLight(image) && cardCount(image) == 2; }, 30));

    // The first screen shows the statistics pattern: its Input tab has the input, pattern and
    // statistics choices, and neither the motion nor the angle slider.
    pages.x({"mousemove", "250", "154", "click", "1"});
    EXPECT_TRUE(pages.shows("stats_pattern", [](const QImage& image) {
        int combos = 0, length = 0;
        for (int y = 180; y < 420; ++y) {
            if (near(image.pixel(400, y), qRgb(0x3f, 0x3f, 0x3f), 6)) {
                if (++length == 16)
                    ++combos;
            } else {
                length = 0;
            }
        }
        return combos == 3 && countColour(image, qRgb(0xbc, 0x50, 0x1b), QRect(40, 180, 560, 240), 0) == 0;
    }, 30));

    // The first card's Gains tab, then its Gamma field: the controller takes the value typed.
    // The Gains tab has four slider rows where the Target tab has five.
    pages.x({"mousemove", "390", "154", "click", "1"});
    const QRgb orange = qRgb(0xbc, 0x50, 0x1b);
    ASSERT_TRUE(pages.shows("gains", [&](const QImage& image) {
        return countColour(image, orange, QRect(176, 310, 330, 16), 0) > 20
            && countColour(image, orange, QRect(40, 350, 560, 16), 0) == 0;
    }, 30));
    pages.x({"mousemove", "560", "318", "click", "1"});
    pages.pause(0.5);
    pages.x({"key", "ctrl+a"});
    pages.enter("2.4");
    std::string gammas;
    EXPECT_TRUE(spinUntil([&] { return (gammas = controllersGammas(port, "wall secret")) == "2.400 2.600"; }, 60))
        << gammas << controller.log();
    pages.shot("gamma");

    // The controller gone, the program is back on the server page.
    EXPECT_EQ(controller.stop(), 0);
    EXPECT_TRUE(pages.shows("back_to_server", [](const QImage& image) { return pageOf(image) == Page::server; }))
        << pages.output();
    // Once the controller's entry times out, the page searches again.
    EXPECT_TRUE(pages.shows("searching_again", searching, 60));

    // No page had a complaint from the QML engine.
    EXPECT_EQ(pages.output().find("qrc:/"), std::string::npos) << pages.output();
}


// "x y" of the program's window as xwininfo reads it.
std::string windowPosition(const std::string& display, const std::string& window)
{
    const std::string info = runCommand("xwininfo", {"-id", window}, {{"DISPLAY", display}}).output;
    std::string out;
    for (const char* field : {"Absolute upper-left X:", "Absolute upper-left Y:"}) {
        const auto at = info.find(field);
        if (at == std::string::npos)
            return info;
        out += (out.empty() ? "" : " ") + std::to_string(std::atoi(info.c_str() + at + std::strlen(field)));
    }
    return out;
}

// The window is centred when the desktop's size differs from the one stored at the last close
// (always on the first run), and left where the window system puts it when it matches.
TEST(ControlProgram, WindowPlacementFollowsTheStoredDesktopSize)
{
    QTemporaryDir home;
    const QString stored = home.path() + "/config/Quorvane/Tavrel Control.conf";
    auto run = [&](int width, int height) {
        XvfbServer xvfb(width, height);
        if (!xvfb.running())
            return std::string("no Xvfb: ") + xvfb.failure();
        ControlRun program(xvfb.display(), home.path());
        const std::string window = program.window();
        std::string position;
        if (!window.empty())
            spinUntil([&] { return (position = windowPosition(xvfb.display(), window)).find(' ') != std::string::npos; }, 30);
        // Closing the window as the user does stores the desktop's size.
        const int code = program.finish();
        return code == 0 ? position : "exit " + std::to_string(code) + ": " + program.output();
    };
    EXPECT_EQ(run(800, 600), "80 60");
    QSettings settings(stored, QSettings::IniFormat);
    EXPECT_EQ(settings.value("window/desktopWidth").toInt(), 800) << stored.toStdString();
    EXPECT_EQ(settings.value("window/desktopHeight").toInt(), 600);
    EXPECT_EQ(run(800, 600), "0 0");
    EXPECT_EQ(run(1024, 768), "192 144");
}

// Help needs no display: it is answered before the application starts.
TEST(ControlWithoutDisplay, HelpIsAnswered)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(TAV_CONTROL_PROGRAM, QStringList{"--help"});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const std::string out = process.readAll().toStdString();
    EXPECT_NE(out.find("Usage: Tavrel Control"), std::string::npos) << out;
    EXPECT_EQ(out.find("display"), std::string::npos) << out;
}

} // namespace
} // namespace tavrel::test

// The program's window as the program builds it: every page, menu, drop-down, drawer and dialog
// lies within the window, none is drawn over another, no text is cut short and every text reads
// on what is behind it, in both themes at 100 % and 225 %. With TAVREL_PAGE_SHOTS naming a
// folder, the pictures checked are kept there.
TEST(ControlProgram, EveryPageMenuAndDialogFitsAndReads)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_RUNTIME_DIR", home.path());
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments;
    if (!qEnvironmentVariableIsEmpty("TAVREL_PAGE_SHOTS"))
        arguments << qEnvironmentVariable("TAVREL_PAGE_SHOTS") + "/control";
    probe.start(TAV_CONTROL_PAGES, arguments);
    ASSERT_TRUE(probe.waitForFinished(300000));
    const QString output = QString::fromLocal8Bit(probe.readAll());
    EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("checked ")) << output.toStdString();
    QStringList findings;
    for (const QString& line : output.split('\n'))
        if (line.startsWith("finding: "))
            findings << line;
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " findings:\n" << findings.join('\n').toStdString();
}
