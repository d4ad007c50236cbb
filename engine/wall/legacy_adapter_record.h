#pragma once
// The adapters array of settings files older than version 135: each entry carried the adapter's
// keys and, for an adapter that enumerated by itself, one screen with a single section.

#include "foundation/settings_json.h"

#include <cstddef>

namespace tavrel {

class Adapter;
class Screen;
struct AdapterRegistry;

// Replaces the registry's adapters and ScreenList with those of an old file's adapters array, and
// links each new screen's section to the registry's adapter of its system name. Holds
// screenListLock exclusively throughout; the caller must not hold it.
void legacyAdaptersFromJson(AdapterRegistry& registry, const rapidjson::Value& value);
// One old adapter entry; with "screen" and autoEnumerate set, a new screen is created for it under
// screenListLock (the caller must not hold it).
void legacyAdapterFromJson(Adapter& adapter, const rapidjson::Value& value);
// Replaces the screen's sections with one section read from an old screen object, which stores
// the adapter's system name. Values are held to the ranges of the current screen and section
// records. The screen must be owned by a shared_ptr. Takes no lock. Its map file may bring in
// at most `mapTilesLeft` tiles, which it takes from that tally (foundation/list_bounds.h).
void legacyScreenFromJson(Screen& screen, const Adapter& adapter, const rapidjson::Value& value);
void legacyScreenFromJson(Screen& screen, const Adapter& adapter, const rapidjson::Value& value,
                          std::size_t& mapTilesLeft);

} // namespace tavrel
