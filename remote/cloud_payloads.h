#pragma once
// The JSON bodies of everything the controller reports to the cloud. Each builder is stateless,
// runs on its caller's thread and puts its values into the caller's allocator. Member order and
// types are what the cloud service reads, so they are fixed.

#include "foundation/settings_json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrel {

class Event;
struct AdapterRegistry;
struct FrameProofRecord;

// The settings the cloud link reads from any thread. Taken from the settings under their lock
// when it is free; a thread that cannot have it at once (it may hold it itself while it logs or
// posts) gets the last copy taken, so no hub callback ever waits on a settings load or save.
struct CloudSettings {
    std::string clientId;
    std::string organization;
    std::int32_t mqServer = 0;
    bool useCloud = false;
    std::string onwebFolder;
    std::int64_t quietUntilMs = 0; // ms since 1970, 0 when no quiet period is set
};
CloudSettings cloudSettings();
// Whole seconds from now until the quiet period ends, 0 when it has ended or none is set.
std::int32_t quietSecondsLeft();

// The version the heartbeat reports.
inline constexpr const char* cloudReportedVersion = "1.6.21";

// {"command", "controllerId", "organisationId"}.
rapidjson::Value makeCloudMessage(const std::string& command, JsonAllocator& allocator);

// "newHash" when isNew, else "hashDetail". The grid members need a record with a non-empty grid;
// "tileHash" needs only a record.
rapidjson::Value makeNewHashMessage(const FrameProofRecord* record, const std::string& hash,
                                    const std::string& fileName, const std::string& url, bool isNew,
                                    bool withTileHashes, JsonAllocator& allocator);
rapidjson::Value makeLiveHashMessage(const std::string& hash, const std::string& screenUid,
                                     const std::string& startTime, JsonAllocator& allocator);
rapidjson::Value makeNewRecordMessage(const std::string& hash, const std::string& screenUid,
                                      const std::string& startTime, const std::string& stopTime,
                                      std::int32_t missingTiles, std::int32_t hashErrors,
                                      std::int32_t hammingDistance, double gapSeconds, JsonAllocator& allocator);
rapidjson::Value makeErrorMessage(const std::string& message, JsonAllocator& allocator);
// The engine thread calls it at start-up; takes the registry's and the screens' locks shared in turn.
rapidjson::Value makeScreenConfigurationMessage(const AdapterRegistry& registry, JsonAllocator& allocator);
rapidjson::Value makeScreenStateMessage(const Event& event, std::int32_t sleepFor, JsonAllocator& allocator);
// Takes the screens lock shared while it lists the screens.
rapidjson::Value makeHeartbeatMessage(const Event& event, std::int32_t quiet, JsonAllocator& allocator);
// {"folder", "files": [{"filename", "podHash": [...]}...]}, files in ascending name order.
rapidjson::Value makePodFileListMessage(const std::string& folder,
                                        const std::map<std::string, std::vector<std::string>>& files,
                                        JsonAllocator& allocator);
void addStringMember(rapidjson::Value& object, const char* name, const std::string& text, JsonAllocator& allocator);

// A proof picture's own name ("[" + 64 hexadecimal digits + "].png") says nothing to the cloud.
bool isGeneratedProofImageName(const std::string& name);

// The player name the heartbeat reports ("internal", "quorvane", ...). The shell installs the
// input settings' answer; until then the heartbeat says "unknown".
void setPlayerNameSource(std::function<std::string()> source);
std::string heartbeatPlayerName();

// MD5 text of the on-web playlist as last loaded (empty before the first load).
std::string playlistHash();
void setPlaylistHash(std::string hash);

} // namespace tavrel
