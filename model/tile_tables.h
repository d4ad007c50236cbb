#pragma once
// The tile tables that scripts print into the log: the last statistics of every placed tile,
// and registers 0 to 25 of every placed tile or of one. They run on the script thread.
//
// The screens lock is held only while the screens, sections and tiles are copied: the register
// reads wait on the network (about 7.8 s for a silent tile), which must not hold up structural
// changes, and the statistics come from the health monitor's records, whose locks come before
// the screens lock.

#include "model/tile_commands.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

class Tile;
struct TileStats;


// The tile's last reported statistics, copied under the health monitor's lock of its record.
TileStats tileStatsCopy(const Tile& tile);
// The number of tile records the health monitor keeps; 0 without a monitor.
std::size_t tileRecordCount();

// The text right-aligned in `width` columns; a longer text is kept whole.
std::string rightAligned(const std::string& text, std::size_t width);
// The statistics row of one tile and the title row, each after four spaces.
std::string tileStatsTitleRow();
std::string tileStatsRow(const std::string& name, const TileStats& stats);

void printTileStatsTable();
void printAllTileRegisters();
void printTileRegisters(const FindTile& tile);

} // namespace tavrel
