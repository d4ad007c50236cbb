// The media page of the real main window on the offscreen platform: its controls with their
// texts, each writing its setting and following it, the player's state and buttons, and the
// playlist editor, which writes only a text that parses.
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/shunts.h"
#include "shell/window/controller_window.h"
#include "tests/support/input_settings_guard.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QQuickView>

using namespace tavrel;
using tavrel::test::findIn;
using tavrel::test::processUntil;

namespace {

// The settings guard is declared first, so it is built before the data root and the window and
// destroyed after both.
class MediaPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        while (drainGuiTaskQueue() > 0) {
        }
        ASSERT_TRUE(window.view && window.view->rootObject());
        // Page 10 is the media page, and its items may not exist at once, so SetUp polls until
        // mediaMode is found.
        GlobalShunt::instance().setCurrentPage(10);
        ASSERT_TRUE(processUntil([&] { return find("mediaMode") != nullptr; }));
    }
    void TearDown() override
    {
        GlobalShunt::instance().setCurrentPage(0);
        // PlayerShunt is a singleton, so the player is closed again for the next test.
        PlayerShunt::instance().setOpen(false);
    }

    QObject* find(const char* name) { return findIn(window.view->rootObject(), QString::fromLatin1(name)); }
    // The helper dereferences find's result without a check, so it is only used for names the test
    // expects to exist.
    QString text(const char* name) { return find(name)->property("text").toString(); }
    // Setting the text alone writes nothing. Invoking editingFinished runs the page's handler, as
    // a user finishing the edit would.
    void edit(const char* name, const QString& value)
    {
        QObject* field = find(name);
        field->setProperty("text", value);
        QMetaObject::invokeMethod(field, "editingFinished");
    }
    // Emitting clicked directly runs the button's handler without mouse events or a shown window.
    void click(const char* name) { QMetaObject::invokeMethod(find(name), "clicked"); }

    test::InputSettingsGuard saved;
    test::TempDataRoot root;
    ControllerWindow window;
};

} // namespace

TEST_F(MediaPageTest, ControlsWriteTheirSettingsAndFollowThem)
{
    for (const char* name : {"mediaPlay", "mediaPause", "mediaNext", "playlistLoad", "playlistFromFolder",
                             "playlistSave", "mediaFile", "mediaFolder", "playlistText", "mediaOnWeb"})
        EXPECT_TRUE(find(name)) << name;
    EXPECT_EQ(text("mediaPlay"), "Play");
    EXPECT_EQ(text("mediaPause"), "Pause");
    EXPECT_EQ(text("mediaNext"), "Next");
    EXPECT_EQ(text("playlistSave"), "Save");
    EXPECT_EQ(text("mediaFileLabel"), "Playlist") << "as the inputs page names it";

    QObject* mode = find("mediaMode");
    EXPECT_EQ(mode->property("count").toInt(), 3);
    // activated is the signal a user's choice emits, so it writes mode 2. Setting mode 1 through
    // the shunt then shows the box following the setting.
    QMetaObject::invokeMethod(mode, "activated", Q_ARG(int, 2));
    EXPECT_EQ(InputShunt::mediaPlayerMode(), 2);
    InputShunt::setMediaPlayerMode(1);
    EXPECT_EQ(mode->property("currentIndex").toInt(), 1);
    EXPECT_EQ(mode->property("currentText").toString(), "The media folder");

    edit("mediaFile", "/media/clip.mp4");
    EXPECT_EQ(InputShunt::mediaPlaylist(), "/media/clip.mp4");
    InputShunt::setMediaPlaylist("/media/list.json");
    EXPECT_EQ(text("mediaFile"), "/media/list.json");

    // The data root is a folder that exists, which makes it a valid value to write.
    const QString folder = QString::fromStdString(root.path());
    edit("mediaFolder", folder);
    EXPECT_EQ(QString::fromStdString(controllerSettings().global.mediaFolder), folder);

    InputShunt::setOnMediaPlaylist("[\"a.png\"]");
    EXPECT_EQ(text("mediaOnWeb"), "[\"a.png\"]");
    InputShunt::setFallbackMedia(QStringLiteral("/media/black.png"));
    EXPECT_EQ(text("mediaFallback"), "/media/black.png");
}

TEST_F(MediaPageTest, ThePlayersStateAndButtons)
{
    PlayerShunt& player = PlayerShunt::instance();
    player.setOpen(false);
    EXPECT_EQ(text("mediaState"), "Closed");
    // While the player is closed, Play is disabled.
    EXPECT_FALSE(find("mediaPlay")->property("enabled").toBool());
    player.setOpen(true);
    // The index is zero-based: index 1 of 3 is shown as "2 of 3".
    player.report(true, "/media/2-green.png", "image", 1, 3, "");
    EXPECT_EQ(text("mediaState"), "Playing");
    EXPECT_EQ(text("mediaCurrent"), "2-green.png   2 of 3");
    // With index -1 and kind "fallback", the name is shown with "(fallback)" and no position, and
    // the problem text is shown apart.
    player.report(false, "/media/none.png", "fallback", -1, 0, "the playlist does not parse");
    EXPECT_EQ(text("mediaState"), "Paused");
    EXPECT_EQ(text("mediaCurrent"), "none.png (fallback)");
    EXPECT_EQ(text("mediaProblem"), "the playlist does not parse");

    int plays = 0, pauses = 0, skips = 0;
    // Connections with this context object end when it is destroyed, so the lambdas that capture
    // the counters never outlive them.
    QObject scope; // the counters go with the test
    QObject::connect(&player, &PlayerShunt::playRequested, &scope, [&] { ++plays; });
    QObject::connect(&player, &PlayerShunt::pauseRequested, &scope, [&] { ++pauses; });
    QObject::connect(&player, &PlayerShunt::nextRequested, &scope, [&] { ++skips; });
    click("mediaPlay");
    click("mediaPause");
    click("mediaNext");
    click("mediaNext");
    // Each click emits exactly one request, so the two Next clicks count as 2 skips.
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(skips, 2);
}

// Whatever plays, a picture, a video or nothing, the rows under the preview stay where they are:
// a click aimed at one never lands on another.
TEST_F(MediaPageTest, TheLayoutKeepsItsPlaceWhateverPlays)
{
    window.show();
    PlayerShunt& player = PlayerShunt::instance();
    player.setOpen(true);
    // The page's own field (the settings page has one of the same name).
    auto* rows = qobject_cast<QQuickItem*>(find("mediaMode"))->parentItem();
    auto* folder = qobject_cast<QQuickItem*>(findIn(rows, QStringLiteral("mediaFolder")));
    ASSERT_TRUE(folder);
    // Each report is given 200 ms of event processing to lay out, and the helper returns the
    // folder field's top in scene coordinates.
    auto placeOf = [&](const char* kind, const char* file) {
        player.report(true, QString::fromLatin1(file), QString::fromLatin1(kind), 0, 2, QString());
        processUntil([] { return false; }, 200);
        return folder->mapToScene(QPointF(0, 0)).y();
    };
    const qreal picture = placeOf("image", "/media/a.png");
    // Video, nothing at all and the fallback must each leave the field where a picture puts it.
    EXPECT_EQ(placeOf("video", "/media/b.mp4"), picture);
    EXPECT_EQ(placeOf("", ""), picture);
    EXPECT_EQ(placeOf("fallback", "/media/black.png"), picture);
}

TEST_F(MediaPageTest, ThePlaylistEditorWritesOnlyWhatParses)
{
    const QString path = QString::fromStdString(root.file("list.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"media\": [\"a.png\"]}");
    file.close();
    InputShunt::setMediaPlaylist(path.toStdString());

    // Loading copies the file that the playlist setting names into the editor.
    click("playlistLoad");
    EXPECT_EQ(text("playlistText"), "{\"media\": [\"a.png\"]}");
    // This JSON is cut off, so saving is refused, the state starts with "Not saved", and the file
    // keeps its old text.
    find("playlistText")->setProperty("text", "{\"media\": [\"a.png\",");
    click("playlistSave");
    EXPECT_TRUE(text("playlistState").startsWith("Not saved")) << text("playlistState").toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\"media\": [\"a.png\"]}"));
    file.close();

    find("playlistText")->setProperty("text", "{\"media\": [\"b.png\"]}");
    click("playlistSave");
    // A text that parses is written, and the state names the file by its file name only.
    EXPECT_EQ(text("playlistState"), "Saved list.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{\"media\": [\"b.png\"]}"));
}
