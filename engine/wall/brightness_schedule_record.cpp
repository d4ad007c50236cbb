/*
 * Writes a brightness schedule as a JSON object with camelCase keys and applies such an object
 * back onto an existing schedule. The reader accepts both snake_case and camelCase spellings,
 * reading snake_case first, so when a record has both, the camelCase value is the one that stays.
 * For each spelling it reads the old boolean lock flag before the integer lock mode, so the
 * integer wins.
 */
#include "engine/wall/brightness_schedule_record.h"

namespace tavrel {

namespace {

// The older files stored the lock mode as a boolean: true meant "follow the time of day".
void readLockFlag(const rapidjson::Value& json, const char* key, Relaxed<std::int32_t>& lockMode)
{
    // The flag changes the mode only when the key is present and readable. It can only give mode 0
    // or 1, never the light-sensor mode 2.
    bool locked = false;
    if (readJsonBool(json, key, locked))
        lockMode = locked ? 1 : 0;
}

} // namespace

rapidjson::Value sunriseSettingsToJson(const BrightnessSchedule& s, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    // StringRef keeps a pointer to the key instead of copying it, so only keys with static
    // storage, such as the literals below, may be passed.
    auto integer = [&](const char* key, std::int32_t value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    integer("lockMode", s.lockMode);
    // The booleans are added directly because the integer helper would turn them into numbers.
    json.AddMember("useSunrise", s.useSunrise.load(), allocator);
    json.AddMember("geoFallback", s.geoFallback.load(), allocator);
    integer("sunriseOffset", s.sunriseOffset);
    integer("sunsetOffset", s.sunsetOffset);
    integer("dayTime", s.dayTime);
    integer("nightTime", s.nightTime);
    integer("dayTarget", s.dayTarget);
    integer("twilightTarget", s.twilightTarget);
    integer("nightTarget", s.nightTarget);
    integer("transitionTime", s.transitionTime);
    integer("twilightTime", s.twilightTime);
    integer("sensorMin", s.sensorMin);
    integer("sensorMax", s.sensorMax);
    json.AddMember("url", jsonString(s.url, allocator), allocator);
    return json;
}

void sunriseSettingsFromJson(BrightnessSchedule& s, const rapidjson::Value& json)
{
    if (!json.IsObject())
        return;
    readLockFlag(json, "lock_target", s.lockMode);
    readJsonInt(json, "lock_target_mode", s.lockMode);
    readJsonBool(json, "use_sunrise", s.useSunrise);
    readJsonBool(json, "geo_fallback", s.geoFallback);
    readJsonInt(json, "sunrise_offset", s.sunriseOffset);
    readJsonInt(json, "sunset_offset", s.sunsetOffset);
    readJsonInt(json, "day_time", s.dayTime);
    readJsonInt(json, "night_time", s.nightTime);
    readJsonInt(json, "day_target", s.dayTarget);
    readJsonInt(json, "night_target", s.nightTarget);
    readJsonInt(json, "transition_time", s.transitionTime);
    readJsonInt(json, "sensor_min", s.sensorMin);
    readJsonInt(json, "sensor_max", s.sensorMax);
    readJsonString(json, "url", s.url);
    // The camelCase pass comes last, so its values override the snake_case ones. twilightTarget
    // and twilightTime are read only here because they have no snake_case spelling. "url" is one
    // key in both spellings, so it is read once.
    readLockFlag(json, "lockTarget", s.lockMode);
    readJsonInt(json, "lockMode", s.lockMode);
    readJsonBool(json, "useSunrise", s.useSunrise);
    readJsonBool(json, "geoFallback", s.geoFallback);
    readJsonInt(json, "sunriseOffset", s.sunriseOffset);
    readJsonInt(json, "sunsetOffset", s.sunsetOffset);
    readJsonInt(json, "dayTime", s.dayTime);
    readJsonInt(json, "nightTime", s.nightTime);
    readJsonInt(json, "dayTarget", s.dayTarget);
    readJsonInt(json, "twilightTarget", s.twilightTarget);
    readJsonInt(json, "nightTarget", s.nightTarget);
    readJsonInt(json, "transitionTime", s.transitionTime);
    readJsonInt(json, "twilightTime", s.twilightTime);
    readJsonInt(json, "sensorMin", s.sensorMin);
    readJsonInt(json, "sensorMax", s.sensorMax);
}

} // namespace tavrel
