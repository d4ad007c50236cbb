/*
 * Converts screens to and from their JSON records. screenToJson writes a screen's fields, its
 * brightness schedule under "targetLock" and each non-null section through sectionToJson with the
 * same flags; screensToJsonUnlocked applies it to every non-extra screen in ScreenList, and
 * screensToJson wraps that in a shared screenListLock with flags 0. On reading, screensFromJson
 * clears ScreenList and puts each new screen into a shared_ptr before filling it, so that
 * readSections can call shared_from_this. screenFromJson catches std::exception, so a record that
 * fails halfway keeps the keys read before the failure.
 */
#include "engine/wall/screen_record.h"

#include "engine/wall/brightness_schedule_record.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/section_record.h"
#include "engine/wall/tile_map.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

// Colour space value that leaves the YUV choice to each section's colourFlag; larger values read
// are capped to it, and it is never written back.
constexpr std::int32_t NotForced = 3;

// The key is wrapped by StringRef and is not copied, so it must outlive the JSON value; every
// caller here passes a literal.
void addInt(rapidjson::Value& json, const char* key, std::int32_t value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
}

void addNumber(rapidjson::Value& json, const char* key, double value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
}

void addText(rapidjson::Value& json, const char* key, const std::string& value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
}

void readSections(const SettingsReadContext& context, Screen& screen, const rapidjson::Value& json)
{
    // An absent or non-array "sections" leaves the screen's current sections as they are.
    const rapidjson::Value* list = jsonMember(json, "sections");
    if (!list || !list->IsArray())
        return;
    // Clearing first makes the array replace the sections rather than add to them; if
    // shared_from_this then throws std::bad_weak_ptr, the screen is left with no sections.
    screen.sections.clear();
    // The sections keep a weak link back to the screen, taken from the screen's own shared_ptr.
    const std::shared_ptr<Screen> self = screen.shared_from_this();
    for (const rapidjson::Value& element : list->GetArray()) {
        auto section = std::make_shared<ScreenSection>(self);
        // Each section joins the list before it is filled, so one whose sectionFromJson throws
        // stays in the list partly read.
        screen.sections.push_back(section);
        sectionFromJson(context, *section, element);
    }
}

void readScreen(const SettingsReadContext& context, Screen& s, const rapidjson::Value& json)
{
    // The engine picks its source by this number; one it does not know would leave it without one.
    readClampedInt(json, "input", s.input, 0, 3);
    // The three renderer fields are copied into plain locals for the readers and stored back only
    // once all of them are read.
    PatternRenderer& renderer = s.patternRenderer;
    std::int32_t pattern = renderer.pattern;
    std::int32_t motion = renderer.motion;
    std::int32_t angle = renderer.angle;
    readJsonInt(json, "pattern", pattern);
    // The renderer's speed and slant are percentages; outside them its arithmetic breaks down
    // (a motion of -31 divides by zero).
    readClampedInt(json, "motion", motion, 0, 100);
    readClampedInt(json, "pattern_angle", angle, 0, 100);
    // Both spellings are read; when a record has both, the camelCase one is read second and wins.
    readClampedInt(json, "patternAngle", angle, 0, 100);
    renderer.pattern = pattern;
    renderer.motion = motion;
    renderer.angle = angle;
    // Only "format" is read; the "pixelFormat" name written with WithFormatNameAndHeat is not read
    // back.
    readClampedInt(json, "format", s.format, 0, PixelFormat::Auto);
    readClampedDouble(json, "brightness", s.brightness, 0.0, 1.0);
    readClampedDouble(json, "red_brightness", s.red, 0.0, 1.0);
    readClampedDouble(json, "green_brightness", s.green, 0.0, 1.0);
    readClampedDouble(json, "blue_brightness", s.blue, 0.0, 1.0);
    // The camelCase keys come after the snake_case ones, so they win when both are present.
    readClampedDouble(json, "redBrightness", s.red, 0.0, 1.0);
    readClampedDouble(json, "greenBrightness", s.green, 0.0, 1.0);
    readClampedDouble(json, "blueBrightness", s.blue, 0.0, 1.0);
    readClampedDouble(json, "saturation", s.saturation, 0.0, 2.0);
    readClampedDouble(json, "contrast", s.contrast, 0.5, 1.5);
    readClampedDouble(json, "lumBrightness", s.lumBrightness, -0.5, 0.5);
    readClampedDouble(json, "gamma", s.gamma, 1.0, 4.0);
    readClampedInt(json, "target", s.target, 0, 8000);
    // mode starts from the current value, so a missing key keeps it.
    for (const char* key : {"forced_yuv", "forcedYuv"}) {
        std::int32_t mode = s.colourSpace;
        if (readJsonInt(json, key, mode))
            s.colourSpace = std::min(mode, NotForced);
    }
    readJsonString(json, "name", s.name);
    readClampedInt(json, "x", s.x, -MaxMapCoordinate, MaxMapCoordinate);
    readClampedInt(json, "y", s.y, -MaxMapCoordinate, MaxMapCoordinate);
    readJsonString(json, "uid", s.uid);
    // Both keys fill the same schedule; "targetLock" is read last, so its settings are applied
    // over "sunrise". The writer uses only "targetLock".
    if (const rapidjson::Value* schedule = jsonMember(json, "sunrise"))
        sunriseSettingsFromJson(s.schedule, *schedule);
    if (const rapidjson::Value* schedule = jsonMember(json, "targetLock"))
        sunriseSettingsFromJson(s.schedule, *schedule);
    // Sections come last, after every screen field has been read.
    readSections(context, s, json);
}

} // namespace

rapidjson::Value screenToJson(const Screen& s, JsonAllocator& allocator, int flags)
{
    // With WithFormatNameAndHeat the record holds the effective format's name instead of the
    // stored number, and it also holds the renderer's heat.
    const bool named = (flags & WithFormatNameAndHeat) != 0;
    rapidjson::Value json(rapidjson::kObjectType);
    addInt(json, "input", s.input, allocator);
    addInt(json, "pattern", s.patternRenderer.pattern, allocator);
    addInt(json, "motion", s.patternRenderer.motion, allocator);
    addInt(json, "patternAngle", s.patternRenderer.angle, allocator);
    if (named)
        json.AddMember("pixelFormat", rapidjson::StringRef(pixelFormatName(s.effectiveFormat())), allocator);
    else
        addInt(json, "format", s.format, allocator);
    addNumber(json, "brightness", s.brightness, allocator);
    addNumber(json, "redBrightness", s.red, allocator);
    addNumber(json, "greenBrightness", s.green, allocator);
    addNumber(json, "blueBrightness", s.blue, allocator);
    addNumber(json, "saturation", s.saturation, allocator);
    addNumber(json, "contrast", s.contrast, allocator);
    addNumber(json, "lumBrightness", s.lumBrightness, allocator);
    addNumber(json, "gamma", s.gamma, allocator);
    addInt(json, "target", s.target, allocator);
    addInt(json, "x", s.x, allocator);
    addInt(json, "y", s.y, allocator);
    addText(json, "name", s.name, allocator);
    addText(json, "uid", s.uid, allocator);
    json.AddMember("targetLock", sunriseSettingsToJson(s.schedule, allocator), allocator);
    rapidjson::Value sections(rapidjson::kArrayType);
    // Null sections are skipped, so the array can be shorter than s.sections.
    for (const auto& section : s.sections)
        if (section)
            sections.PushBack(sectionToJson(*section, allocator, flags), allocator);
    json.AddMember("sections", sections, allocator);
    // The value 3 is left out; on reading, an absent key keeps the screen's current colour space.
    if (s.colourSpace != NotForced)
        addInt(json, "forcedYuv", s.colourSpace, allocator);
    if (named)
        json.AddMember("heat", s.patternRenderer.heat.load(), allocator);
    return json;
}

rapidjson::Value screenColourToJson(const Screen& s, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    // A screen with no uid is reported as "0".
    addText(json, "screenId", s.uid.empty() ? std::string("0") : s.uid.str(), allocator);
    addNumber(json, "brightness", s.brightness, allocator);
    addNumber(json, "redBrightness", s.red, allocator);
    addNumber(json, "greenBrightness", s.green, allocator);
    addNumber(json, "blueBrightness", s.blue, allocator);
    addNumber(json, "gamma", s.gamma, allocator);
    // The effective target from currentTarget, which can differ from the stored target that
    // screenToJson writes.
    addInt(json, "target", s.currentTarget(), allocator);
    addNumber(json, "saturation", s.saturation, allocator);
    addNumber(json, "contrast", s.contrast, allocator);
    addNumber(json, "lumBrightness", s.lumBrightness, allocator);
    return json;
}

rapidjson::Value screensToJsonUnlocked(JsonAllocator& allocator, int flags)
{
    rapidjson::Value list(rapidjson::kArrayType);
    // Null entries and the extra screen are not written.
    for (const auto& screen : ScreenList)
        if (screen && !screen->isExtra)
            list.PushBack(screenToJson(*screen, allocator, flags), allocator);
    return list;
}

rapidjson::Value screensToJson(JsonAllocator& allocator)
{
    // The shared lock is held for the whole walk over ScreenList.
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    return screensToJsonUnlocked(allocator, 0);
}

void screenFromJson(const SettingsReadContext& context, Screen& screen, const rapidjson::Value& value)
{
    try {
        readScreen(context, screen, value);
    } catch (const std::exception&) {
        // The keys read so far stay.
    }
}

void screensFromJson(const SettingsReadContext& context, const rapidjson::Value& value)
{
    // Cleared before the type check, so a value that is not an array leaves the list empty.
    ScreenList.clear();
    if (!value.IsArray())
        return;
    try {
        for (const rapidjson::Value& element : value.GetArray()) {
            auto screen = std::make_shared<Screen>();
            // The screen is appended before it is filled, so it is owned by a shared_ptr for
            // shared_from_this. It stays in the list even when its record fails.
            ScreenList.push_back(screen);
            screenFromJson(context, *screen, element);
        }
    } catch (const std::exception&) {
        // The screens appended so far stay.
    }
}

} // namespace tavrel
