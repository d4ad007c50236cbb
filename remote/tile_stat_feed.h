#pragma once
// The cloud's statistics feed: one named statistic for every tile of a screen ("statUpdate"),
// and how often a feed of each statistic reports at most.

#include "foundation/settings_json.h"
#include "remote/tile_record.h"
#include "tiles/tile_stat_value.h"

#include <cstdint>
#include <map>
#include <string>

namespace tavrel {

class HealthMonitor;
class Screen;

// What a getter reads of one tile, copied under the tile's record lock.
struct TileTelemetry {
    TileStats stats;
    TileStatus status;
    TileStatValue debug;
    std::int32_t statsReceived = 0;
    std::int32_t statusReceived = 0;
    std::int32_t lastComms = 0; // whole seconds since the newest reply; 0 when never heard from
};

using TileStatGetter = TileStatValue (*)(const TileTelemetry&);

// Name -> getter, built on first use.
const std::map<std::string, TileStatGetter>& tileStatGetters();

// The "statUpdate" object for the screen's tiles, section by section in order; for a name not
// in the table the text "Unknown Stat:" + name. Records are looked up in `monitor` (tiles
// without one are read as they stand); `reference` is the wall-clock moment "lastComms"
// measures from. The caller holds the screens lock shared.
rapidjson::Value makeStatMessage(const std::string& name, const Screen& screen, HealthMonitor* monitor,
                                 MonitorTime reference, JsonAllocator& allocator);
rapidjson::Value makeStatUpdateMessage(const std::string& name, const Screen& screen, TileStatGetter getter,
                                       HealthMonitor* monitor, MonitorTime reference, JsonAllocator& allocator);

// Seconds up to which a feed's reporting period grows: 10 for names outside the table.
std::int64_t statReportInterval(const std::string& name);

} // namespace tavrel
