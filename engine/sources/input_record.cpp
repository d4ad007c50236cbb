/*
 * Converts picture inputs to and from the JSON records of the settings file. inputToJson writes
 * the kind under "input", writes "gamut" as 0, and then adds the keys of one per-kind writer.
 * inputFromJson dispatches on "input" to a per-kind reader. inputsFromJson rebuilds the settings'
 * input list from an array and counts the capture records as it goes, so the n-th capture record
 * is built with card index n. The capture offset and size are not kept in the input object: they
 * live in process-wide atomics, which capture records both read and write.
 */
#include "engine/sources/input_record.h"

#include "engine/sources/black_magic.h"
#include "engine/sources/input.h"
#include "engine/sources/screen_input.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"

#include <algorithm>
#include <exception>

namespace tavrel {

namespace {

// rapidjson::StringRef keeps the key pointer without copying it, so the key must outlive the JSON
// value; every caller in this file passes a string literal.
void addInt(rapidjson::Value& json, const char* key, std::int32_t value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
}

void addBool(rapidjson::Value& json, const char* key, bool value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
}

void addText(rapidjson::Value& json, const char* key, const std::string& value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
}

// Keys are written in camelCase only; readDisplay also accepts older snake_case spellings of some
// of them.
void writeDisplay(const ScreenInput& in, rapidjson::Value& json, JsonAllocator& allocator)
{
    addInt(json, "x", in.x, allocator);
    addInt(json, "y", in.y, allocator);
    addInt(json, "width", in.width, allocator);
    addInt(json, "height", in.height, allocator);
    addInt(json, "destWidth", in.destWidth, allocator);
    addInt(json, "destHeight", in.destHeight, allocator);
    addBool(json, "cropping", in.cropping, allocator);
    addBool(json, "stretch", in.stretch, allocator);
    addBool(json, "remapping", in.remapping, allocator);
    addText(json, "remapFile", in.remapFile, allocator);
    addBool(json, "mirrorVertical", in.mirrorVertical, allocator);
    addBool(json, "mirrorHorizontal", in.mirrorHorizontal, allocator);
    addInt(json, "scrapeMode", in.scrapeMode, allocator);
    addInt(json, "dragMode", in.dragMode, allocator);
}

void writeCapture(const BlackMagicInput& in, rapidjson::Value& json, JsonAllocator& allocator)
{
    addBool(json, "enabled", in.enabled, allocator);
    // The display mode index is cast through std::uint32_t first, so -1 is written as 4294967295
    // rather than as a 64-bit wrap.
    json.AddMember("captureInput", rapidjson::Value(static_cast<std::uint64_t>(in.inputConnectionIndex())),
                   allocator);
    json.AddMember("resolution",
                   rapidjson::Value(static_cast<std::uint64_t>(static_cast<std::uint32_t>(in.displayModeIndex))),
                   allocator);
    // These four values come from the process-wide capture atomics, not from `in`, so every
    // capture record written carries the same geometry.
    addInt(json, "x", captureOffsetX.load(std::memory_order_relaxed), allocator);
    addInt(json, "y", captureOffsetY.load(std::memory_order_relaxed), allocator);
    addInt(json, "width", captureSizeX.load(std::memory_order_relaxed), allocator);
    addInt(json, "height", captureSizeY.load(std::memory_order_relaxed), allocator);
    addBool(json, "preview", in.preview, allocator);
    addInt(json, "scaling", in.scaling, allocator);
    addInt(json, "deinterlace", in.deinterlace, allocator);
    addBool(json, "useScreenOffsets", in.useScreenOffsets, allocator);
    // Brightness, contrast and black are always written as 0, whatever the input holds.
    addInt(json, "brightness", 0, allocator);
    addInt(json, "contrast", 0, allocator);
    addInt(json, "black", 0, allocator);
}

void writeWindow(const WindowInput& in, rapidjson::Value& json, JsonAllocator& allocator)
{
    addBool(json, "useWindowCapture", in.useWindowCapture, allocator);
    addBool(json, "keepOnTop", in.keepOnTop, allocator);
    addInt(json, "x", in.offsetX, allocator);
    addInt(json, "y", in.offsetY, allocator);
    addInt(json, "width", in.width, allocator);
    addInt(json, "height", in.height, allocator);
    addInt(json, "size", in.sizeMethod, allocator);
    addInt(json, "screen", in.screen, allocator);
    addInt(json, "match", in.match, allocator);
    addText(json, "title", in.title, allocator);
    addText(json, "class", in.windowClass, allocator);
    addText(json, "exe", in.exe, allocator);
}

// Keys are read in order, snake_case before camelCase, so when a record has both spellings the
// camelCase value is the one left in the input.
std::unique_ptr<Input> readDisplay(const rapidjson::Value& json)
{
    auto in = std::make_unique<ScreenInput>();
    readJsonInt(json, "x", in->x);
    readJsonInt(json, "y", in->y);
    readJsonInt(json, "width", in->width);
    readJsonInt(json, "height", in->height);
    readJsonInt(json, "dest_width", in->destWidth);
    readJsonInt(json, "dest_height", in->destHeight);
    readJsonInt(json, "destWidth", in->destWidth);
    readJsonInt(json, "destHeight", in->destHeight);
    readJsonBool(json, "cropping", in->cropping);
    readJsonBool(json, "stretch", in->stretch);
    readJsonBool(json, "remapping", in->remapping);
    readJsonString(json, "remap_file", in->remapFile);
    readJsonString(json, "remapFile", in->remapFile);
    readJsonBool(json, "mirror_vertical", in->mirrorVertical);
    readJsonBool(json, "mirror_horizontal", in->mirrorHorizontal);
    // scrapeMode is held to 0..1 by the bounds passed here. Both spellings go through the same
    // bounds.
    readClampedInt(json, "scrape_mode", in->scrapeMode, 0, 1);
    readJsonInt(json, "drag_mode", in->dragMode);
    readJsonBool(json, "mirrorVertical", in->mirrorVertical);
    readJsonBool(json, "mirrorHorizontal", in->mirrorHorizontal);
    readClampedInt(json, "scrapeMode", in->scrapeMode, 0, 1);
    readJsonInt(json, "dragMode", in->dragMode);
    return in;
}

// The capture offset and size place and size a picture: a negative one has no meaning.
void readCaptureGeometry(const rapidjson::Value& json, const char* key, std::atomic<std::int32_t>& field)
{
    // Seeding with the current value and storing only when the key was read leaves the atomic
    // untouched for a record without the key.
    std::int32_t value = field.load(std::memory_order_relaxed);
    // For example, a stored -12 becomes 0, while 300 is kept as 300.
    if (readJsonInt(json, key, value))
        field.store(std::max(value, 0), std::memory_order_relaxed);
}

// Connection and display mode are read before construction because the constructor takes them,
// together with context.captureInputCount. That count is the number of capture records accepted
// before this one, so the first capture record gets 0.
std::unique_ptr<Input> readCapture(const SettingsReadContext& context, const rapidjson::Value& json)
{
    std::int32_t connection = 0;
    std::int32_t displayMode = 0;
    readJsonInt(json, "capture_input", connection);
    // Read after "capture_input", so "captureInput" wins when a record has both.
    readJsonInt(json, "captureInput", connection);
    readJsonInt(json, "resolution", displayMode);
    auto in = std::make_unique<BlackMagicInput>(connection, displayMode, context.captureInputCount);
    readJsonBool(json, "enabled", in->enabled);
    // These calls write the process-wide atomics, so the last capture record read decides the
    // geometry for every capture input.
    readCaptureGeometry(json, "x", captureOffsetX);
    readCaptureGeometry(json, "y", captureOffsetY);
    readCaptureGeometry(json, "width", captureSizeX);
    readCaptureGeometry(json, "height", captureSizeY);
    readJsonBool(json, "preview", in->preview);
    // The values are read into std::int32_t locals seeded from the input and then assigned back,
    // so the members need not be std::int32_t themselves.
    std::int32_t scaling = in->scaling;
    std::int32_t deinterlace = in->deinterlace;
    readJsonInt(json, "scaling", scaling);
    readJsonInt(json, "deinterlace", deinterlace);
    in->scaling = scaling;
    in->deinterlace = deinterlace;
    readJsonBool(json, "useScreenOffsets", in->useScreenOffsets);
    return in;
}

// Window records use one spelling per key; "x" and "y" fill offsetX and offsetY, and "size" fills
// sizeMethod.
std::unique_ptr<Input> readWindow(const rapidjson::Value& json)
{
    auto in = std::make_unique<WindowInput>();
    readJsonBool(json, "useWindowCapture", in->useWindowCapture);
    readJsonBool(json, "keepOnTop", in->keepOnTop);
    readJsonInt(json, "width", in->width);
    readJsonInt(json, "height", in->height);
    readJsonInt(json, "x", in->offsetX);
    readJsonInt(json, "y", in->offsetY);
    readJsonInt(json, "size", in->sizeMethod);
    readJsonInt(json, "screen", in->screen);
    readJsonInt(json, "match", in->match);
    readJsonString(json, "title", in->title);
    readJsonString(json, "class", in->windowClass);
    readJsonString(json, "exe", in->exe);
    return in;
}

} // namespace

rapidjson::Value inputToJson(const Input& input, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    addInt(json, "input", input.kind, allocator);
    addInt(json, "gamut", 0, allocator);
    // A writer runs only when the dynamic type and the kind agree; otherwise the record holds just
    // "input" and "gamut", as for a Pattern input.
    if (const auto* display = dynamic_cast<const ScreenInput*>(&input); display && input.kind == InputKind::Display)
        writeDisplay(*display, json, allocator);
    else if (const auto* capture = dynamic_cast<const BlackMagicInput*>(&input);
             capture && input.kind == InputKind::Capture)
        writeCapture(*capture, json, allocator);
    else if (const auto* window = dynamic_cast<const WindowInput*>(&input); window && input.kind == InputKind::Window)
        writeWindow(*window, json, allocator);
    return json;
}

std::unique_ptr<Input> inputFromJson(const SettingsReadContext& context, const rapidjson::Value& value)
{
    std::int32_t kind = 0;
    // A record without "input" yields null, and no kind-specific key is looked at.
    if (!readJsonInt(value, "input", kind))
        return nullptr;
    switch (kind) {
    case InputKind::Display:
        return readDisplay(value);
    case InputKind::Pattern:
        // A Pattern input has no keys beyond its kind.
        return std::make_unique<PatternInput>();
    case InputKind::Capture:
        return readCapture(context, value);
    case InputKind::Window:
        return readWindow(value);
    default:
        // An unread kind, such as 7, logs "Unknown Input Type: 7" and yields null.
        log("Unknown Input Type: " + std::to_string(kind), LogLevel::Plain, 0);
        return nullptr;
    }
}

void inputsFromJson(SettingsReadContext& context, ControllerSettings& settings, const rapidjson::Value& value)
{
    // The count restarts at 0 so that card numbering depends only on this array.
    context.captureInputCount = 0;
    settings.inputs.clear();
    // Any value that is not an array leaves the list empty.
    if (!value.IsArray())
        return;
    try {
        for (const rapidjson::Value& element : value.GetArray()) {
            std::unique_ptr<Input> input;
            try {
                input = inputFromJson(context, element);
            } catch (const std::exception&) {
                continue; // this record is skipped; the next one is read
            }
            // Null records are skipped before counting, so they do not shift the card index of
            // later capture records.
            if (!input)
                continue;
            if (input->kind == InputKind::Capture)
                ++context.captureInputCount;
            // Ownership moves from the unique_ptr into the list's shared_ptr.
            settings.inputs.push_back(std::shared_ptr<Input>(std::move(input)));
        }
    } catch (const std::exception&) {
        // The inputs appended so far stay.
    }
}

} // namespace tavrel
