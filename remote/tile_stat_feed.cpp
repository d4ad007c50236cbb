/*
 * Builds the cloud's per-screen statistic messages. makeStatMessage looks a name up in the getter
 * table, and makeStatUpdateMessage walks the screen's sections under its shared lock, copying each
 * tile's telemetry through telemetryOf and turning the getter's variant into a JSON member via
 * addValue. telemetryOf reads the tile together with its monitor record under the record's lock,
 * so counters, reply times and the tile's stats and status copies come from one moment.
 * statReportInterval gives each statistic's longest reporting period in seconds.
 */
#include "remote/tile_stat_feed.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "remote/cloud_payloads.h"
#include "remote/health_monitor.h"
#include "tiles/tile.h"
#include "tiles/tile_status.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

// Counters travel bit for bit, so 2^31 and above read negative.
TileStatValue bits(std::uint32_t v) { return static_cast<std::int32_t>(v); }
// Widens the raw count to float and scales it: a raw 16667 times 0.001 gives about 16.667.
TileStatValue scaled(std::uint32_t v, float factor) { return static_cast<float>(v) * factor; }
// Bytes from the tile: repaired as the tile info repairs them.
TileStatValue text(const std::string& bytes) { return tileTextForClients(bytes); }

// Without a monitor, or without a record for the tile's ledBoardUid, the tile's fields are copied
// without the record lock, and the reply counters and lastComms stay 0.
TileTelemetry telemetryOf(const Tile& tile, HealthMonitor* monitor, MonitorTime reference)
{
    TileTelemetry t;
    const std::shared_ptr<TileRecord> record = monitor ? monitor->lockedFindTileRecord(tile.ledBoardUid) : nullptr;
    if (!record) {
        t.stats = tile.stats;
        t.status = tile.status;
        t.debug = tile.debugValue;
        return t;
    }
    // Copies under the record lock so the stats and status match the counters and reply times read
    // with them.
    std::lock_guard<std::mutex> guard(record->lock);
    t.stats = tile.stats;
    t.status = tile.status;
    t.debug = tile.debugValue;
    t.statsReceived = static_cast<std::int32_t>(record->statsReplies);
    t.statusReceived = static_cast<std::int32_t>(record->statusReplies);
    // Whole seconds, truncated: a newest reply 2.9 s before reference gives 2; with no reply
    // recorded, lastComms keeps 0.
    if (!record->replyTimes.empty())
        t.lastComms = static_cast<std::int32_t>((reference - record->replyTimes.back()) / kTicksPerSecond);
    return t;
}

// Writes the variant under the given name: int32 as an integer, float widened to double, and text
// copied into the allocator; any other alternative adds no member.
void addValue(rapidjson::Value& object, const std::string& name, const TileStatValue& value, JsonAllocator& a)
{
    rapidjson::Value key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), a);
    if (const auto* i = std::get_if<std::int32_t>(&value))
        object.AddMember(key, rapidjson::Value(*i), a);
    else if (const auto* f = std::get_if<float>(&value))
        object.AddMember(key, rapidjson::Value(static_cast<double>(*f)), a);
    else if (const auto* s = std::get_if<std::string>(&value))
        object.AddMember(key, rapidjson::Value(s->c_str(), static_cast<rapidjson::SizeType>(s->size()), a), a);
}

} // namespace

const std::map<std::string, TileStatGetter>& tileStatGetters()
{
    using T = const TileTelemetry&;
    // A function-local static, built once and thread-safely on first call; each captureless lambda
    // converts to a TileStatGetter function pointer. Temperatures are scaled by 0.1, so a raw 253
    // reads as 25.3.
    static const std::map<std::string, TileStatGetter> getters = {
        {"vsyncPackets", [](T t) { return bits(t.stats.vsyncCount); }},
        {"videoPackets", [](T t) { return bits(t.stats.packetCount); }},
        {"vsyncDrops", [](T t) { return bits(t.stats.dropped); }},
        {"incompleteFrames", [](T t) { return bits(t.stats.incomplete); }},
        {"shortFrames", [](T t) { return bits(t.stats.shortFrames); }},
        {"longFrames", [](T t) { return bits(t.stats.longFrames); }},
        {"minVsync", [](T t) { return scaled(t.stats.vsyncMin, 0.001f); }},
        {"avgVsync", [](T t) { return scaled(t.stats.vsyncAvg, 0.001f); }},
        {"maxVsync", [](T t) { return scaled(t.stats.vsyncMax, 0.001f); }},
        {"minPhase", [](T t) { return scaled(t.stats.phaseMin, 0.001f); }},
        {"avgPhase", [](T t) { return scaled(t.stats.phaseAvg, 0.001f); }},
        {"maxPhase", [](T t) { return scaled(t.stats.phaseMax, 0.001f); }},
        {"ocLedTest", [](T t) { return bits(t.stats.ocLed); }},
        {"ledChainErrors", [](T t) { return bits(t.stats.driverChain); }},
        {"firmware", [](T t) { return TileStatValue(std::int32_t{t.status.firmware}); }},
        {"factory", [](T t) { return TileStatValue(std::int32_t{t.status.factory}); }},
        {"localTemp", [](T t) { return scaled(static_cast<std::uint32_t>(t.status.localBoardTemp), 0.1f); }},
        {"localVref", [](T t) { return TileStatValue(t.status.localBoardVref); }},
        {"ledFirmware", [](T t) { return TileStatValue(std::int32_t{t.status.ledBoardFirmware}); }},
        {"ledTemp", [](T t) { return scaled(static_cast<std::uint32_t>(t.status.ledBoardTemp), 0.1f); }},
        {"ledVdda", [](T t) { return TileStatValue(t.status.ledBoardVdda); }},
        {"link", [](T t) { return TileStatValue(std::int32_t{t.status.link}); }},
        {"statsReceived", [](T t) { return TileStatValue(t.statsReceived); }},
        {"statusReceived", [](T t) { return TileStatValue(t.statusReceived); }},
        {"lastComms", [](T t) { return TileStatValue(t.lastComms); }},
        {"serial", [](T t) { return text(t.status.serialText()); }},
        {"inventory", [](T t) { return text(t.status.inventoryText()); }},
        {"uptime", [](T t) { return bits(t.stats.uptime); }},
        {"totalUptime", [](T t) { return bits(t.stats.totalUptime); }},
        {"runtime", [](T t) { return bits(t.stats.runtime); }},
        {"totalRuntime", [](T t) { return bits(t.stats.totalRuntime); }},
        {"stackHeadroom", [](T t) { return bits(t.stats.stackHeadroom); }},
        {"pllUnlock", [](T t) { return TileStatValue(std::int32_t{t.stats.pllUnlockedCount}); }},
        {"gclkUnlock", [](T t) { return TileStatValue(std::int32_t{t.stats.gclkUnlockedCount}); }},
        {"debug", [](T t) { return t.debug; }},
    };
    return getters;
}

rapidjson::Value makeStatMessage(const std::string& name, const Screen& screen, HealthMonitor* monitor,
                                 MonitorTime reference, JsonAllocator& allocator)
{
    const auto& getters = tileStatGetters();
    const auto found = getters.find(name);
    // An unknown name gives a bare JSON string rather than an object, so in that case the result
    // carries no command or values members.
    if (found == getters.end()) {
        const std::string unknown = "Unknown Stat:" + name;
        return rapidjson::Value(unknown.c_str(), static_cast<rapidjson::SizeType>(unknown.size()), allocator);
    }
    return makeStatUpdateMessage(name, screen, found->second, monitor, reference, allocator);
}

rapidjson::Value makeStatUpdateMessage(const std::string& name, const Screen& screen, TileStatGetter getter,
                                       HealthMonitor* monitor, MonitorTime reference, JsonAllocator& allocator)
{
    rapidjson::Value message(rapidjson::kObjectType);
    addStringMember(message, "command", "statUpdate", allocator);
    addStringMember(message, "stat", name, allocator);
    rapidjson::Value values(rapidjson::kArrayType);
    // Readers share the screen's lock; tiles are visited section by section, and a null section
    // adds no entries.
    std::shared_lock<std::shared_mutex> guard(screen.lock);
    for (const auto& section : screen.sections) {
        if (!section)
            continue;
        for (const auto& tile : section->tiles) {
            rapidjson::Value entry(rapidjson::kObjectType);
            // A null tile still pushes an empty object, so each tile slot of a section keeps its
            // place in values.
            if (tile)
                addValue(entry, tile->name(), getter(telemetryOf(*tile, monitor, reference)), allocator);
            values.PushBack(entry, allocator);
        }
    }
    message.AddMember("values", values, allocator);
    return message;
}

std::int64_t statReportInterval(const std::string& name)
{
    // Built once by an immediately called lambda: debug 2 s, error counts 30 s, uptimes,
    // temperatures and stack headroom 60 s, identity and firmware fields 3600 s.
    static const std::map<std::string, std::int64_t> intervals = [] {
        std::map<std::string, std::int64_t> table{{"debug", 2}};
        for (const char* n : {"vsyncDrops", "incompleteFrames", "shortFrames", "longFrames", "ledChainErrors"})
            table[n] = 30;
        for (const char* n :
             {"totalUptime", "totalRuntime", "runtime", "uptime", "stackHeadroom", "ledTemp", "localTemp"})
            table[n] = 60;
        for (const char* n : {"ocLedTest", "firmware", "ledFirmware", "serial", "inventory"})
            table[n] = 3600;
        return table;
    }();
    const auto found = intervals.find(name);
    // Any other name, including names outside the getter table, falls back to 10 seconds.
    return found == intervals.end() ? 10 : found->second;
}

} // namespace tavrel
