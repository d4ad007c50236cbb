#pragma once
// What the media player plays: the pictures and videos of a folder in name order, or the items
// of a playlist. A playlist is JSON: an array of items, or an object whose "media" member is
// that array (the document the cloud sends as "adhoc.json"). An item is a file name, or an
// object with "file" (the name) and optionally "dwell" (seconds on screen, for a picture).
// Names are taken relative to the playlist's folder; names that come from the cloud must be
// plain file names. Playlists and folders come from outside: sizes and counts are limited and a
// text that does not parse yields an error, never a partial list.

#include "foundation/list_bounds.h"

#include <QString>

#include <vector>

namespace tavrel {

struct MediaItem {
    QString path; // absolute
    QString name; // as shown and reported
    QString kind; // "image", "video", or empty for a kind the player does not know
    double dwell = 0; // seconds; 0: the player's own
};

struct MediaList {
    std::vector<MediaItem> items;
    QString error; // set when the playlist could not be read; then items is empty
};

// "image" or "video" by the name's extension (case-insensitive); empty for anything else.
QString mediaKind(const QString& name);

constexpr int kMostMediaItems = static_cast<int>(listBound::playlistItems);
constexpr qint64 kLargestPlaylist = 1 << 20;

// Every picture and video of the folder (not its sub-folders, not hidden files), in name order;
// a name that no longer leads to a file stays in (its turn reports it).
MediaList listMediaFolder(const QString& folder);

// The items of a playlist text. `plainNamesOnly`: every name must be a file name without a
// folder (cloud playlists). An empty text is an empty list.
MediaList parseMediaPlaylist(const QString& text, const QString& folder, bool plainNamesOnly);

// A local playlist file, read with the size limit.
MediaList readMediaPlaylist(const QString& path);

// A path, or a local file URL, as a path.
QString localMediaPath(const QString& path);

// One file: a playlist when it ends in ".json", else the picture or video itself (empty: none).
MediaList mediaFileList(const QString& path);

// Why a path cannot be played: empty for a regular readable file, else the reason.
QString mediaFileProblem(const QString& path);

} // namespace tavrel
