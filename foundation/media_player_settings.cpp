/*
 * Reads and writes the media player settings as JSON. fromJson and readPlaylist replace a field
 * only when its member is read, clamping each value to its range, and mediaPlayerSettingsToJson
 * writes the "media" group back. readDwell bounds both dwell fields, from 2 seconds above the
 * transition up to 3600.
 */
#include "foundation/media_player_settings.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tavrel {

namespace {

constexpr float MaxDwell = 3600.0f;

// The upper bound is tested first, so a lower bound above 3600 still yields 3600.
void readDwell(const rapidjson::Value& json, const char* key, float& field, float transition)
{
    // When the member is not read, the field keeps the value it had.
    float value = 0.0f;
    if (!readJsonFloatToClamp(json, key, value))
        return;
    // With transition 2, a dwell of 1 becomes 4 and one of 5000 becomes 3600; with transition 10,
    // the lowest dwell is 12.
    const float lowest = transition + 2.0f;
    if (value > MaxDwell)
        value = MaxDwell;
    else if (value < lowest)
        value = lowest;
    field = value;
}

} // namespace

void MediaPlayerSettings::fromJson(const rapidjson::Value& json)
{
    readJsonString(json, "fallback", fallback);
    readJsonString(json, "localFolder", localFolder);
    readJsonString(json, "localPlaylist", localPlaylist);
    readClampedInt(json, "mode", mode, 0, 4);
    readClampedFloat(json, "brightness", brightness, -1.0f, 1.0f);
    readClampedFloat(json, "hue", hue, -1.0f, 1.0f);
    readClampedFloat(json, "saturation", saturation, -1.0f, 1.0f);
    readClampedFloat(json, "contrast", contrast, -1.0f, 1.0f);
    readJsonBool(json, "autoplay", autoplay);
    // Swapping this line with the next would bound the dwell by the old transition.
    readClampedFloat(json, "transition", transition, 0.0f, 10.0f);
    readDwell(json, "dwell", dwell, transition);
    readClampedInt(json, "aspect", aspect, 0, 2);
    readClampedFloat(json, "multiplier", multiplier, 1.0f, 100.0f);
    readClampedFloat(json, "modulo", modulo, 0.0f, 100.0f);
    readJsonString(json, "allowedTransitions", allowedTransitions);
}

void MediaPlayerSettings::readPlaylist(const rapidjson::Value& json)
{
    readClampedFloat(json, "transitionTime", onMediaTransitionTime, 0.0f, 10.0f);
    // The bound uses the "media" group's transition, so a playlist's own transitionTime does not
    // raise its dwell bound.
    readDwell(json, "dwellTime", onMediaDwell, transition);
    readJsonString(json, "transitionType", onMediaTransitionType);
    // The media member, whatever its type, is stored as compact JSON text; when it is absent, the
    // old onMediaPlaylist stays.
    if (const rapidjson::Value* media = jsonMember(json, "media")) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        media->Accept(writer);
        onMediaPlaylist.assign(buffer.GetString(), buffer.GetSize());
    }
}

rapidjson::Value mediaPlayerSettingsToJson(const MediaPlayerSettings& s, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    auto text = [&](const char* key, const std::string& value) {
        // Keys are string literals, so StringRef can keep only a pointer to them without a copy.
        json.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
    };
    auto number = [&](const char* key, float value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(static_cast<double>(value)), allocator);
    };
    auto integer = [&](const char* key, std::int32_t value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    // Only the "media" group is written; the fields set from a playlist document are left out, and
    // mode and aspect go out as integers.
    text("fallback", s.fallback);
    text("localFolder", s.localFolder);
    text("localPlaylist", s.localPlaylist);
    integer("mode", s.mode);
    number("brightness", s.brightness);
    number("hue", s.hue);
    number("saturation", s.saturation);
    number("contrast", s.contrast);
    json.AddMember("autoplay", s.autoplay, allocator);
    number("dwell", s.dwell);
    number("multiplier", s.multiplier);
    number("modulo", s.modulo);
    integer("aspect", s.aspect);
    number("transition", s.transition);
    text("allowedTransitions", s.allowedTransitions);
    return json;
}

} // namespace tavrel
