/*
 * Builds the JSON messages the controller sends to the cloud, and keeps the small shared state
 * those messages read. Every message starts from makeCloudMessage, which adds the command and the
 * client and organisation ids taken from a cloudSettings snapshot. withPayload then nests a
 * builder's object under "payload". cloudSettings copies the controller settings only when their
 * file mutex can be taken without waiting; otherwise it returns the previous copy, which holds
 * only defaults until the first successful read. The player-name source and the playlist hash live
 * in one function-local PlayerHooks guarded by its own mutex, so the shell and the heartbeat can
 * set and read them in any order.
 */
#include "remote/cloud_payloads.h"

#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_record.h"
#include "foundation/program_options.h"
#include "foundation/settings_model.h"
#include "foundation/settings_read_context.h"
#include "proof/frame_proof_record.h"
#include "remote/hub_json.h"
#include "tiles/adapter_record.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

using rapidjson::Value;

namespace {

// Copies the bytes into the allocator with an explicit length, so a string holding a zero byte is
// kept whole rather than cut at it.
Value text(const std::string& s, JsonAllocator& allocator)
{
    return Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), allocator);
}

// AddMember moves the payload into the message and leaves the argument null, so callers hand over
// their local object with std::move.
Value withPayload(const char* command, Value payload, JsonAllocator& allocator)
{
    Value message = makeCloudMessage(command, allocator);
    message.AddMember("payload", payload, allocator);
    return message;
}

// The uid text, or "0" for a screen that has none.
Value screenIdText(const std::string& uid, JsonAllocator& allocator)
{
    return text(uid.empty() ? std::string("0") : uid, allocator);
}

const char* colourSpaceName(std::int32_t code)
{
    switch (code) {
    case 1:
        return "rec709";
    case 2:
        return "rec2020";
    default:
        return "rec601";
    }
}

// Set by other threads and read by the heartbeat; both fields are read and written only under
// mutex.
struct PlayerHooks {
    std::mutex mutex;
    std::function<std::string()> playerName;
    std::string playlistHash;
};

// A function-local static is built on first use, so a setter called before any heartbeat still
// finds it constructed.
PlayerHooks& hooks()
{
    static PlayerHooks h;
    return h;
}

} // namespace

CloudSettings cloudSettings()
{
    static std::mutex snapshotMutex;
    // Outlives each call; the copy returned at the end is made while snapshotMutex is held, so no
    // reader sees a half-updated snapshot.
    static CloudSettings snapshot;
    ControllerSettings& settings = controllerSettings();
    // Readers take turns, so that one reader's copy never sends another to the old snapshot; only a
    // real holder of the settings lock does.
    std::lock_guard<std::mutex> guard(snapshotMutex);
    // try_to_lock lets a thread that already holds fileMutex avoid blocking on it; that thread
    // gets the previous snapshot instead, which before any successful read has empty ids and
    // useCloud false.
    std::unique_lock<std::mutex> file(settings.fileMutex, std::try_to_lock);
    if (file.owns_lock()) {
        snapshot.clientId = settings.global.clientId;
        snapshot.organization = settings.global.organization;
        snapshot.mqServer = settings.global.mqServer;
        snapshot.useCloud = settings.global.runCloudClient;
        snapshot.onwebFolder = settings.global.onwebFolder;
        const QDateTime& quiet = settings.gui.quietUntil;
        // An invalid (unset) quietUntil becomes 0, which quietSecondsLeft reads as no quiet
        // period.
        snapshot.quietUntilMs = quiet.isValid() ? quiet.toMSecsSinceEpoch() : 0;
    }
    return snapshot;
}

std::int32_t quietSecondsLeft()
{
    const std::int64_t until = cloudSettings().quietUntilMs;
    if (until == 0)
        return 0;
    // Integer division truncates toward zero: 1999 ms left gives 1, 999 ms gives 0, and an end
    // already past gives a negative number, which returns 0.
    const std::int64_t left = (until - QDateTime::currentMSecsSinceEpoch()) / 1000;
    // Clamped to the int32 maximum, so an end date far in the future does not wrap.
    return left > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(left, 2147483647)) : 0;
}

Value makeCloudMessage(const std::string& command, JsonAllocator& allocator)
{
    // Each message takes a fresh snapshot, so ids changed by a settings save appear in the next
    // message built while the lock was free.
    const CloudSettings settings = cloudSettings();
    Value message(rapidjson::kObjectType);
    message.AddMember("command", text(command, allocator), allocator);
    message.AddMember("controllerId", text(settings.clientId, allocator), allocator);
    message.AddMember("organisationId", text(settings.organization, allocator), allocator);
    return message;
}

void addStringMember(Value& object, const char* name, const std::string& value, JsonAllocator& allocator)
{
    object.AddMember(Value(name, allocator), text(value, allocator), allocator);
}

bool isGeneratedProofImageName(const std::string& name)
{
    // Exactly 70 characters: '[' at 0, hex digits at 1 to 64, "].png" at 65 to 69. The compare
    // runs only after the size check, so it never reads past the end.
    if (name.size() != 70 || name.front() != '[' || name.compare(65, 5, "].png") != 0)
        return false;
    for (std::size_t i = 1; i <= 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

Value makeNewHashMessage(const FrameProofRecord* record, const std::string& hash, const std::string& fileName,
                         const std::string& url, bool isNew, bool withTileHashes, JsonAllocator& allocator)
{
    Value payload(rapidjson::kObjectType);
    addStringMember(payload, "hash", hash, allocator);
    // The grid members need a non-zero grid in both directions, which also keeps the divisions
    // below from dividing by zero. Example: 1920x1080 with 4 columns and 2 rows gives tileWidth
    // 480 and tileHeight 540; integer division drops any remainder.
    if (record && record->layout.columns != 0 && record->layout.rows != 0) {
        const ScreenLayout& layout = record->layout;
        payload.AddMember("tilesWide", layout.columns, allocator);
        payload.AddMember("tilesHigh", layout.rows, allocator);
        payload.AddMember("tileWidth", layout.width / layout.columns, allocator);
        payload.AddMember("tileHeight", layout.height / layout.rows, allocator);
        payload.AddMember("pixelFormat", Value(pixelFormatName(layout.pixelFormat), allocator), allocator);
        // colourSpaceName returns string literals, so a non-copying StringRef is enough here,
        // whereas the pixel format name is copied into the allocator.
        payload.AddMember("colourSpace", Value(rapidjson::StringRef(colourSpaceName(layout.colourSpace))),
                          allocator);
    }
    // A generated proof-picture name is left out; any other non-empty name is sent.
    if (!fileName.empty() && !isGeneratedProofImageName(fileName))
        addStringMember(payload, "filename", fileName, allocator);
    if (!url.empty())
        addStringMember(payload, "URL", url, allocator);
    // Each tile entry adds one string, in the iteration order of record->tiles. The computed value
    // becomes an unsigned 64-bit number and is sent as its decimal text, not as a JSON number.
    if (withTileHashes && record) {
        Value hashes(rapidjson::kArrayType);
        for (const auto& entry : record->tiles)
            hashes.PushBack(text(std::to_string(static_cast<std::uint64_t>(entry.second.computed)), allocator),
                            allocator);
        payload.AddMember("tileHash", hashes, allocator);
    }
    // isNew picks only the command name; the payload is the same either way.
    return withPayload(isNew ? "newHash" : "hashDetail", std::move(payload), allocator);
}

Value makeLiveHashMessage(const std::string& hash, const std::string& screenUid, const std::string& startTime,
                          JsonAllocator& allocator)
{
    Value payload(rapidjson::kObjectType);
    addStringMember(payload, "hash", hash, allocator);
    payload.AddMember("screenId", screenIdText(screenUid, allocator), allocator);
    addStringMember(payload, "startTime", startTime, allocator);
    return withPayload("liveHash", std::move(payload), allocator);
}

Value makeNewRecordMessage(const std::string& hash, const std::string& screenUid, const std::string& startTime,
                           const std::string& stopTime, std::int32_t missingTiles, std::int32_t hashErrors,
                           std::int32_t hammingDistance, double gapSeconds, JsonAllocator& allocator)
{
    Value payload(rapidjson::kObjectType);
    addStringMember(payload, "hash", hash, allocator);
    payload.AddMember("screenId", screenIdText(screenUid, allocator), allocator);
    // gapTime is left out when the gap is zero or negative.
    if (gapSeconds > 0) {
        // A gap too long for 32 bits of milliseconds saturates instead of wrapping to a negative.
        const double ms = gapSeconds * 1000.0;
        // Example: 2.5 s gives 2500. 3,000,000 s gives 3e9 ms, which is above the limit, so the
        // value sent is 2147483647.
        const std::int32_t gap = ms >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(ms);
        payload.AddMember("gapTime", gap, allocator);
    }
    addStringMember(payload, "startTime", startTime, allocator);
    addStringMember(payload, "stopTime", stopTime, allocator);
    payload.AddMember("missingTiles", missingTiles, allocator);
    payload.AddMember("hashErrors", hashErrors, allocator);
    payload.AddMember("hammingDistance", hammingDistance, allocator);
    return withPayload("newRecord", std::move(payload), allocator);
}

Value makeErrorMessage(const std::string& message, JsonAllocator& allocator)
{
    Value result = makeCloudMessage("error", allocator);
    addStringMember(result, "message", message, allocator);
    return result;
}

Value makeScreenConfigurationMessage(const AdapterRegistry& registry, JsonAllocator& allocator)
{
    // The start/stop mutex keeps structure still, but settings loads and saves may run: read
    // under the readers' locks, one at a time.
    Value payload(rapidjson::kObjectType);
    {
        // The registry lock is released before the screens lock is taken, so the two are never
        // held together.
        std::shared_lock<std::shared_mutex> lock(registry.lock);
        payload.AddMember("adapters", adaptersToJson(registry, allocator), allocator);
    }
    std::shared_lock<std::shared_mutex> lock(screenListLock);
    payload.AddMember("screens", screensToJsonUnlocked(allocator, WithTiles | WithTileNames | WithFormatNameAndHeat),
                      allocator);
    return withPayload("screenConfiguration", std::move(payload), allocator);
}

Value makeScreenStateMessage(const Event& event, std::int32_t sleepFor, JsonAllocator& allocator)
{
    Value payload = eventToJson(event, allocator);
    // A sleepFor of 0 leaves the member out.
    if (sleepFor != 0)
        payload.AddMember("sleepFor", sleepFor, allocator);
    return withPayload("screenState", std::move(payload), allocator);
}

Value makeHeartbeatMessage(const Event& event, std::int32_t quiet, JsonAllocator& allocator)
{
    Value message = makeCloudMessage("heartbeat", allocator);
    Value payload = eventToJson(event, allocator);
    Value screens(rapidjson::kArrayType);
    {
        std::shared_lock<std::shared_mutex> lock(screenListLock);
        // Null entries and screens marked isExtra are skipped.
        for (const auto& screen : ScreenList)
            if (screen && !screen->isExtra)
                screens.PushBack(screenColourToJson(*screen, allocator), allocator);
    }
    payload.AddMember("screens", screens, allocator);
    payload.AddMember("timings", timingStatsToJson(allocator), allocator);
    const ProgramOptions& options = programOptions();
    payload.AddMember("daemon", options.fromDaemon, allocator);
    payload.AddMember("restart", options.fromRestart, allocator);
    payload.AddMember("uptime", static_cast<std::int64_t>((systemTicksNow() - options.startTicks) / 10000000),
                      allocator);
    // StringRef stores no copy, which is enough because cloudReportedVersion is a constant string
    // literal.
    payload.AddMember("version", rapidjson::StringRef(cloudReportedVersion), allocator);
    // quiet is included only when positive.
    if (quiet > 0)
        payload.AddMember("quiet", quiet, allocator);
    // The name is fetched once, so the comparison and the reported value agree. Only the player
    // named quorvane also gets playlistMD5, which is empty before the first playlist load.
    const std::string player = heartbeatPlayerName();
    addStringMember(payload, "playerName", player, allocator);
    if (player == "quorvane")
        addStringMember(payload, "playlistMD5", playlistHash(), allocator);
    message.AddMember("payload", payload, allocator);
    return message;
}

Value makePodFileListMessage(const std::string& folder, const std::map<std::string, std::vector<std::string>>& files,
                             JsonAllocator& allocator)
{
    // Unlike the other builders, this returns a bare object without command, ids or payload
    // wrapper; an empty folder leaves out the folder member.
    Value result(rapidjson::kObjectType);
    if (!folder.empty())
        addStringMember(result, "folder", folder, allocator);
    Value list(rapidjson::kArrayType);
    for (const auto& [name, hashes] : files) {
        Value file(rapidjson::kObjectType);
        addStringMember(file, "filename", name, allocator);
        Value podHash(rapidjson::kArrayType);
        for (const std::string& hash : hashes)
            podHash.PushBack(text(hash, allocator), allocator);
        file.AddMember("podHash", podHash, allocator);
        list.PushBack(file, allocator);
    }
    result.AddMember("files", list, allocator);
    return result;
}

void setPlayerNameSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> guard(hooks().mutex);
    hooks().playerName = std::move(source);
}

std::string heartbeatPlayerName()
{
    // The source is copied out under the lock and called after the lock is released. A source that
    // itself calls setPlayerNameSource or playlistHash therefore does not block on hooks().mutex.
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> guard(hooks().mutex);
        source = hooks().playerName;
    }
    return source ? source() : std::string("unknown");
}

std::string playlistHash()
{
    // Returns a copy taken under the lock, since setPlaylistHash may replace the string at the
    // same time.
    std::lock_guard<std::mutex> guard(hooks().mutex);
    return hooks().playlistHash;
}

void setPlaylistHash(std::string hash)
{
    std::lock_guard<std::mutex> guard(hooks().mutex);
    hooks().playlistHash = std::move(hash);
}

} // namespace tavrel
