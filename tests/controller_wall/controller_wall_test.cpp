// The real program against the simulated wall: its page presses the main button, the engine
// enumerates the wall, shows the tiles (all orphans here: the settings name no screen) their
// identification pages and streams them frames; the button turns to "Stop".
#include "platform/x11_desktop.h"
#include "tests/support/controller_process.h"
#include "tests/support/tile_wall.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <chrono>
#include <functional>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The program's own main page inside a frame that presses its main button once.
const char* const kPressingMainPage = R"(
import QtQuick 2.15
Item {
    id: root
    width: 955
    height: 943
    signal mainButtonClicked()
    property color mainButtonColor: "darkgreen"
    function showSnack(text, colour, textColour) { if (page.item) page.item.showSnack(text, colour, textColour) }
    Loader {
        id: page
        anchors.fill: parent
        source: "qrc:/qml/main.qml"
        onLoaded: {
            item.mainButtonClicked.connect(root.mainButtonClicked)
            item.mainButtonColor = Qt.binding(function() { return root.mainButtonColor })
        }
    }
    Connections {
        target: global
        function onMainButtonTextChanged(text) { console.log("mainButton: " + text) }
    }
    // Pressed once the start-up enumeration has been reported: earlier it would be refused.
    Connections {
        target: global
        function onTileCountChanged() { if (!press.done) press.start() }
    }
    Timer { id: press; property bool done: false; interval: 1000; onTriggered: { done = true; root.mainButtonClicked() } }
}
)";

// A page that prints the first transfer timing that reaches it from any adapter.
const char* const kTransmitTimePage = R"(
import QtQuick 2.15
import QtQml 2.15
Item {
    property bool reported: false
    Instantiator {
        model: adapterModel
        delegate: Connections {
            target: modelData
            function onTransmitTimeChanged(time, average, transfer) {
                if (!reported && time > 0 && average > 0) {
                    reported = true
                    console.log("transmitTime: " + time)
                }
            }
        }
    }
}
)";

// Polls done every 100 ms until it returns true or the deadline passes. done is always called at
// least once, even with zero seconds, and a true result reached in time wins over the deadline.
bool waitFor(const std::function<bool()>& done, double seconds)
{
    // The deadline uses steady_clock, so changes to the wall-clock time neither shorten nor
    // stretch the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Every tile has shown `frames` whole pictures that are not all black.
bool everyTileShowsFrames(TileWall& wall, int frames)
{
    // Within 60 seconds, every tile's picture needs at least `frames` frames, no missing rows and
    // one non-zero pixel byte. A single failing tile sends the whole check to the next poll; an
    // empty tile list passes at once.
    return waitFor(
        [&] {
            for (const WallTile& t : wall.tiles()) {
                const TilePicture p = wall.picture(t.name);
                if (p.frames < frames || !p.missingRows.empty())
                    return false;
                bool lit = false;
                for (std::uint8_t v : p.pixels)
                    lit = lit || v != 0;
                if (!lit)
                    return false;
            }
            return true;
        },
        60);
}

} // namespace

// Uses the shared page that presses the main button, then checks that the press led to streaming,
// lit tiles, a "Stop" button and a successful enumeration.
TEST(ControllerOnTheWall, TheMainButtonStartsTheWall)
{
    TAV_REQUIRE_WALL(wall);
    ControllerOptions options;
    options.page = ControllerProcess::pressMainButtonPage;
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    // ASSERT rather than EXPECT, because the frame and button checks that follow need a started
    // screen.
    ASSERT_TRUE(tavrel.waitForLog("Screen started", 90)) << tavrel.log() << tavrel.output();
    EXPECT_TRUE(everyTileShowsFrames(*wall, 5)) << tavrel.log();
    EXPECT_TRUE(tavrel.waitForOutput("mainButton: Stop", 30)) << tavrel.output();
    const std::string log = tavrel.log();
    EXPECT_NE(log.find("Enumerated successfully on all Adapters"), std::string::npos) << log;
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

// Nothing presses the button here: autoStart alone has to start the wall, and the page only
// reports transfer timings.
TEST(ControllerOnTheWall, AutoStartStartsTheWallAfterTheStartUpEnumeration)
{
    TAV_REQUIRE_WALL(wall);
    ControllerOptions options;
    options.autoStart = true;
    options.page = kTransmitTimePage;
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    ASSERT_TRUE(tavrel.waitForLog("Screen started", 90)) << tavrel.log() << tavrel.output();
    EXPECT_TRUE(everyTileShowsFrames(*wall, 5)) << tavrel.log();
    // The adapter page hears of every frame the transfer thread sends.
    EXPECT_TRUE(tavrel.waitForOutput("transmitTime: ", 30)) << tavrel.output();
    const std::string log = tavrel.log();
    // If the enumeration line is missing, find returns npos, the largest size_t, so the comparison
    // fails. "Screen started" was already found, so its position is a real index.
    EXPECT_LT(log.find("Enumerated successfully on all Adapters"), log.find("Screen started")) << log;
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

// Uses the frame around the real main page, which presses the button a second after the tile count
// first changes. The screenshot then shows the drawn button.
TEST(ControllerOnTheWall, MainPageUnderXvfb)
{
    TAV_REQUIRE_WALL(wall);
    XvfbServer server(1280, 1024);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ControllerOptions options;
    options.page = kPressingMainPage;
    options.display = server.display();
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    ASSERT_TRUE(tavrel.waitForLog("Screen started", 90)) << tavrel.log() << tavrel.output();
    EXPECT_TRUE(everyTileShowsFrames(*wall, 5));
    // ASSERT, because looking for the red button only makes sense once the text has turned to
    // "Stop".
    ASSERT_TRUE(tavrel.waitForOutput("mainButton: Stop", 30)) << tavrel.output();

    // The window draws the new button a frame later: look for the button's red for a while.
    int error = 0;
    auto desktop = platform::X11Desktop::open(server.display().c_str(), error);
    ASSERT_TRUE(desktop) << error;
    QImage shot(desktop->width(), desktop->height(), QImage::Format_RGB32);
    const QRgb red = qRgb(0xbc, 0x1b, 0x1b); // the dark theme's tavRed
    // Exact matches on the low 24 bits, as in the light-theme check; anti-aliased edges of the
    // button do not count.
    auto redPixels = [&] {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xFFFFFF) == (red & 0xFFFFFF) ? 1 : 0;
        return n;
    };
    // Uses this file's waitFor with 20 seconds. The grab must succeed in the same poll in which
    // more than 5000 red pixels are counted.
    EXPECT_TRUE(waitFor(
        [&] {
            return desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()) == 0 &&
                   redPixels() > 5000;
        },
        20))
        << "the main button is red";
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/controller_main_page.png");
    // Unlike the light-theme test, a failed save here counts as a test failure.
    EXPECT_TRUE(shot.save(path));
    std::printf("screenshot of the main page: %s\n", path.toLocal8Bit().constData());
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
