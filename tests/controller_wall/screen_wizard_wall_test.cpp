// The real program against the simulated wall of two strands of three tiles: after the start-up
// enumeration the page does what the screen wizard does (lock, corner checks, createScreen,
// enumerate), shows the screens page and starts the wall; the new screen's white test pattern
// reaches every tile, and the screens page, on an X display, lists the screen and its sections.
#include "platform/x11_desktop.h"
#include "tests/support/controller_process.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>


using namespace tavrel;
using namespace tavrel::test;

namespace {

// The page loaded instead of the controller's own. A Loader shows main.qml and forwards its main
// button. phase moves 0, 1, 2 on tile-count changes: the first nonzero count runs makeScreen,
// deferred by Qt.callLater out of the signal handler. The next change, after makeScreen's own
// enumerate, starts a one-second timer that presses the main button. A button text of "Stop" makes
// report log the screen.
const char* const kWizardPage = R"(
import QtQuick 2.15
Item {
    id: root
    width: 1200
    height: 900
    signal mainButtonClicked()
    property color mainButtonColor: "darkgreen"
    property int phase: 0
    function showSnack(text, colour, textColour) { if (page.item) page.item.showSnack(text, colour, textColour) }
    Loader {
        id: page
        anchors.fill: parent
        source: "qrc:/qml/main.qml"
        onLoaded: item.mainButtonClicked.connect(root.mainButtonClicked)
    }
    function makeScreen() {
        console.log("lock: " + global.lock() + " " + global.lock())
        global.pushScreens()
        console.log("check: " + global.checkSections("Aa1", "Aa3", "Aa1", "Aa3", true) + " "
                    + global.checkSections("Ab1", "Ab3", "Ab1", "Ab3", true) + " "
                    + global.checkSections("Aa1", "Ab3", "Aa1", "Ab3", true))
        global.clearPatterns()
        global.unlock()
        global.discardScreens()
        console.log("create: " + global.createScreen("Wizard Wall", "wall-1", 3, 2,
                    ["Aa1", "Aa3", "Aa1", "Aa3", "Ab1", "Ab3", "Ab1", "Ab3"]))
        var screen = screenModel.get(0)
        screen.input = 1
        screen.pattern = 6
        global.currentPage = 1
        phase = 1
        global.enumerate()
    }
    function report() {
        var screen = screenModel.get(0)
        console.log("screens: " + screenModel.count + " name " + screen.name + " sections "
                    + screen.sections.count + " first " + screen.sections.get(0).name
                    + " tiles " + screen.tileCount)
    }
    Connections {
        target: global
        function onTileCountChanged() {
            if (phase === 0 && global.tileCount > 0)
                Qt.callLater(root.makeScreen)
            else if (phase === 1) {
                phase = 2
                press.start()
            }
        }
        function onMainButtonTextChanged(text) {
            console.log("mainButton: " + text)
            if (text === "Stop")
                root.report()
        }
    }
    Timer { id: press; interval: 1000; onTriggered: root.mainButtonClicked() }
}
)";

// Every tile shows `frames` whole white pictures.
bool everyTileShowsWhite(TileWall& wall, int frames)
{
    // Polls until every tile passes in the same round, giving up after 60 seconds.
    return waitFor(
        [&] {
            for (const WallTile& t : wall.tiles()) {
                const TilePicture p = wall.picture(t.name);
                // A tile fails if it has fewer than the wanted frames, any missing row, or no
                // pixels at all. Without the empty check, an empty picture would pass the byte
                // loop below.
                if (p.frames < frames || !p.missingRows.empty() || p.pixels.empty())
                    return false;
                // One byte below 0x80 anywhere on any tile counts as not white, and the whole
                // check is repeated.
                for (std::uint8_t v : p.pixels)
                    if (v < 0x80)
                        return false;
            }
            return true;
        },
        60, 100);
}

} // namespace

TEST(ScreenWizardOnTheWall, CreatedScreenShowsItsPictureAndIsListed)
{
    TAV_REQUIRE_WALL(wall);
    // Without a running X server the test is skipped rather than failed, since the controller and
    // the closing screenshot both need a display.
    XvfbServer server(1280, 1024);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ControllerOptions options;
    options.page = kWizardPage;
    options.display = server.display();
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();

    // "create: " is the last of makeScreen's three log lines, so once it appears the lock and
    // check lines are already in the output.
    ASSERT_TRUE(tavrel.waitForOutput("create: ", 90)) << tavrel.output() << tavrel.log();
    const std::string out = tavrel.output();
    // The first lock succeeds; the second, made while the first is still held, returns false.
    EXPECT_NE(out.find("lock: true false"), std::string::npos) << out;
    // Each strand is a row of three; both strands at once are no section.
    EXPECT_NE(out.find("check: 0 0 -6"), std::string::npos) << out;
    EXPECT_NE(out.find("create: 0"), std::string::npos) << out;

    // The wall starts only after the timer presses the main button, which follows the second
    // tile-count change.
    ASSERT_TRUE(tavrel.waitForLog("Screen started", 90)) << tavrel.log() << tavrel.output();
    EXPECT_TRUE(everyTileShowsWhite(*wall, 5)) << tavrel.log();
    // report runs only once the main button's text turns to "Stop", which happens after the start.
    ASSERT_TRUE(tavrel.waitForOutput("screens: ", 30)) << tavrel.output();
    // Two sections, one for each strand's pair of corners, and 3 × 2 = 6 tiles.
    EXPECT_NE(tavrel.output().find(" name Wizard Wall sections 2 first Section 1 tiles 6"), std::string::npos)
        << tavrel.output();

    int error = 0;
    auto desktop = platform::X11Desktop::open(server.display().c_str(), error);
    ASSERT_TRUE(desktop) << error;
    QImage shot(desktop->width(), desktop->height(), QImage::Format_RGB32);
    // grab writes straight into the image's buffer at its own row stride; 0 means the whole
    // desktop was read.
    ASSERT_EQ(desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()), 0);
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/screens_page.png");
    EXPECT_TRUE(shot.save(path));
    std::printf("screenshot of the screens page: %s\n", path.toLocal8Bit().constData());
    // The controller must end with exit code 0 once the screen has run.
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}
