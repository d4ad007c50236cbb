// The region overlay of the real controller and the capture-card preview window on an Xvfb
// display: geometry from xwininfo, a real mouse drag with xdotool, and what shows on the screen
// (screenshots go to test_output/). The preview's own placement rules and its missing OpenGL are
// checked in this process (offscreen).
#include "engine/sources/preview_widget.h"
#include "platform/x11_desktop.h"
#include "tests/capture/x11_fixtures.h"
#include "tests/support/command_output.h"
#include "tests/support/controller_process.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

using namespace tavrel;
using namespace tavrel::test;

namespace {

QString outputFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    return dir;
}

QImage screenshot(const std::string& display)
{
    int error = 0;
    auto desktop = platform::X11Desktop::open(display.c_str(), error);
    if (!desktop)
        return {};
    QImage shot(desktop->width(), desktop->height(), QImage::Format_RGB32);
    if (desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()) != 0)
        return {};
    return shot;
}

// The window's outer rectangle as xwininfo reports it; empty when there is no such window.
QRect windowByName(const std::string& display, const std::string& name)
{
    const std::string info =
        commandOutput("xwininfo -display " + display + " -name " + shellQuoted(name) + " 2>/dev/null");
    auto number = [&](const char* label) {
        const std::regex pattern(std::string(label) + R"(:\s+(-?\d+))");
        std::smatch m;
        return std::regex_search(info, m, pattern) ? std::stoi(m[1]) : -99999;
    };
    const int x = number("Absolute upper-left X");
    const int y = number("Absolute upper-left Y");
    const int w = number("Width");
    const int h = number("Height");
    if (x == -99999 || w <= 0 || info.find("IsViewable") == std::string::npos)
        return {};
    return QRect(x, y, w, h);
}

// The saved settings' screens as (x, y) pairs.
std::vector<QPoint> savedScreenOffsets(const std::string& dataRoot)
{
    QFile file(QString::fromStdString(dataRoot + "/settings_v5.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<QPoint> out;
    for (const QJsonValue& screen : QJsonDocument::fromJson(file.readAll()).object().value("screens").toArray())
        out.emplace_back(screen.toObject().value("x").toInt(), screen.toObject().value("y").toInt());
    return out;
}

std::string settingsWithScreens(const std::string& screens)
{
    return "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"displayFences\": true},\n"
           "\"adapters\": [],\n\"inputs\": [{\"input\": 0, \"dragMode\": 2}],\n\"screens\": [" +
           screens + "]\n}\n";
}

} // namespace

TEST(RegionOverlay, CoversTheRegionsAndADragMovesTheScreen)
{
    XvfbServer server(1024, 768);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ControllerOptions options;
    options.display = server.display();
    // Two screens of 40 x 40 pixel tiles: 80 x 40 at (100, 80) and 40 x 80 at (400, 200).
    options.settings = settingsWithScreens(
        "{\"name\": \"Left\", \"x\": 100, \"y\": 80, \"sections\": [{\"width\": 2, \"height\": 1, \"tileType\": 10}]},"
        "{\"name\": \"Right\", \"x\": 400, \"y\": 200, \"sections\": [{\"width\": 1, \"height\": 2, \"tileType\": 10}]}");
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    QRect fence;
    ASSERT_TRUE(waitFor([&] { return !(fence = windowByName(server.display(), "Show Regions")).isEmpty(); }, 90, 250))
        << tavrel.output();
    // The union of the regions, (100, 80) to (440, 280), with 20 pixels round it.
    EXPECT_EQ(fence, QRect(80, 60, 380, 240));

    // The frames are drawn round each region (Xvfb has no compositor: the frame colours show
    // against black, translucency does not).
    QImage shot;
    const bool drawn = waitFor(
        [&] {
            shot = screenshot(server.display());
            return !shot.isNull() && (shot.pixel(90, 70) & 0xFFFFFF) != 0 && (shot.pixel(410, 190) & 0xFFFFFF) != 0;
        },
        30, 250);
    const QString path = outputFolder() + QStringLiteral("/region_overlay.png");
    shot.save(path);
    std::printf("screenshot of the region overlay: %s\n", path.toLocal8Bit().constData());
    EXPECT_TRUE(drawn);
    EXPECT_NE(shot.pixel(90, 70) & 0xFFFFFF, shot.pixel(410, 190) & 0xFFFFFF) << "each region its own colour";

    // A drag on the first region's frame moves its screen (drag mode 2).
    const std::string xdotool = "DISPLAY=" + server.display() + " xdotool ";
    ASSERT_EQ(std::system((xdotool + "mousemove 90 70 sleep 0.3 mousedown 1 sleep 0.3 mousemove 105 80 sleep 0.3 "
                                     "mousemove 120 90 sleep 0.3 mouseup 1")
                              .c_str()),
              0);
    EXPECT_TRUE(waitFor(
        [&] {
            const auto offsets = savedScreenOffsets(tavrel.dataRoot());
            return offsets.size() == 2 && offsets[0] == QPoint(130, 100) && offsets[1] == QPoint(400, 200);
        },
        30, 250))
        << "saved screens: " << savedScreenOffsets(tavrel.dataRoot()).size() << "\n"
        << tavrel.output();
    // And the overlay follows: (130, 100) to (440, 280) now.
    EXPECT_TRUE(waitFor([&] { return windowByName(server.display(), "Show Regions") == QRect(110, 80, 350, 220); }, 10));
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST(RegionOverlay, WithoutSectionsItIsFortyPixelsAtMinusTwenty)
{
    XvfbServer server(640, 480);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ControllerOptions options;
    options.display = server.display();
    options.settings = settingsWithScreens("");
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    QRect fence;
    EXPECT_TRUE(waitFor([&] { return !(fence = windowByName(server.display(), "Show Regions")).isEmpty(); }, 90, 250))
        << tavrel.output();
    EXPECT_EQ(fence, QRect(-20, -20, 40, 40));
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

// ---- the preview window ----

namespace {

void saveCaptureGeometry(const QRect& rect)
{
    QWidget probe;
    probe.setGeometry(rect);
    QSettings().setValue(QStringLiteral("controller/capture_window"), probe.saveGeometry());
}

} // namespace

TEST(PreviewWindow, PlacedOnTheDisplayAndShowsTheFrameHandedToIt)
{
    // As wide as this process's offscreen screen, on which the geometry is saved: Qt restores no
    // geometry saved on a screen of quite another width.
    if (qgetenv("QT_XCB_GL_INTEGRATION") == "none")
        GTEST_SKIP() << "the preview draws with OpenGL, which this environment switches off";
    XvfbServer server(800, 600);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    struct Case {
        QRect saved;
        QRect expected;
    } cases[] = {
        {{100, 100, 2000, 1500}, {100, 100, 800, 600}},
        {{200, 150, 50, 40}, {200, 150, 80, 60}},
        {{300, 2000, 320, 240}, {240, 180, 320, 240}}, // off every screen: the middle of the primary one
    };
    for (const Case& c : cases) {
        saveCaptureGeometry(c.saved);
        ChildProcess helper(TAV_PREVIEW_HELPER, {}, server.display());
        const std::string line = helper.readLine();
        int x = 0, y = 0, w = 0, h = 0, painter = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "geometry %d %d %d %d painter %d", &x, &y, &w, &h, &painter), 5) << line;
        EXPECT_EQ(QRect(x, y, w, h), c.expected) << "saved " << c.saved.width() << " x " << c.saved.height();
        EXPECT_EQ(painter, 1) << "Mesa gives the window an OpenGL context";
        if (&c != &cases[2]) {
            EXPECT_EQ(helper.command("close"), "closed");
            continue;
        }
        // A green frame fills the window.
        ASSERT_EQ(helper.command("frame 00FF00"), "ok");
        QImage shot;
        auto green = [&] {
            int n = 0;
            for (int j = y + 10; j < y + h - 10; j += 7)
                for (int i = x + 10; i < x + w - 10; i += 7)
                    n += (shot.pixel(i, j) & 0xFFFFFF) == 0x00FF00 ? 1 : 0;
            return n;
        };
        const int samples = ((h - 20 + 6) / 7) * ((w - 20 + 6) / 7);
        EXPECT_TRUE(waitFor(
            [&] {
                shot = screenshot(server.display());
                return !shot.isNull() && green() > samples * 9 / 10;
            },
            30, 250))
            << green() << " of " << samples;
        const QString path = outputFolder() + QStringLiteral("/capture_preview.png");
        shot.save(path);
        std::printf("screenshot of the capture preview: %s\n", path.toLocal8Bit().constData());
        // Closing keeps the geometry it has now.
        EXPECT_EQ(helper.command("close"), "closed");
        QWidget probe;
        probe.restoreGeometry(QSettings().value(QStringLiteral("controller/capture_window")).toByteArray());
        EXPECT_EQ(probe.size(), QSize(320, 240));
    }
    QSettings().remove(QStringLiteral("controller/capture_window"));
}

TEST(PreviewWindow, WithoutOpenGLItSaysSoOnceAndStaysEmpty)
{
    {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext probe;
        if (probe.create() && probe.makeCurrent(&surface))
            GTEST_SKIP() << "this platform has OpenGL";
    }
    HubRecorder hub("preview", true);
    auto window = makePreviewWidgetWindow();
    window->show();
    window->hide();
    window->show();
    const std::uint8_t frame[4 * 4 * 4] = {};
    window->drawFrame(frame, 4, 4); // nothing to paint with: ignored
    ASSERT_NE(previewWidget(), nullptr);
    EXPECT_FALSE(previewWidget()->hasPainter());
    auto failures = [&] {
        const auto texts = hub.logTexts();
        return std::count(texts.begin(), texts.end(), "GL preview failed!");
    };
    EXPECT_TRUE(waitFor([&] { return failures() >= 1; }, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(failures(), 1);
    window.reset();
    EXPECT_EQ(previewWidget(), nullptr);
}
