#pragma once
// The console's reports, logged line by line (and so shown in the console and sent to every
// other message handler): the tile listing, the adapters, the engine's health at a glance and
// the help text. They run on the script thread under scriptLock.

#include <memory>
#include <string>

namespace tavrel {

class Adapter;
class Screen;
class ScreenSection;

namespace lua {
class Value;
}

// What a tile listing covers: everything, or one adapter's sections, one section or one screen.
struct TileListing {
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<ScreenSection> section;
    std::shared_ptr<Screen> screen;
};

// Screens, their sections and each section's tiles, then the tiles no section claims; one block
// for the console. A tile without an IPv4 address ends the listing with an exception.
void listTiles(const TileListing& target = {});
// The listing of the section, else the screen (not by position), else the adapter that the Lua
// value names; "Screen, Adapter or Section not found" when none.
void listTilesFor(const lua::Value& value);

void logAdapters();
void logStats();
void logHelp();

// A time in seconds as milliseconds, computed in single precision: 1/60 gives "16.666666ms".
std::string formatMilliseconds(double seconds);

} // namespace tavrel
