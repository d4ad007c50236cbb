#pragma once
// Shared reading rules of the settings records: keys are looked up by exact name; an absent key
// leaves the field as it is; a boolean is true only for the JSON literal true. A member of the
// wrong JSON type keeps the field's value and is reported, so a hand-edited file never silently
// turns a setting into zero.

#include "foundation/relaxed.h"
#include "foundation/setting_ranges.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace tavrel {

using JsonAllocator = rapidjson::Document::AllocatorType;

// The member named key, or null when the value is not an object or has no such member.
const rapidjson::Value* jsonMember(const rapidjson::Value& object, const char* key);

// Each returns whether the field was replaced. readJsonFloat refuses (reports, keeps the field) a
// number beyond the range of a float: stored as infinity, no later save could write it.
bool readJsonBool(const rapidjson::Value& object, const char* key, bool& field);
bool readJsonInt(const rapidjson::Value& object, const char* key, std::int32_t& field);
bool readJsonDouble(const rapidjson::Value& object, const char* key, double& field);
bool readJsonFloat(const rapidjson::Value& object, const char* key, float& field);
bool readJsonString(const rapidjson::Value& object, const char* key, std::string& field);
// For a float the caller clamps next: a number beyond the range of a float reads as the infinity
// of its sign, which the clamp then brings to its bound.
bool readJsonFloatToClamp(const rapidjson::Value& object, const char* key, float& field);

// The same, then clamped to low..high when the field was replaced. Float clamps are compared in
// single precision, as the fields are stored.
bool readClampedInt(const rapidjson::Value& object, const char* key, std::int32_t& field, std::int32_t low,
                    std::int32_t high);
bool readClampedFloat(const rapidjson::Value& object, const char* key, float& field, float low, float high);
bool readClampedDouble(const rapidjson::Value& object, const char* key, double& field, double low, double high);
// Clamped to the setting's range (foundation/setting_ranges.h), under the key given.
inline bool readClampedInt(const rapidjson::Value& object, const char* key, std::int32_t& field,
                           const SettingRange<std::int32_t>& range)
{
    return readClampedInt(object, key, field, range.low, range.high);
}
inline bool readClampedFloat(const rapidjson::Value& object, const char* key, float& field,
                             const SettingRange<float>& range)
{
    return readClampedFloat(object, key, field, range.low, range.high);
}

// The same for fields that other threads read while the settings load (foundation/relaxed.h).
namespace detail {
template <class T, class Read>
bool readInto(Relaxed<T>& field, Read read)
{
    T value = field;
    const bool replaced = read(value);
    if (replaced)
        field = value;
    return replaced;
}
} // namespace detail
inline bool readJsonBool(const rapidjson::Value& object, const char* key, Relaxed<bool>& field)
{
    return detail::readInto(field, [&](bool& v) { return readJsonBool(object, key, v); });
}
inline bool readJsonInt(const rapidjson::Value& object, const char* key, Relaxed<std::int32_t>& field)
{
    return detail::readInto(field, [&](std::int32_t& v) { return readJsonInt(object, key, v); });
}
inline bool readJsonDouble(const rapidjson::Value& object, const char* key, Relaxed<double>& field)
{
    return detail::readInto(field, [&](double& v) { return readJsonDouble(object, key, v); });
}
inline bool readClampedInt(const rapidjson::Value& object, const char* key, Relaxed<std::int32_t>& field,
                           std::int32_t low, std::int32_t high)
{
    return detail::readInto(field, [&](std::int32_t& v) { return readClampedInt(object, key, v, low, high); });
}
inline bool readClampedDouble(const rapidjson::Value& object, const char* key, Relaxed<double>& field, double low,
                              double high)
{
    return detail::readInto(field, [&](double& v) { return readClampedDouble(object, key, v, low, high); });
}
inline bool readJsonString(const rapidjson::Value& object, const char* key, SharedText& field)
{
    std::string value = field;
    const bool replaced = readJsonString(object, key, value);
    if (replaced)
        field = std::move(value);
    return replaced;
}

// Logs a warning about one settings member: Settings: "key": what happened.
void warnSetting(const char* key, const std::string& what);

inline rapidjson::Value jsonString(const std::string& text, JsonAllocator& allocator)
{
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

} // namespace tavrel
