/*
 * Registers Lua classes over three native records: the per-switch counters, the tile status record
 * and the tile statistics record. Each class gets a default constructor and a tostring that runs
 * the matching print function from model/tile_status_text.h into a string stream. Each also gets
 * getter-only properties, chained through ReadOnly. The switch class is registered first and its
 * global is then cleared, so the status class takes the same name while tile_stats can still hand
 * out switch records through its tile_switches property.
 */
#include "scripting/modules/tile_status_classes.h"

#include "model/tile_status_text.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_values.h"
#include "tiles/tile_status.h"

#include <sstream>
#include <string>

namespace tavrel {

namespace {

// Runs a print function that writes to an ostream and returns what it wrote, so tostring shows the
// same text as the console dump.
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
    // Only a reference to the class being built is held, so a ReadOnly must not outlive the
    // lua::Class it wraps.
    lua::Class<T>& cls;
    template <class G>
    ReadOnly& operator()(const char* name, G getter)
    {
        // Passing only a getter registers the property without a setter. Returning *this lets each
        // call chain the next property, so one expression registers a whole record.
        cls.property(name, getter);
        return *this;
    }
};

} // namespace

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
    // Clearing the global frees the name tile_status before the status record's class is
    // registered under it.
    lua_setglobal(L, "tile_status");
    {
        using S = TileStatus;
        lua::Class<S> cls(L, "tile_status");
        cls.constructor<>().toString([](const S& r) { return dump(r, printTileStatus); });
        // The inventory text and pop threshold read as an empty string and 0 when tileHasInventory
        // reports none, whatever those fields hold.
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
            "inventory", [](const S& s) { return tileHasInventory(s) ? s.inventoryText() : std::string(); })(
            "pop_threshold", [](const S& s) { return tileHasInventory(s) ? s.popThreshold : std::uint16_t(0); })(
            "factory", [](const S& s) { return s.factory; })(
            "pll_lock_status", [](const S& s) { return s.pllLockStatus; })(
            "gclk_lock_status", [](const S& s) { return s.gclkLockStatus; })(
            "led_board_uids", [](lua_State* state, const S& s) {
                // A fresh table is left on the stack and filled as an array.
                lua_newtable(state);
                // k counts only the uids that are kept, so zero uids leave no gaps: entries A,
                // zero, B become {A, B} at indices 1 and 2.
                lua_Integer k = 0;
                // When the record has no LED board uids, the table stays empty.
                if (tileHasLedBoardUids(s))
                    for (const BoardUid& uid : s.ledBoardUids)
                        if (!uid.isZero()) {
                            lua::Convert<BoardUid>::push(state, uid);
                            lua_rawseti(state, -2, ++k);
                        }
                // The Value refers to the table at the top of the stack, where the getter left it.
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
                // Lua arrays start at 1, so switch i goes to index i + 1. Each element is pushed
                // as a switch-counter object.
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
