/*
 * Builds JSON values and messages with rapidjson, allocating every value from the caller's
 * allocator. Visitors turn typed variants into JSON: property values (ints, floats and int pairs
 * get a type tag, and list models go to the object bridge), error figures and error object ids. A
 * sorted table maps each error type number to its name and to the keys of its statistic and
 * parameter; a binary search over it serves the error list and the key accessors. Shared state
 * (the screen list, the engine timing figures and the error registry) is copied under its own lock
 * before any JSON is built.
 */
#include "remote/hub_json.h"

#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/events.h"
#include "engine/realtime/frame_timing.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/settings_model.h"
#include "remote/error_codes.h"
#include "remote/error_registry.h"
#include "remote/object_bridge.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

using rapidjson::StringRef;
using rapidjson::Value;

Value text(std::string_view s, JsonAllocator& allocator)
{
    // The length is passed explicitly, so the view needs no terminating null, and the characters
    // are copied into the allocator, so the Value does not depend on the view's storage.
    return Value(s.data(), static_cast<rapidjson::SizeType>(s.size()), allocator);
}

// JSON has no NaN or infinity: such a figure is written as null rather than breaking the message.
Value number(double x)
{
    return std::isfinite(x) ? Value(x) : Value();
}

// The JSON value of a PropertyValue; null for the empty one (callers leave the member out).
Value propertyValue(const PropertyValue& value, JsonAllocator& allocator)
{
    // whole keeps the full variant because the list-model cases hand it, not just the pointer, to
    // the bridge.
    struct Visitor {
        JsonAllocator& allocator;
        const PropertyValue& whole;

        // The keys are string literals held by reference, and v is moved into the object.
        Value tagged(const char* type, Value v) const
        {
            Value result(rapidjson::kObjectType);
            result.AddMember("type", StringRef(type), allocator);
            result.AddMember("value", v, allocator);
            return result;
        }
        Value operator()(std::monostate) const { return Value(); }
        Value operator()(int n) const { return tagged("int", Value(n)); }
        // A float is tagged and a double is written bare: 1.5f gives {"type":"float","value":1.5},
        // while 1.5 gives 1.5.
        Value operator()(float x) const { return tagged("float", number(static_cast<double>(x))); }
        Value operator()(double x) const { return number(x); }
        Value operator()(const std::string& s) const { return text(s, allocator); }
        Value operator()(const std::vector<std::string>& list) const
        {
            Value array(rapidjson::kArrayType);
            for (const auto& s : list)
                array.PushBack(text(s, allocator), allocator);
            return array;
        }
        Value operator()(const std::pair<int, int>& pair) const
        {
            Value array(rapidjson::kArrayType);
            array.PushBack(pair.first, allocator).PushBack(pair.second, allocator);
            return tagged("pair<int,int>", std::move(array));
        }
        Value operator()(bool b) const { return Value(b); }
        // The list models are the user interface's: their rows come through the object bridge.
        Value operator()(ErrorListModel*) const { return listModel(); }
        Value operator()(AppListModel*) const { return listModel(); }
        Value operator()(WindowListModel*) const { return listModel(); }
        Value listModel() const
        {
            ObjectBridge* bridge = objectBridge();
            // Without an object bridge, a list model is written as null.
            return bridge ? bridge->modelValueToJson(whole, allocator) : Value();
        }
    };
    return std::visit(Visitor{allocator, value}, value);
}

Value errorValue(const ErrorValue& value, JsonAllocator& allocator)
{
    // Error figures are written untagged, and a non-finite double becomes null.
    struct Visitor {
        JsonAllocator& allocator;
        Value operator()(std::monostate) const { return Value(); }
        Value operator()(std::int32_t n) const { return Value(n); }
        Value operator()(double x) const { return number(x); }
        Value operator()(const std::string& s) const { return text(s, allocator); }
        Value operator()(const std::vector<std::string>& list) const
        {
            Value array(rapidjson::kArrayType);
            for (const auto& s : list)
                array.PushBack(text(s, allocator), allocator);
            return array;
        }
        Value operator()(const std::vector<std::int32_t>& list) const
        {
            Value array(rapidjson::kArrayType);
            for (auto n : list)
                array.PushBack(n, allocator);
            return array;
        }
    };
    return std::visit(Visitor{allocator}, value);
}

// The identity of an error's object: a tile's LED-board uid as three signed words, an adapter's
// system name, a screen's uid, the controller's client id.
Value errorObjectId(const ErrorObject& object, const std::string& controllerId, JsonAllocator& allocator)
{
    struct Visitor {
        const std::string& controllerId;
        JsonAllocator& allocator;
        Value operator()(std::monostate) const { return text(controllerId, allocator); }
        Value operator()(const std::shared_ptr<Tile>& tile) const
        {
            // A null pointer in the object gives a null id.
            if (!tile)
                return Value();
            Value words(rapidjson::kArrayType);
            // Each 32-bit word is written as signed, so 0xFFFFFFFF goes out as -1.
            for (std::uint32_t w : {tile->ledBoardUid.w0, tile->ledBoardUid.w1, tile->ledBoardUid.w2})
                words.PushBack(static_cast<std::int32_t>(w), allocator);
            return words;
        }
        Value operator()(const std::shared_ptr<Adapter>& adapter) const
        {
            return adapter ? text(adapter->deviceName, allocator) : Value();
        }
        Value operator()(const std::shared_ptr<Screen>& screen) const
        {
            return screen ? text(screen->uid.str(), allocator) : Value();
        }
    };
    return std::visit(Visitor{controllerId, allocator}, object);
}

// stat and param are the member names under which errorListToJson writes an error's statistic and
// parameter.
struct ErrorTypeInfo {
    int type;
    const char* key;
    const char* stat;
    const char* param;
};

// Ascending by type number.
constexpr ErrorTypeInfo errorTypes[] = {
    {1, "controllerCpuLoading", "load", ""},
    {2, "adapterNetworkLoading", "load", ""},
    {3, "internalBufferCorruption", "", ""},
    {4, "daemonNotRunning", "", ""},
    {5, "daemonNotAdmin", "", ""},
    {0x1000, "screenMapFileMissing", "sections", "filenames"},
    {0x1001, "screenAdapterMissing", "", ""},
    {0x2000, "tileCannotCommunicate", "lastSeen", ""},
    {0x2003, "tileFirmwareOldLocalBoard", "version", ""},
    {0x2004, "tileFirmwareOldLedBoard", "version", ""},
    {0x2005, "tileSerialMissing", "", ""},
    {0x2006, "tileLedTempWarning", "temperature", ""},
    {0x2007, "tileLocalTempWarning", "temperature", ""},
    {0x2009, "tileLedTempCritical", "temperature", ""},
    {0x200A, "tileLocalTempCritical", "temperature", ""},
    {0x200E, "tileCalibrationMissing", "", ""},
    {0x200F, "tileIpMissing", "", ""},
    {0x2010, "tileMacMissing", "", ""},
    {0x2011, "tileVsyncDroppedWarning", "count", ""},
    {0x2012, "tileVsyncDroppedCritical", "count", ""},
    {0x2013, "tileIncompleteFrameWarning", "count", ""},
    {0x2014, "tileIncompleteFrameCritical", "count", ""},
    {0x2015, "tileChainError", "count", ""},
    {0x2016, "tileStackHeadroom", "headroom", ""},
    {0x2017, "tileDeadLed", "count", ""},
    {0x2018, "tileAvgVsync", "actualAvg", "targetAvg"},
    {0x2019, "tileAvgPhase", "actualAvg", "targetAvg"},
    {0x4000, "adapterMissing", "", ""},
    {0x4001, "adapterIpMissing", "", ""},
    {0x4002, "adapterArpTimeout", "timeout", ""},
    {0x4003, "adapterDhcpRangeTooSmall", "available", "required"},
    {0x4004, "adapterDhcpConflict", "ipAddresses", ""},
    {0x4005, "adapterExtraTiles", "found", "expected"},
    {0x4006, "adapterTileMissing", "found", "expected"},
    {0x4007, "adapterAutoEnumerateFailed", "", ""},
    {0x4008, "adapterLedFirmwareMismatch", "versions", ""},
    {0x4009, "adapterLocalFirmwareMismatch", "versions", ""},
    {0x4010, "adapterUnknown", "", ""},
    {0x4011, "adapterNotSetToEnumerate", "screenIds", ""},
    {0x4012, "adapterHalfDuplex", "", ""},
    {0x5000, "screenInputFault", "input", "fault"},
    {0x5001, "inputWindowMissing", "exe", ""},
    {0x5002, "inputWindowLock", "", ""},
    {0x6000, "screenProofCannotRun", "", ""},
    {0x6001, "screenProofBlank", "", ""},
    {0x6002, "screenProofFrozen", "", ""},
};

// Binary search over errorTypes, which is why the table must stay sorted. A number not in it, such
// as 0x2008, lands on 0x2009, fails the equality test and yields noError.
const ErrorTypeInfo& errorTypeInfo(int type)
{
    static constexpr ErrorTypeInfo noError{0, "noError", "", ""};
    const auto* end = std::end(errorTypes);
    const auto* it =
        std::lower_bound(std::begin(errorTypes), end, type, [](const ErrorTypeInfo& e, int t) { return e.type < t; });
    return it != end && it->type == type ? *it : noError;
}

const char* errorIdKey(int type)
{
    // The kind from errorKind picks the member that names the error's object; any kind not listed
    // belongs to the controller.
    switch (errorKind(type)) {
    case TileErrorKind:
        return "tileId";
    case AdapterErrorKind:
        return "adapterId";
    case ScreenErrorKind:
        return "screenId";
    default:
        return "controllerId";
    }
}

const char* eventName(std::int32_t typeId)
{
    // Ids with no name here come out as "unknown".
    switch (typeId) {
    case StartEvent::TypeId:
        return "started";
    case StopEvent::TypeId:
        return "stopped";
    case EnumerationEvent::TypeId:
        return "enumerated";
    case StateChangeEvent::TypeId:
        return "state";
    case 5:
        return "status";
    case ClientConnected::TypeId:
        return "clientConnected";
    case 7:
        return "clientDisconnected";
    case GuiUpdate::TypeId:
        return "guiUpdate";
    case CalibrationEvent::TypeId:
        return "calibration";
    case VideoEvent::TypeId:
        return "video";
    case CalibrationCompleteEvent::TypeId:
        return "calibrationComplete";
    case 13:
        return "upgrade";
    case SocketAck::TypeId:
        return "acknowledge";
    default:
        return "unknown";
    }
}

} // namespace

std::string jsonToString(const rapidjson::Value& value)
{
    // The compact Writer adds no whitespace, and the size is taken from the buffer rather than
    // from a terminating null.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Wraps value as the single member of an object, {key: value}, written straight to the buffer
// without copying value into a document.
std::string makeJsonMessage(const rapidjson::Value& value, const char* key)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key(key);
    value.Accept(writer);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Value eventToJson(const Event& event, JsonAllocator& allocator)
{
    Value result(rapidjson::kObjectType);
    const std::int32_t typeId = event.typeId();
    // A custom event carries its own name and parameter instead of a name from eventName.
    if (typeId == CustomEvent::TypeId) {
        const auto& custom = static_cast<const CustomEvent&>(event);
        result.AddMember("name", text(custom.name, allocator), allocator);
        result.AddMember("param", custom.value, allocator);
        return result;
    }
    result.AddMember("name", StringRef(eventName(typeId)), allocator);
    // Only state changes and GUI updates add members beyond the name.
    if (typeId == StateChangeEvent::TypeId) {
        result.AddMember("state", static_cast<std::int32_t>(static_cast<const StateChangeEvent&>(event).state),
                         allocator);
    } else if (typeId == GuiUpdate::TypeId) {
        const auto& update = static_cast<const GuiUpdate&>(event);
        result.AddMember("control", update.controlCode, allocator);
        result.AddMember("param", update.objectId, allocator);
        struct Visitor {
            JsonAllocator& allocator;
            Value operator()(std::monostate) const { return Value(); }
            Value operator()(double x) const { return number(x); }
            Value operator()(std::int32_t n) const { return Value(n); }
            Value operator()(const std::string& s) const { return text(s, allocator); }
        };
        // An empty GUI value leaves the value member out rather than writing null.
        if (update.value.index() != 0)
            result.AddMember("value", std::visit(Visitor{allocator}, update.value), allocator);
    }
    return result;
}

rapidjson::Value isRunningToJson(bool running, JsonAllocator& allocator)
{
    Value result(rapidjson::kObjectType);
    result.AddMember("isRunning", running, allocator);
    return result;
}

rapidjson::Value timingStatsToJson(JsonAllocator& allocator)
{
    std::size_t adapterCount = 0;
    {
        // The adapter count is read under the screen list's shared lock, which is released before
        // the timing stats lock is taken, so the two locks are never held together.
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        adapterCount = SectionAdapterList.size();
    }
    // Copied under the mutex so the engine threads never wait for the JSON building.
    EngineTimingStats stats;
    {
        std::lock_guard<std::mutex> guard(timingStatsMutex());
        stats = engineTimingStats();
    }

    Value result(rapidjson::kObjectType);
    Value adapters(rapidjson::kArrayType);
    // The engine keeps figures for its first adapterSlots adapters only.
    const std::size_t shown = std::min(adapterCount, EngineTimingStats::adapterSlots);
    for (std::size_t i = 0; i < shown; ++i) {
        Value adapter(rapidjson::kObjectType);
        adapter.AddMember("vsync", number(stats.adapterVsync[i]), allocator);
        adapter.AddMember("transfer", number(stats.adapterTransfer[i]), allocator);
        adapters.PushBack(adapter, allocator);
    }
    result.AddMember("adapters", adapters, allocator);
    // Jitter and the vsync delay and drop counts are written only when there is more than one
    // adapter.
    if (adapterCount > 1) {
        result.AddMember("jitter", number(stats.jitter), allocator);
        result.AddMember("vsyncDelays", stats.vsyncDelays, allocator);
        result.AddMember("vsyncDrops", stats.vsyncDrops, allocator);
    }
    // These two averages come straight from tickPeriod and timerInterval; a non-finite average
    // goes out as null.
    result.AddMember("hardwareVsync", number(tickPeriod.average()), allocator);
    result.AddMember("threadVsync", number(timerInterval.average()), allocator);
    result.AddMember("threadEngine", number(stats.engineTime), allocator);
    result.AddMember("threadQueue", number(stats.queueTime), allocator);
    return result;
}

rapidjson::Value logMessageToJson(const std::string& message, int level, JsonAllocator& allocator)
{
    Value result(rapidjson::kObjectType);
    result.AddMember("text", text(message, allocator), allocator);
    result.AddMember("level", level, allocator);
    return result;
}

rapidjson::Value errorToJson(const std::string& message, JsonAllocator& allocator)
{
    Value result(rapidjson::kObjectType);
    result.AddMember("message", text(message, allocator), allocator);
    // The code member is always 0.
    result.AddMember("code", 0, allocator);
    return result;
}

rapidjson::Value errorListToJson(const ErrorRegistry& registry, int filter, JsonAllocator& allocator)
{
    // Copy what passes, so no other lock is taken while the registry's is held.
    std::vector<std::pair<std::int32_t, std::vector<ErrorEntry>>> passed;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        for (const auto& [type, entries] : registry.errors) {
            std::vector<ErrorEntry> taken;
            for (const auto& entry : entries)
                if (errorPassesFilter(entry, filter))
                    taken.push_back(entry);
            if (!taken.empty())
                passed.emplace_back(type, std::move(taken));
        }
    }
    // The client id is read only when some error passed the filter.
    const std::string controllerId = passed.empty() ? std::string() : controllerSettings().global.clientId;

    Value result(rapidjson::kArrayType);
    // The output holds one object per error type, in registry order, each with the type's name and
    // the list of its entries.
    for (const auto& [type, entries] : passed) {
        const ErrorTypeInfo& info = errorTypeInfo(type);
        const char* idKey = errorIdKey(type);
        Value list(rapidjson::kArrayType);
        for (const auto& entry : entries) {
            Value item(rapidjson::kObjectType);
            // The member naming the object follows the type's kind, so a tile error is keyed
            // tileId and carries three uid words.
            item.AddMember(StringRef(idKey), errorObjectId(entry.object, controllerId, allocator), allocator);
            item.AddMember("time", text(errorTimeText(entry.raisedAt), allocator), allocator);
            // Resolved errors are listed without data. Otherwise data appears when the entry has a
            // statistic, and the parameter is added only when it is set too.
            if (entry.stat.index() != 0 && filter != ErrorFilterResolved) {
                Value data(rapidjson::kObjectType);
                data.AddMember(StringRef(info.stat), errorValue(entry.stat, allocator), allocator);
                if (entry.param.index() != 0)
                    data.AddMember(StringRef(info.param), errorValue(entry.param, allocator), allocator);
                item.AddMember("data", data, allocator);
            }
            list.PushBack(item, allocator);
        }
        Value error(rapidjson::kObjectType);
        error.AddMember("error", StringRef(info.key), allocator);
        error.AddMember("errorList", list, allocator);
        result.PushBack(error, allocator);
    }
    return result;
}

rapidjson::Value propertyChangedToJson(std::string_view object, std::string_view property, const PropertyValue& value,
                                       JsonAllocator& allocator)
{
    Value result(rapidjson::kObjectType);
    result.AddMember("object", text(object, allocator), allocator);
    result.AddMember("property", text(property, allocator), allocator);
    // An empty value leaves the value member out.
    propertyValueToJson(result, "value", value, allocator);
    return result;
}

rapidjson::Value signalToJson(std::string_view object, std::string_view signal, const PropertyValue* args,
                              std::size_t count, JsonAllocator& allocator)
{
    static constexpr const char* argKeys[] = {"arg1", "arg2", "arg3"};
    Value result(rapidjson::kObjectType);
    result.AddMember("object", text(object, allocator), allocator);
    result.AddMember("signal", text(signal, allocator), allocator);
    // At most three arguments are written, and a null args writes none. An empty argument is
    // skipped but the rest keep their positions, so arg2 can appear without arg1.
    for (std::size_t i = 0; args && i < count && i < std::size(argKeys); ++i)
        propertyValueToJson(result, argKeys[i], args[i], allocator);
    return result;
}

const char* errorTypeKey(int type)
{
    // An unknown type yields the fields of the noError entry.
    return errorTypeInfo(type).key;
}

const char* statKey(int type)
{
    return errorTypeInfo(type).stat;
}

const char* errorParamKey(int type)
{
    return errorTypeInfo(type).param;
}

void propertyValueToJson(rapidjson::Value& target, const char* key, const PropertyValue& value,
                         JsonAllocator& allocator)
{
    if (value.index() == 0)
        return;
    // The key is copied into the allocator, unlike the literal keys held by reference elsewhere,
    // so a caller's key need not outlive the document.
    target.AddMember(Value(key, allocator), propertyValue(value, allocator), allocator);
}

std::string errorTimeText(std::chrono::system_clock::time_point time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // A time that gmtime_r cannot convert gives an empty string.
    if (!gmtime_r(&t, &utc))
        return {};
    // Spelled out: "%X" follows the locale (it may add AM/PM or use other separators).
    char buffer[32];
    // The format gives 20 characters for a four-digit year; strftime returns 0 if the result does
    // not fit the buffer, and the string is then empty.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, n);
}

} // namespace tavrel
