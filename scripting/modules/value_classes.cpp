/*
 * Registers the small value classes that scripts pass around: colours, 2D vectors, MAC and IPv4
 * addresses, times of day, board uids, and the id wrappers that hold a resolved adapter, screen,
 * section or tile. Constructors turn Lua numbers or text into the native value. Helpers here map
 * bad input to an empty or null value instead of raising an error. Properties, methods and
 * comparisons work on the native value alone. The id classes resolve their argument once, at
 * construction, through lua_resolvers.h.
 */
#include "scripting/modules/value_classes.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "foundation/colour.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/lua_values.h"
#include "tiles/adapter.h"
#include "tiles/board_uid.h"
#include "tiles/tile.h"

#include <QTime>

#include <glm/vec2.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tavrel {

namespace {

std::uint16_t channel(float component)
{
    // A 0 to 1 component is scaled to 16 bits by truncating, so 0.5 gives 32767. Anything below 0
    // or above 1 is clamped to 0 or 65535.
    const float scaled = std::trunc(65535.0f * component);
    return static_cast<std::uint16_t>(std::clamp(scaled, 0.0f, 65535.0f));
}

rgb16_t rgbFromText(const std::string& text)
{
    const Colour colour = Colour::fromString(text);
    // Text that Colour cannot parse gives a default rgb16_t.
    if (colour.mode == ColourMode::None)
        return rgb16_t{};
    return rgb16_t{channel(colour.c0), channel(colour.c1), channel(colour.c2)};
}

MacAddress macFromText(const char* text)
{
    MacAddress mac;
    unsigned fields[6] = {};
    // All six hex fields must parse or the MAC stays default-constructed. Each field is cast to a
    // byte, so 1FF stores FF.
    if (text && std::sscanf(text, "%x:%x:%x:%x:%x:%x", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                            &fields[5]) == 6)
        for (std::size_t i = 0; i < 6; ++i)
            mac.bytes[i] = static_cast<std::uint8_t>(fields[i]);
    return mac;
}

// Milliseconds since midnight, the null time counting as -1.
int timeKey(const QTime& time)
{
    // Counting the null time as -1 makes it sort before midnight and compare equal only to another
    // null time.
    return time.isValid() ? time.msecsSinceStartOfDay() : -1;
}

QTime timeOfDay(lua_Integer h, lua_Integer m, lua_Integer s)
{
    // Any part out of range gives the null time before QTime is asked, as for 24:00:00 or
    // 12:60:00.
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return QTime();
    return QTime(static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
}

std::string adapterText(const std::shared_ptr<Adapter>& adapter)
{
    // This text is what tostring shows for an adapter id whose argument resolved to nothing.
    if (!adapter)
        return "No such adapter...";
    // The friendly name is preferred; the description is used only when the friendly name is
    // empty.
    return adapter->friendlyName.empty() ? adapter->description : adapter->friendlyName;
}

void registerColours(lua_State* L)
{
    lua::Class<rgb16_t>(L, "rgb")
        .constructor<>()
        .constructor([](std::uint16_t r, std::uint16_t g, std::uint16_t b) { return rgb16_t{r, g, b}; })
        .constructor([](const std::string& text) { return rgbFromText(text); })
        .property("r", &rgb16_t::r)
        .property("g", &rgb16_t::g)
        .property("b", &rgb16_t::b)
        .toString([](const rgb16_t& c) {
            char text[16];
            // Each channel prints as four hex digits, so 65535, 0, 32767 becomes FFFF:0000:7FFF.
            // The 14 characters and the terminator fit the buffer.
            std::snprintf(text, sizeof text, "%04X:%04X:%04X", c.r, c.g, c.b);
            return std::string(text);
        });

    // Shared accessors let r and g read and write the same components as x and y.
    const auto x = [](const glm::vec2& v) { return v.x; };
    const auto y = [](const glm::vec2& v) { return v.y; };
    const auto setX = [](glm::vec2& v, float value) { v.x = value; };
    const auto setY = [](glm::vec2& v, float value) { v.y = value; };
    lua::Class<glm::vec2>(L, "vec2")
        .constructor([] { return glm::vec2(0.0f, 0.0f); })
        .constructor([](float vx, float vy) { return glm::vec2(vx, vy); })
        .property("x", x, setX)
        .property("y", y, setY)
        .property("r", x, setX)
        .property("g", y, setY);
}

void registerMac(lua_State* L)
{
    // The first byte's bits follow the IEEE rule: bit 0 set means multicast, so unicast is its
    // inverse, and bit 1 set means locally administered. For example, 02:00:00:00:00:01 is a
    // locally administered unicast address.
    lua::Class<MacAddress>(L, "mac")
        .constructor<>()
        .constructor([](std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                        std::uint8_t b5) {
            MacAddress mac;
            mac.bytes = {b0, b1, b2, b3, b4, b5};
            return mac;
        })
        .constructor([](const char* text) { return macFromText(text); })
        .property("locally_administered", [](const MacAddress& m) { return (m.bytes[0] & 0x02) != 0; })
        .property("multicast", [](const MacAddress& m) { return (m.bytes[0] & 0x01) != 0; })
        .property("unicast", [](const MacAddress& m) { return (m.bytes[0] & 0x01) == 0; })
        .property("valid", [](const MacAddress& m) { return !m.isZero(); })
        .toString([](const MacAddress& m) { return m.toString(); })
        .eq([](const MacAddress& a, const MacAddress& b) { return a == b; });
}

void registerReferences(lua_State* L)
{
    // Each id class resolves its argument once, when it is built. tostring then reports the held
    // object, or a fixed message when nothing was found.
    lua::Class<AdapterId>(L, "aid")
        .constructor<>()
        .constructor([](lua::Value any) { return AdapterId{adapterFromLua(any)}; })
        .toString([](const AdapterId& id) { return adapterText(id.adapter); });

    lua::Class<ExtraId>(L, "extra_id")
        .constructor<>()
        .constructor([](lua::Value any) { return ExtraId{adapterFromLua(any)}; })
        .toString([](const ExtraId& id) { return adapterText(id.adapter); });

    lua::Class<ScreenId>(L, "screen_id")
        .constructor<>()
        .constructor([](lua::Value any) { return ScreenId{screenFromLua(any, true)}; })
        .toString([](const ScreenId& id) {
            return id.screen ? id.screen->displayName() : std::string("No such screen...");
        });

    lua::Class<SectionId>(L, "sid")
        .constructor<>()
        .constructor([](lua::Value any) { return SectionId{sectionFromLua(any)}; })
        .constructor([](lua::Value x, lua::Value y) { return SectionId{containerSectionFromLua(x, y)}; })
        .toString([](const SectionId& id) {
            return id.section ? id.section->displayName() : std::string("No such section...");
        });

    lua::Class<TileId>(L, "id")
        .constructor<>()
        .constructor([](lua::Value any) { return TileId{tileFromLua(any)}; })
        .constructor([](lua::Value container, lua::Value selector) {
            // The two-argument form looks the tile up inside a container, using whatever selector
            // the resolver accepts.
            return TileId{tileInContainerFromLua(container, selector)};
        })
        .toString([](const TileId& id) {
            // A tile id prints as its LED board uid.
            return id.tile ? id.tile->ledBoardUid.toString() : std::string("No such tile...");
        });
}

void registerIp(lua_State* L)
{
    lua::Class<LuaIp>(L, "ip")
        .constructor<>()
        .constructor([](std::uint32_t address) { return LuaIp::fromHostOrder(address); })
        .constructor([](const char* text) { return text ? LuaIp::fromString(text) : LuaIp{}; })
        .constructor([](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
            LuaIp ip;
            ip.bytes = {a, b, c, d};
            return ip;
        })
        .property("invalid", [](const LuaIp& ip) { return ip.hostOrder() == 0; })
        .property("loopback", [](const LuaIp& ip) { return ip.bytes[0] == 127; })
        .property("multicast", [](const LuaIp& ip) { return (ip.hostOrder() >> 28) == 0xE; })
        .method("class_a", [](const LuaIp& ip) { return (ip.hostOrder() >> 31) == 0; })
        .method("class_b", [](const LuaIp& ip) { return (ip.hostOrder() >> 30) == 0x2; })
        .method("class_c", [](const LuaIp& ip) { return (ip.hostOrder() >> 29) == 0x6; })
        .toString([](const LuaIp& ip) { return ip.toString(); });
}

void registerTime(lua_State* L)
{
    lua::Class<QTime>(L, "time")
        .constructor<>()
        .constructor([](lua_Integer h, lua_Integer m, lua_Integer s) { return timeOfDay(h, m, s); })
        .function("now", [] { return QTime::currentTime(); })
        .function("create", [](const std::string& text) {
            // Parsing needs exactly the hh:mm:ss pattern; any other text gives the null time.
            return QTime::fromString(QString::fromStdString(text), QStringLiteral("hh:mm:ss"));
        })
        .function("fromSeconds", [](lua_Integer n) {
            // A negative count gives the null time.
            if (n < 0)
                return QTime();
            // Hours wrap at a day: 3725 gives 01:02:05 and 90000 gives 01:00:00.
            return timeOfDay((n / 3600) % 24, (n / 60) % 60, n % 60);
        })
        .method("hour", [](const QTime& t) { return t.hour(); })
        .method("minute", [](const QTime& t) { return t.minute(); })
        .method("second", [](const QTime& t) { return t.second(); })
        .toString([](const QTime& t) {
            // The null time prints as an empty string.
            return t.isValid() ? t.toString(QStringLiteral("hh:mm:ss")).toStdString() : std::string();
        })
        .eq([](const QTime& a, const QTime& b) { return timeKey(a) == timeKey(b); })
        .lt([](const QTime& a, const QTime& b) { return timeKey(a) < timeKey(b); })
        .le([](const QTime& a, const QTime& b) { return timeKey(a) <= timeKey(b); });
}

void registerUid(lua_State* L)
{
    lua::Class<BoardUid>(L, "uid")
        .constructor<>()
        .constructor([](std::uint32_t a, std::uint32_t b, std::uint32_t c) { return BoardUid{a, b, c}; })
        .method("oldMac", [](const BoardUid& uid) { return uid.oldMac(); })
        .toString([](const BoardUid& uid) { return uid.toString(); });
}

} // namespace

void registerValueClasses(lua_State* L)
{
    registerColours(L);
    registerMac(L);
    registerReferences(L);
    registerIp(L);
    registerTime(L);
    registerUid(L);
}

} // namespace tavrel
