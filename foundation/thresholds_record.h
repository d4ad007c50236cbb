#pragma once
// The "thresholds" object of the settings file: the health monitor's warning and error limits.

#include "foundation/settings_json.h"

namespace tavrel {

struct Limits;

// "cpu", "net", "ledWarn", "localWarn", "ledError", "localError", "tileResetCount".
rapidjson::Value thresholdsToJson(const Limits& limits, JsonAllocator& allocator);

// Overwrites the fields whose keys are present, without a bound (the caps belong to the setters);
// a value that is not an object changes nothing.
void thresholdsFromJson(Limits& limits, const rapidjson::Value& value);

} // namespace tavrel
