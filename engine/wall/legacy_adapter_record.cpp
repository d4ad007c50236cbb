#include "engine/wall/legacy_adapter_record.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_record.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/section_record.h"
#include "tiles/adapter.h"
#include "tiles/adapter_record.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

void readLegacyAdapter(Adapter& adapter, const rapidjson::Value& json, bool holdingScreenList)
{
    if (!legacyAdapterKeysFromJson(adapter, json))
        return;
    const rapidjson::Value* screenValue = jsonMember(json, "screen");
    if (!screenValue || !adapter.autoEnumerate)
        return;
    std::shared_ptr<Screen> screen;
    if (holdingScreenList) {
        screen = createScreen().first;
    } else {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        screen = createScreen().first;
    }
    legacyScreenFromJson(*screen, adapter, *screenValue);
}

// The members of an old screen object that one current record reads, under the same names.
rapidjson::Document pickMembers(const rapidjson::Value& json, std::initializer_list<const char*> keys)
{
    rapidjson::Document picked(rapidjson::kObjectType);
    for (const char* key : keys) {
        if (const rapidjson::Value* member = jsonMember(json, key))
            picked.AddMember(rapidjson::StringRef(key), rapidjson::Value(*member, picked.GetAllocator()),
                             picked.GetAllocator());
    }
    return picked;
}

} // namespace

void legacyAdapterFromJson(Adapter& adapter, const rapidjson::Value& value)
{
    readLegacyAdapter(adapter, value, false);
}

void legacyAdaptersFromJson(AdapterRegistry& registry, const rapidjson::Value& value)
{
    // Held for the whole rebuild, so no other thread sees a screen before it has its section.
    std::unique_lock<std::shared_mutex> screens(screenListLock);
    ScreenList.clear();
    registry.adapters.clear();
    if (!value.IsArray())
        return;
    try {
        for (const rapidjson::Value& element : value.GetArray()) {
            auto adapter = std::make_shared<Adapter>();
            registry.adapters.push_back(adapter);
            readLegacyAdapter(*adapter, element, true);
        }
    } catch (const std::exception&) {
        // The adapters and screens read so far stay.
    }
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        std::shared_ptr<ScreenSection> first;
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            if (!screen->sections.empty())
                first = screen->sections.front();
        }
        if (!first)
            continue;
        std::shared_ptr<Adapter> adapter;
        {
            std::shared_lock<std::shared_mutex> guard(registry.lock);
            adapter = registry.adapterBySystemName(first->adapterName);
        }
        first->adapterLink = adapter;
    }
}

void legacyScreenFromJson(Screen& screen, const Adapter& adapter, const rapidjson::Value& value)
{
    try {
        screen.sections.clear();
        auto section = std::make_shared<ScreenSection>(screen.shared_from_this());
        screen.sections.push_back(section);

        // The current readers take these keys under the same names and hold them to the same ranges.
        rapidjson::Document screenKeys = pickMembers(value, {"brightness", "red_brightness", "green_brightness",
                                                             "blue_brightness", "gamma", "input", "pattern",
                                                             "motion", "format", "name", "target"});
        if (auto gamma = screenKeys.FindMember("gamma"); gamma != screenKeys.MemberEnd() && gamma->value.IsNumber())
            // Stored in single precision; held to the screen's range first, which no float overflows.
            gamma->value.SetDouble(static_cast<float>(std::clamp(gamma->value.GetDouble(), 1.0, 4.0)));
        screenFromJson(SettingsReadContext{}, screen, screenKeys);

        const rapidjson::Document sectionKeys =
            pickMembers(value, {"width", "height", "tile_type", "wiring", "detect_holes", "scrape_x", "scrape_y",
                                "force_tile_type", "map_file"});
        sectionFromJson(SettingsReadContext{}, *section, sectionKeys);
        section->adapterName = adapter.deviceName;
    } catch (const std::exception&) {
        // What was read stays.
    }
}

} // namespace tavrel
