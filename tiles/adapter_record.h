#pragma once
// JSON form of an adapter's configured side (settings file "adapters", remote replies), and the
// readers that rebuild adapters from it: the current records and the entries of files older than
// version 135, which also carried one screen with a single section.

#include "foundation/settings_json.h"

namespace tavrel {

class Adapter;
class Screen;
struct AdapterRegistry;

// Keys in fixed order; "autoFlowAmount" carries currentFlowAmount. Take no lock.
rapidjson::Value adapterToJson(const Adapter& adapter, JsonAllocator& allocator);
rapidjson::Value adaptersToJson(const AdapterRegistry& registry, JsonAllocator& allocator);

// Reads a record into the adapter. An address that is not dotted-quad IPv4 text keeps the field's
// value and is logged with the adapter and the key; the rest of the record is still read. The
// octets are held to 1..32767 and ordered, autoFlowAmount to 5..10000.
void adapterFromJson(Adapter& adapter, const rapidjson::Value& value);
// Replaces the registry's adapters with one new adapter per object of a JSON array (none for
// any other value). Takes no lock: the registry is one only the caller sees.
void adaptersFromJson(AdapterRegistry& registry, const rapidjson::Value& value);

// Replaces the registry's adapters and ScreenList with those of an old file's adapters array, and
// links each new screen's section to the registry's adapter of its system name. Holds
// screenListLock exclusively throughout; the caller must not hold it.
void legacyAdaptersFromJson(AdapterRegistry& registry, const rapidjson::Value& value);
// One old adapter entry; with "screen" and autoEnumerate set, a new screen is created for it under
// screenListLock (the caller must not hold it).
void legacyAdapterFromJson(Adapter& adapter, const rapidjson::Value& value);
// Replaces the screen's sections with one section read from an old screen object, which stores
// the adapter's system name. Values are held to the ranges of the current screen and section
// records. The screen must be owned by a shared_ptr. Takes no lock.
void legacyScreenFromJson(Screen& screen, const Adapter& adapter, const rapidjson::Value& value);

} // namespace tavrel
