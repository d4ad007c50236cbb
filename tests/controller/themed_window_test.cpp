// The real controller on an X display with the light theme chosen in its settings: the main
// page is drawn in the light palette, checked from a screenshot.
#include "platform/x11_desktop.h"
#include "tests/support/controller_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <cstdio>

using namespace tavrel;
using namespace tavrel::test;

// Runs the controller on a 1024x768 Xvfb display with guiTheme 1 in its settings text. The test is
// skipped, not failed, when no Xvfb server can run.
TEST(ControllerWindow, LightThemeFromTheSettingsColoursTheMainPage)
{
    XvfbServer server(1024, 768);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ControllerOptions options;
    options.display = server.display();
    options.settings = "{\n\"version\": 67093,\n\"global\": {\"useLogging\": true, \"guiTheme\": 1},\n\"adapters\": []\n}\n";
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    int error = 0;
    auto desktop = platform::X11Desktop::open(server.display().c_str(), error);
    ASSERT_TRUE(desktop) << error;
    QImage shot(desktop->width(), desktop->height(), QImage::Format_RGB32);
    // Counts pixels whose low 24 bits equal the colour, ignoring alpha. Each call scans the whole
    // shot: 1024 * 768 = 786432 comparisons.
    auto pixelsOf = [&](QRgb colour) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? 1 : 0;
        return n;
    };
    const QRgb page = qRgb(0xd2, 0xd2, 0xde); // the light theme's deepBlueColor
    const QRgb menu = qRgb(0xc7, 0xca, 0xd0); // and its menuColor
    // The grab must return 0 in the same poll as both counts. A failed grab, or a page still being
    // drawn, simply leads to another try.
    const bool drawn = waitFor(
        [&] {
            return desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()) == 0 &&
                   pixelsOf(page) > 20000 && pixelsOf(menu) > 5000;
        },
        90, 250);
    // The screenshot is saved and its path printed before the checks, so the file is there whether
    // the test passes or fails.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/controller_light_theme.png");
    shot.save(path);
    std::printf("screenshot of the light main page: %s\n", path.toLocal8Bit().constData());
    EXPECT_TRUE(drawn) << "page " << pixelsOf(page) << ", menu " << pixelsOf(menu) << "\n" << tavrel.output();
    // After the wait, no pixel at all may still be in the dark palette's page colour.
    EXPECT_EQ(pixelsOf(qRgb(0x1b, 0x1d, 0x21)), 0) << "nothing left in the dark palette's page colour";
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
