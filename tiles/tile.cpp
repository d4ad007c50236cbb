/*
 * Names tiles and keeps the process-wide registry that maps each LED-board uid to its one Tile,
 * plus lookup by IPv4 address. Names are built on demand from adapterIndex, strandIndex,
 * strandPosition and id.
 */
#include "tiles/tile.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>

namespace tavrel {

Tile::Tile(Key, const BoardUid& uid) : ledBoardUid(uid) {}

std::string Tile::numericName() const
{
    return static_cast<char>('A' + adapterIndex) + std::to_string(id);
}

std::string Tile::strandLetters() const
{
    if (strandIndex < 26)
        return std::string(1, static_cast<char>('a' + strandIndex));
    // Past 25 the strand takes two letters: strandIndex 27 gives 'a'+1, 'a'+1, that is "bb".
    return {static_cast<char>('a' + strandIndex / 26), static_cast<char>('a' + strandIndex % 26)};
}

std::string Tile::gridName() const
{
    // strandPosition counts from zero, so adapter 0, strand 1, position 2 gives "Ab3".
    return static_cast<char>('A' + adapterIndex) + strandLetters() + std::to_string(strandPosition + 1);
}

std::string Tile::name() const
{
    return strandName ? gridName() : numericName();
}

std::pair<std::shared_ptr<Tile>, bool> tileForUid(const BoardUid& uid)
{
    // Entries are never removed: a tile that disappears and returns keeps its history.
    struct Registry {
        std::mutex mutex;
        std::map<BoardUid, std::shared_ptr<Tile>> tiles;
    };
    static Registry registry;

    std::lock_guard<std::mutex> lock(registry.mutex);
    // The tile is created under the lock, so concurrent callers with one uid share a single Tile.
    auto [it, created] = registry.tiles.try_emplace(uid);
    if (created)
        it->second = std::make_shared<Tile>(Tile::Key{}, uid);
    return {it->second, created};
}

std::shared_ptr<Tile> findTileByIp(const std::vector<std::shared_ptr<Tile>>& tiles, std::uint32_t addressNetworkOrder)
{
    for (const std::shared_ptr<Tile>& tile : tiles) {
        if (!tile)
            continue;
        // ipv4() is passed through htonl before comparing with the network-order argument.
        if (tile->endpoint.isV4() && htonl(tile->endpoint.ipv4()) == addressNetworkOrder)
            return tile;
    }
    return {};
}

} // namespace tavrel
