#pragma once
// The native values behind the small Lua value classes: a 16-bit colour, an IPv4 address, and the
// references to an adapter, screen, section or tile that scripts pass around. The reference
// values own a share of their object, so it outlives its removal from the lists while a script
// holds it; an empty reference is a valid value.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

class Adapter;
class Screen;
class ScreenSection;
class Tile;

struct rgb16_t {
    std::uint16_t r = 0;
    std::uint16_t g = 0;
    std::uint16_t b = 0;
};

struct LuaIp {
    std::array<std::uint8_t, 4> bytes{}; // network byte order: first octet first

    static LuaIp fromHostOrder(std::uint32_t address);
    // Dotted decimal and the shortened numeric forms of the system's IPv4 parser; 0.0.0.0 for
    // text it does not accept.
    static LuaIp fromString(const std::string& text);

    std::uint32_t hostOrder() const;
    std::uint32_t networkOrder() const;
    bool isZero() const { return hostOrder() == 0; }
    std::string toString() const;
};

struct AdapterId {
    std::shared_ptr<Adapter> adapter;
};

struct ExtraId {
    std::shared_ptr<Adapter> adapter;
};

struct ScreenId {
    std::shared_ptr<Screen> screen;
};

struct SectionId {
    std::shared_ptr<ScreenSection> section;
};

struct TileId {
    std::shared_ptr<Tile> tile;
};

} // namespace tavrel
