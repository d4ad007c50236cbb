// The built-in player in the real renderer window on a private X display, hammered for a minute
// with a seeded random mix of what an operator, a remote client and the media throw at it: Next
// (also twice within a transition), Play, Pause, list changes written back to back, settings
// pushes and waits, over a list with pictures, a corrupt file, a missing file, a clip shorter than
// the transition and a video whose frames carry no timestamps. After every burst the desktop must
// show, within dwell + transition + 2 s, a picture of an item of the list or the fallback, the
// media page must name that item, and no QML error may have been printed. Every few bursts the
// player must also move on by itself. TAV_PLAYER_SEED picks another seed.
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/renderer_state.h"
#include "platform/x11_desktop.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/controller_window.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/media_files.h"
#include "tests/support/qml_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQuickView>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;

namespace {

// What the player's window shows, read from the X server: the name of the file whose colour
// fills it, "black", or empty for anything else (a transition, a half-drawn picture).
struct Palette {
    std::map<QString, QRgb> colours; // file name -> colour
    QString name(const QImage& shot) const
    {
        const QPoint points[] = {{shot.width() / 2, shot.height() / 2},
                                 {shot.width() / 5, shot.height() / 5},
                                 {shot.width() * 4 / 5, shot.height() / 5},
                                 {shot.width() / 5, shot.height() * 4 / 5},
                                 {shot.width() * 4 / 5, shot.height() * 4 / 5}};
        QString found;
        for (const QPoint& p : points) {
            const QRgb c = shot.pixel(p);
            QString here;
            if (qRed(c) < 24 && qGreen(c) < 24 && qBlue(c) < 24)
                here = QStringLiteral("black");
            for (const auto& [file, colour] : colours)
                if (std::abs(qRed(c) - qRed(colour)) < 48 && std::abs(qGreen(c) - qGreen(colour)) < 48 &&
                    std::abs(qBlue(c) - qBlue(colour)) < 48)
                    here = file;
            if (here.isEmpty() || (!found.isEmpty() && here != found))
                return {};
            found = here;
        }
        return found;
    }
};

class PlayerHammer : public testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (Xvfb did not start)";
        int error = 0;
        desktop = platform::X11Desktop::open(nullptr, error);
        ASSERT_TRUE(desktop) << error;
    }
    QImage grab()
    {
        QImage shot(kWidth, kHeight, QImage::Format_RGB32);
        if (desktop->grab(0, 0, kWidth, kHeight, shot.bits(), shot.bytesPerLine()) != 0)
            return {};
        return shot;
    }

    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;
    std::unique_ptr<platform::X11Desktop> desktop;
    test::QmlWarnings qmlWarnings;
};

void wait(int ms)
{
    processUntil([] { return false; }, ms);
}

} // namespace

TEST_F(PlayerHammer, NeverLeavesTheWindowBlack)
{
    test::InputSettingsGuard saved;
    test::TempDataRoot root;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString media = dir.path() + "/media";
    const QString other = dir.path() + "/other";
    ASSERT_TRUE(QDir().mkpath(media) && QDir().mkpath(other));

    Palette palette;
    palette.colours = {{"1-red.png", qRgb(255, 0, 0)},       {"2-green.png", qRgb(0, 255, 0)},
                       {"3-blue.png", qRgb(0, 0, 255)},      {"6-short.avi", qRgb(255, 255, 0)},
                       {"7-untimed.mpg", qRgb(255, 0, 255)}, {"8-clip.avi", qRgb(0, 255, 255)},
                       {"white.png", qRgb(255, 255, 255)},   {"grey.png", qRgb(128, 128, 128)}};
    for (const char* name : {"1-red.png", "2-green.png", "3-blue.png"})
        ASSERT_TRUE(test::writeSolidPicture(media + "/" + name, palette.colours[name], 160, 90));
    ASSERT_TRUE(test::writeUnplayable(media + "/4-corrupt.png", media + "/5-missing.png"));
    // Five frames at 30 a second: over long before any transition of this test is.
    if (!test::writeSolidVideo(media + "/6-short.avi", "0xffffff00", 5) ||
        !test::writeUntimedVideo(media + "/7-untimed.mpg", "0xffff00ff", 20) ||
        !test::writeSolidVideo(media + "/8-clip.avi", "0xff00ffff", 45))
        GTEST_SKIP() << "gst-launch-1.0 could not make the videos";
    ASSERT_TRUE(test::writeSolidPicture(other + "/white.png", qRgb(255, 255, 255), 160, 90));
    ASSERT_TRUE(test::writeSolidPicture(other + "/grey.png", qRgb(128, 128, 128), 160, 90));
    auto writeText = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    ASSERT_TRUE(writeText(other + "/list.json",
                          "{\"media\": [\"../media/3-blue.png\", \"../media/6-short.avi\", \"../media/4-corrupt.png\", "
                          "\"../media/7-untimed.mpg\", {\"file\": \"../media/1-red.png\", \"dwell\": 1}]}"));
    ASSERT_TRUE(writeText(other + "/broken.json", "{\"media\": [\"1-red.png\","));

    // What each list may show (besides the fallback).
    const QStringList folderItems = {"1-red.png", "2-green.png", "3-blue.png", "6-short.avi", "7-untimed.mpg",
                                     "8-clip.avi"};
    struct List {
        int mode;
        QString playlist;
        QStringList shows;
    };
    const List lists[] = {
        {1, "", folderItems},
        {0, other + "/list.json", {"3-blue.png", "6-short.avi", "7-untimed.mpg", "1-red.png"}},
        {0, media + "/2-green.png", {"2-green.png"}},
        {0, other + "/broken.json", {}},
        {1, other + "/list.json", folderItems},
    };

    test::HubRecorder recorder("PlayerHammer", true);
    ControllerWindow window;
    while (drainGuiTaskQueue() > 0) {
    }
    ControllerSettings& settings = controllerSettings();
    settings.global.mediaFolder = media.toStdString();
    InputShunt::setFallbackMedia(other + "/white.png");
    InputShunt::setMediaPlayerMode(1);
    InputShunt::setMediaTransitionTime(0.5f);
    InputShunt::setMediaDwell(3.0f);
    InputShunt::setMediaDwellMultiplier(1);
    InputShunt::setMediaModulo(0);
    InputShunt::setAllowedTransitions("");
    InputShunt::setMediaAutoPlay(true);
    InputShunt::setRendererSizeMethod(1);
    InputShunt::setMediaFixedOffsetX(0);
    InputShunt::setMediaFixedOffsetY(0);
    InputShunt::setRendererSize(kWidth, kHeight);
    InputShunt::setRenderer("Media Player");
    InputShunt::setUseRenderer(true);
    GlobalShunt::instance().setCurrentPage(10);
    PlayerShunt& player = PlayerShunt::instance();
    ASSERT_TRUE(processUntil([&] { return RendererState::instance().view && player.open(); }, 30000));
    QObject* pageRoot = window.view->rootObject();
    ASSERT_TRUE(processUntil([&] { return findIn(pageRoot, "mediaNext") != nullptr; }, 30000));
    auto click = [&](const char* name) { QMetaObject::invokeMethod(findIn(pageRoot, name), "clicked"); };
    auto pageSays = [&] { return findIn(pageRoot, "mediaCurrent")->property("text").toString(); };

    unsigned seed = 20240611;
    if (const char* chosen = std::getenv("TAV_PLAYER_SEED"))
        seed = static_cast<unsigned>(std::strtoul(chosen, nullptr, 10));
    std::printf("seed %u (TAV_PLAYER_SEED)\n", seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

    int list = 0;
    QString fallback = "white.png";
    float transition = 0.5f;
    QStringList done; // the actions of the present burst, for the failure message

    // The desktop shows the item the player and the page name, one the list holds or the fallback.
    QString seen, said;
    std::map<QString, int> shown; // what the window showed, at each look
    auto agrees = [&] {
        const QImage shot = grab();
        seen = shot.isNull() ? QStringLiteral("(no grab)") : palette.name(shot);
        ++shown[seen];
        const QString current = QFileInfo(player.current()).fileName();
        said = current + " / " + player.kind() + " / page: " + pageSays();
        if (seen.isEmpty() || seen == QLatin1String("black") || seen != current)
            return false;
        if (!pageSays().startsWith(current))
            return false;
        return player.kind() == QLatin1String("fallback") ? current == fallback : lists[list].shows.contains(current);
    };

    QElapsedTimer clock;
    clock.start();
    int bursts = 0;
    while (clock.elapsed() < 60000) {
        ++bursts;
        done.clear();
        const int actions = 1 + pick(5);
        for (int a = 0; a < actions; ++a) {
            switch (pick(9)) {
            case 0:
                done << "next";
                click("mediaNext");
                break;
            case 1:
                done << "next twice";
                click("mediaNext");
                wait(150);
                click("mediaNext");
                break;
            case 2:
                done << "play";
                click("mediaPlay");
                break;
            case 3:
                done << "pause";
                click("mediaPause");
                break;
            case 4: {
                // Two writes in a row, as a remote client sends them.
                list = pick(static_cast<int>(std::size(lists)));
                done << QStringLiteral("list %1").arg(list);
                InputShunt::instance().setProperty("mediaPlayerMode", lists[list].mode);
                InputShunt::instance().setProperty("mediaPlaylist", lists[list].playlist);
                break;
            }
            case 5: {
                const float times[] = {0.0f, 0.3f, 0.5f, 1.0f};
                const char* kinds[] = {"", "fade", "slide", "cut", "fade, slide, cut"};
                transition = times[pick(4)];
                const QString allowed = kinds[pick(5)];
                done << QStringLiteral("transition %1 %2").arg(transition).arg(allowed);
                InputShunt::instance().setProperty("mediaTransitionTime", transition);
                InputShunt::instance().setProperty("allowedTransitions", allowed);
                break;
            }
            case 6:
                fallback = pick(2) == 0 ? "white.png" : "grey.png";
                done << "fallback " + fallback;
                InputShunt::instance().setProperty("fallbackMedia", other + "/" + fallback);
                break;
            case 7: {
                const int ms = 100 + pick(2500);
                done << QStringLiteral("wait %1").arg(ms);
                wait(ms);
                break;
            }
            default: {
                const int ms = pick(700);
                done << QStringLiteral("short wait %1").arg(ms);
                wait(ms);
                break;
            }
            }
            wait(pick(300));
        }
        const int bound = static_cast<int>((3.0f + transition + 2.0f) * 1000);
        ASSERT_TRUE(processUntil(agrees, bound))
            << "burst " << bursts << " (" << done.join(", ").toStdString() << "): the window shows "
            << seen.toStdString() << ", the player says " << said.toStdString() << "; QML: "
            << qmlWarnings.take().join(" | ").toStdString();
        const QStringList errors = qmlWarnings.take();
        ASSERT_TRUE(errors.isEmpty()) << "burst " << bursts << ": " << errors.join(" | ").toStdString();

        // Every fourth burst: left alone and playing, it moves on by itself.
        if (bursts % 4 == 0 && lists[list].shows.size() > 1 && player.kind() != QLatin1String("fallback")) {
            click("mediaPlay");
            const QString from = player.current();
            EXPECT_TRUE(processUntil([&] { return player.current() != from; }, 2 * bound))
                << "burst " << bursts << " (" << done.join(", ").toStdString() << "): still on " << from.toStdString();
        }
    }
    std::printf("%d bursts; the window showed:", bursts);
    for (const auto& [name, looks] : shown)
        std::printf(" %s %d,", name.isEmpty() ? "(a transition)" : name.toLocal8Bit().constData(), looks);
    std::printf("\n");
    std::map<std::string, int> failures;
    for (const std::string& text : recorder.logTexts())
        if (text.rfind("Media loading failed: ", 0) == 0)
            ++failures[text];
    for (const auto& [text, times] : failures)
        std::printf("%dx %s\n", times, text.c_str());
}
