// What the media player plays: a folder's pictures and videos in name order, and playlists from
// the operator and from the cloud, read with limits.
#include "shell/objects/media_list.h"
#include "shell/objects/player_shunt.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;

namespace {

// Writes a small file so the folder and playlist readers meet a regular, non-empty entry. The
// ASSERT leaves only this helper, so a failed open leaves the file missing and the later
// expectations report it.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Flattens a list into "name:kind" strings so a whole list compares in one EXPECT_EQ. An item with
// an empty kind shows as "name:".
QStringList names(const MediaList& list)
{
    QStringList out;
    for (const MediaItem& item : list.items)
        out << item.name + ":" + item.kind;
    return out;
}

} // namespace

// The kind comes from the extension alone, with case ignored. Upper-case PNG and AVI still match,
// a leading folder is skipped, and an unknown or absent extension gives an empty kind.
TEST(MediaList, KindsByExtension)
{
    EXPECT_EQ(mediaKind("a.PNG"), "image");
    EXPECT_EQ(mediaKind("/x/b.jpeg"), "image");
    EXPECT_EQ(mediaKind("c.mp4"), "video");
    EXPECT_EQ(mediaKind("d.AVI"), "video");
    EXPECT_EQ(mediaKind("notes.txt"), "");
    EXPECT_EQ(mediaKind("noextension"), "");
}

TEST(MediaList, AFolderInNameOrderWithItsLostLinksButNoOtherFiles)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    // The wanted files are written out of name order. Next to them sit a text file, a dot file, a
    // directory and a pipe that both carry picture names, and a link whose target never exists.
    touch(d + "/2-b.png");
    touch(d + "/1-a.jpg");
    touch(d + "/3-c.avi");
    touch(d + "/notes.txt");
    touch(d + "/.hidden.png");
    QDir(d).mkdir("sub.png");
    ASSERT_EQ(::symlink((d + "/gone.png").toLocal8Bit().constData(), (d + "/4-lost.png").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::mkfifo((d + "/5-pipe.png").toLocal8Bit().constData(), 0600), 0);

    // Expected: sorted by name, so 1-a.jpg leads although written second. The dangling link
    // 4-lost.png is kept, while the pipe, the directory sub.png, the dot file and the text file
    // are dropped.
    const MediaList list = listMediaFolder(d);
    EXPECT_TRUE(list.error.isEmpty());
    EXPECT_EQ(names(list), QStringList({"1-a.jpg:image", "2-b.png:image", "3-c.avi:video", "4-lost.png:image"}));
    EXPECT_EQ(list.items[0].path, d + "/1-a.jpg");

    // An empty folder name gives no items, while a folder that does not exist gives an error.
    EXPECT_TRUE(listMediaFolder(QString()).items.empty());
    EXPECT_FALSE(listMediaFolder(d + "/none").error.isEmpty());
}

TEST(MediaList, PlaylistTexts)
{
    // One playlist text, whether entries must be bare names, the items expected and whether an
    // error is expected.
    struct Case {
        const char* text;
        bool plainNames;
        QStringList expected; // name:kind
        bool error;
    };
    // Traced: empty text is an empty list without error. An object needs "media" to be an array,
    // so a string there fails. Entries must be strings or objects with "file", so numbers and
    // {"dwell": 3} fail, as do cut-off or non-JSON texts. With plainNames true, "../secret.png"
    // and "sub/a.png" fail; with it false, "sub/a.png" is kept under the name a.png.
    const Case cases[] = {
        {"", true, {}, false},
        {R"(["a.png", "b.mp4"])", true, {"a.png:image", "b.mp4:video"}, false},
        {R"({"dwellTime": 5, "media": ["a.png", {"file": "c.jpg", "dwell": 7}]})", true,
         {"a.png:image", "c.jpg:image"}, false},
        {R"(["notes.txt"])", true, {"notes.txt:"}, false}, // its turn reports it
        {R"(["../secret.png"])", true, {}, true},
        {R"(["sub/a.png"])", true, {}, true},
        {R"(["sub/a.png"])", false, {"a.png:image"}, false},
        {R"({"media": "a.png"})", true, {}, true},
        {R"([1, 2])", true, {}, true},
        {R"([{"dwell": 3}])", true, {}, true},
        {R"(["a.png", )", true, {}, true},
        {"not json", true, {}, true},
    };
    for (const Case& c : cases) {
        // Relative names resolve against "/media", the folder passed in.
        const MediaList list = parseMediaPlaylist(QString::fromUtf8(c.text), "/media", c.plainNames);
        EXPECT_EQ(names(list), c.expected) << c.text;
        EXPECT_EQ(!list.error.isEmpty(), c.error) << c.text;
    }
    // Per-item dwell: 7 is kept as given, and 1e9 is capped at 3600.
    const MediaList timed = parseMediaPlaylist(R"([{"file": "c.jpg", "dwell": 7}, {"file": "d.jpg", "dwell": 1e9}])",
                                               "/media", true);
    ASSERT_EQ(timed.items.size(), 2u);
    EXPECT_EQ(timed.items[0].path, "/media/c.jpg");
    EXPECT_DOUBLE_EQ(timed.items[0].dwell, 7);
    EXPECT_DOUBLE_EQ(timed.items[1].dwell, 3600);
}

TEST(MediaList, PlaylistsBeyondTheLimitsAreRefusedWhole)
{
    // The loop runs 0 to kMostMediaItems inclusive, so there is one entry over the bound. The
    // trailing comma is chopped before the bracket closes.
    QString many = "[";
    for (int i = 0; i <= kMostMediaItems; ++i)
        many += QStringLiteral("\"%1.png\",").arg(i);
    many.chop(1);
    many += "]";
    EXPECT_FALSE(parseMediaPlaylist(many, "/m", true).error.isEmpty());
    // Refused whole: an error and no items, not the first kMostMediaItems entries.
    EXPECT_TRUE(parseMediaPlaylist(many, "/m", true).items.empty());

    QTemporaryDir dir;
    const QString big = dir.path() + "/big.json";
    // A file one byte over kLargestPlaylist, all spaces, is refused by readMediaPlaylist.
    touch(big, QByteArray(kLargestPlaylist + 1, ' '));
    EXPECT_FALSE(readMediaPlaylist(big).error.isEmpty());
    const QString local = dir.path() + "/list.json";
    // Relative names in a read file resolve against that file's own folder. Absolute names stay as
    // written.
    touch(local, R"({"media": ["x.png", "/abs/y.mp4"]})");
    const MediaList list = readMediaPlaylist(local);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].path, dir.path() + "/x.png");
    EXPECT_EQ(list.items[1].path, "/abs/y.mp4");
    EXPECT_FALSE(readMediaPlaylist(dir.path() + "/none.json").error.isEmpty());
}

TEST(MediaList, ThePlayerObjectHandsListsToQml)
{
    QTemporaryDir dir;
    touch(dir.path() + "/a.png");
    PlayerShunt& player = PlayerShunt::instance();
    // fileItems takes a file URL string, not a plain path, and answers with an "items" list of
    // maps holding "kind". It adds "error" only on failure.
    const QVariantMap one = player.fileItems(QUrl::fromLocalFile(dir.path() + "/a.png").toString());
    ASSERT_EQ(one.value("items").toList().size(), 1);
    EXPECT_EQ(one.value("items").toList()[0].toMap().value("kind").toString(), "image");
    EXPECT_FALSE(one.contains("error"));
    const QVariantMap bad = player.playlistItems("[", dir.path());
    EXPECT_TRUE(bad.contains("error"));
    EXPECT_TRUE(bad.value("items").toList().isEmpty());
    // fileProblem gives empty text for a readable file, "not a file" for a directory and "no such
    // file" for a missing path.
    EXPECT_EQ(player.fileProblem(dir.path() + "/a.png"), "");
    EXPECT_EQ(player.fileProblem(dir.path()), "not a file");
    EXPECT_EQ(player.fileProblem(dir.path() + "/b.png"), "no such file");
}
