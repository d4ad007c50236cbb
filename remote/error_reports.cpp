// What the health monitor tells about its errors: the changes after each check pass (status bar,
// diagnostics list, cloud), and the text report of the console.

#include "remote/health_monitor.h"

#include "engine/wall/screen.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/error_codes.h"
#include "remote/error_registry.h"
#include "remote/hub_json.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"

#include <cstdio>
#include <shared_mutex>

namespace tavrel {

namespace {

// Falls back to the description when the adapter has no friendly name.
std::string adapterName(const Adapter& adapter)
{
    return adapter.friendlyName.empty() ? adapter.description : adapter.friendlyName;
}

// The name of a record's object as the diagnostics page shows it; empty for the controller.
std::string objectName(const ErrorEntry& entry)
{
    // An empty pointer of any kind gives an empty name, as the controller does.
    if (const auto* tile = std::get_if<std::shared_ptr<Tile>>(&entry.object); tile && *tile)
        return (*tile)->name();
    if (const auto* adapter = std::get_if<std::shared_ptr<Adapter>>(&entry.object); adapter && *adapter)
        return adapterName(**adapter);
    if (const auto* screen = std::get_if<std::shared_ptr<Screen>>(&entry.object); screen && *screen)
        return (*screen)->displayName();
    return {};
}

// One line per active entry, codes ascending and each code's objects in address order, as "Name:
// object", or just the name for the controller; lines are joined by '\n' with none at the end.
std::string activeErrorText(const ErrorRegistry& registry)
{
    std::string text;
    for (const auto& [code, entries] : registry.errors) {
        for (const ErrorEntry& entry : entries) {
            if (!entry.active)
                continue;
            if (!text.empty())
                text += '\n';
            text += errorName(code);
            if (const std::string name = objectName(entry); !name.empty())
                text += ": " + name;
        }
    }
    return text;
}

} // namespace

std::string errorName(std::int32_t code) { return errorCodeName(code); }

std::string errorValueText(const ErrorValue& value)
{
    // Integers print in decimal; doubles use %f, so 41.5 becomes "41.500000"; strings pass
    // through; monostate and both vector kinds give an empty string.
    if (const auto* n = std::get_if<std::int32_t>(&value))
        return std::to_string(*n);
    if (const auto* x = std::get_if<double>(&value)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", *x);
        return buffer;
    }
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return {};
}

void HealthMonitor::sendErrorList(const char* command, int filter)
{
    std::string text;
    {
        // The document lives only in this scope, so its allocator's memory is freed before the
        // text is published.
        rapidjson::Document doc;
        auto& a = doc.GetAllocator();
        rapidjson::Value message = makeCloudMessage(command, a);
        rapidjson::Value payload(rapidjson::kObjectType);
        payload.AddMember("errors", errorListToJson(errorRegistry(), filter, a), a);
        message.AddMember("payload", payload, a);
        text = jsonToString(message);
    }
    const HealthMonitorHooks h = hooks();
    // A publishOut hook, when set, takes the message in place of the cloud link.
    h.publishOut ? h.publishOut(std::move(text)) : cloudLink().publishOut(std::move(text));
}

void HealthMonitor::publishErrorChanges()
{
    ErrorRegistry& registry = errorRegistry();
    // recount must come first: the early return and every count below read its results.
    registry.recount();
    // Nothing was raised or resolved since the last clearChanged, so no text, hooks or messages
    // follow.
    if (!registry.changed)
        return;
    errorText_ = activeErrorText(registry);
    const HealthMonitorHooks h = hooks();
    if (h.errorModelDue)
        h.errorModelDue();
    if (h.errorChanges) {
        // 2 if any error is active, else 1 for warnings only, else 0; e.g. 0 errors and 3 warnings
        // give state 1 and count 3.
        const int state = registry.errorCount != 0 ? 2 : registry.warningCount != 0 ? 1 : 0;
        h.errorChanges(state, registry.warningCount + registry.errorCount);
    }
    // New and resolved changes go out as separate messages, each carrying only the entries its
    // filter word passes.
    if (registry.newCount != 0)
        sendErrorList("newErrors", ErrorFilterNew);
    if (registry.resolvedCount != 0)
        sendErrorList("resolvedErrors", ErrorFilterResolved);
    // Also when nothing could be sent: the next "activeErrors" carries the whole state.
    registry.clearChanged();
}

std::string HealthMonitor::errorText()
{
    // Returns a copy taken under registryMutex, so the caller keeps it after the lock is released.
    std::lock_guard<std::mutex> guard(registryMutex);
    return errorText_;
}

std::vector<HealthMonitor::ActiveError> HealthMonitor::activeErrors()
{
    std::vector<ActiveError> rows;
    std::lock_guard<std::mutex> guard(registryMutex);
    const ErrorRegistry& registry = errorRegistry();
    // One row per active entry, in code order, then object order.
    for (const auto& [code, entries] : registry.errors)
        for (const ErrorEntry& entry : entries)
            if (entry.active)
                rows.push_back({code, objectName(entry), errorValueText(entry.stat), errorValueText(entry.param),
                                errorTimeText(entry.raisedAt)});
    return rows;
}

void HealthMonitor::errorReport(bool warnings, bool errors, bool tilesOnly)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    // Every log line of the report is written between beginClientBatch and flushClientHandlers.
    beginClientBatch();
    // Warnings only gives "Warnings", errors only "Errors", and both or neither "Issues".
    const char* heading = warnings && !errors ? "Warnings" : errors && !warnings ? "Errors" : "Issues";
    bool tileHeading = false, screenHeading = false, adapterHeading = false, generalHeading = false;
    // Prints a kind heading such as "Tile Warnings" before that kind's first listed code, once per
    // report.
    auto once = [heading](bool& shown, const char* kind) {
        if (!shown)
            log(std::string(kind) + heading, LogLevel::Heading);
        shown = true;
    };
    const ErrorRegistry& registry = errorRegistry();
    for (const auto& [code, entries] : registry.errors) {
        bool anyActive = false;
        for (const ErrorEntry& entry : entries)
            anyActive = anyActive || entry.active;
        // Codes with no active entry are left out entirely.
        if (!anyActive)
            continue;
        LogLevel level = LogLevel::Caution;
        switch (errorSeverity(code)) {
        case 1:
            if (!warnings)
                continue;
            level = LogLevel::Warning;
            break;
        case 2:
            if (!errors)
                continue;
            level = LogLevel::Error;
            break;
        // Severity-0 codes keep the Caution level and are listed whatever the flags are.
        default:
            break;
        }
        const std::string codeLine = "     " + errorName(code);
        const int kind = errorKind(code);
        if (kind == TileErrorKind) {
            once(tileHeading, "Tile ");
            log(codeLine, level);
            for (const ErrorEntry& entry : entries) {
                const auto* tile = std::get_if<std::shared_ptr<Tile>>(&entry.object);
                if (entry.active && tile && *tile)
                    log("          " + errorTimeText(entry.raisedAt) + "    Tile: " + (*tile)->name());
            }
            // Tile codes are shown even with tilesOnly; the check below drops the other kinds.
            continue;
        }
        if (tilesOnly)
            continue;
        if (kind == ScreenErrorKind) {
            once(screenHeading, "Screen ");
            log(codeLine, level);
            for (const ErrorEntry& entry : entries) {
                const auto* screen = std::get_if<std::shared_ptr<Screen>>(&entry.object);
                if (!entry.active || !screen || !*screen)
                    continue;
                std::string name = (*screen)->name.str();
                // An unnamed screen is shown by its one-based index, e.g. index 0 as "Screen 1".
                if (name.empty())
                    name = "Screen " + std::to_string((*screen)->index.load() + 1);
                log("          " + errorTimeText(entry.raisedAt) + "    Screen: " + name);
            }
        } else if (kind == AdapterErrorKind) {
            once(adapterHeading, "Adapter ");
            log(codeLine, level);
            for (const ErrorEntry& entry : entries) {
                const auto* adapter = std::get_if<std::shared_ptr<Adapter>>(&entry.object);
                if (entry.active && adapter && *adapter)
                    log("           " + errorTimeText(entry.raisedAt) + "    Adapter: " + adapterName(**adapter));
            }
        } else {
            // Controller codes list only their name, with no per-object lines.
            once(generalHeading, "General ");
            log(codeLine, level);
        }
    }
    // No heading shown means no code was listed, so a single success line such as "No Errors"
    // stands for the whole report.
    if (!tileHeading && !screenHeading && !adapterHeading && !generalHeading)
        log(std::string("No ") + heading, LogLevel::Success);
    flushClientHandlers();
}

} // namespace tavrel
