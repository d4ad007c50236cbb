// The per-section steps that give tiles their places: by wiring, from the last good map and from
// the neighbours the tiles reported.

#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace tavrel {

// Places tiles in chain order on the grid that the wiring describes. A wiring outside the range
// TopLeftDown to BottomRightAcross leaves every tile untouched.
void ScreenSection::layoutByWiring()
{
    if (wiring < Wiring::TopLeftDown || wiring > Wiring::BottomRightAcross)
        return;
    const std::int32_t w = columns();
    const std::int32_t h = rows();
    // Inverse of gridToChainIndex: slot i holds the cell whose chain index is i, so tile k below
    // looks its cell up directly. An index outside 0..w*h-1 is dropped, and a slot that no cell
    // maps to keeps a default PixelPoint.
    std::vector<PixelPoint> cells(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int32_t i = gridToChainIndex(x, y, wiring, w, h);
            if (i >= 0 && static_cast<std::size_t>(i) < cells.size())
                cells[static_cast<std::size_t>(i)] = {x, y};
        }
    }
    // Tile k goes to the cell of chain index k. Tiles past the last cell, e.g. the seventh tile of
    // a 3 by 2 section, get a default PixelPoint; empty slots still use up their chain index.
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        if (!tiles[k])
            continue;
        const PixelPoint cell = k < cells.size() ? cells[k] : PixelPoint{};
        tiles[k]->tileX = cell.x;
        tiles[k]->tileY = cell.y;
    }
}

// Snapshot of every present tile in slot order: its grid cell, its pixel position from
// tilePosition and its board uid; empty slots add no entry.
TileMap ScreenSection::currentPositions() const
{
    TileMap map;
    map.positions.reserve(tiles.size());
    for (const auto& tile : tiles) {
        if (!tile)
            continue;
        TilePosition p;
        p.tileX = tile->tileX;
        p.tileY = tile->tileY;
        const PixelPoint pixel = tilePosition(*tile);
        p.pixelX = pixel.x;
        p.pixelY = pixel.y;
        p.uid = tile->ledBoardUid;
        map.positions.push_back(p);
    }
    return map;
}

// Returns 3 with no linked adapter. With the adapter's tiles at capacity, it returns 0 when the
// current positions equal lastGoodMap and 2 when they do not. Otherwise it returns 1, having moved
// the tiles to the stored positions only when the adapter's maps match its tiles; the remapped
// flag tells these two cases apart.
std::int32_t ScreenSection::remapToLastGood()
{
    // Cleared at every layout: only this run decides whether the old positions are used.
    remapped = false;
    const std::shared_ptr<Adapter> adapter = adapterLink.lock();
    if (!adapter)
        return 3;
    // Entries are compared in order by cell and uid. Pixels are ignored, and the same tiles listed
    // in another order count as a difference and give 2.
    if (adapter->tiles.size() == tileCapacity(*adapter)) {
        const auto same = [](const TilePosition& a, const TilePosition& b) {
            return std::tie(a.tileX, a.tileY) == std::tie(b.tileX, b.tileY) && a.uid == b.uid;
        };
        const TileMap current = currentPositions();
        const auto& stored = lastGoodMap.positions;
        const bool equal = current.positions.size() == stored.size() &&
                           std::equal(current.positions.begin(), current.positions.end(), stored.begin(), same);
        return equal ? 0 : 2;
    }
    if (!adapter->mapsMatchTiles)
        return 1;
    remapped = true;
    log("'" + displayName() + "'" + " is being remapped to last good...", LogLevel::Info);
    // tileGeometry reads the remapped position as pixels in the section's frame: the custom
    // wiring stores pixels already, the grid wirings store cells.
    std::int32_t unitX = 1;
    std::int32_t unitY = 1;
    // Example: a stored cell (3, 1) with a tile type 128 by 64 gives mapX 384 and mapY 64. The
    // product is formed in 64 bits and passed through saturate32.
    if (wiring != Wiring::Custom) {
        const TileDef& def = tileTypeTable().at(tileType);
        unitX = static_cast<std::int32_t>(def.width);
        unitY = static_cast<std::int32_t>(def.height);
    }
    for (const auto& tile : tiles) {
        if (!tile)
            continue;
        const auto& stored = lastGoodMap.positions;
        // Tiles are matched by uid alone; if the stored map holds duplicate uids, the first entry
        // wins.
        const auto entry = std::find_if(stored.begin(), stored.end(),
                                        [&tile](const TilePosition& p) { return p.uid == tile->ledBoardUid; });
        if (entry == stored.end())
            continue; // a tile the last good wall did not have keeps its old position
        tile->mapX = saturate32(std::int64_t{entry->tileX} * unitX);
        tile->mapY = saturate32(std::int64_t{entry->tileY} * unitY);
    }
    return 1;
}

// Derives each tile's cell from the neighbours it reported, then sizes autoColumns and autoRows,
// and returns the number of linked groups found. Throws std::invalid_argument when a present tile
// has no IPv4 address; by then the links are already cleared.
std::int32_t ScreenSection::arrange()
{
    const auto n = static_cast<std::int32_t>(tiles.size());
    const auto tileAt = [this](std::int32_t i) -> Tile& { return *tiles[static_cast<std::size_t>(i)]; };
    // An empty slot (never there after an enumeration) takes no part.
    const auto present = [this](std::int32_t i) { return tiles[static_cast<std::size_t>(i)] != nullptr; };
    for (std::int32_t i = 0; i < n; ++i) {
        if (!present(i))
            continue;
        Tile& tile = tileAt(i);
        // Links are indexes into tiles, with -1 for none. They are cleared first so that links
        // from an earlier run cannot survive.
        tile.horizontalNext = tile.horizontalPrevious = tile.verticalNext = tile.verticalPrevious = -1;
    }
    // Last octet of every tile's address; the neighbours a tile reports are known by it alone.
    std::vector<std::uint32_t> octets(tiles.size());
    for (std::int32_t i = 0; i < n; ++i) {
        if (!present(i))
            continue;
        if (!tileAt(i).endpoint.isV4())
            throw std::invalid_argument("arrange: tile " + tileAt(i).name() + " has no IPv4 address");
        // Empty slots keep octet 0, which the 1..254 checks below never look up.
        octets[static_cast<std::size_t>(i)] = tileAt(i).endpoint.ipv4() & 0xFF;
    }
    // Returns the first slot with that octet, so when two tiles share a last octet the lower index
    // wins.
    const auto tileEndingIn = [&octets](std::uint32_t octet) -> std::int32_t {
        const auto found = std::find(octets.begin(), octets.end(), octet);
        return found == octets.end() ? -1 : static_cast<std::int32_t>(found - octets.begin());
    };
    for (std::int32_t i = 0; i < n; ++i) {
        if (!present(i))
            continue;
        Tile& tile = tileAt(i);
        if (tile.horizontalNeighbour >= 1 && tile.horizontalNeighbour <= 254) {
            const std::int32_t k = tileEndingIn(tile.horizontalNeighbour);
            if (k >= 0) {
                tile.horizontalNext = k;
                // A tile named by two others keeps as previous whichever of them comes later in
                // slot order.
                tileAt(k).horizontalPrevious = i;
            }
        }
        if (tile.verticalNeighbour >= 1 && tile.verticalNeighbour <= 254) {
            const std::int32_t k = tileEndingIn(tile.verticalNeighbour);
            if (k >= 0) {
                tile.verticalNext = k;
                tileAt(k).verticalPrevious = i;
            }
        }
    }

    // Depth first over the links, each group from (0, 0). An explicit stack, so that a long chain
    // of tiles cannot exhaust the thread's stack; neighbours go on in reverse so that they are
    // visited in the order horizontal, back-horizontal, vertical, back-vertical.
    struct Visit {
        std::int32_t tile;
        std::int32_t x;
        std::int32_t y;
    };
    std::vector<bool> visited(tiles.size(), false);
    std::vector<std::int32_t> groupOf(tiles.size(), 0);
    std::vector<PixelPoint> groupMin;
    std::vector<Visit> stack;
    // Each unvisited present tile starts a new group at (0, 0), so coordinates may go negative
    // until the shift below.
    for (std::int32_t start = 0; start < n; ++start) {
        if (visited[static_cast<std::size_t>(start)] || !present(start))
            continue;
        const auto group = static_cast<std::int32_t>(groupMin.size());
        groupMin.push_back({0, 0});
        stack.push_back({start, 0, 0});
        while (!stack.empty()) {
            const Visit v = stack.back();
            stack.pop_back();
            // A tile can be pushed more than once before it is popped. Only the first pop places
            // it, so with inconsistent links the first route decides.
            if (visited[static_cast<std::size_t>(v.tile)])
                continue;
            visited[static_cast<std::size_t>(v.tile)] = true;
            groupOf[static_cast<std::size_t>(v.tile)] = group;
            // groupMin.back() is this group's entry, since a group is only added at its start.
            PixelPoint& low = groupMin.back();
            low.x = std::min(low.x, v.x);
            low.y = std::min(low.y, v.y);
            Tile& tile = tileAt(v.tile);
            tile.tileX = v.x;
            tile.tileY = v.y;
            // The reported horizontal neighbour lies one column to the left (x - 1), and the
            // vertical one a row below (y + 1).
            const Visit next[] = {{tile.verticalPrevious, v.x, v.y - 1},
                                  {tile.verticalNext, v.x, v.y + 1},
                                  {tile.horizontalPrevious, v.x + 1, v.y},
                                  {tile.horizontalNext, v.x - 1, v.y}};
            for (const Visit& w : next)
                if (w.tile >= 0 && !visited[static_cast<std::size_t>(w.tile)])
                    stack.push_back(w);
        }
    }

    std::int32_t maxX = 0;
    std::int32_t maxY = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!present(i))
            continue;
        Tile& tile = tileAt(i);
        // Each group is shifted by its own minimum, so every group's lowest column and row become
        // 0.
        const PixelPoint& low = groupMin[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(i)])];
        tile.tileX -= low.x;
        tile.tileY -= low.y;
        maxX = std::max(maxX, tile.tileX);
        maxY = std::max(maxY, tile.tileY);
    }
    autoColumns = 1 + maxX;
    autoRows = 1 + maxY;
    // Grows the smaller side, rows on a tie, until the grid holds n, which counts every slot.
    // Example: three unlinked tiles give 1 by 1, then 1 by 2, then 2 by 2. The product is taken in
    // 64 bits.
    while (static_cast<std::int64_t>(autoColumns) * autoRows < n) {
        if (autoColumns < autoRows)
            ++autoColumns;
        else
            ++autoRows;
    }
    // One group per connected set of tiles, so that example returns 3.
    return static_cast<std::int32_t>(groupMin.size());
}

} // namespace tavrel
