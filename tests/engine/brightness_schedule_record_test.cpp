/*
 * Tests reading and writing a `BrightnessSchedule` as JSON: the writer's key order and a full
 * round trip, the older ways of giving the lock mode, values kept unclamped with unknown keys
 * ignored, and camel-case keys taking precedence over snake-case ones. A helper parses a text and
 * applies it over a given starting schedule, so a test can see which fields the JSON left alone.
 */
#include "engine/wall/brightness_schedule_record.h"

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using namespace tavrel;

namespace {

// A parse error fails the test but the reading still runs. Fields the text does not set keep their
// values from `schedule`.
BrightnessSchedule read(const char* text, BrightnessSchedule schedule = {})
{
    rapidjson::Document doc;
    doc.Parse(text);
    EXPECT_FALSE(doc.HasParseError()) << text;
    sunriseSettingsFromJson(schedule, doc);
    return schedule;
}

} // namespace

TEST(BrightnessScheduleRecord, RoundTripKeepsEveryFieldInWriterOrder)
{
    BrightnessSchedule s;
    s.lockMode = 2;
    s.useSunrise = false;
    s.geoFallback = true;
    s.sunriseOffset = -15;
    s.sunsetOffset = 20;
    s.dayTime = 420;
    s.nightTime = 1200;
    s.dayTarget = 800;
    s.twilightTarget = 300;
    s.nightTarget = 50;
    s.transitionTime = 45;
    s.twilightTime = 10;
    s.sensorMin = 111;
    s.sensorMax = 999;
    s.url = "http://10.1.2.3/index.htm?em";

    rapidjson::Document doc;
    const rapidjson::Value json = sunriseSettingsToJson(s, doc.GetAllocator());
    std::vector<std::string> keys;
    for (const auto& m : json.GetObject())
        keys.emplace_back(m.name.GetString());
    EXPECT_EQ(keys, (std::vector<std::string>{"lockMode", "useSunrise", "geoFallback", "sunriseOffset",
                                              "sunsetOffset", "dayTime", "nightTime", "dayTarget",
                                              "twilightTarget", "nightTarget", "transitionTime", "twilightTime",
                                              "sensorMin", "sensorMax", "url"}));
    // `useSunrise` has to be written as a JSON boolean, not a number.
    EXPECT_TRUE(json["useSunrise"].IsBool());

    BrightnessSchedule back;
    sunriseSettingsFromJson(back, json);
    EXPECT_EQ(back.lockMode, 2);
    EXPECT_FALSE(back.useSunrise);
    EXPECT_TRUE(back.geoFallback);
    EXPECT_EQ(back.sunriseOffset, -15);
    EXPECT_EQ(back.sunsetOffset, 20);
    EXPECT_EQ(back.dayTime, 420);
    EXPECT_EQ(back.nightTime, 1200);
    EXPECT_EQ(back.dayTarget, 800);
    EXPECT_EQ(back.twilightTarget, 300);
    EXPECT_EQ(back.nightTarget, 50);
    EXPECT_EQ(back.transitionTime, 45);
    EXPECT_EQ(back.twilightTime, 10);
    EXPECT_EQ(back.sensorMin, 111);
    EXPECT_EQ(back.sensorMax, 999);
    EXPECT_EQ(back.url, s.url);
}

TEST(BrightnessScheduleRecord, ReadsTheOlderBooleanLockMode)
{
    struct Case {
        const char* json;
        int start;
        int expected;
    };
    // Expected results, in order: `lock_target` true gives 1; an explicit `lockMode` overrides it;
    // `lockTarget` false clears a starting 2; the number 1 is not taken as true;
    // `lock_target_mode` applies when `lock_target` is false; and `lockTarget` true gives 1 even
    // beside `lock_target_mode` 2.
    const Case cases[] = {
        {R"({"lock_target": true})", 0, 1},
        {R"({"lock_target": true, "lockMode": 2})", 0, 2},
        {R"({"lockTarget": false})", 2, 0},
        {R"({"lockTarget": 1})", 2, 0}, // only the literal true locks
        {R"({"lock_target": false, "lock_target_mode": 2})", 0, 2},
        {R"({"lock_target_mode": 2, "lockTarget": true})", 0, 1},
    };
    for (const Case& c : cases) {
        BrightnessSchedule start;
        start.lockMode = c.start;
        EXPECT_EQ(read(c.json, start).lockMode, c.expected) << c.json;
    }
}

TEST(BrightnessScheduleRecord, StoresValuesUnclampedAndIgnoresWhatItDoesNotKnow)
{
    // A day time beyond a day and a negative target are kept as given. `twilight_target` is not
    // read, so `twilightTarget` keeps the default schedule's value, 200.
    const BrightnessSchedule s = read(R"({"dayTime": 2000, "dayTarget": -5, "twilight_target": 50})");
    EXPECT_EQ(s.dayTime, 2000);
    EXPECT_EQ(s.dayTarget, -5);
    EXPECT_EQ(s.twilightTarget, 200);

    const BrightnessSchedule defaults;
    // Documents that are not objects leave every field at its default.
    for (const char* text : {"[1, 2]", "7", "\"x\""}) {
        const BrightnessSchedule same = read(text);
        EXPECT_EQ(same.lockMode, defaults.lockMode) << text;
        EXPECT_EQ(same.dayTime, defaults.dayTime) << text;
        EXPECT_EQ(same.url, defaults.url) << text;
    }
}

TEST(BrightnessScheduleRecord, CamelCaseWinsOverSnakeCase)
{
    // `sensorMax` overrides `sensor_max`, while snake-case keys without a camel-case rival are
    // still read.
    const BrightnessSchedule s = read(R"({"sensorMax": 700, "sensor_max": 600, "sensor_min": 5, "day_time": 1})");
    EXPECT_EQ(s.sensorMax, 700);
    EXPECT_EQ(s.sensorMin, 5);
    EXPECT_EQ(s.dayTime, 1);
}
