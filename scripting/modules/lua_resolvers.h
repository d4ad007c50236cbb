#pragma once
// Turning the loosely typed Lua arguments of the screen, section, adapter and tile functions into
// the objects they name: an identifier value, a 1-based position, a name or an address. Each
// resolver takes the list lock it needs shared, only while it searches, and returns a strong
// reference. They run on the script thread under scriptLock.
//
// A number is read as Lua's integer conversion (a number with a fraction counts as 0); any value
// that is not a string reads as the empty text, and an empty text names nothing (no message).

#include <functional>
#include <memory>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class ScreenSection;
class Tile;

namespace lua {
class Value;
}

// A screen_id, a position (when allowIndex; "no such screen" when out of range), or a screen's
// shown name ("Screen " + position for an unnamed one) or uid text ("no such screen" when none).
std::shared_ptr<Screen> screenFromLua(const lua::Value& value, bool allowIndex);
// A sid, a position in the flat section list, or a section's shown name; "no such section".
std::shared_ptr<ScreenSection> sectionFromLua(const lua::Value& value);
// The screen's section at a 1-based number ("no such section" beyond its last); nothing else.
std::shared_ptr<ScreenSection> screenSectionFromLua(const std::shared_ptr<Screen>& screen, const lua::Value& value);
// The adapter's section at a 1-based number, a sid of one of its sections, or the first with that
// stored name; "no such section" when none.
std::shared_ptr<ScreenSection> adapterSectionFromLua(const std::shared_ptr<Adapter>& adapter,
                                                     const lua::Value& value);
// The section that `value` selects in the screen (allowIndex set) or the aid that `container` names.
std::shared_ptr<ScreenSection> containerSectionFromLua(const lua::Value& container, const lua::Value& value);
// An aid, a position in the adapter list, a system, friendly or shown name, or an ip inside the
// adapter's subnet; logs nothing.
std::shared_ptr<Adapter> adapterFromLua(const lua::Value& value);

// Tiles. An id value, else a 1-based ordinal over every adapter's tile list, else the first tile
// of any adapter (its tiles, then its extra tiles) that findTileInList chooses.
std::shared_ptr<Tile> tileFromLua(const lua::Value& value);
// tileFromLua(value) when a tile command asks for its tile (model/tile_commands.h).
std::function<std::shared_ptr<Tile>()> tileFinder(const lua::Value& value);
// The tile that `selector` chooses among a section's (container: a position in the flat section
// list, "no such section" beyond it, or a sid), a screen's (screen_id) or an adapter's (aid) tiles.
std::shared_ptr<Tile> tileInContainerFromLua(const lua::Value& container, const lua::Value& selector);
// In order: a number n >= 1 (the n-th tile), an ip other than 0.0.0.0, a mac other than all zero, a
// uid whose first word is not 0, a string (an IPv4 address, else a tile's name or numeric name,
// ignoring case). The caller holds the lock that guards the list.
std::shared_ptr<Tile> findTileInList(const std::vector<std::shared_ptr<Tile>>& tiles, const lua::Value& value);

} // namespace tavrel
