/*
 * Converts the health limits to and from a JSON object through one table of key names and member
 * pointers. Writing and reading therefore walk the same seven keys in the same order.
 */
#include "foundation/thresholds_record.h"

#include "foundation/settings_model.h"

namespace tavrel {

namespace {

struct ThresholdKey {
    const char* key;
    // A pointer to an int32 member of Limits; applied with .* it reaches that field on any Limits
    // instance.
    std::int32_t Limits::*field;
};

// Write and read order; "localWarn" comes before "ledError".
constexpr ThresholdKey thresholdKeys[] = {
    {"cpu", &Limits::cpuWarn},         {"net", &Limits::netWarn},         {"ledWarn", &Limits::ledWarn},
    {"localWarn", &Limits::localWarn}, {"ledError", &Limits::ledError},   {"localError", &Limits::localError},
    {"tileResetCount", &Limits::tileResetCount},
};

} // namespace

rapidjson::Value thresholdsToJson(const Limits& limits, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    for (const ThresholdKey& k : thresholdKeys)
        json.AddMember(rapidjson::StringRef(k.key), rapidjson::Value(limits.*k.field), allocator);
    return json;
}

void thresholdsFromJson(Limits& limits, const rapidjson::Value& value)
{
    if (!value.IsObject())
        return;
    // Each key goes through readJsonInt, so what a missing or ill-typed entry does is decided
    // there.
    for (const ThresholdKey& k : thresholdKeys)
        readJsonInt(value, k.key, limits.*k.field);
}

} // namespace tavrel
