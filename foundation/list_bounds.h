#pragma once
// How many entries each list read from a file may hold: far above any real wall (the largest
// driven here is 72 x 72 tiles, 5,184 tiles), far below what would take the controller's memory
// or stall its start. A file with a list over its bound is unusable as a whole, as one that does
// not parse: a list cut short would be another wall than the one saved.

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace tavrel {

namespace listBound {
// The settings file (and the screens of "last.map").
inline constexpr std::size_t screens = 256;
inline constexpr std::size_t sectionsPerScreen = 1024;
// The sections of all screens together: each becomes objects of the pages too.
inline constexpr std::size_t sections = 4096;
inline constexpr std::size_t adapters = 256;
inline constexpr std::size_t inputs = 256;
// The short lists of the "global" settings: the allowed web origins, the muted error codes.
inline constexpr std::size_t globalEntries = 1024;
// The tiles of one map: a section's map file, an adapter section's last good map, a section of
// "last.map".
inline constexpr std::size_t tilesPerMap = 65536;
// The items of a schedule file.
inline constexpr std::size_t scheduleItems = 10000;
// The items of a playlist (and the pictures and videos taken from a media folder).
inline constexpr std::size_t playlistItems = 10000;
// The entries of "tiles.def" (eight of them can be used).
inline constexpr std::size_t tileDefinitions = 256;
} // namespace listBound

// Empty when `list` is absent, not an array or holds at most `bound` entries; else why the file
// cannot be used: "<count> <what>, more than <bound>".
std::string listOverBound(const rapidjson::Value* list, std::size_t bound, const char* what);
// The same for a count taken over several lists.
std::string countOverBound(std::size_t count, std::size_t bound, const char* what);

// The screens of a settings file or "last.map" and their sections: empty when every list is within
// its bound, else why not.
std::string screensOverBound(const rapidjson::Value* screens);

} // namespace tavrel
