/*
 * Builds the Lua adapter module. Most entries take a Lua value naming an adapter: adapterFromLua
 * resolves it, and the bound function reads or changes that adapter, or returns a fixed fallback
 * when nothing matches. The read and write templates wrap getters and shared setters into such
 * lambdas, so most entries take one line. Tile and section lists are copied under the adapter's
 * shared lock before use, so later lookups run without holding it. Other entries reach the network
 * through UdpDevice or the registry, or run external commands whose output is logged in short
 * pieces.
 */
#include "scripting/adapter_module.h"

#include "engine/wall/screen_list.h"
#include "foundation/message_hub.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/lua_values.h"
#include "platform/command_runner.h"
#include "scripting/adapter_settings.h"
#include "scripting/console_reports.h"
#include "scripting/global_controls.h"
#include "scripting/lua_binding.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/board_uid.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

namespace {

using AdapterPtr = std::shared_ptr<Adapter>;

// A reading function: the adapter's value, or `fallback` when the argument names no adapter.
template <class R, class F>
auto read(R fallback, F get)
{
    // Fallback and getter are captured by value, so the lambda outlives the call that built it.
    // The getter's result is cast to R, for example size_t to std::int64_t for tileCount.
    return [fallback, get](lua::Value arg) -> R {
        const AdapterPtr adapter = adapterFromLua(arg);
        return adapter ? static_cast<R>(get(*adapter)) : fallback;
    };
}

// A setting function: the shared operation, nothing when the argument names no adapter.
template <class T>
auto write(void (*set)(const AdapterPtr&, T))
{
    // Setters go through the shared operations, which take the shared pointer, rather than writing
    // fields directly.
    return [set](lua::Value arg, T value) {
        if (const AdapterPtr adapter = adapterFromLua(arg))
            set(adapter, value);
    };
}

// The address is kept in network order, so on a little-endian host its lowest byte is the first
// octet: 0x0100A8C0 gives 192.168.0.1.
LuaIp ipOf(std::uint32_t networkOrder)
{
    LuaIp ip;
    ip.bytes = {static_cast<std::uint8_t>(networkOrder), static_cast<std::uint8_t>(networkOrder >> 8),
                static_cast<std::uint8_t>(networkOrder >> 16), static_cast<std::uint8_t>(networkOrder >> 24)};
    return ip;
}

MacAddress macOf(const Adapter& adapter)
{
    MacAddress mac;
    // The hardware address is copied only when its length equals kWireSize; otherwise the MAC
    // stays default-constructed.
    if (adapter.adapterInfo && adapter.adapterInfo->hardwareAddressLength == MacAddress::kWireSize)
        std::copy_n(adapter.adapterInfo->hardwareAddress.begin(), MacAddress::kWireSize, mac.bytes.begin());
    return mac;
}

std::vector<std::shared_ptr<Tile>> tilesOf(const Adapter& adapter)
{
    // A copy of the pointer list is taken under the shared lock, so callers can walk it without
    // the lock while the adapter's own list changes.
    std::shared_lock<std::shared_mutex> guard(adapter.lock);
    return adapter.tiles;
}

std::vector<std::shared_ptr<ScreenSection>> sectionsOf(const Adapter& adapter)
{
    std::shared_lock<std::shared_mutex> guard(adapter.lock);
    return adapter.sections;
}

// The first applicable key form decides; a form that finds nothing says so.
TileId tileOf(const lua::Value& arg, const lua::Value& key)
{
    // A number other than -1 indexes the copied list from 1, so 3 picks tiles[2]. A -1, a zero IP
    // or MAC, a UID whose first word is 0, or any other value returns an empty TileId without
    // logging. A usable key that matches nothing, including an out-of-range number, logs "no such
    // tile".
    const AdapterPtr adapter = adapterFromLua(arg);
    if (!adapter) {
        log("no such adapter");
        return {};
    }
    const auto tiles = tilesOf(*adapter);
    std::shared_ptr<Tile> found;
    if (key.isNumber() && key.toNumber() != -1) {
        const lua_Integer n = key.toInteger();
        if (n >= 1 && static_cast<std::size_t>(n) <= tiles.size())
            found = tiles[static_cast<std::size_t>(n - 1)];
    } else if (const LuaIp* ip = key.object<LuaIp>(); ip && !ip->isZero()) {
        found = findTileByIp(tiles, ip->networkOrder());
    } else if (const MacAddress* mac = key.object<MacAddress>(); mac && !mac->isZero()) {
        const auto it = std::find_if(tiles.begin(), tiles.end(), [&](const auto& t) { return t && t->mac == *mac; });
        found = it == tiles.end() ? nullptr : *it;
    } else if (const BoardUid* uid = key.object<BoardUid>(); uid && uid->w0 != 0) {
        const auto it = std::find_if(tiles.begin(), tiles.end(), [&](const auto& t) {
            return t && t->ledBoardUid.w0 == uid->w0 && t->ledBoardUid.w1 == uid->w1 && t->ledBoardUid.w2 == uid->w2;
        });
        found = it == tiles.end() ? nullptr : *it;
    } else {
        return {};
    }
    if (!found)
        log("no such tile");
    return TileId{found};
}

TileStatus lastStatus(const lua::Value& arg)
{
    TileStatus status{};
    // A new UdpDevice is built on each call to ask the adapter's subnet for a status, with the
    // mask passed in host order. A failed request or an exception gives an empty status. An
    // unknown adapter returns without logging, but any other result than 1 is logged, including
    // the empty status after a failure.
    const AdapterPtr adapter = adapterFromLua(arg);
    if (!adapter)
        return status;
    try {
        UdpDevice device(*adapter);
        if (!device.requestStatusInSubnet(device.targetEndpoint, ntohl(adapter->mask), status))
            status = TileStatus{};
    } catch (const std::exception& e) {
        log(std::string("Cannot reach the adapter's tiles: ") + e.what(), LogLevel::Error);
        status = TileStatus{};
    }
    if (status.result != 1)
        log("Tile returned a status error: " + std::to_string(status.result));
    return status;
}

} // namespace

bool findTileOnAdapter(const lua::Value& arg)
{
    // True only when the device opened and anybodyThere reports a reply. A failure while building
    // the device is logged and counts as false.
    const AdapterPtr adapter = adapterFromLua(arg);
    if (!adapter)
        return false;
    try {
        UdpDevice device(*adapter);
        return device.isOpen() && device.anybodyThere();
    } catch (const std::exception& e) {
        log(std::string("Cannot reach the adapter's tiles: ") + e.what(), LogLevel::Error);
        return false;
    }
}

void findTilesOnAdapters()
{
    adapterRegistry().startFindTiles();
}

namespace {

// Global positions of the adapter's sections, from 1, for the section module.
lua::Value sectionNumbers(lua_State* L, const lua::Value& arg)
{
    // Sections are placed by searching the global SectionList under screenListLock. The adapter's
    // lock is already released because sectionsOf returns a copy. Sections missing from that list
    // are skipped, so the table can be shorter than sectionCount.
    std::vector<std::int64_t> numbers;
    if (const AdapterPtr adapter = adapterFromLua(arg)) {
        const auto sections = sectionsOf(*adapter);
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (const auto& section : sections) {
            const auto it = std::find(SectionList.begin(), SectionList.end(), section);
            if (it != SectionList.end())
                numbers.push_back(it - SectionList.begin() + 1);
        }
    }
    // Built as a Lua array from index 1 and returned as the value on top of the stack. An unknown
    // adapter gives an empty table.
    lua_createtable(L, static_cast<int>(numbers.size()), 0);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        lua_pushinteger(L, numbers[i]);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return lua::Value(L, -1);
}

std::int32_t sendTo(const lua::Value& arg, bool (*send)(const Adapter&))
{
    const AdapterPtr adapter = adapterFromLua(arg);
    if (!adapter)
        return 0;
    // The sender's boolean result is ignored; 1 only means the adapter was found.
    send(*adapter);
    return 1;
}

} // namespace

void logInChunks(const std::string& text)
{
    // Splits after each newline, keeping it, and cuts longer lines every 127 characters. A
    // 300-character line without a newline becomes pieces of 127, 127 and 46. Empty text logs
    // nothing.
    constexpr std::size_t kChunk = 127;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lineEnd = text.find('\n', start);
        std::size_t end = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        end = std::min(end, start + kChunk);
        log(text.substr(start, end - start), LogLevel::Notice);
        start = end;
    }
}

void logAdapterProperties()
{
    // The adapter list is copied under the registry lock, so the slow external commands run
    // without holding it.
    AdapterList adapters;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        adapters = registry.adapters;
    }
    for (const auto& adapter : adapters) {
        // Adapters without a device name are skipped, since the commands need it.
        if (!adapter || adapter->deviceName.empty())
            continue;
        for (const char* option : {"-k", "-g", "-c"}) {
            // The interface name travels as one argument: nothing in it reaches a shell.
            const platform::CommandRecord record = platform::CommandRunner::instance().run(
                "powershell Get-NetAdapterAdvancedProperty -Name \"*\"", {"ethtool", option, adapter->deviceName});
            if (record.outcome != platform::CommandRecord::Outcome::RecordedOnly)
                logInChunks(record.output);
        }
    }
}

void registerAdapterModule(lua_State* L)
{
    lua::Module(L, "adapter")
        .def("count",
             [] {
                 AdapterRegistry& registry = adapterRegistry();
                 // count reads the registry size under its shared lock.
                 std::shared_lock<std::shared_mutex> guard(registry.lock);
                 return static_cast<std::int64_t>(registry.adapters.size());
             })
        .def("mac", read(MacAddress{}, macOf))
        .def("classB", read(false, [](const Adapter& a) { return (ntohl(a.ip) & 0xC0000000u) == 0x80000000u; }))
        .def("fullDuplex", read(false, [](const Adapter& a) { return a.fullDuplex.load(); }))
        .def("bandwidth", read(std::int64_t{0}, [](const Adapter& a) { return a.bandwidth.load(); }))
        .def("setStaticIp", [](lua::Value, LuaIp, LuaIp) { return false; })
        .def("properties", logAdapterProperties)
        .def("resetStats", [](lua::Value a) { return sendTo(a, sendAdapterResetStats); })
        .def("resetStats", [] { resetStatsOfAdapters(); })
        .def("resetTiles", [](lua::Value a) { return sendTo(a, sendAdapterReset); })
        .def("resetTiles", [] { resetTilesOfAdapters(); })
        .def("ip", read(LuaIp{}, [](const Adapter& a) { return ipOf(a.ip); }))
        .def("gateway", read(LuaIp{}, [](const Adapter& a) { return ipOf(a.gateway); }))
        .def("mask", read(LuaIp{}, [](const Adapter& a) { return ipOf(a.mask); }))
        .def("broadcast", read(LuaIp{}, [](const Adapter& a) { return ipOf(a.ip | ~a.mask); }))
        .def("proxy", read(LuaIp{}, [](const Adapter& a) { return ipOf(a.proxy); }))
        .def("proxy",
             [](lua::Value arg, LuaIp ip) {
                 // Unlike the settings bound with write, the proxy address is assigned straight to
                 // the field, already in network order.
                 if (const AdapterPtr adapter = adapterFromLua(arg))
                     adapter->proxy = ip.networkOrder();
             })
        .def("section",
             [](lua::Value arg, lua::Value key) { return SectionId{adapterSectionFromLua(adapterFromLua(arg), key)}; })
        .def("tileCompatible", read(false, [](const Adapter& a) { return a.tileCompatible(); }))
        .def("static", read(false, [](const Adapter& a) { return a.isStatic(); }))
        .def("loading", read(0.0, [](const Adapter& a) { return static_cast<double>(static_cast<float>(a.networkLoad.load())); }))
        .def("hasTiles", read(false, [](const Adapter& a) { return a.hasTiles.load(); }))
        .def("findTile", findTileOnAdapter)
        .def("findTiles", findTilesOnAdapters)
        .def("tile", tileOf)
        .def("tiles",
             [](lua::Value arg) {
                 // An unknown adapter lists nothing; otherwise listTiles gets the adapter with
                 // both other filters null.
                 if (const AdapterPtr adapter = adapterFromLua(arg))
                     listTiles(TileListing{adapter, nullptr, nullptr});
             })
        .def("tileCount", read(std::int64_t{0}, [](const Adapter& a) { return tilesOf(a).size(); }))
        .def("last", lastStatus)
        .def("sections", sectionNumbers)
        .def("sectionCount", read(std::int64_t{0}, [](const Adapter& a) { return sectionsOf(a).size(); }))
        .def("autoEnumerate", read(false, [](const Adapter& a) { return a.autoEnumerate; }))
        .def("autoEnumerate", write(setAdapterAutoEnumerate))
        .def("assignAddresses", read(false, [](const Adapter& a) { return a.useDhcp; }))
        .def("assignAddresses", write(setAdapterAssignAddresses))
        .def("name", read(std::string(), [](const Adapter& a) { return a.description; }))
        .def("exists", read(false, [](const Adapter& a) { return a.present; }))
        .def("guid", read(std::string(), [](const Adapter& a) { return a.deviceName; }))
        .def("friendly",
             read(std::string(), [](const Adapter& a) { return a.friendlyName.empty() ? a.description : a.friendlyName; }))
        .def("lowestOctet", read(std::int64_t{0}, [](const Adapter& a) { return a.minOctet; }))
        .def("lowestOctet", write(setAdapterLowestOctet))
        .def("highestOctet", read(std::int64_t{0}, [](const Adapter& a) { return a.maxOctet; }))
        .def("highestOctet", write(setAdapterHighestOctet))
        .def("push", [] { adapterRegistry().pushAdapters(); })
        .def("pop", [] { globalControls().popAdapters(); })
        .def("discard", [] { discardSavedAdapters(); });
}

} // namespace tavrel
