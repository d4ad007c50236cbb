/*
 * Holds the copy rules of ControllerSettings, the conversion of its renderer block to and from
 * JSON, the one process-wide instance, and a locked read of a single text of its global group.
 * globalSettingsText reaches the instance through controllerSettings and holds that instance's
 * fileMutex only while it copies the string out.
 */
#include "foundation/settings_model.h"

namespace tavrel {

// A std::mutex can be neither copied nor assigned, so the defaulted copy operations are not
// available and each copied group is named here.
ControllerSettings::ControllerSettings(const ControllerSettings& other)
    : renderer(other.renderer), inputs(other.inputs), global(other.global), gui(other.gui)
{
}

ControllerSettings& ControllerSettings::operator=(const ControllerSettings& other)
{
    if (this != &other) {
        renderer = other.renderer;
        inputs = other.inputs;
        global = other.global;
        gui = other.gui;
    }
    return *this;
}

void ControllerSettings::rendererFromJson(const rapidjson::Value& json)
{
    RendererSettings& r = renderer;
    readJsonString(json, "filename", r.filename);
    readJsonInt(json, "width", r.width);
    readJsonInt(json, "height", r.height);
    readJsonInt(json, "x", r.x);
    readJsonInt(json, "y", r.y);
    readJsonInt(json, "screen", r.screen);
    readJsonInt(json, "size", r.size);
    readJsonBool(json, "sandbox", r.sandbox);
    readJsonBool(json, "useRenderer", r.useRenderer);
    // Because this member is read second, the snake_case value decides when a document carries
    // both spellings.
    readJsonBool(json, "use_renderer", r.useRenderer);
}

rapidjson::Value rendererToJson(const ControllerSettings& settings, JsonAllocator& allocator)
{
    const RendererSettings& r = settings.renderer;
    rapidjson::Value json(rapidjson::kObjectType);
    // StringRef keeps only the key pointer without copying it, which holds because every key
    // passed is a string literal.
    auto integer = [&](const char* key, std::int32_t value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    json.AddMember("filename", jsonString(r.filename, allocator), allocator);
    integer("width", r.width);
    integer("height", r.height);
    integer("y", r.y);
    integer("x", r.x);
    integer("size", r.size);
    integer("screen", r.screen);
    json.AddMember("useRenderer", r.useRenderer, allocator);
    json.AddMember("sandbox", r.sandbox, allocator);
    return json;
}

ControllerSettings& controllerSettings()
{
    static ControllerSettings settings;
    return settings;
}

std::string globalSettingsText(std::string GlobalSettings::*field)
{
    ControllerSettings& settings = controllerSettings();
    // The lock covers only the copy, so the returned string is unaffected by later changes to the
    // field.
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    return settings.global.*field;
}

} // namespace tavrel
