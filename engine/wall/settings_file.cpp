#include "engine/wall/settings_file.h"

#include "engine/sources/input.h"
#include "engine/sources/input_record.h"
#include "engine/wall/legacy_adapter_record.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_record.h"
#include "foundation/data_root.h"
#include "foundation/json_file.h"
#include "foundation/list_bounds.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/settings_read_context.h"
#include "foundation/settings_storage.h"
#include "foundation/thresholds_record.h"
#include "tiles/tile_monitor.h"
#include "tiles/adapter.h"
#include "tiles/adapter_record.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace tavrel {

namespace {

// Files below this version keep the old adapter entries, each with its own screen.
constexpr std::int32_t FirstAdapterRecordVersion = 135;
// Files below this version stored flowAmount per section.
constexpr std::int32_t FirstAdapterFlowVersion = 136;

using ExclusiveLock = std::unique_lock<std::shared_mutex>;
using SharedLock = std::shared_lock<std::shared_mutex>;

std::string displayName(const Adapter& adapter)
{
    return adapter.friendlyName.empty() ? adapter.description : adapter.friendlyName;
}

// Reads the adapters into a registry of the loader's own and merges them into the live one.
template <class Reader>
void mergeSavedAdapters(const rapidjson::Value& adapters, AdapterRegistry& live, Reader read)
{
    AdapterRegistry saved;
    read(saved, adapters);
    mergeAdapters(saved, live);
}

// flowAmount was stored per section: the adapter's amount covers all of its sections.
void scaleFlowAmounts(AdapterRegistry& live)
{
    ExclusiveLock guard(live.lock);
    for (const auto& adapter : live.adapters) {
        if (!adapter)
            continue;
        const std::int64_t scaled =
            static_cast<std::int64_t>(adapter->flowAmount) * 4 * static_cast<std::int64_t>(adapter->sections.size());
        adapter->flowAmount = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            scaled, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }
}

// Why the document cannot be used for a list longer than its bound; empty when none is. Checked
// before anything is applied, so that an unusable file changes nothing.
std::string listsOverBound(const rapidjson::Document& document)
{
    std::string why;
    const auto check = [&why](const rapidjson::Value* list, std::size_t bound, const char* what) {
        if (why.empty())
            why = listOverBound(list, bound, what);
    };
    if (const rapidjson::Value* global = jsonMember(document, "global")) {
        check(jsonMember(*global, "webSocketOrigins"), listBound::globalEntries, "web origins");
        check(jsonMember(*global, "muted_errors"), listBound::globalEntries, "muted errors");
        check(jsonMember(*global, "mutedErrors"), listBound::globalEntries, "muted errors");
    }
    // Before version 135 each adapter entry may carry a screen of its own.
    check(jsonMember(document, "adapters"), listBound::adapters, "adapters");
    check(jsonMember(document, "inputs"), listBound::inputs, "inputs");
    if (why.empty())
        why = screensOverBound(jsonMember(document, "screens"));
    return why;
}

bool applySettings(ControllerSettings& settings, const rapidjson::Document& document, AdapterRegistry& live)
{
    std::int32_t version = 0;
    readJsonInt(document, "version", version);
    settings.global.savedVersion = version;
    if (version != SettingsVersion)
        log("Saved version differs from current client version", LogLevel::Caution);

    if (const rapidjson::Value* global = jsonMember(document, "global"))
        settings.global.fromJson(*global);

    SettingsReadContext context;
    context.version = version;
    context.registry = &live;

    bool merged = false;
    const rapidjson::Value* adapters = jsonMember(document, "adapters");
    if (version >= FirstAdapterRecordVersion) {
        if (adapters) {
            mergeSavedAdapters(*adapters, live, adaptersFromJson);
            merged = true;
        }
    } else {
        log("Warning: saved version is not fully backwards comptable...", LogLevel::Warning);
        if (adapters) {
            mergeSavedAdapters(*adapters, live, legacyAdaptersFromJson);
            merged = true;
        }
        settings.global.videoOnly = true;
        ExclusiveLock screens(screenListLock);
        // The old screens were linked to the loader's own adapters, which are gone after the merge.
        relinkSectionsByName(live);
        rebuildSections(live);
    }

    if (const rapidjson::Value* inputs = jsonMember(document, "inputs"))
        inputsFromJson(context, settings, *inputs);
    if (const rapidjson::Value* renderer = jsonMember(document, "renderer"))
        settings.rendererFromJson(*renderer);
    if (const rapidjson::Value* screenList = jsonMember(document, "screens")) {
        ExclusiveLock screens(screenListLock);
        screensFromJson(context, *screenList);
        rebuildSections(live);
    } else if (merged && version >= FirstAdapterRecordVersion) {
        // The merge replaced the live adapters' section lists: derive them again from the screens.
        ExclusiveLock screens(screenListLock);
        rebuildSections(live);
    }
    if (const rapidjson::Value* thresholds = jsonMember(document, "thresholds"))
        thresholdsFromJson(settings.limits, *thresholds);
    if (const rapidjson::Value* media = jsonMember(document, "media"))
        settings.media.fromJson(*media);

    if (version < FirstAdapterFlowVersion && merged)
        scaleFlowAmounts(live);
    return true;
}

} // namespace

bool mergeAdapters(AdapterRegistry& saved, AdapterRegistry& live)
{
    bool unchanged = true;
    std::vector<std::pair<std::string, LogLevel>> messages;
    {
        SharedLock savedGuard(saved.lock);
        ExclusiveLock liveGuard(live.lock);
        for (const auto& adapter : live.adapters) {
            if (!adapter)
                continue;
            if (const std::shared_ptr<Adapter> twin = saved.adapterBySystemName(adapter->deviceName)) {
                adapter->copySettings(*twin);
            } else {
                messages.emplace_back("New device detected: " + displayName(*adapter) + " " + adapter->deviceName,
                                      LogLevel::Warning);
                unchanged = false;
            }
        }
        for (const auto& adapter : saved.adapters) {
            if (!adapter || live.adapterBySystemName(adapter->deviceName))
                continue;
            if (!adapter->autoEnumerate)
                continue; // a saved adapter that is not a tile network is not missed
            messages.emplace_back("Saved device missing: " + displayName(*adapter) + " " + adapter->deviceName,
                                  LogLevel::Error);
            adapter->present = false;
            live.adapters.push_back(adapter);
            unchanged = false;
        }
        live.sortAdaptersNoLock();
    }
    for (auto& [text, level] : messages)
        log(std::move(text), level);
    return unchanged;
}

bool loadSettingsFile(ControllerSettings& settings, const std::string& path)
{
    return loadSettingsFile(settings, path, adapterRegistry());
}

namespace {

// Each failure is logged with the file and its reason. `document` keeps what was read.
JsonFileRead loadSettingsFileWithStatus(ControllerSettings& settings, const std::string& path, AdapterRegistry& live,
                                        rapidjson::Document& document)
{
    std::lock_guard<std::mutex> file(settings.fileMutex);
    JsonFileRead result = readSettingsDocumentWithStatus(path, document);
    if (!result) {
        log("Settings file " + path + " not loaded: " + result.reason, LogLevel::Warning);
        return result;
    }
    if (std::string why = listsOverBound(document); !why.empty()) {
        log("Settings file " + path + " not loaded: " + why, LogLevel::Error);
        result.status = JsonFileStatus::BadContent;
        result.reason = std::move(why);
        return result;
    }
    try {
        applySettings(settings, document, live);
    } catch (const std::exception& e) {
        log("Loading settings from " + path + " failed: " + e.what(), LogLevel::Error);
        result.status = JsonFileStatus::BadContent;
        result.reason = e.what();
    }
    return result;
}

// Before the settings file is written anew, a file there that could not be used is kept aside;
// when it cannot be moved it is left alone and not written over.
void replaceSettingsFile(ControllerSettings& settings, const JsonFileRead& before, AdapterRegistry& live)
{
    const std::string path = settingsFilePath();
    if (before.status != JsonFileStatus::Missing && !keepUnusableFile(path)) {
        log("Settings are not written to " + path + " while it cannot be moved aside", LogLevel::Error);
        return;
    }
    saveSettingsFile(settings, path, live);
}

} // namespace

bool loadSettingsFile(ControllerSettings& settings, const std::string& path, AdapterRegistry& live)
{
    rapidjson::Document document;
    return static_cast<bool>(loadSettingsFileWithStatus(settings, path, live, document));
}

std::string buildSettingsJson(const ControllerSettings& settings)
{
    return buildSettingsJson(settings, adapterRegistry());
}

std::string buildSettingsJson(const ControllerSettings& settings, const AdapterRegistry& live)
{
    rapidjson::Document document(rapidjson::kObjectType);
    JsonAllocator& allocator = document.GetAllocator();

    rapidjson::Value adapters(rapidjson::kArrayType);
    // Before the health monitor exists (a start that fell back to a backup rewrites the file then),
    // the limits read from the file are the operator's thresholds.
    Limits limits = settings.limits;
    {
        SharedLock guard(live.lock);
        adapters = adaptersToJson(live, allocator);
        if (live.healthMonitor)
            limits = live.healthMonitor->limits;
    }

    document.AddMember("version", SettingsVersion, allocator);
    document.AddMember("global", globalSettingsToJson(settings.global, allocator), allocator);
    document.AddMember("adapters", adapters, allocator);
    document.AddMember("renderer", rendererToJson(settings, allocator), allocator);
    document.AddMember("media", mediaPlayerSettingsToJson(settings.media, allocator), allocator);
    document.AddMember("thresholds", thresholdsToJson(limits, allocator), allocator);
    rapidjson::Value inputs(rapidjson::kArrayType);
    for (const auto& input : settings.inputs)
        if (input)
            inputs.PushBack(inputToJson(*input, allocator), allocator);
    document.AddMember("inputs", inputs, allocator);
    document.AddMember("screens", screensToJson(allocator), allocator);
    return settingsDocumentText(document);
}

bool saveSettingsFile(ControllerSettings& settings, const std::string& path)
{
    return saveSettingsFile(settings, path, adapterRegistry());
}

bool saveSettingsFile(ControllerSettings& settings, const std::string& path, AdapterRegistry& live)
{
    if (savingLocked())
        return true;
    std::lock_guard<std::mutex> file(settings.fileMutex);
    std::string text;
    try {
        text = buildSettingsJson(settings, live);
    } catch (const std::exception& e) {
        log("Could not write " + path + ": " + e.what(), LogLevel::Error);
        return false;
    }
    return replaceFileContents(path, text);
}

void loadSettingsAtStartup(ControllerSettings& settings)
{
    loadSettingsAtStartup(settings, adapterRegistry());
}

void loadSettingsAtStartup(ControllerSettings& settings, AdapterRegistry& live)
{
    // On a fresh machine the data root does not exist yet, and nothing could be saved into it.
    createDataRoot();
    removeStaleSettingsTemporaries();
    keepSettingsFilesPrivate();

    // Old backups are deleted only once the settings file itself has loaded: while the controller
    // runs on a fallback, every backup may be the last good one.
    std::set<std::int32_t> backups = listSettingsBackups();

    const std::string path = settingsFilePath();
    rapidjson::Document read;
    const JsonFileRead current = loadSettingsFileWithStatus(settings, path, live, read);
    if (current) {
        deleteOldSettingsBackups(backups);
        if (savingLocked())
            return;
        // The copy holds the whole file as read: groups kept by parts that do not exist yet (the
        // health monitor's thresholds) would be missing from one made from the model now.
        std::string text;
        try {
            text = settingsDocumentText(read);
        } catch (const std::exception& e) {
            log("Could not write " + backupFilePath() + ": " + e.what(), LogLevel::Error);
            return;
        }
        replaceFileContents(backupFilePath(), text);
        return;
    }

    std::vector<std::string> fallbacks;
    for (auto it = backups.rbegin(); it != backups.rend(); ++it)
        fallbacks.push_back(backupFilePath(*it));
    for (int version : {4, 3})
        fallbacks.push_back(olderSettingsFilePath(version));
    for (const std::string& fallback : fallbacks) {
        if (loadSettingsFile(settings, fallback, live)) {
            log("Settings loaded from " + fallback + " in place of " + path, LogLevel::Warning);
            replaceSettingsFile(settings, current, live);
            return;
        }
    }

    log("No settings file could be loaded: starting with the default settings", LogLevel::Warning);
    replaceSettingsFile(settings, current, live);
    saveSettingsFile(settings, backupFilePath(), live);
}

} // namespace tavrel
