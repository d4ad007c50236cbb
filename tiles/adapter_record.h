#pragma once
// JSON form of an adapter's configured side (settings file "adapters", remote replies), and the
// readers that rebuild adapters from it: the current records and the adapter keys of the entries
// of files older than version 135.

#include "foundation/settings_json.h"

namespace tavrel {

class Adapter;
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

// Reads the adapter keys of an entry of a file older than version 135 into the adapter; false when
// the entry could not be read (what was read stays). Its screen is the engine's to read
// (engine/wall/legacy_adapter_record.h).
bool legacyAdapterKeysFromJson(Adapter& adapter, const rapidjson::Value& value);

} // namespace tavrel
