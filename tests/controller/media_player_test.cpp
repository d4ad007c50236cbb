// The built-in media player on the offscreen platform with the software scene graph: its frame
// item draws stills in the three aspect modes and video frames from Qt Multimedia, refuses
// stills it cannot read, and the player page plays a folder in name order, reporting and
// skipping what it cannot load. The renderer window opens, follows its settings and closes.
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/renderer_state.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/media_frame.h"
#include "shell/objects/player_machine.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/settings_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/controller_window.h"
#include "shell/window/renderer_window.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/media_files.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/qml_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/script_off_gui.h"
#include "tests/support/temp_data_root.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTemporaryDir>
#include <QUrl>
#include <QVideoFrame>
#include <QWindow>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;

namespace {

// The view's picture at a point, as the scene graph draws it (a window grab needs a backing
// store the offscreen platform does not keep).
QRgb pixelAt(QQuickView& view, int x, int y)
{
    const QSharedPointer<QQuickItemGrabResult> result = view.contentItem()->grabToImage();
    if (!result)
        return 0x12345678;
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    if (!processUntil([&] { return ready; }, 5000))
        return 0x12345678;
    const QImage shot = result->image();
    if (!shot.valid(x, y))
        return 0x12345678;
    return shot.pixel(x, y) & 0xffffff;
}

bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A view over the frame item alone.
const char* const kFramePage = R"(
import QtQuick 2.15
import MediaFrame 1.0
Rectangle {
    width: 200; height: 100; color: "#ff00ff"
    MediaFrame { objectName: "frame"; anchors.fill: parent }
}
)";

class MediaFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        qmlRegisterType<MediaFrame>("MediaFrame", 1, 0, "MediaFrame");
        ASSERT_TRUE(dir.isValid());
    }
    void load(const char* text)
    {
        const QString path = dir.path() + "/page.qml";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        view.setSource(QUrl::fromLocalFile(path));
        ASSERT_TRUE(view.rootObject()) << view.errors().value(0).toString().toStdString();
        view.show();
        frame = qobject_cast<MediaFrame*>(findIn(view.rootObject(), "frame"));
        ASSERT_TRUE(frame);
    }
    QTemporaryDir dir;
    QQuickView view;
    MediaFrame* frame = nullptr;
};

} // namespace

TEST_F(MediaFrameTest, StillsInTheThreeAspectModes)
{
    load(kFramePage);
    // A tall picture: blue, with a red top half.
    QImage picture(50, 100, QImage::Format_RGB32);
    picture.fill(qRgb(0, 0, 255));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    const QString path = dir.path() + "/tall.png";
    ASSERT_TRUE(picture.save(path));
    frame->setSource(QUrl::fromLocalFile(path));
    ASSERT_TRUE(processUntil([&] { return frame->status() == MediaFrame::Ready; }));

    struct Case {
        int aspect;
        QPoint point;
        QRgb colour;
    };
    const Case cases[] = {
        {0, {5, 10}, qRgb(255, 0, 0)},   // stretched over the whole item
        {0, {195, 90}, qRgb(0, 0, 255)},
        {1, {5, 50}, qRgb(255, 0, 255)}, // kept whole: bars left and right show the background
        {1, {100, 10}, qRgb(255, 0, 0)},
        {1, {100, 90}, qRgb(0, 0, 255)},
        {2, {5, 5}, qRgb(255, 0, 0)},    // filling the width, cropped: the middle band of the picture
        {2, {195, 95}, qRgb(0, 0, 255)},
    };
    for (const Case& c : cases) {
        frame->setAspect(c.aspect);
        EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, c.point.x(), c.point.y()), c.colour); }, 5000))
            << "aspect " << c.aspect << " at " << c.point.x() << "," << c.point.y() << ": " << std::hex
            << pixelAt(view, c.point.x(), c.point.y());
    }

    // The adjustments reach the picture: no brightness is black.
    frame->setAspect(0);
    frame->setBrightness(-1);
    EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, 100, 90), qRgb(0, 0, 0), 2); }, 5000));
    frame->clear();
    EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, 100, 90), qRgb(255, 0, 255), 2); }, 5000));
}

TEST_F(MediaFrameTest, StillsItCannotReadEndInAnError)
{
    const QString d = dir.path();
    QFile corrupt(d + "/corrupt.png");
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("\x89PNG\r\n\x1a\nthis is no picture");
    corrupt.close();
    ASSERT_EQ(::mkfifo((d + "/pipe.png").toLocal8Bit().constData(), 0600), 0);
    // A header that claims 20000 x 20000.
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::white);
    ASSERT_TRUE(small.save(d + "/huge.png"));
    QFile huge(d + "/huge.png");
    ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
    QByteArray bytes = huge.readAll();
    const uchar side[4] = {0x00, 0x00, 0x4e, 0x20};
    bytes.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    bytes.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    huge.seek(0);
    huge.write(bytes);
    huge.close();

    for (const char* name : {"none.png", "corrupt.png", "pipe.png", "huge.png", ""}) {
        QString error;
        EXPECT_TRUE(MediaFrame::readStill(d + "/" + name, error).isNull()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    // A large picture comes scaled down.
    test::writeSolidPicture(d + "/wide.png", qRgb(0, 128, 0), 5000, 20);
    QString error;
    const QImage wide = MediaFrame::readStill(d + "/wide.png", error);
    EXPECT_EQ(wide.width(), MediaFrame::kScaledSide) << error.toStdString();

    load(kFramePage);
    frame->setSource(QUrl::fromLocalFile(d + "/corrupt.png"));
    ASSERT_TRUE(processUntil([&] { return frame->status() == MediaFrame::Error; }));
    EXPECT_FALSE(frame->hasPicture());
}

// Qt Multimedia's player into the frame item, on the software scene graph as on OpenGL.
TEST_F(MediaFrameTest, FramesThatComeWhileTheGuiThreadIsBusyReplaceEachOtherAndTheNewestShows)
{
    load(kFramePage);
    // The pipeline's thread delivers frames while this (the GUI) thread runs no event: they must
    // not queue up, each a whole picture.
    std::thread pipeline([&] {
        for (int i = 0; i < 40; ++i) {
            QImage picture(64, 36, QImage::Format_RGB32);
            picture.fill(i + 1 < 40 ? qRgb(255, 0, 0) : qRgb(0, 255, 0));
            frame->videoSurface()->present(QVideoFrame(picture));
        }
    });
    pipeline.join();
    ASSERT_TRUE(processUntil([&] { return frame->videoFrames() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->videoFrames(), 1);
    EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, 100, 50), qRgb(0, 255, 0)); }, 5000))
        << std::hex << pixelAt(view, 100, 50);
}

TEST_F(MediaFrameTest, VideoFramesReachTheScreen)
{
    const QString video = dir.path() + "/blue.avi";
    if (!test::writeSolidVideo(video, "0xff0000ff"))
        GTEST_SKIP() << "gst-launch-1.0 could not make a video";
    const QByteArray page = QByteArray(R"(
import QtQuick 2.15
import QtMultimedia 5.15
import MediaFrame 1.0
Rectangle {
    width: 160; height: 90; color: "black"
    MediaFrame { id: frame; objectName: "frame"; anchors.fill: parent }
    MediaPlayer { objectName: "video"; videoOutput: frame.videoSurface; loops: MediaPlayer.Infinite; autoPlay: true;
                  source: ")") + QUrl::fromLocalFile(video).toEncoded() + R"(" }
}
)";
    load(page.constData());
    EXPECT_TRUE(processUntil([&] { return frame->videoFrames() > 3; }, 60000)) << "no video frames";
    EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, 80, 45), qRgb(0, 0, 255)); }, 10000))
        << std::hex << pixelAt(view, 80, 45);
    EXPECT_GT(MediaFrame::picturesDrawn(), 0u);
}

namespace {

// The player page in a view of its own, with the objects the renderer window gives it.
class MediaPlayerPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        qmlRegisterType<MediaFrame>("MediaFrame", 1, 0, "MediaFrame");
        ASSERT_TRUE(dir.isValid());
        ControllerSettings& settings = controllerSettings();
        settings.global.mediaFolder = dir.path().toStdString();
        settings.media.fallback.clear();
        InputShunt::setMediaPlayerMode(1);
        InputShunt::setMediaDwell(0.7f);
        InputShunt::setMediaDwellMultiplier(1);
        InputShunt::setMediaModulo(0);
        InputShunt::setMediaTransitionTime(0);
        InputShunt::setMediaAutoPlay(true);
        QObject::connect(&PlayerShunt::instance(), &PlayerShunt::stateChanged, &view, [this] {
            const QString current = QFileInfo(PlayerShunt::instance().current()).fileName();
            if (!current.isEmpty() && (shown.isEmpty() || shown.back() != current))
                shown << current;
        });
    }
    void open()
    {
        QQmlContext* context = view.rootContext();
        context->setContextProperty("global", &GlobalShunt::instance());
        context->setContextProperty("global_settings", &SettingsShunt::instance());
        context->setContextProperty("inputs", &InputShunt::instance());
        context->setContextProperty("player", &PlayerShunt::instance());
        context->setContextProperty("machine", new PlayerMachine(&view));
        view.engine()->addImportPath("qrc:/");
        view.resize(80, 40);
        view.setSource(QUrl("qrc:/qml/MediaPlayerPage.qml"));
        ASSERT_TRUE(view.rootObject()) << view.errors().value(0).toString().toStdString();
        view.show();
    }
    bool failureLogged(const QString& name) { return failuresLogged(name) > 0; }
    int failuresLogged(const QString& start)
    {
        int n = 0;
        for (const auto& r : recorder.records())
            if (r.kind == test::HubRecord::Log && r.text.rfind("Media loading failed: " + start.toStdString(), 0) == 0)
                ++n;
        return n;
    }
    // The view shows the colour of the item the player names (of `colours`, by file name).
    bool showsTheItemItNames(const std::map<QString, QRgb>& colours)
    {
        const auto it = colours.find(QFileInfo(PlayerShunt::instance().current()).fileName());
        return it != colours.end() && near(pixelAt(view, 40, 20), it->second, 24);
    }
    void wait(int ms) { processUntil([] { return false; }, ms); }
    // 1-red.png, 2-green.png and 3-blue.png in the folder, with their colours.
    std::map<QString, QRgb> writeThreePictures()
    {
        const std::map<QString, QRgb> colours = {
            {"1-red.png", qRgb(255, 0, 0)}, {"2-green.png", qRgb(0, 255, 0)}, {"3-blue.png", qRgb(0, 0, 255)}};
        for (const auto& [name, colour] : colours)
            EXPECT_TRUE(test::writeSolidPicture(dir.path() + "/" + name, colour));
        return colours;
    }

    test::InputSettingsGuard savedSettings;
    test::HubRecorder recorder{"MediaPlayerPageTest", true};
    test::QmlWarnings qmlWarnings;
    QTemporaryDir dir;
    QStringList shown;
    QQuickView view;
};

} // namespace

TEST_F(MediaPlayerPageTest, PlaysTheFolderInNameOrderAndSkipsWhatItCannotLoad)
{
    const QString d = dir.path();
    test::writeSolidPicture(d + "/1-red.png", qRgb(255, 0, 0));
    test::writeSolidPicture(d + "/2-green.png", qRgb(0, 255, 0));
    ASSERT_TRUE(test::writeUnplayable(d + "/3-corrupt.png", d + "/4-missing.png"));
    test::writeSolidPicture(d + "/5-blue.png", qRgb(0, 0, 255));
    open();

    ASSERT_TRUE(processUntil([&] { return shown.size() >= 4; }, 60000)) << shown.join(' ').toStdString();
    EXPECT_EQ(shown.mid(0, 4), QStringList({"1-red.png", "2-green.png", "5-blue.png", "1-red.png"}));
    EXPECT_TRUE(failureLogged("3-corrupt.png"));
    EXPECT_TRUE(failureLogged("4-missing.png"));
    EXPECT_TRUE(PlayerShunt::instance().playing());

    // Pause holds the picture; play goes on; next skips.
    PlayerShunt::instance().pause();
    const int seen = shown.size();
    processUntil([] { return false; }, 1600);
    EXPECT_EQ(shown.size(), seen);
    EXPECT_FALSE(PlayerShunt::instance().playing());
    PlayerShunt::instance().play();
    PlayerShunt::instance().next();
    EXPECT_TRUE(processUntil([&] { return shown.size() > seen; }, 10000));
}

// The on-web playlist plays in its own order with its own dwell: with the local dwell at a minute,
// only the on-web one lets the list turn over within the wait.
TEST_F(MediaPlayerPageTest, TheOnWebPlaylistPlaysInItsOrderWithItsOwnDwell)
{
    const QString d = dir.path();
    test::writeSolidPicture(d + "/a-red.png", qRgb(255, 0, 0));
    test::writeSolidPicture(d + "/b-green.png", qRgb(0, 255, 0));
    controllerSettings().global.onwebFolder = d.toStdString();
    InputShunt::setMediaDwell(60);
    InputShunt::setOnMediaDwell(0.7f);
    InputShunt::setOnMediaTransitionTime(0);
    InputShunt::setOnMediaPlaylistText(R"({"media": [{"file": "b-green.png"}, "a-red.png"]})");
    InputShunt::setMediaPlayerMode(2);
    open();

    ASSERT_TRUE(processUntil([&] { return shown.size() >= 3; }, 60000)) << shown.join(' ').toStdString();
    EXPECT_EQ(shown.mid(0, 3), QStringList({"b-green.png", "a-red.png", "b-green.png"}));
}

// One file: the picture named by the file setting stays on screen.
TEST_F(MediaPlayerPageTest, OneFileStaysOnScreen)
{
    const QString d = dir.path();
    test::writeSolidPicture(d + "/one.png", qRgb(0, 0, 255));
    InputShunt::setMediaPlaylist(d.toStdString() + "/one.png");
    InputShunt::setMediaPlayerMode(0);
    open();

    ASSERT_TRUE(processUntil([&] { return !shown.isEmpty(); }, 30000));
    EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, 40, 20), qRgb(0, 0, 255)); }, 10000));
    processUntil([] { return false; }, 2000);
    EXPECT_EQ(shown, QStringList({"one.png"}));
}

TEST_F(MediaPlayerPageTest, APlaylistThatDoesNotParseLeavesTheFallback)
{
    const QString d = dir.path();
    test::writeSolidPicture(d + "/fallback.png", qRgb(255, 255, 0));
    QFile list(d + "/list.json");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("{\"media\": [\"a.png\",");
    list.close();
    InputShunt::setFallbackMedia(d + "/fallback.png");
    InputShunt::setMediaPlaylist(d.toStdString() + "/list.json");
    InputShunt::setMediaPlayerMode(0);
    open();

    ASSERT_TRUE(processUntil([&] { return PlayerShunt::instance().kind() == "fallback"; }, 30000));
    EXPECT_TRUE(failureLogged("list.json"));
    EXPECT_FALSE(PlayerShunt::instance().problem().isEmpty());
    EXPECT_TRUE(processUntil([&] { return near(pixelAt(view, 40, 20), qRgb(255, 255, 0)); }, 10000));
    // Nothing was written over.
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), QByteArray("{\"media\": [\"a.png\","));
}

// Next twice within a running fade (the issue that left the wall black): the player ends on a
// picture of the item it names and moves on from there by itself.
TEST_F(MediaPlayerPageTest, NextTwiceWithinATransitionEndsOnTheItemItNames)
{
    const std::map<QString, QRgb> colours = writeThreePictures();
    InputShunt::setMediaTransitionTime(0.5f);
    InputShunt::setMediaDwell(2.5f);
    open();
    ASSERT_TRUE(processUntil([&] { return showsTheItemItNames(colours); }, 30000));

    for (int round = 0; round < 3; ++round) {
        PlayerShunt::instance().next();
        wait(150);
        PlayerShunt::instance().next();
        EXPECT_TRUE(processUntil([&] { return showsTheItemItNames(colours); }, 5000))
            << round << ": " << PlayerShunt::instance().current().toStdString() << " " << std::hex
            << pixelAt(view, 40, 20);
    }
    const QString from = PlayerShunt::instance().current();
    EXPECT_TRUE(processUntil([&] { return PlayerShunt::instance().current() != from; }, 5000)) << "moves on";
    EXPECT_TRUE(processUntil([&] { return showsTheItemItNames(colours); }, 5000));
    EXPECT_EQ(qmlWarnings.take(), QStringList());
}

// A remote client's two writes in a row (the mode, then the playlist): the list is built and a
// playlist that does not parse reported once, and the fallback shows.
TEST_F(MediaPlayerPageTest, TwoListWritesInARowBuildTheListOnce)
{
    const QString d = dir.path();
    ASSERT_TRUE(test::writeSolidPicture(d + "/1-red.png", qRgb(255, 0, 0)));
    ASSERT_TRUE(QDir().mkpath(d + "/other"));
    ASSERT_TRUE(test::writeSolidPicture(d + "/other/yellow.png", qRgb(255, 255, 0)));
    QFile broken(d + "/other/broken.json");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"media\": [");
    broken.close();
    InputShunt::setFallbackMedia(d + "/other/yellow.png");
    InputShunt::setMediaTransitionTime(0.5f);
    InputShunt::setMediaDwell(5);
    open();
    ASSERT_TRUE(processUntil([&] { return PlayerShunt::instance().current().endsWith("1-red.png"); }, 30000));

    InputShunt::instance().setProperty("mediaPlayerMode", 0);
    InputShunt::instance().setProperty("mediaPlaylist", d + "/other/broken.json");
    EXPECT_TRUE(processUntil([&] { return showsTheItemItNames({{"yellow.png", qRgb(255, 255, 0)}}); }, 5000));
    EXPECT_EQ(PlayerShunt::instance().kind(), "fallback");
    EXPECT_EQ(failuresLogged("broken.json"), 1) << "one build, one report";

    InputShunt::instance().setProperty("mediaPlayerMode", 1);
    InputShunt::instance().setProperty("mediaPlaylist", "");
    EXPECT_TRUE(processUntil([&] { return showsTheItemItNames({{"1-red.png", qRgb(255, 0, 0)}}); }, 5000));
    EXPECT_EQ(qmlWarnings.take(), QStringList());
}

// A clip shorter than the transition and a video whose frames carry no timestamps end before
// their fade-in does: the player goes on, round after round.
TEST_F(MediaPlayerPageTest, VideosThatEndWithinTheirTransitionMoveOn)
{
    const QString d = dir.path();
    if (!test::writeSolidVideo(d + "/1-short.avi", "0xffffff00", 5) ||
        !test::writeUntimedVideo(d + "/2-untimed.mpg", "0xffff00ff", 20))
        GTEST_SKIP() << "gst-launch-1.0 could not make the videos";
    ASSERT_TRUE(test::writeSolidPicture(d + "/3-blue.png", qRgb(0, 0, 255)));
    InputShunt::setMediaTransitionTime(1);
    InputShunt::setMediaDwell(3);
    open();

    ASSERT_TRUE(processUntil([&] { return shown.size() >= 5; }, 60000)) << shown.join(' ').toStdString();
    EXPECT_EQ(shown.mid(0, 5),
              QStringList({"1-short.avi", "2-untimed.mpg", "3-blue.png", "1-short.avi", "2-untimed.mpg"}));
    EXPECT_FALSE(failureLogged(""));
    EXPECT_EQ(qmlWarnings.take(), QStringList());
}

// Next while paused shows the next item and stays paused; Play goes on from there.
TEST_F(MediaPlayerPageTest, NextWhilePausedShowsTheNextItemAndStaysPaused)
{
    const std::map<QString, QRgb> colours = writeThreePictures();
    InputShunt::setMediaDwell(1);
    open();
    ASSERT_TRUE(processUntil([&] { return shown.size() == 1 && showsTheItemItNames(colours); }, 30000));

    PlayerShunt& player = PlayerShunt::instance();
    player.pause();
    player.next();
    EXPECT_TRUE(processUntil([&] { return player.current().endsWith("2-green.png") && showsTheItemItNames(colours); },
                             5000));
    wait(1500);
    EXPECT_TRUE(player.current().endsWith("2-green.png"));
    EXPECT_FALSE(player.playing());
    player.play();
    EXPECT_TRUE(processUntil([&] { return player.current().endsWith("3-blue.png"); }, 5000));
}

// Nothing to play and a fallback that cannot load: black, with the reason on the page, and the
// list is tried again until it has something.
TEST_F(MediaPlayerPageTest, WithNothingToShowItWaitsAndTriesTheListAgain)
{
    const QString d = dir.path();
    InputShunt::setFallbackMedia(d + "/none.png");
    InputShunt::setMediaDwell(2);
    open();
    PlayerShunt& player = PlayerShunt::instance();
    EXPECT_TRUE(processUntil([&] { return failureLogged("none.png (no such file)"); }, 5000));
    EXPECT_TRUE(player.current().isEmpty());
    EXPECT_EQ(player.problem(), "nothing to play");
    const QList<MediaFrame*> layers = view.rootObject()->findChildren<MediaFrame*>();
    ASSERT_EQ(layers.size(), 2);
    for (MediaFrame* layer : layers)
        EXPECT_FALSE(layer->hasPicture()) << "nothing left over";

    ASSERT_TRUE(test::writeSolidPicture(d + "/red.png", qRgb(255, 0, 0)));
    EXPECT_TRUE(processUntil([&] { return showsTheItemItNames({{"red.png", qRgb(255, 0, 0)}}); }, 10000));
    EXPECT_TRUE(player.problem().isEmpty());
}

// Many files that are gone: each round logs the first and then one line with the count of the rest.
TEST_F(MediaPlayerPageTest, AFailureRepeatedInARoundIsLoggedOnceWithItsCount)
{
    const QString d = dir.path();
    for (int i = 0; i < 300; ++i) {
        const QString name = d + QStringLiteral("/a%1.png").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_EQ(::symlink((name + ".gone").toLocal8Bit().constData(), name.toLocal8Bit().constData()), 0);
    }
    ASSERT_TRUE(test::writeSolidPicture(d + "/z-red.png", qRgb(255, 0, 0)));
    open();
    EXPECT_TRUE(processUntil([&] { return failureLogged("299 more items this round (no such file)"); }, 30000));
    EXPECT_GE(failuresLogged("a000.png (no such file)"), 1);
    EXPECT_EQ(failuresLogged("a0"), failuresLogged("a000.png")) << "no other file named";
    EXPECT_EQ(failuresLogged("a1") + failuresLogged("a2"), 0);
    EXPECT_TRUE(PlayerShunt::instance().current().endsWith("z-red.png"));
}

namespace {

const char* const kApplet = R"(
import QtQuick 2.15
Rectangle {
    color: "green"
    signal executeLua(string text)
    function answer() { return 42 }
}
)";

} // namespace

TEST(RendererWindowTest, OpensFollowsItsPlacementAndCloses)
{
    test::InputSettingsGuard saved;
    test::TempDataRoot root;
    QQuickView main;
    QTemporaryDir dir;
    QFile page(dir.path() + "/main.qml");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("import QtQuick 2.15\nItem {}\n");
    page.close();
    main.setSource(QUrl::fromLocalFile(page.fileName()));
    ASSERT_TRUE(main.rootObject());

    RendererSettings& r = controllerSettings().renderer;
    r.useRenderer = true;
    r.filename = "Media Player";
    r.size = 1;
    r.x = 10;
    r.y = 20;
    r.width = 300;
    r.height = 200;
    RendererState::instance().settings = r;
    {
        RendererWindow renderer;
        renderer.start(&main);
        QQuickView* view = RendererState::instance().view;
        ASSERT_TRUE(view);
        EXPECT_EQ(view->objectName(), QStringLiteral("playerWindow"));
        EXPECT_EQ(view->title(), QStringLiteral("Tavrel Media Player"));
        EXPECT_EQ(main.rootObject()->findChild<QWindow*>("playerWindow"), view) << "where window capture looks";
        EXPECT_EQ(view->geometry(), QRect(10, 20, 300, 200));
        EXPECT_TRUE(PlayerShunt::instance().open());
        EXPECT_TRUE(view->rootObject()) << "the player page loaded";

        // Fixed placement follows its settings at once.
        InputShunt::setMediaFixedOffsetX(50);
        InputShunt::setRendererSize(320, 240);
        EXPECT_TRUE(processUntil([&] { return view->geometry() == QRect(50, 20, 320, 240); }, 5000))
            << view->geometry().x() << " " << view->geometry().width();
        // None leaves the window where it is.
        InputShunt::setRendererSizeMethod(0);
        InputShunt::setMediaFixedOffsetY(90);
        processUntil([] { return false; }, 200);
        EXPECT_EQ(view->geometry(), QRect(50, 20, 320, 240));
        // Screen: no screen 0 here, so the fixed rectangle.
        InputShunt::setRendererSizeMethod(2);
        EXPECT_TRUE(processUntil([&] { return view->geometry() == QRect(50, 90, 320, 240); }, 5000));

        // Another applet name that leads to no file: the window closes and the log says why.
        test::HubRecorder recorder("RendererWindowTest", true);
        InputShunt::setRenderer("nothing.tavapp");
        EXPECT_TRUE(processUntil([] { return RendererState::instance().view == nullptr; }, 5000));
        EXPECT_FALSE(PlayerShunt::instance().open());
        InputShunt::setRenderer("Media Player");
        EXPECT_TRUE(processUntil([] { return RendererState::instance().view != nullptr; }, 5000));
        bool missingLogged = false;
        for (const auto& record : recorder.records())
            missingLogged = missingLogged || record.text == "Renderer applet not found: nothing.tavapp";
        EXPECT_TRUE(missingLogged);

        InputShunt::setUseRenderer(false);
        EXPECT_TRUE(processUntil([] { return RendererState::instance().view == nullptr; }, 5000));
        EXPECT_EQ(main.rootObject()->findChild<QWindow*>("playerWindow"), nullptr);
        EXPECT_FALSE(PlayerShunt::instance().open());
        InputShunt::setUseRenderer(true);
        EXPECT_TRUE(processUntil([] { return RendererState::instance().view != nullptr; }, 5000));
    }
    EXPECT_EQ(RendererState::instance().view, nullptr) << "closed with its owner";
}

TEST(RendererWindowTest, AnAppletFromTheRenderersFolderAnswersRendererCall)
{
    test::InputSettingsGuard saved;
    test::TempDataRoot root;
    QDir().mkpath(QString::fromStdString(root.file("renderers")));
    QFile applet(QString::fromStdString(root.file("renderers/clock.tavapp")));
    ASSERT_TRUE(applet.open(QIODevice::WriteOnly));
    applet.write(kApplet);
    applet.close();

    ControllerWindow window;
    while (drainGuiTaskQueue() > 0) {
    }
    window.scriptEngine.stop();
    test::takeQueuedScripts();
    // With the sandbox on it runs confined in a process of its own (the player tests show it).
    RendererState::instance().settings.sandbox = false;
    controllerSettings().renderer.sandbox = false;
    InputShunt::setRenderer("clock");
    InputShunt::setUseRenderer(true);
    ASSERT_TRUE(processUntil([] { return RendererState::instance().view != nullptr; }, 5000));
    QQuickView* view = RendererState::instance().view;
    EXPECT_EQ(view->objectName(), QStringLiteral("rendererWindow"));
    EXPECT_EQ(view->title(), QStringLiteral("clock"));
    ASSERT_TRUE(view->rootObject());
    for (const char* name : {"inputs", "machine", "player"})
        EXPECT_EQ(view->rootContext()->contextProperty(name), QVariant()) << "an applet gets no context objects";

    test::runOffGui(window.scriptEngine, "answer = renderer.call('answer')");
    EXPECT_EQ(test::luaGlobal(window.scriptEngine, "answer"), "42");
}
