#pragma once
// The text dumps of the tiles' status and statistics records that the tile reports, the
// diagnostics page and the script classes share.

#include <iosfwd>

namespace tavrel {

struct TileStatus;
struct TileStats;
struct TileSwitch;

void printTileSwitch(std::ostream& out, const TileSwitch& record);
void printTileStats(std::ostream& out, const TileStats& record);
void printTileStatus(std::ostream& out, const TileStatus& record);

// What the record's firmware reports: the inventory text and pop threshold; the LED boards' uids.
bool tileHasInventory(const TileStatus& record);
bool tileHasLedBoardUids(const TileStatus& record);

} // namespace tavrel
