#include "scripting/modules/tile_status_classes.h"

#include "scripting/modules/lua_values.h"
#include "scripting/format_dec_hex.h"
#include "scripting/lua_binding.h"
#include "tiles/tile_status.h"

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>

namespace tavrel {

namespace {

constexpr std::uint16_t kFirmwareWithInventory = 177;
constexpr std::uint16_t kFirmwareWithLockStatus = 336;
constexpr std::uint16_t kFirmwareWithLedBoardUids = 1024;

std::string formatIpText(std::uint32_t value)
{
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

bool hasInventory(const TileStatus& s) { return s.firmware >= kFirmwareWithInventory; }

template <class T, class F>
std::string dump(const T& record, F print)
{
    std::ostringstream out;
    print(out, record);
    return out.str();
}

// Properties are read-only; assigning raises an error.
template <class T>
struct ReadOnly {
    lua::Class<T>& cls;
    template <class G>
    ReadOnly& operator()(const char* name, G getter)
    {
        cls.property(name, getter);
        return *this;
    }
};

} // namespace

void printTileSwitch(std::ostream& out, const TileSwitch& r)
{
    out << "tx_multicast   " << formatDecHex(r.txMulticast, 4) << "\r\n"
        << "tx_dropped     " << formatDecHex(r.txDropped, 4) << "\r\n"
        << "rx_multicast   " << formatDecHex(r.rxMulticast, 4) << "\r\n"
        << "rx_dropped     " << formatDecHex(r.rxDropped, 4) << "\r\n";
}

void printTileStats(std::ostream& out, const TileStats& r)
{
    const std::pair<const char*, std::uint32_t> lines[] = {
        {"vsync_count    ", r.vsyncCount},       {"\r\npacket_count   ", r.packetCount},
        {"\r\ndropped        ", r.dropped},      {"\r\nincomplete     ", r.incomplete},
        {"\r\nshort          ", r.shortFrames},  {"\r\nlong           ", r.longFrames},
        {"\r\navg_vsync      ", r.vsyncAvg},     {"\r\nmin_vsync      ", r.vsyncMin},
        {"\r\nmax_vsync      ", r.vsyncMax},     {"\r\navg_phase      ", r.phaseAvg},
        {"\r\nmin_phase      ", r.phaseMin},     {"\r\nmax_phase      ", r.phaseMax},
        {"\r\noc_led         ", r.ocLed},        {"\r\nled_chain      ", r.driverChain},
        {"\r\nuptime         ", r.uptime},       {"\r\ntotal uptime   ", r.totalUptime},
        {"\r\nruntime        ", r.runtime},      {"\r\ntotal runtime  ", r.totalRuntime},
        {"\r\nstack headroom ", r.stackHeadroom}, {"\r\npll_unlock     ", r.pllUnlockedCount},
        {"\r\ngclk_unlock    ", r.gclkUnlockedCount},
    };
    for (const auto& [label, value] : lines)
        out << label << formatDecHex(value, 8);
}

void printTileStatus(std::ostream& out, const TileStatus& s)
{
    switch (s.result) {
    case 1:
        break;
    case 0:
    case 3:
    case 4:
        out << "Failed for unspecified reason...\r\n";
        return;
    case 2:
        out << "Not in enumeration mode...\r\n";
        return;
    default:
        out << "Uninitialised...\r\n";
        return;
    }
    out << "name                 " << s.nameText() << "\r\nip                   " << formatIpText(s.ip)
        << "\r\nmac                  " << s.mac.toString() << "\r\nlocal_board_uid      "
        << s.localBoardUid.toHexString() << "\r\nled_board_uid        " << s.ledBoardUid.toHexString();
    const std::pair<const char*, std::uint16_t> words[] = {
        {"\r\nresult               ", s.result},
        {"\r\nlink                 ", s.link},
        {"\r\nwidth                ", s.width},
        {"\r\nheight               ", s.height},
        {"\r\nsupported_formats    ", s.supportedFormats},
        {"\r\npreferred_format     ", s.preferredFormat},
        {"\r\nhorizontal_neighbour ", s.horizontalNeighbour},
        {"\r\nvertical_neighbour   ", s.verticalNeighbour},
    };
    for (const auto& [label, value] : words)
        out << label << formatDecHex(value, 4);
    out << "\r\nhorizontal_ip        " << formatIpText(static_cast<std::uint32_t>(s.horizontalIp))
        << "\r\nvertical_ip          " << formatIpText(static_cast<std::uint32_t>(s.verticalIp))
        << "\r\nfirmware             " << formatDecHex(s.firmware, 4) << "\r\nfactory              "
        << formatDecHex(s.factory, 4) << "\r\nlocal_board_temp     "
        << formatDecHex(static_cast<std::uint32_t>(s.localBoardTemp), 8) << "\r\nlocal_board_vref     "
        << formatDecHex(static_cast<std::uint32_t>(s.localBoardVref), 8) << "\r\nled_board_firmware   "
        << formatDecHex(s.ledBoardFirmware, 4) << "\r\nled_board_temp       "
        << formatDecHex(static_cast<std::uint32_t>(s.ledBoardTemp), 8) << "\r\nled_board_vdda       "
        << formatDecHex(static_cast<std::uint32_t>(s.ledBoardVdda), 8) << "\r\nserial              '"
        << s.serialText() << "'\r\n";
    if (s.hts221Humidity != 0)
        out << "hts221_humidity      " << s.hts221Humidity << "\r\nhts221_temp          " << s.hts221Temp
            << "\r\n";
    if (hasInventory(s))
        out << "inventory           '" << s.inventoryText() << "'\r\npop threshold        " << s.popThreshold
            << "\r\n";
    if (s.firmware >= kFirmwareWithLockStatus)
        out << "pll_lock_status      " << unsigned(s.pllLockStatus) << "\r\ngclk_lock_status     "
            << unsigned(s.gclkLockStatus) << "\r\n";
    if (s.firmware >= kFirmwareWithLedBoardUids) {
        int k = 0;
        for (const BoardUid& uid : s.ledBoardUids)
            if (!uid.isZero())
                out << "led_board_uids[" << k++ << "]     " << uid.toHexString() << "\r\n";
    }
}

void registerTileStatusClasses(lua_State* L)
{
    {
        lua::Class<TileSwitch> cls(L, "tile_status");
        cls.constructor<>().toString([](const TileSwitch& r) { return dump(r, printTileSwitch); });
        ReadOnly<TileSwitch>{cls}("tx_multicast", [](const TileSwitch& r) { return r.txMulticast; })(
            "tx_dropped", [](const TileSwitch& r) { return r.txDropped; })(
            "rx_multicast", [](const TileSwitch& r) { return r.rxMulticast; })(
            "rx_dropped", [](const TileSwitch& r) { return r.rxDropped; });
    }
    // The switch counters have no global of their own: scripts meet them only inside tile_stats.
    lua_pushnil(L);
    lua_setglobal(L, "tile_status");
    {
        using S = TileStatus;
        lua::Class<S> cls(L, "tile_status");
        cls.constructor<>().toString([](const S& r) { return dump(r, printTileStatus); });
        ReadOnly<S>{cls}("result", [](const S& s) { return s.result; })("link", [](const S& s) { return s.link; })(
            "width", [](const S& s) { return s.width; })("height", [](const S& s) { return s.height; })(
            "supported_formats", [](const S& s) { return s.supportedFormats; })(
            "preferred_format", [](const S& s) { return s.preferredFormat; })(
            "name", [](const S& s) { return s.nameText(); })(
            "horizontal_neighbour", [](const S& s) { return s.horizontalNeighbour; })(
            "vertical_neighbour", [](const S& s) { return s.verticalNeighbour; })(
            "ip", [](const S& s) { return LuaIp::fromHostOrder(s.ip); })(
            "firmware", [](const S& s) { return s.firmware; })("mac", [](const S& s) { return s.mac; })(
            "horizontal_ip", [](const S& s) { return static_cast<std::uint32_t>(s.horizontalIp); })(
            "vertical_ip", [](const S& s) { return static_cast<std::uint32_t>(s.verticalIp); })(
            "local_board_temp", [](const S& s) { return static_cast<std::uint32_t>(s.localBoardTemp); })(
            "local_board_uid", [](const S& s) { return s.localBoardUid; })(
            "local_board_vref", [](const S& s) { return static_cast<std::uint32_t>(s.localBoardVref); })(
            "led_board_firmware", [](const S& s) { return s.ledBoardFirmware; })(
            "led_board_temp", [](const S& s) { return static_cast<std::uint32_t>(s.ledBoardTemp); })(
            "led_board_uid", [](const S& s) { return s.ledBoardUid; })(
            "led_board_vdda", [](const S& s) { return static_cast<std::uint32_t>(s.ledBoardVdda); })(
            "serial", [](const S& s) { return s.serialText(); })(
            "hts221_temp", [](const S& s) { return s.hts221Temp; })(
            "hts221_humidity", [](const S& s) { return s.hts221Humidity; })(
            "inventory", [](const S& s) { return hasInventory(s) ? s.inventoryText() : std::string(); })(
            "pop_threshold", [](const S& s) { return hasInventory(s) ? s.popThreshold : std::uint16_t(0); })(
            "factory", [](const S& s) { return s.factory; })(
            "pll_lock_status", [](const S& s) { return s.pllLockStatus; })(
            "gclk_lock_status", [](const S& s) { return s.gclkLockStatus; })(
            "led_board_uids", [](lua_State* state, const S& s) {
                lua_newtable(state);
                lua_Integer k = 0;
                if (s.firmware >= kFirmwareWithLedBoardUids)
                    for (const BoardUid& uid : s.ledBoardUids)
                        if (!uid.isZero()) {
                            lua::Convert<BoardUid>::push(state, uid);
                            lua_rawseti(state, -2, ++k);
                        }
                return lua::Value(state, -1);
            });
    }
    {
        using T = TileStats;
        lua::Class<T> cls(L, "tile_stats");
        cls.constructor<>().toString([](const T& r) { return dump(r, printTileStats); });
        ReadOnly<T>{cls}("vsync_count", [](const T& r) { return r.vsyncCount; })(
            "packet_count", [](const T& r) { return r.packetCount; })("dropped", [](const T& r) { return r.dropped; })(
            "incomplete", [](const T& r) { return r.incomplete; })("short", [](const T& r) { return r.shortFrames; })(
            "long", [](const T& r) { return r.longFrames; })("vsync_min", [](const T& r) { return r.vsyncMin; })(
            "vsync_avg", [](const T& r) { return r.vsyncAvg; })("vsync_max", [](const T& r) { return r.vsyncMax; })(
            "phase_min", [](const T& r) { return r.phaseMin; })("phase_avg", [](const T& r) { return r.phaseAvg; })(
            "phase_max", [](const T& r) { return r.phaseMax; })("oc_led", [](const T& r) { return r.ocLed; })(
            "driver_chain", [](const T& r) { return r.driverChain; })("uptime", [](const T& r) { return r.uptime; })(
            "total_uptime", [](const T& r) { return r.totalUptime; })("runtime", [](const T& r) { return r.runtime; })(
            "total_runtime", [](const T& r) { return r.totalRuntime; })(
            "stack_headroom", [](const T& r) { return r.stackHeadroom; })(
            "pll_unlocked_count", [](const T& r) { return r.pllUnlockedCount; })(
            "gclk_unlocked_count", [](const T& r) { return r.gclkUnlockedCount; });
        // Assigning the switches is accepted and changes nothing.
        cls.property(
            "tile_switches",
            [](lua_State* state, const T& r) {
                lua_newtable(state);
                for (std::size_t i = 0; i < r.tileSwitches.size(); ++i) {
                    lua::Convert<TileSwitch>::push(state, r.tileSwitches[i]);
                    lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
                }
                return lua::Value(state, -1);
            },
            [](T&, lua::Value) {});
    }
}

} // namespace tavrel
