/*
 * Builds the Lua table `tile`, whose functions each take a script value naming a tile and resolve
 * it through lua_resolvers.h on every call. Each function then either reads a field of the found
 * tile or hands the finder to a model command. The getters share one pattern: onTile wraps a field
 * reader so that an argument that resolves to nothing returns a fixed default, such as 0, an empty
 * string or an empty id. The whole-wall count walks screens and sections under their shared locks.
 * The warning and error reports go to the process health monitor when one exists.
 */
#include "scripting/modules/tile_module.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "model/process_health_monitor.h"
#include "model/tile_commands.h"
#include "model/tile_tables.h"
#include "remote/health_monitor.h"
#include "scripting/console_reports.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_resolvers.h"
#include "scripting/modules/lua_values.h"
#include "scripting/modules/protocol_module.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/tile_status.h"

#include <shared_mutex>
#include <stdexcept>
#include <string>

namespace tavrel {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// The getter's value for the tile the argument finds, else `none`.
template <class R, class Get>
auto onTile(R none, Get get)
{
    // The returned closure keeps its own copies of the default and the reader, so it stays valid
    // after onTile returns. The tile is looked up again each time the script calls it and is never
    // cached.
    return [none, get](lua::Value value) -> R {
        const std::shared_ptr<Tile> tile = tileFromLua(value);
        // The cast gives every reader's result the declared Lua type R, so an int field comes back
        // as std::int64_t.
        return tile ? static_cast<R>(get(*tile)) : none;
    };
}

// Width and height of the tile's type; 0 for a type outside the table.
template <class Get>
std::int64_t typeSize(const Tile& tile, Get get)
{
    try {
        // at() throws std::out_of_range for a tile type missing from the table, and the catch
        // turns that into 0 so the exception never reaches Lua.
        return get(tileTypeTable().at(tile.tileType));
    } catch (const std::out_of_range&) {
        return 0;
    }
}

std::int64_t placedTileCount()
{
    std::int64_t count = 0;
    // Locks are taken outer to inner: the screen list, then each screen, then each section. Each
    // is held shared, and null slots in either list are skipped.
    SharedLock model(screenListLock);
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        SharedLock screenGuard(screen->lock);
        for (const auto& section : screen->sections) {
            if (!section)
                continue;
            SharedLock sectionGuard(section->lock);
            // Tiles are summed per section, so two screens whose sections hold 12 and 8 tiles give
            // 20.
            count += static_cast<std::int64_t>(section->tiles.size());
        }
    }
    return count;
}

TileStats statsOf(lua::Value value)
{
    const std::shared_ptr<Tile> tile = tileFromLua(value);
    // The script gets a copy of the statistics, a snapshot. An argument that resolves to nothing
    // gives a default-constructed TileStats.
    return tile ? tileStatsCopy(*tile) : TileStats{};
}

} // namespace

namespace {

void tileErrorReport(bool warnings, bool errors)
{
    // With no health monitor, the warnings and errors console functions print nothing.
    if (HealthMonitor* monitor = processHealthMonitor())
        monitor->errorReport(warnings, errors, true);
}

} // namespace

void registerTileModule(lua_State* L)
{
    using I = std::int64_t;
    // Several names are defined twice with different parameter lists, pairing a read with a write
    // or a print. Which one runs for a given call is left to lua::Module.
    lua::Module(L, "tile")
        .def("name", onTile(std::string(), [](const Tile& t) { return t.name(); }))
        .def("status", [](lua::Value tile) { return requestTileStatus(tileFinder(tile)); })
        .def("stats", statsOf)
        .def("stats", printTileStatsTable)
        .def("register", readTileRegister)
        .def("register", writeTileRegister)
        .def("registers", printAllTileRegisters)
        .def("registers", [](lua::Value tile) { printTileRegisters(tileFinder(tile)); })
        .def("resetStats", [](lua::Value tile) { resetTileStats(tileFinder(tile)); })
        .def("cableTest", [](lua::Value tile) { cableTest(tileFinder(tile)); })
        .def("ledErrorDetect", [](lua::Value tile) { return ledErrorDetect(tileFinder(tile)); })
        .def("ledErrorSummary", [](lua::Value tile) { return ledErrorSummary(tileFinder(tile)); })
        .def("debug", [](lua::Value tile, bool on) { return switchTileDebug(tileFinder(tile), on); })
        .def("reset", [](lua::Value tile) { return resetTile(tileFinder(tile)); })
        .def("x", onTile(I{0}, [](const Tile& t) { return t.tileX; }))
        .def("y", onTile(I{0}, [](const Tile& t) { return t.tileY; }))
        .def("pixelX", onTile(I{0}, [](const Tile& t) { return tilePosition(t).x; }))
        .def("pixelY", onTile(I{0}, [](const Tile& t) { return tilePosition(t).y; }))
        .def("width", onTile(I{0}, [](const Tile& t) { return typeSize(t, [](const TileDef& d) { return d.width; }); }))
        .def("height",
             onTile(I{0}, [](const Tile& t) { return typeSize(t, [](const TileDef& d) { return d.height; }); }))
        .def("pixels", onTile(I{0}, [](const Tile& t) {
                 // Widening to 64 bits before multiplying keeps the product exact whatever the
                 // field type. A 128 by 96 type gives 12288, and a type outside the table gives 0.
                 return typeSize(t, [](const TileDef& d) { return std::int64_t{d.width} * d.height; });
             }))
        .def("firmware", onTile(I{0}, [](const Tile& t) { return t.firmware; }))
        .def("ip", onTile(LuaIp{}, [](const Tile& t) {
                 // Only an IPv4 endpoint is converted, from host order; any other endpoint gives
                 // an empty LuaIp.
                 return t.endpoint.isV4() ? LuaIp::fromHostOrder(t.endpoint.ipv4()) : LuaIp{};
             }))
        .def("id", onTile(I{0}, [](const Tile& t) { return t.id; }))
        .def("ordinal", [](lua::Value value) -> I {
            const std::shared_ptr<Tile> tile = tileFromLua(value);
            // The registry index counts from 0, so the first tile reports 1 and 0 stays free to
            // mean no tile. The same +1 applies to sectionOrdinal.
            return tile ? adapterRegistry().globalTileIndex(tile) + 1 : 0;
        })
        .def("sectionOrdinal", onTile(I{0}, [](const Tile& t) { return I{t.indexInSection} + 1; }))
        .def("mac", onTile(MacAddress{}, [](const Tile& t) { return t.mac; }))
        .def("uid", onTile(BoardUid{}, [](const Tile& t) { return t.ledBoardUid; }))
        .def("localUid", onTile(BoardUid{}, [](const Tile& t) { return t.localBoardUid; }))
        .def("tnl", onTile(std::string(), [](const Tile& t) { return t.name(); }))
        .def("adapter", onTile(AdapterId{}, [](const Tile& t) { return AdapterId{t.adapter()}; }))
        .def("screen", onTile(ScreenId{}, [](const Tile& t) { return ScreenId{t.screenLink.lock()}; }))
        .def("section", onTile(SectionId{}, [](const Tile& t) { return SectionId{t.section()}; }))
        .def("serial", [](lua::Value tile) { return readTileSerial(tileFinder(tile)); })
        .def("serial", [](lua::Value tile, std::string text) { writeTileSerial(tileFinder(tile), text); })
        .def("inventory", [](lua::Value tile) { return readTileInventory(tileFinder(tile)); })
        .def("inventory", [](lua::Value tile, std::string text) { writeTileInventory(tileFinder(tile), text); })
        .def("popThreshold", [](lua::Value tile) { return readTilePopThreshold(tileFinder(tile)); })
        .def("popThreshold", [](lua::Value tile, std::uint16_t value) { writeTilePopThreshold(tileFinder(tile), value); })
        .def("count", placedTileCount)
        .def("statsCount", [] { return static_cast<I>(tileRecordCount()); })
        .def("defs", logTileDefs)
        .def("tiles", [] { listTiles(); })
        .def("warnings", [] { tileErrorReport(true, false); })
        .def("errors", [] { tileErrorReport(false, true); });
}

} // namespace tavrel
