/*
 * Builds the tile statistics log on the shared LogFile machinery. statsFormat supplies the file
 * pattern, the Stats marker, the size limits and the banners, and the constructor hands that
 * format to LogFile. instance() creates the data root before it opens the process-wide log.
 * writeTile turns one tile's counters into a fixed-width line through tileLine and passes it to
 * write() only while the log is enabled.
 */
#include "tiles/tile_stats_log.h"

#include "foundation/data_root.h"
#include "tiles/tile.h"

#include <cstdio>

namespace tavrel {

namespace {

LogFileFormat statsFormat(int marker)
{
    LogFileFormat format;
    format.fileName = "tile_stats_%5N.log";
    format.markerName = "Stats";
    format.marker = marker;
    format.rotationSize = TileStatsLog::rotationSize;
    format.collectedMaxSize = TileStatsLog::collectedMaxSize;
    format.minFreeSpace = TileStatsLog::minFreeSpace;
    format.startBanner = "[START] Tavrel Tile Stats \n\n";
    format.endBanner = "\n\n[END] Tavrel Tile Stats";
    format.timeStamped = false;
    return format;
}

} // namespace

TileStatsLog::TileStatsLog(const std::string& folder, int marker, LogClock clock)
    : LogFile(folder, statsFormat(marker), std::move(clock))
{
}

std::unique_ptr<TileStatsLog> TileStatsLog::open(const std::string& folder, int marker, LogClock clock)
{
    return std::unique_ptr<TileStatsLog>(new TileStatsLog(folder, marker, std::move(clock)));
}

TileStatsLog& TileStatsLog::instance()
{
    static const std::unique_ptr<TileStatsLog> log = [] {
        // Its folder's maker would make a missing root too, open to everyone.
        createDataRoot();
        return open(dataRoot() + "/stats");
    }();
    return *log;
}

std::string TileStatsLog::tileLine(const Tile& tile, const TileStats& stats)
{
    const std::string name = tile.name();
    std::string line;
    // Short names are padded on the left, so "A7" becomes "  A7". A name of 4 or more characters
    // is kept whole, which shifts the later columns to the right.
    if (name.size() < 4)
        line.assign(4 - name.size(), ' ');
    line += name;
    line += " uid(";
    line += tile.ledBoardUid.toString();
    line += ") ";

    // This order puts vsyncAvg before vsyncMin and vsyncMax, as the columns are documented, and
    // not in the struct's order.
    const std::uint32_t counters[] = {stats.vsyncCount,  stats.packetCount, stats.dropped,
                                      stats.incomplete,  stats.shortFrames, stats.longFrames,
                                      stats.vsyncAvg,    stats.vsyncMin,    stats.vsyncMax};
    char number[16];
    bool first = true;
    for (std::uint32_t counter : counters) {
        // The 16-byte buffer holds the separator, up to 10 digits of a 32-bit counter and the
        // terminator, so nothing is cut off.
        std::snprintf(number, sizeof number, first ? "%8lu" : " %8lu", static_cast<unsigned long>(counter));
        line += number;
        first = false;
    }
    return line;
}

void TileStatsLog::writeTile(const std::shared_ptr<Tile>& tile, const TileStats& stats)
{
    // A null tile or a disabled log writes nothing.
    if (!tile || !enabled.load(std::memory_order_relaxed))
        return;
    write(tileLine(*tile, stats));
}

} // namespace tavrel
