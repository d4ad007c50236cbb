#pragma once
// Where the tiles sit in the screens: the list of every placed tile by screen and section.

#include <rapidjson/fwd.h>

namespace tavrel {

// Every tile placed in a section, by screen and section. The first takes screenListLock
// shared; the second expects the caller to hold it.
rapidjson::Value ledBoardUidsToJson(rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);
rapidjson::Value ledBoardUidListToJson(rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);

} // namespace tavrel
