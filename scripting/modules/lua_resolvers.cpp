/*
 * Turns Lua argument values into shared pointers to screens, sections, adapters and tiles,
 * returning null when nothing matches. Each resolver tries a fixed order of forms: a wrapped id
 * object, then a 1-based position, then text such as names, uids or addresses. Screen and section
 * lookups log a fixed message on most misses. Lists are read under shared locks: screenListLock
 * for the global screen and section lists, the registry lock for adapters, and each screen's,
 * adapter's or section's own lock for its children. findTileInList expects its caller to hold the
 * lock of the list it searches.
 */
#include "scripting/modules/lua_resolvers.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_values.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/board_uid.h"
#include "tiles/tile.h"

#include <algorithm>
#include <shared_mutex>
#include <string>

namespace tavrel {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// These are the messages passed to log() when a screen or section lookup misses.
const char* const noSuchScreen = "no such screen";
const char* const noSuchSection = "no such section";

// A number that selects by position: any number but -1.
bool isPosition(const lua::Value& value)
{
    // A -1 is not treated as a position, so callers send it on to their remaining branches
    // instead.
    return value.isNumber() && value.toInteger() != -1;
}

// Positions are 1-based and the caller holds the list's lock. With 3 entries, n = 3 gives list[2],
// while n = 0 or n = 4 gives null.
template <class T>
std::shared_ptr<T> atPosition(const std::vector<std::shared_ptr<T>>& list, lua_Integer n)
{
    if (n < 1 || n > static_cast<lua_Integer>(list.size()))
        return nullptr;
    return list[static_cast<std::size_t>(n - 1)];
}

// Looks up a section of one adapter by position, by SectionId or by name (the first match wins).
// The `logged` flag reports whether the miss was already logged, so containerSectionFromLua does
// not log twice. Empty text returns null with `logged` still false.
std::shared_ptr<ScreenSection> adapterSection(const std::shared_ptr<Adapter>& adapter, const lua::Value& value,
                                              bool& logged)
{
    logged = false;
    std::shared_ptr<ScreenSection> found;
    if (isPosition(value)) {
        SharedLock guard(adapter->lock);
        found = atPosition(adapter->sections, value.toInteger());
    } else if (const SectionId* id = value.object<SectionId>()) {
        SharedLock guard(adapter->lock);
        // A SectionId is accepted only if its section is in this adapter's own list, compared by
        // pointer. An id from another adapter yields null.
        if (std::find(adapter->sections.begin(), adapter->sections.end(), id->section) != adapter->sections.end())
            found = id->section;
    } else {
        const std::string text = value.toText();
        if (text.empty())
            return nullptr;
        SharedLock guard(adapter->lock);
        for (const auto& section : adapter->sections) {
            if (section && section->name == text) {
                found = section;
                break;
            }
        }
    }
    if (!found) {
        log(noSuchSection);
        logged = true;
    }
    return found;
}

std::uint32_t endpointAddress(const Tile& tile)
{
    // Gives 0 for a non-IPv4 endpoint. Both callers reject a zero address before searching, so
    // such tiles never match an address.
    return tile.endpoint.isV4() ? tile.endpoint.ipv4() : 0;
}

// The C locale's rule whatever locale the process runs in: only a to z change.
char upper(char c)
{
    // Works byte by byte: 'q' becomes 'Q', and any byte outside a to z passes unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    // Checks the sizes first, so std::equal never reads past the end of b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

std::shared_ptr<Tile> tileWithAddress(const std::vector<std::shared_ptr<Tile>>& tiles, std::uint32_t hostOrder)
{
    // Null entries are skipped, and the first tile whose IPv4 endpoint equals the host-order
    // address is returned.
    for (const auto& tile : tiles)
        if (tile && endpointAddress(*tile) == hostOrder)
            return tile;
    return nullptr;
}

std::shared_ptr<Tile> tileInSection(const std::shared_ptr<ScreenSection>& section, const lua::Value& selector)
{
    // The section's shared lock is held for the whole search, which findTileInList requires.
    SharedLock guard(section->lock);
    return findTileInList(section->tiles, selector);
}

} // namespace

// The forms are tried in this order: a ScreenId, then a position when allowIndex is set, then a
// display name, then a uid. Everything runs under screenListLock. Empty text returns null without
// logging.
std::shared_ptr<Screen> screenFromLua(const lua::Value& value, bool allowIndex)
{
    SharedLock guard(screenListLock);
    if (const ScreenId* id = value.object<ScreenId>())
        return id->screen;
    if (allowIndex && isPosition(value)) {
        if (auto screen = atPosition(ScreenList, value.toInteger()))
            return screen;
        log(noSuchScreen);
        return nullptr;
    }
    const std::string text = value.toText();
    if (text.empty())
        return nullptr;
    for (std::size_t i = 0; i < ScreenList.size(); ++i) {
        const auto& screen = ScreenList[i];
        // An unnamed screen is matched by its place in the list: the third screen with an empty
        // name matches "Screen 3".
        if (screen && (screen->name.empty() ? "Screen " + std::to_string(i + 1) : screen->name.str()) == text)
            return screen;
    }
    // Uids are checked only after every name has failed, so a screen whose name equals another
    // screen's uid is found by name.
    for (const auto& screen : ScreenList)
        if (screen && screen->uid == text)
            return screen;
    log(noSuchScreen);
    return nullptr;
}

// A position indexes the global SectionList. Text goes to sectionByName, which is called outside
// screenListLock.
std::shared_ptr<ScreenSection> sectionFromLua(const lua::Value& value)
{
    if (const SectionId* id = value.object<SectionId>())
        return id->section;
    if (isPosition(value)) {
        std::shared_ptr<ScreenSection> section;
        {
            SharedLock guard(screenListLock);
            section = atPosition(SectionList, value.toInteger());
        }
        if (!section)
            log(noSuchSection);
        return section;
    }
    const std::string text = value.toText();
    if (text.empty())
        return nullptr;
    auto section = sectionByName(text);
    if (!section)
        log(noSuchSection);
    return section;
}

std::shared_ptr<ScreenSection> screenSectionFromLua(const std::shared_ptr<Screen>& screen, const lua::Value& value)
{
    // Only positions within this screen's own sections are accepted. Any other value returns null
    // without a log.
    if (!screen || !isPosition(value))
        return nullptr;
    std::shared_ptr<ScreenSection> section;
    {
        SharedLock guard(screen->lock);
        section = atPosition(screen->sections, value.toInteger());
    }
    if (!section)
        log(noSuchSection);
    return section;
}

std::shared_ptr<ScreenSection> adapterSectionFromLua(const std::shared_ptr<Adapter>& adapter, const lua::Value& value)
{
    if (!adapter)
        return nullptr;
    bool logged = false;
    // The flag is discarded because adapterSection has already logged on a miss where one is due.
    return adapterSection(adapter, value, logged);
}

std::shared_ptr<ScreenSection> containerSectionFromLua(const lua::Value& container, const lua::Value& value)
{
    // The screen forms win, including a position, so a number container always selects a screen.
    // screenFromLua may log "no such screen" before the adapter form is tried.
    if (auto screen = screenFromLua(container, true))
        return screenSectionFromLua(screen, value);
    bool logged = false;
    if (const AdapterId* id = container.object<AdapterId>(); id && id->adapter)
        if (auto section = adapterSection(id->adapter, value, logged))
            return section;
    // Covers containers that are neither a screen nor an adapter. It also covers the one
    // adapterSection miss it does not log itself: empty text.
    if (!logged)
        log(noSuchSection);
    return nullptr;
}

// Any number is a registry position, so -1 or 0 gives null. A nonzero LuaIp selects the adapter
// whose subnet contains it. Misses here are never logged.
std::shared_ptr<Adapter> adapterFromLua(const lua::Value& value)
{
    AdapterRegistry& registry = adapterRegistry();
    if (const AdapterId* id = value.object<AdapterId>(); id && id->adapter)
        return id->adapter;
    if (value.isNumber()) {
        SharedLock guard(registry.lock);
        return atPosition(registry.adapters, value.toInteger());
    }
    if (value.isString()) {
        const std::string name = value.toText();
        if (name.empty())
            return nullptr;
        SharedLock guard(registry.lock);
        return registry.adapterByNameNoLock(name);
    }
    if (const LuaIp* ip = value.object<LuaIp>(); ip && !ip->isZero()) {
        SharedLock guard(registry.lock);
        return registry.adapterInSubnet(ip->networkOrder());
    }
    return nullptr;
}

std::shared_ptr<Tile> findTileInList(const std::vector<std::shared_ptr<Tile>>& tiles, const lua::Value& value)
{
    // Any number is taken as a position, so -1 yields null here instead of falling through.
    if (value.isNumber()) {
        return atPosition(tiles, value.toInteger());
    }
    if (const LuaIp* ip = value.object<LuaIp>(); ip && !ip->isZero())
        return tileWithAddress(tiles, ip->hostOrder());
    if (const MacAddress* mac = value.object<MacAddress>(); mac && !mac->isZero()) {
        for (const auto& tile : tiles)
            if (tile && tile->mac == *mac)
                return tile;
        return nullptr;
    }
    // A zero MAC or a uid with w0 of 0 is not used as a key. The value then fails the string check
    // below and yields null.
    if (const BoardUid* uid = value.object<BoardUid>(); uid && uid->w0 != 0) {
        for (const auto& tile : tiles)
            if (tile && tile->ledBoardUid == *uid)
                return tile;
        return nullptr;
    }
    if (!value.isString())
        return nullptr;
    std::string text = value.toText();
    if (text.empty())
        return nullptr;
    // Text is uppercased before trying it as an address. The name comparisons ignore case, so
    // uppercasing does not change which name matches.
    for (char& c : text)
        c = upper(c);
    const LuaIp address = LuaIp::fromString(text);
    if (!address.isZero())
        if (auto tile = tileWithAddress(tiles, address.hostOrder()))
            return tile;
    for (const auto& tile : tiles)
        if (tile && (equalsIgnoringCase(tile->name(), text) || equalsIgnoringCase(tile->numericName(), text)))
            return tile;
    return nullptr;
}

std::function<std::shared_ptr<Tile>()> tileFinder(const lua::Value& value)
{
    // The lambda holds its own lua::Value and resolves again on each call, so it follows later
    // changes to the adapters.
    return [value] { return tileFromLua(value); };
}

// A number of 1 or more indexes all adapters' tiles together through tileAtNoLock with a 0-based
// index, so 1 gives index 0. The adapter list is copied under the registry lock, so that lock is
// released before each adapter's lock is taken. Other values search each adapter's tiles and then
// its extraTiles.
std::shared_ptr<Tile> tileFromLua(const lua::Value& value)
{
    if (const TileId* id = value.object<TileId>(); id && id->tile)
        return id->tile;
    AdapterRegistry& registry = adapterRegistry();
    AdapterList adapters;
    {
        SharedLock guard(registry.lock);
        adapters = registry.adapters;
    }
    if (value.isNumber() && value.toInteger() >= 1)
        return AdapterRegistry::tileAtNoLock(adapters, static_cast<unsigned>(value.toInteger() - 1));
    for (const auto& adapter : adapters) {
        SharedLock guard(adapter->lock);
        if (auto tile = findTileInList(adapter->tiles, value))
            return tile;
        if (auto tile = findTileInList(adapter->extraTiles, value))
            return tile;
    }
    return nullptr;
}

std::shared_ptr<Tile> tileInContainerFromLua(const lua::Value& container, const lua::Value& selector)
{
    if (container.isNumber()) {
        const lua_Integer n = container.toInteger();
        // A container below 1 returns null without logging; a number past the end logs "no such
        // section".
        if (n < 1)
            return nullptr;
        std::shared_ptr<ScreenSection> section;
        {
            SharedLock guard(screenListLock);
            section = atPosition(SectionList, n);
        }
        if (!section) {
            log(noSuchSection);
            return nullptr;
        }
        return tileInSection(section, selector);
    }
    if (const SectionId* id = container.object<SectionId>(); id && id->section)
        return tileInSection(id->section, selector);
    if (const ScreenId* id = container.object<ScreenId>(); id && id->screen) {
        // The screen's lock stays held while each section's lock is taken in turn, in
        // screen-then-section order.
        SharedLock guard(id->screen->lock);
        for (const auto& section : id->screen->sections)
            if (section)
                if (auto tile = tileInSection(section, selector))
                    return tile;
        return nullptr;
    }
    if (const AdapterId* id = container.object<AdapterId>(); id && id->adapter) {
        SharedLock guard(id->adapter->lock);
        // Only the adapter's tiles are searched here, not its extraTiles.
        return findTileInList(id->adapter->tiles, selector);
    }
    return nullptr;
}

} // namespace tavrel
