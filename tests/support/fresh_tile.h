#pragma once
// Tiles for tests: the registry keeps every tile for the life of the process, so each test
// asks for uids no other test of the executable has used.

#include "tiles/tile.h"

#include <atomic>
#include <memory>

namespace tavrel::test {

inline BoardUid freshUid()
{
    static std::atomic<std::uint32_t> next{1};
    return BoardUid{0x7E570000u, next.fetch_add(1), 0xC0FFEEu};
}

inline std::shared_ptr<Tile> freshTile()
{
    return tileForUid(freshUid()).first;
}

} // namespace tavrel::test
