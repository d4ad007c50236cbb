#pragma once
// "player": the built-in media player as the pages see it. The player (in the renderer window)
// reports what it shows and takes the page's play, pause and skip through here; it asks here
// for the items of a folder or a playlist. Lives on the GUI thread for the whole run.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace tavrel {

class PlayerShunt : public QObject {
    Q_OBJECT
    // A built-in player is open in the renderer window.
    Q_PROPERTY(bool open READ open NOTIFY openChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
    // The item on show: its file, "image" or "video", and its place in the list.
    Q_PROPERTY(QString current READ current NOTIFY stateChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY stateChanged)
    Q_PROPERTY(int index READ index NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY stateChanged)
    // Why the list is empty or the fallback shows (a playlist that does not parse...); empty when all is well.
    Q_PROPERTY(QString problem READ problem NOTIFY stateChanged)

public:
    static PlayerShunt& instance();

    bool open() const { return open_; }
    void setOpen(bool open);
    bool playing() const { return playing_; }
    QString current() const { return current_; }
    QString kind() const { return kind_; }
    int index() const { return index_; }
    int count() const { return count_; }
    QString problem() const { return problem_; }

    // The page's controls.
    Q_INVOKABLE void play() { Q_EMIT playRequested(); }
    Q_INVOKABLE void pause() { Q_EMIT pauseRequested(); }
    Q_INVOKABLE void next() { Q_EMIT nextRequested(); }

    // The player's report of what it shows.
    Q_INVOKABLE void report(bool playing, const QString& current, const QString& kind, int index, int count,
                            const QString& problem);

    // Lists for the player: [{path, name, kind, dwell}] in "items", and "error" when a playlist
    // could not be read (then no items).
    Q_INVOKABLE QVariantMap folderItems(const QString& folder) const;
    // One file: a playlist when it ends in ".json", else the picture or video itself.
    Q_INVOKABLE QVariantMap fileItems(const QString& path) const;
    Q_INVOKABLE QVariantMap playlistItems(const QString& text, const QString& folder) const;
    // "image", "video" or empty, by the file's extension.
    Q_INVOKABLE QString kindOf(const QString& path) const;
    // Why a path cannot be played: empty for a regular file, else the reason.
    Q_INVOKABLE QString fileProblem(const QString& path) const;
    // A path, or a file URL, as a local file URL.
    Q_INVOKABLE QUrl fileUrl(const QString& path) const;
    // Pictures drawn by the player's frames since start (video frames included).
    Q_INVOKABLE double picturesDrawn() const;

Q_SIGNALS:
    void openChanged();
    void stateChanged();
    void playRequested();
    void pauseRequested();
    void nextRequested();

private:
    using QObject::QObject;
    bool open_ = false;
    bool playing_ = false;
    QString current_;
    QString kind_;
    int index_ = -1;
    int count_ = 0;
    QString problem_;
};

} // namespace tavrel
