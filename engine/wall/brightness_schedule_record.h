#pragma once
// JSON record of a screen's brightness schedule ("sunrise" and "targetLock" of a screen record).

#include "engine/wall/brightness_schedule.h"
#include "foundation/settings_json.h"

namespace tavrel {

rapidjson::Value sunriseSettingsToJson(const BrightnessSchedule& schedule, JsonAllocator& allocator);

// Applies a record to an existing schedule: absent keys keep their fields, nothing is clamped, and a
// value that is not an object changes nothing. Also reads the older boolean lock mode.
void sunriseSettingsFromJson(BrightnessSchedule& schedule, const rapidjson::Value& value);

} // namespace tavrel
