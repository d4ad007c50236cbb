/*
 * Reads settings members from a rapidjson object into typed fields and warns about values that do
 * not fit. Each reader looks the member up with jsonMember, checks its JSON type and only then
 * writes the field, so any refusal leaves the old value in place. The clamped readers call these
 * readers and clamp only a value that was replaced. The holdInRange overloads apply the shared
 * ranges to values set by other code, and warn when they change a value.
 */
#include "foundation/settings_json.h"

#include "foundation/message_hub.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrel {

namespace {

bool fitsFloat(double value)
{
    // NaN and the infinities fail this comparison, so they never count as fitting.
    return std::fabs(value) <= std::numeric_limits<float>::max();
}

} // namespace

const rapidjson::Value* jsonMember(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

void warnSetting(const char* key, const std::string& what)
{
    log(std::string("Settings: \"") + key + "\": " + what, LogLevel::Warning);
}

bool readJsonBool(const rapidjson::Value& object, const char* key, bool& field)
{
    const rapidjson::Value* member = jsonMember(object, key);
    if (!member)
        return false;
    // Any member that is present but not true, such as false, 1 or the string "true", sets the
    // field to false and still counts as replaced.
    field = member->IsTrue();
    return true;
}

bool readJsonInt(const rapidjson::Value& object, const char* key, std::int32_t& field)
{
    const rapidjson::Value* member = jsonMember(object, key);
    if (!member)
        return false;
    // IsInt holds only for integers that fit in 32 bits, so 3.0 and 4294967296 are both refused.
    if (!member->IsInt()) {
        warnSetting(key, "not a 32-bit integer, value kept");
        return false;
    }
    field = member->GetInt();
    return true;
}

bool readJsonDouble(const rapidjson::Value& object, const char* key, double& field)
{
    const rapidjson::Value* member = jsonMember(object, key);
    if (!member)
        return false;
    if (!member->IsNumber()) {
        warnSetting(key, "not a number, value kept");
        return false;
    }
    field = member->GetDouble();
    return true;
}

bool readJsonFloat(const rapidjson::Value& object, const char* key, float& field)
{
    double value = 0.0;
    if (!readJsonDouble(object, key, value))
        return false;
    // It would be stored as infinity, which no later save can write.
    if (!fitsFloat(value)) {
        warnSetting(key, "outside the range of the setting, value kept");
        return false;
    }
    field = static_cast<float>(value);
    return true;
}

bool readJsonFloatToClamp(const rapidjson::Value& object, const char* key, float& field)
{
    double value = 0.0;
    if (!readJsonDouble(object, key, value))
        return false;
    // Spelled out: converting a double beyond the range of a float is undefined.
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // Example: 1e39 is beyond the float maximum and becomes +infinity, which the caller's clamp
    // brings down to its high bound.
    field = fitsFloat(value) ? static_cast<float>(value) : value > 0.0 ? infinity : -infinity;
    return true;
}

bool readJsonString(const rapidjson::Value& object, const char* key, std::string& field)
{
    const rapidjson::Value* member = jsonMember(object, key);
    if (!member)
        return false;
    if (!member->IsString()) {
        warnSetting(key, "not a string, value kept");
        return false;
    }
    field.assign(member->GetString(), member->GetStringLength());
    return true;
}

bool readClampedInt(const rapidjson::Value& object, const char* key, std::int32_t& field, std::int32_t low,
                    std::int32_t high)
{
    if (!readJsonInt(object, key, field))
        return false;
    // The clamp here is silent, unlike holdInRange: 9 read for a 0..2 setting becomes 2 with no
    // warning.
    field = std::clamp(field, low, high);
    return true;
}

bool readClampedFloat(const rapidjson::Value& object, const char* key, float& field, float low, float high)
{
    // This works on a copy, so the field changes only once the clamped value is known.
    float value = field;
    if (!readJsonFloatToClamp(object, key, value))
        return false;
    field = std::clamp(value, low, high);
    return true;
}

bool readClampedDouble(const rapidjson::Value& object, const char* key, double& field, double low, double high)
{
    if (!readJsonDouble(object, key, field))
        return false;
    field = std::clamp(field, low, high);
    return true;
}

std::int32_t holdInRange(std::int32_t value, const SettingRange<std::int32_t>& range)
{
    // Example: a captureSkip of 5 becomes 2 and logs "5 outside 0..2, 2 taken".
    const std::int32_t held = std::clamp(value, range.low, range.high);
    if (held != value)
        warnSetting(range.key, std::to_string(value) + " outside " + std::to_string(range.low) + ".." +
                                   std::to_string(range.high) + ", " + std::to_string(held) + " taken");
    return held;
}

bool holdInRange(double& value, const SettingRange<float>& range)
{
    if (!fitsFloat(value)) {
        warnSetting(range.key, "outside the range of the setting, value kept");
        return false;
    }
    // Compared in single precision, as the reader and the field do.
    const float held = std::clamp(static_cast<float>(value), range.low, range.high);
    // Only a change that survives rounding to float is reported. A double equal to 1/23.97 rounds
    // to the cycleFrame bound itself and is kept without a warning.
    if (held != static_cast<float>(value)) {
        warnSetting(range.key, std::to_string(value) + " outside " + std::to_string(range.low) + ".." +
                                   std::to_string(range.high) + ", " + std::to_string(held) + " taken");
        // This writes back the float bound widened to double, so the caller stores exactly the
        // value the range allows.
        value = held;
    }
    return true;
}

} // namespace tavrel
