#pragma once
// The tile statistics log: one line per Stats reply of every tile, in "stats/tile_stats_NNNNN.log"
// under the data root, so that the frame and VSync counters of a wall can be studied over days.
// Same Boost.Log core as the controller's log file, but its own sink keyed on the "Stats" marker:
// neither log ever takes the other's lines. A new file before 50 MiB and every Monday at 00:00,
// at most 512 MiB kept.

#include "foundation/log_file.h"
#include "tiles/tile_status.h"

#include <memory>
#include <string>

namespace tavrel {

class Tile;

class TileStatsLog : public LogFile {
public:
    static constexpr std::uintmax_t rotationSize = 50 * 1024 * 1024;
    static constexpr std::uintmax_t collectedMaxSize = 512 * 1024 * 1024;
    static constexpr std::uintmax_t minFreeSpace = 1024 * 1024 * 1024;

    // The process-wide log in the data root's "stats" folder, built on first use, disabled.
    static TileStatsLog& instance();
    // A log in folder whose sink accepts the "Stats" marker with this value (0 for the controller's
    // own); no file is opened before the first accepted record.
    static std::unique_ptr<TileStatsLog> open(const std::string& folder, int marker = 0, LogClock clock = {});

    // write() (from LogFile) writes any text as one line unless disabled.
    void writeTile(const std::shared_ptr<Tile>& tile, const TileStats& stats);

    // The name right-aligned in 4, " uid(" uid ") ", then vsync count, packets, dropped, incomplete,
    // short, long, vsync average, minimum and maximum, each right-aligned in 8 and blank-separated.
    static std::string tileLine(const Tile& tile, const TileStats& stats);

private:
    TileStatsLog(const std::string& folder, int marker, LogClock clock);
};

} // namespace tavrel
