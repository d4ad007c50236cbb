/*
 * Turns the section list into a JSON array with one object per tile: 1-based screen and section
 * numbers, id, MAC and address text, the three LED-board uid words, and the tile's x and y.
 * ledBoardUidsToJson takes screenListLock shared and hands over to ledBoardUidListToJson, which
 * walks SectionList directly.
 */
#include "engine/wall/tile_placement.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tiles/tile.h"

#include <rapidjson/document.h>

#include <mutex>
#include <shared_mutex>

namespace tavrel {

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
        // A section whose screen link has expired reports screen 0; otherwise screen index 2
        // becomes 3.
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
