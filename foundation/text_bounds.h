#pragma once
// How long each text that a caller may write can be, by what it holds: far above any real one,
// far below what would take the controller's memory or make its settings file one it refuses to
// read. A text over its bound is refused whole, never cut short: a name cut short is another name.
// Lengths are bytes of UTF-8.

#include <cstddef>
#include <string_view>

namespace tavrel {

namespace textBound {
// Names: of screens, sections, tiles and applets, the controller's ids, a transition, a place.
inline constexpr std::size_t name = 1024;
// A window's title and class as the window system gives them.
inline constexpr std::size_t title = 4096;
// A file or folder (PATH_MAX).
inline constexpr std::size_t path = 4096;
// A server or a URL.
inline constexpr std::size_t address = 8192;
// A playlist given as text (the player reads none larger).
inline constexpr std::size_t playlist = std::size_t{1} << 20;
// The reports the pages show (tile statistics, the error text).
inline constexpr std::size_t report = std::size_t{1} << 20;
// Any text not named below.
inline constexpr std::size_t other = std::size_t{64} << 10;
} // namespace textBound

// The bound of the text field of that name, as the remote objects and the settings name it
// ("windowTitle", "name", "mediaFolder", ...); textBound::other for any other name.
std::size_t textBoundOf(std::string_view field);

// Whether a text of `bytes` fits `field`. When it does not, the refusal is logged (one line,
// naming the field, the length and the bound).
bool textFits(std::string_view field, std::size_t bytes);

} // namespace tavrel
