/*
 * Gives QML a process-wide view of the built-in player and a set of media-list helpers. report
 * stores the state the machine last reported and emits stateChanged only when something differs.
 * setOpen resets that state when the player closes. The list helpers turn media_list results into
 * QVariantMaps of items with path, name, kind and dwell, plus an error entry when listing failed.
 */
#include "shell/objects/player_shunt.h"

#include "shell/objects/media_frame.h"
#include "shell/objects/media_list.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVariantList>

namespace tavrel {

namespace {

QVariantMap toVariant(const MediaList& list)
{
    QVariantList items;
    for (const MediaItem& item : list.items)
        items.append(QVariantMap{{QStringLiteral("path"), item.path},
                                 {QStringLiteral("name"), item.name},
                                 {QStringLiteral("kind"), item.kind},
                                 {QStringLiteral("dwell"), item.dwell}});
    QVariantMap map{{QStringLiteral("items"), items}};
    // The error key is present only when listing reported an error, so QML can test for its
    // presence.
    if (!list.error.isEmpty())
        map.insert(QStringLiteral("error"), list.error);
    return map;
}

} // namespace

PlayerShunt& PlayerShunt::instance()
{
    // Never destroyed: both QML engines may still refer to it while the program ends.
    static PlayerShunt* shunt = [] {
        auto* object = new PlayerShunt;
        // When the first call comes from another thread, the object is moved to the application's
        // thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && object->thread() != app->thread())
            object->moveToThread(app->thread());
        return object;
    }();
    return *shunt;
}

void PlayerShunt::setOpen(bool open)
{
    if (open == open_)
        return;
    open_ = open;
    // Closing the player clears the reported state to nothing playing and no items.
    if (!open)
        report(false, {}, {}, -1, 0, {});
    Q_EMIT openChanged();
}

void PlayerShunt::report(bool playing, const QString& current, const QString& kind, int index, int count,
                         const QString& problem)
{
    // An unchanged report emits nothing, so repeated reports from the machine do not trigger QML
    // updates.
    if (playing == playing_ && current == current_ && kind == kind_ && index == index_ && count == count_ &&
        problem == problem_)
        return;
    playing_ = playing;
    current_ = current;
    kind_ = kind;
    index_ = index;
    count_ = count;
    problem_ = problem;
    Q_EMIT stateChanged();
}

QVariantMap PlayerShunt::folderItems(const QString& folder) const
{
    return toVariant(listMediaFolder(localMediaPath(folder)));
}

QVariantMap PlayerShunt::fileItems(const QString& path) const
{
    return toVariant(mediaFileList(path));
}

QVariantMap PlayerShunt::playlistItems(const QString& text, const QString& folder) const
{
    return toVariant(parseMediaPlaylist(text, localMediaPath(folder), true));
}

QString PlayerShunt::kindOf(const QString& path) const
{
    return mediaKind(localMediaPath(path));
}

QString PlayerShunt::fileProblem(const QString& path) const
{
    return mediaFileProblem(path);
}

QUrl PlayerShunt::fileUrl(const QString& path) const
{
    return QUrl::fromLocalFile(localMediaPath(path));
}

double PlayerShunt::picturesDrawn() const
{
    // The count is converted to double for QML.
    return static_cast<double>(MediaFrame::picturesDrawn());
}

} // namespace tavrel
