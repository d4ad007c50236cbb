/*
 * Turns folders, playlist files and playlist texts into MediaList values for the media player.
 * listMediaFolder scans one folder, while readMediaPlaylist reads a size-bounded file and hands
 * its text to parseMediaPlaylist. That function checks the whole document first, then each item
 * through readItem, and fails as a whole on the first bad item. mediaFileList chooses between a
 * playlist and a single file by the ".json" ending. Every failure is built by failed, so an error
 * always comes with no items, and each kind comes from the extension lists through mediaKind.
 */
#include "shell/objects/media_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {

// Built once, on first use; mediaKind compares it with a lowercased suffix, so every entry must be
// lowercase.
const QStringList& imageExtensions()
{
    static const QStringList list = {"jpg", "jpeg", "png", "bmp", "gif", "webp", "tif", "tiff", "ppm", "pgm"};
    return list;
}

const QStringList& videoExtensions()
{
    static const QStringList list = {"mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "wmv", "ts", "ogv", "flv"};
    return list;
}

// Measured in UTF-16 code units (QString::size), not in bytes.
constexpr int kLongestName = 4096;

// The only way a failure is built here, which keeps the MediaList rule that an error comes with an
// empty item list.
MediaList failed(const QString& error)
{
    MediaList list;
    list.error = error;
    return list;
}

// One playlist entry, or false with the reason.
bool readItem(const QJsonValue& value, const QDir& folder, bool plainNamesOnly, MediaItem& item, QString& error)
{
    // A string item is the name itself; an object item gives its "file" member, and a missing or
    // non-string "file" leaves the name empty, which is refused below.
    QString name;
    if (value.isString()) {
        name = value.toString();
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        name = object.value(QStringLiteral("file")).toString();
        const QJsonValue dwell = object.value(QStringLiteral("dwell"));
        // Only a finite number is taken, clamped to 0..3600 seconds: 7200 becomes 3600 and -5
        // becomes 0. Anything else leaves the default 0, the player's own dwell.
        if (dwell.isDouble() && std::isfinite(dwell.toDouble()))
            item.dwell = std::clamp(dwell.toDouble(), 0.0, 3600.0);
    } else {
        error = QStringLiteral("an item is neither a name nor an object");
        return false;
    }
    // An embedded NUL is refused as well as an empty or overlong name.
    if (name.isEmpty() || name.size() > kLongestName || name.contains(QChar(0))) {
        error = QStringLiteral("an item has no usable file name");
        return false;
    }
    // In plain mode a name with '/' or a bare "." or ".." fails the whole playlist; "clip.mp4"
    // passes, but "sub/clip.mp4" and ".." do not.
    if (plainNamesOnly && (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))) {
        error = QStringLiteral("an item names a folder: ") + name;
        return false;
    }
    // A relative name is joined onto the folder, then "." and ".." segments are folded: folder
    // "/m" and "sub/../a.png" give "/m/a.png".
    item.path = QDir::cleanPath(folder.absoluteFilePath(name));
    item.name = QFileInfo(name).fileName();
    // An unknown extension gives an empty kind, but the item is still kept.
    item.kind = mediaKind(name);
    return true;
}

} // namespace

QString mediaKind(const QString& name)
{
    // The suffix is what follows the last dot: "clip.final.MP4" gives "mp4" and so "video"; a name
    // with no dot gives an empty suffix and an empty kind.
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (imageExtensions().contains(suffix))
        return QStringLiteral("image");
    if (videoExtensions().contains(suffix))
        return QStringLiteral("video");
    return {};
}

MediaList listMediaFolder(const QString& folder)
{
    MediaList list;
    // An empty folder name is not an error: it gives an empty list with no error set.
    if (folder.isEmpty())
        return list;
    const QDir dir(folder);
    if (!dir.exists())
        return failed(QStringLiteral("no such folder: ") + folder);
    // System: a link whose file is gone is listed as well, so that its turn reports it.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() && !entry.isSymLink())
            continue; // pipes and devices are no media
        const QString kind = mediaKind(entry.fileName());
        if (kind.isEmpty())
            continue;
        list.items.push_back({entry.absoluteFilePath(), entry.fileName(), kind, 0});
        // A large folder is cut to the first kMostMediaItems names without an error, whereas a
        // playlist with too many items fails.
        if (static_cast<int>(list.items.size()) >= kMostMediaItems)
            break;
    }
    return list;
}

MediaList parseMediaPlaylist(const QString& text, const QString& folder, bool plainNamesOnly)
{
    MediaList list;
    // A text of only whitespace counts as empty and gives an empty list with no error.
    if (text.trimmed().isEmpty())
        return list;
    const QByteArray bytes = text.toUtf8();
    // The limit is on the UTF-8 bytes, the same measure readMediaPlaylist applies to the file.
    if (bytes.size() > kLargestPlaylist)
        return failed(QStringLiteral("the playlist is larger than 1 MiB"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (document.isNull())
        return failed(QStringLiteral("the playlist does not parse: ") + parseError.errorString());
    QJsonArray items;
    if (document.isArray()) {
        items = document.array();
    } else {
        // A non-null document that is not an array is an object here, so only its "media" member
        // is looked at.
        const QJsonValue media = document.object().value(QStringLiteral("media"));
        if (!media.isArray())
            return failed(QStringLiteral("the playlist has no list of media"));
        items = media.toArray();
    }
    if (items.size() > kMostMediaItems)
        return failed(QStringLiteral("the playlist has %1 items, more than %2").arg(items.size()).arg(kMostMediaItems));
    const QDir dir(folder);
    for (const QJsonValue& value : items) {
        MediaItem item;
        QString error;
        // The first bad item discards every item read so far and returns only its reason.
        if (!readItem(value, dir, plainNamesOnly, item, error))
            return failed(error);
        list.items.push_back(item);
    }
    return list;
}

MediaList readMediaPlaylist(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return failed(QStringLiteral("no such playlist file"));
    if (info.size() > kLargestPlaylist)
        return failed(QStringLiteral("the playlist is larger than 1 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    // At most one byte beyond the limit is read, so a file that grew after the size check is still
    // caught without reading all of it.
    const QByteArray bytes = file.read(kLargestPlaylist + 1);
    if (bytes.size() > kLargestPlaylist)
        return failed(QStringLiteral("the playlist is larger than 1 MiB"));
    // Local playlists may name files in other folders (plainNamesOnly false), and relative names
    // start from the playlist's own folder.
    return parseMediaPlaylist(QString::fromUtf8(bytes), info.absolutePath(), false);
}

QString localMediaPath(const QString& path)
{
    const QUrl url(path);
    return url.isLocalFile() ? url.toLocalFile() : path;
}

MediaList mediaFileList(const QString& path)
{
    const QString file = localMediaPath(path);
    if (file.isEmpty())
        return {};
    // Anything without the ".json" ending becomes a single item without checking that it exists;
    // mediaFileProblem reports that separately.
    if (file.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return readMediaPlaylist(file);
    const QFileInfo info(file);
    MediaList one;
    one.items.push_back({info.absoluteFilePath(), info.fileName(), mediaKind(file), 0});
    return one;
}

QString mediaFileProblem(const QString& path)
{
    // The checks run in this order, so a missing file reads "no such file" and never "not
    // readable".
    const QFileInfo info(localMediaPath(path));
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("not a file");
    if (!info.isReadable())
        return QStringLiteral("not readable");
    return {};
}

} // namespace tavrel
