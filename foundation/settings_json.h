#pragma once
// Shared reading rules of the settings records: keys are looked up by exact name; an absent key
// leaves the field as it is; a boolean is true only for the JSON literal true. A member of the
// wrong JSON type keeps the field's value and is reported, so a hand-edited file never silently
// turns a setting into zero.

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace tavrel {

using JsonAllocator = rapidjson::Document::AllocatorType;

// The member named key, or null when the value is not an object or has no such member.
const rapidjson::Value* jsonMember(const rapidjson::Value& object, const char* key);

// Each returns whether the field was replaced. A number beyond the range of a float is refused
// (reported, field kept) by the float readers.
bool readJsonBool(const rapidjson::Value& object, const char* key, bool& field);
bool readJsonInt(const rapidjson::Value& object, const char* key, std::int32_t& field);
bool readJsonDouble(const rapidjson::Value& object, const char* key, double& field);
bool readJsonFloat(const rapidjson::Value& object, const char* key, float& field);
bool readJsonString(const rapidjson::Value& object, const char* key, std::string& field);

// The same, then clamped to low..high when the field was replaced. Float clamps are compared in
// single precision, as the fields are stored.
bool readClampedInt(const rapidjson::Value& object, const char* key, std::int32_t& field, std::int32_t low,
                    std::int32_t high);
bool readClampedFloat(const rapidjson::Value& object, const char* key, float& field, float low, float high);
bool readClampedDouble(const rapidjson::Value& object, const char* key, double& field, double low, double high);

// Logs a warning about one settings member: Settings: "key": what happened.
void warnSetting(const char* key, const std::string& what);

inline rapidjson::Value jsonString(const std::string& text, JsonAllocator& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

} // namespace tavrel
