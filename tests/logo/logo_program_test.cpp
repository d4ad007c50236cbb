// The real logo program on a private Xvfb, read back with xwininfo, xprop, xdotool and import.
#include "tests/support/command_output.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

using namespace tavrel::test;

namespace {

void writeImage(const QString& path, int width, int height, QRgb left, QRgb right)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(left);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            image.setPixel(x, y, right);
    ASSERT_TRUE(image.save(path));
}

// The program started in `folder` on `display`; ended (and reaped) by the destructor.
class Logo {
public:
    Logo(const QString& display, const QString& folder, const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(TAV_LOGO_BINARY), args);
        process.waitForStarted(20000);
    }
    ~Logo()
    {
        process.terminate();
        if (!process.waitForFinished(20000))
            process.kill();
        process.waitForFinished(5000);
    }
    std::string pid() const { return std::to_string(process.processId()); }

    QProcess process;
};

struct LogoProgram : testing::Test {
    void SetUp() override
    {
        if (!xvfb.running())
            GTEST_SKIP() << xvfb.failure();
        ASSERT_TRUE(folder.isValid());
    }
    std::string x(const std::string& command) const
    {
        return commandOutput("DISPLAY=" + xvfb.display() + " " + command + " 2>/dev/null");
    }
    // The program's mapped window, "" until it shows.
    std::string waitForWindow(const Logo& logo) const
    {
        std::string id;
        waitFor([&] { return !(id = x("xdotool search --onlyvisible --pid " + logo.pid())).empty(); }, 30, 100);
        return id.substr(0, id.find('\n'));
    }
    // "x y width height" of a window as xwininfo reads them.
    std::string geometry(const std::string& window) const
    {
        const std::string info = x("xwininfo -id " + window);
        std::string out;
        for (const char* field : {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"}) {
            const auto at = info.find(field);
            if (at == std::string::npos)
                return info;
            out += (out.empty() ? "" : " ") + std::to_string(std::atoi(info.c_str() + at + std::strlen(field)));
        }
        return out;
    }
    // A screenshot of the whole screen once `ready` holds for it (the window draws after it maps);
    // kept under test_output for a look by eye.
    QImage screenshot(const QString& name, const std::function<bool(const QImage&)>& ready) const
    {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
        QDir().mkpath(dir);
        const QString path = dir + "/" + name;
        QImage shot;
        waitFor(
            [&] {
                x("import -window root " + shellQuoted(path.toStdString()));
                return shot.load(path) && ready(shot);
            },
            30, 200);
        return shot;
    }

    XvfbServer xvfb{320, 200};
    QTemporaryDir folder;
};

TEST_F(LogoProgram, WindowIsPlacedFramelessOnTopAndClipsItsImages)
{
    // a.png is wider than the window: its red left half fills the window, its blue right half is
    // cut off, and b.png beside it is out of sight.
    writeImage(folder.filePath("a.png"), 200, 30, qRgb(255, 0, 0), qRgb(0, 0, 255));
    writeImage(folder.filePath("b.png"), 40, 30, qRgb(0, 255, 0), qRgb(0, 255, 0));
    Logo logo(QString::fromStdString(xvfb.display()), QDir::tempPath(),
              {"--x", "10", "--y", "20", "--w", "100", "--h", "50", "--image", folder.filePath("a.png"), "--image",
               folder.filePath("b.png")});
    const std::string window = waitForWindow(logo);
    ASSERT_FALSE(window.empty()) << logo.process.readAllStandardError().toStdString();

    EXPECT_EQ(geometry(window), "10 20 100 50");

    // Without a window manager the hints are only properties: stay on top asks for the ABOVE
    // state; frameless sets the decorations field (flag 0x2) of the Motif hints to none.
    EXPECT_NE(x("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
    const std::string motif = x("xprop -id " + window + " _MOTIF_WM_HINTS");
    unsigned flags = 0, functions = 0, decorations = 1;
    ASSERT_EQ(std::sscanf(motif.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags, &functions,
                          &decorations),
              3)
        << motif;
    EXPECT_TRUE(flags & 0x2) << motif;
    EXPECT_EQ(decorations, 0u) << motif;

    const QImage shot = screenshot("logo_clipped.png", [](const QImage& s) { return s.pixel(10, 20) == qRgb(255, 0, 0); });
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(10, 20), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(109, 49), qRgb(255, 0, 0));
    for (const auto& [px, py] : {std::pair{110, 30}, {9, 30}, {50, 19}, {50, 50}, {160, 30}, {230, 30}}) {
        const QRgb c = shot.pixel(px, py);
        EXPECT_TRUE(qRed(c) < 32 && qGreen(c) < 32 && qBlue(c) < 32) << "outside the window at " << px << "," << py;
    }
}

TEST_F(LogoProgram, GeometryFollowsTheOptionsAndTheirDefaults)
{
    struct Case {
        QStringList args;
        const char* geometry; // x, y, width, height as xwininfo reads them
    };
    const Case cases[] = {
        {{}, "0 0 320 240"},
        // Negative offsets put the window partly off the screen; "=" and a separate word both work.
        {{"--x=-30", "--y", "-5", "--w", "60", "--h=70"}, "-30 -5 60 70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Logo logo(QString::fromStdString(xvfb.display()), folder.path(), c.args);
        const std::string window = waitForWindow(logo);
        ASSERT_FALSE(window.empty()) << logo.process.readAllStandardError().toStdString();
        EXPECT_EQ(geometry(window), c.geometry);
    }
}

TEST_F(LogoProgram, RelativePathsShowSideBySideAndAMissingFileShowsNothing)
{
    // One --image with three values, relative to the working folder; the missing one takes no room.
    QDir(folder.path()).mkpath("logos");
    writeImage(folder.filePath("logos/c.png"), 40, 30, qRgb(255, 0, 0), qRgb(255, 0, 0));
    writeImage(folder.filePath("d.png"), 40, 30, qRgb(0, 255, 0), qRgb(0, 255, 0));
    Logo logo(QString::fromStdString(xvfb.display()), folder.path(),
              {"--w=120", "--h=40", "--image", "missing.png", "logos/c.png", "d.png"});
    ASSERT_FALSE(waitForWindow(logo).empty()) << logo.process.readAllStandardError().toStdString();
    const QImage shot = screenshot("logo_relative.png", [](const QImage& s) { return s.pixel(60, 10) == qRgb(0, 255, 0); });
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(39, 29), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(40, 0), qRgb(0, 255, 0));
    EXPECT_EQ(shot.pixel(79, 29), qRgb(0, 255, 0));
    EXPECT_EQ(logo.process.state(), QProcess::Running);
}

// What a window manager sends when the user closes a window.
bool askToClose(const std::string& display, const std::string& window)
{
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
    XCloseDisplay(x);
    return sent;
}

TEST_F(LogoProgram, ClosingTheWindowEndsTheProgramWithZero)
{
    Logo logo(QString::fromStdString(xvfb.display()), folder.path(), {});
    const std::string window = waitForWindow(logo);
    ASSERT_FALSE(window.empty()) << logo.process.readAllStandardError().toStdString();
    ASSERT_TRUE(askToClose(xvfb.display(), window));
    ASSERT_TRUE(logo.process.waitForFinished(30000));
    EXPECT_EQ(logo.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(logo.process.exitCode(), 0);
}

TEST_F(LogoProgram, HelpAndCommandLineErrorsExitWithOne)
{
    struct Case {
        QStringList args;
        const char* stdoutHas;
        const char* stderrHas;
    };
    const Case cases[] = {
        {{"--help"}, "Allowed options", ""},
        {{"--help", "--x", "5", "--image", "a.png"}, "Allowed options", ""},
        {{"--x", "1", "--x", "2"}, "", "option '--x' cannot be specified more than once"},
        {{"--w", "wide"}, "", "the argument ('wide') for option '--w' is invalid"},
        {{"--colour", "red"}, "", "unrecognised option '--colour'"},
        {{"--x", "5", "a.png"}, "", "unexpected argument 'a.png'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Logo logo(QString::fromStdString(xvfb.display()), folder.path(), c.args);
        ASSERT_TRUE(logo.process.waitForFinished(30000));
        EXPECT_EQ(logo.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(logo.process.exitCode(), 1);
        const std::string out = logo.process.readAllStandardOutput().toStdString();
        const std::string err = logo.process.readAllStandardError().toStdString();
        EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << out;
        EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        if (*c.stdoutHas) {
            // The table with its defaults, and nothing but the table.
            for (const char* line : {"--x arg (=0)", "--y arg (=0)", "--w arg (=320)", "--h arg (=240)",
                                     "--image arg", "list of files"})
                EXPECT_NE(out.find(line), std::string::npos) << line;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

// Offscreen, and where no runtime folder is named (a root shell): it runs and says nothing.
TEST(LogoWithoutDisplay, RunsOffscreenWithoutAWord)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TAV_LOGO_BINARY), QStringList());
    ASSERT_TRUE(process.waitForStarted(20000));
    EXPECT_FALSE(process.waitForFinished(1500)) << process.readAll().toStdString();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.readAll().toStdString(), "");
}

// Help and command-line errors need no display: the options are read before the application.
TEST(LogoWithoutDisplay, HelpAndErrorsAreAnswered)
{
    const std::pair<QStringList, const char*> cases[] = {
        {{"--help"}, "Allowed options"},
        {{"--w", "wide"}, "the argument ('wide') for option '--w' is invalid"},
        {{"a.png"}, "unexpected argument 'a.png'"},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TAV_LOGO_BINARY), args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        const std::string out = process.readAll().toStdString();
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        EXPECT_EQ(out.find("display"), std::string::npos) << out;
    }
}

} // namespace

