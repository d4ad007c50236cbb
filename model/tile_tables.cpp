/*
 * Builds the log tables of tile statistics and registers. copyScreens takes shared locks,
 * snapshots the screens, sections, adapters and tile pointers, and releases the locks. The print
 * functions then walk that copy and batch their log output between beginClientBatch and
 * flushClientHandlers. Statistics come through tileStatsCopy under the health monitor's record
 * lock. Registers are read one at a time by registerLine, through one device per section or one
 * per tile.
 */
#include "model/tile_tables.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "model/process_health_monitor.h"
#include "model/tile_commands.h"
#include "remote/health_monitor.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tavrel {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;

// Register addresses 0 to 25 are read for each tile.
constexpr std::uint32_t kRegisterCount = 26;
// The register's value within the 8 bytes of a readRegisterReply after its header.
constexpr std::size_t kRegisterValue = 4;
// Shown for a register that did not answer; no register value reads so.
const char* const kNoRegister = "--";

// A null field marks the column that shows the tile's name; any other column reads that member of
// the TileStats.
struct Column {
    const char* title;
    std::size_t width;
    std::uint32_t TileStats::*field;
};

// The array order sets the column order, and title and data rows share the same widths, so they
// line up.
const Column kColumns[] = {
    {"TNL", 6, nullptr},
    {"Vsync", 7, &TileStats::vsyncAvg},
    {"Pkt", 10, &TileStats::packetCount},
    {"Incmpl", 8, &TileStats::incomplete},
    {"Drops", 8, &TileStats::dropped},
    {"Short", 8, &TileStats::shortFrames},
    {"Long", 8, &TileStats::longFrames},
    {"Phase", 7, &TileStats::phaseAvg},
    {"Min", 7, &TileStats::phaseMin},
    {"Max", 7, &TileStats::phaseMax},
    {"OcLed", 6, &TileStats::ocLed},
    {"Chain", 10, &TileStats::driverChain},
    {"Uptime", 10, &TileStats::uptime},
    {"Ttl-Up", 10, &TileStats::totalUptime},
    {"Runtime", 10, &TileStats::runtime},
    {"Ttl-Run", 10, &TileStats::totalRuntime},
    {"Stack", 6, &TileStats::stackHeadroom},
};

struct SectionCopy {
    std::string header;
    std::shared_ptr<Adapter> adapter;
    std::vector<std::shared_ptr<Tile>> tiles;
};
struct ScreenCopy {
    std::string name;
    std::vector<SectionCopy> sections;
};

// Every screen with its sections and their tiles, as they stand now.
std::vector<ScreenCopy> copyScreens()
{
    std::vector<ScreenCopy> screens;
    // Shared locks are taken in order: screen list, then screen, then section. The copied
    // shared_ptrs keep the tiles alive after the locks go.
    SharedLock model(screenListLock);
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        ScreenCopy copy{screen->displayName(), {}};
        SharedLock screenGuard(screen->lock);
        for (const auto& section : screen->sections) {
            if (!section)
                continue;
            SharedLock sectionGuard(section->lock);
            // listIndex + 1 numbers the sections from 1, so index 0 shows as "[1]".
            copy.sections.push_back({"  Scrn: \"" + copy.name + "\", Sect: \"" + section->displayName() + "\" [" +
                                         std::to_string(section->listIndex + 1) + "]",
                                     section->adapterLink.lock(), section->tiles});
        }
        screens.push_back(std::move(copy));
    }
    return screens;
}

std::string registerLine(UdpDevice& device, const Tile& tile)
{
    std::string line = tile.name();
    for (std::uint32_t address = 0; address < kRegisterCount; ++address) {
        RegisterValue value{};
        line += "  ";
        // A failed read shows "--". Otherwise the 32-bit value at offset 4 of the reply body is
        // printed, so a silent tile costs 26 waits.
        line += device.readRegister(tile, address, value) ? std::to_string(wire::getU32(value.data(), kRegisterValue))
                                                          : kNoRegister;
    }
    return line;
}

} // namespace

TileStats tileStatsCopy(const Tile& tile)
{
    if (HealthMonitor* monitor = processHealthMonitor()) {
        // Without a monitor or a record, the function falls through and copies the stats
        // unguarded.
        if (const auto record = monitor->lockedFindTileRecord(tile.ledBoardUid)) {
            // Holding the record's lock during the copy keeps a reply stored by the monitor at the
            // same moment from being copied half old and half new.
            std::lock_guard<std::mutex> guard(record->lock);
            return tile.stats;
        }
    }
    // No record: the monitor never stored a reply for this tile.
    return tile.stats;
}

std::size_t tileRecordCount()
{
    HealthMonitor* monitor = processHealthMonitor();
    if (!monitor)
        return 0;
    std::lock_guard<std::mutex> guard(monitor->tileRecordMutex);
    return monitor->tileRecords.size();
}

std::string rightAligned(const std::string& text, std::size_t width)
{
    // For example, "Pkt" in width 10 becomes 7 spaces followed by "Pkt".
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string tileStatsTitleRow()
{
    std::string row = "    ";
    for (const Column& column : kColumns)
        row += rightAligned(column.title, column.width);
    return row;
}

std::string tileStatsRow(const std::string& name, const TileStats& stats)
{
    std::string row = "    ";
    for (const Column& column : kColumns)
        row += rightAligned(column.field ? std::to_string(stats.*column.field) : name, column.width);
    return row;
}

void printTileStatsTable()
{
    const std::vector<ScreenCopy> screens = copyScreens();
    // Output is batched so that the whole table reaches the clients in one flush.
    beginClientBatch();
    for (const ScreenCopy& screen : screens) {
        log(screen.name, LogLevel::Heading);
        for (const SectionCopy& section : screen.sections) {
            log(section.header, LogLevel::Banner);
            if (section.tiles.empty()) {
                log("    No tiles...", LogLevel::Caution);
                continue;
            }
            log(tileStatsTitleRow(), LogLevel::Info);
            for (const auto& tile : section.tiles)
                if (tile)
                    log(tileStatsRow(tile->name(), tileStatsCopy(*tile)));
        }
    }
    flushClientHandlers();
}

void printAllTileRegisters()
{
    const std::vector<ScreenCopy> screens = copyScreens();
    beginClientBatch();
    for (const ScreenCopy& screen : screens) {
        log(screen.name, LogLevel::Info);
        for (const SectionCopy& section : screen.sections) {
            // A section without a live adapter is left out entirely, header included.
            if (!section.adapter)
                continue;
            // One device is built per section and reused for all of that section's tiles.
            UdpDevice device(*section.adapter);
            log(section.header, LogLevel::Progress);
            if (section.tiles.empty()) {
                log("No tiles...");
                continue;
            }
            for (const auto& tile : section.tiles)
                if (tile)
                    log(registerLine(device, *tile));
        }
    }
    flushClientHandlers();
}

void printTileRegisters(const FindTile& find)
{
    // The target is false when the tile or its adapter is missing, and then nothing is logged.
    const TileTarget target = tileOnOwnAdapter(find);
    if (target)
        log(registerLine(*target.device, *target.tile));
}

} // namespace tavrel
