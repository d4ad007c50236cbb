#include "tiles/tile.h"

#include "engine/screen.h"
#include "engine/screen_list.h"
#include "engine/screen_section.h"

#include <rapidjson/document.h>

#include <arpa/inet.h>

#include <map>
#include <mutex>

namespace tavrel {

Tile::Tile(Key, const BoardUid& uid) : ledBoardUid(uid) {}

PixelPoint Tile::position() const
{
    const std::shared_ptr<ScreenSection> s = section();
    if (!s)
        return {};
    const PixelPoint origin = s->tileGeometry(static_cast<std::int32_t>(indexInSection), true);
    return {saturate32(std::int64_t{origin.x} + s->offsetX()), saturate32(std::int64_t{origin.y} + s->offsetY())};
}

std::string Tile::numericName() const
{
    return static_cast<char>('A' + adapterIndex) + std::to_string(id);
}

std::string Tile::strandLetters() const
{
    if (strandIndex < 26)
        return std::string(1, static_cast<char>('a' + strandIndex));
    return {static_cast<char>('a' + strandIndex / 26), static_cast<char>('a' + strandIndex % 26)};
}

std::string Tile::gridName() const
{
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
        if (tile->endpoint.isV4() && htonl(tile->endpoint.ipv4()) == addressNetworkOrder)
            return tile;
    }
    return {};
}

rapidjson::Value ledBoardUidsToJson(rapidjson::Document::AllocatorType& allocator)
{
    std::shared_lock<std::shared_mutex> lock(screenListLock);
    return ledBoardUidListToJson(allocator);
}

rapidjson::Value ledBoardUidListToJson(rapidjson::Document::AllocatorType& allocator)
{
    using rapidjson::Value;
    Value list(rapidjson::kArrayType);
    for (const std::shared_ptr<ScreenSection>& section : SectionList) {
        if (!section)
            continue;
        const std::shared_ptr<Screen> screen = section->screenLink.lock();
        const std::int32_t screenNumber = screen ? screen->index + 1 : 0;
        for (const std::shared_ptr<Tile>& tile : section->tiles) {
            if (!tile)
                continue;
            Value uid(rapidjson::kArrayType);
            for (std::uint32_t word : {tile->ledBoardUid.w0, tile->ledBoardUid.w1, tile->ledBoardUid.w2})
                uid.PushBack(static_cast<std::int32_t>(word), allocator);
            Value entry(rapidjson::kObjectType);
            entry.AddMember("screen", screenNumber, allocator);
            entry.AddMember("section", section->index + 1, allocator);
            entry.AddMember("id", tile->id, allocator);
            entry.AddMember("mac", Value(tile->mac.toString().c_str(), allocator), allocator);
            entry.AddMember("ip", Value(tile->endpoint.addressText().c_str(), allocator), allocator);
            entry.AddMember("ledBoardUid", uid, allocator);
            entry.AddMember("x", tile->tileX, allocator);
            entry.AddMember("y", tile->tileY, allocator);
            list.PushBack(entry, allocator);
        }
    }
    return list;
}

} // namespace tavrel
