#pragma once
// The "global" group of the controller's settings: brightness and gains, engine timing, server
// run flags and ports, cloud identity, position, proof-of-play options and folders, the current
// schedule and the muted error codes.

#include "foundation/settings_json.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tavrel {

struct GlobalSettings {
    float brightness = 1.0f;
    float redBrightness = 1.0f;
    float greenBrightness = 1.0f;
    float blueBrightness = 1.0f;
    std::int32_t captureSkip = 0;
    std::int32_t minFrame = 6;
    std::int32_t vsyncSkips = 0;
    float flowBackoff = 0.0045f;
    float flowWindow = 0.0015f;
    bool videoOnly = false;
    bool autoFormat = false;
    bool minimizeToTray = false;
    bool autoStart = false;
    bool restartOnNewTiles = true;
    bool displayFences = false;
    bool useSchedule = false;
    bool runDaemon = false;
    bool runTelnetServer = false;
    bool runHttpServer = false;
    bool runWebSocketServer = false;
    bool runCloudClient = false;
    bool safeTargetStartup = true;
    std::int32_t safeTarget = 200;
    std::int32_t guiScaling = 0;
    std::int32_t guiTheme = 0;
    std::string cloudUrl;
    std::string location;
    std::string password; // plain text in memory only; every JSON form carries it enciphered
    // The "password" member exactly as read when it could not be deciphered (another settings key,
    // a damaged file): written back unchanged while the password stays empty, so a save never
    // turns it into an empty one. Whoever sets a new password clears it.
    std::string undecipheredPassword;
    std::string clientId;
    std::string clientName;
    std::string organization;
    float longitude = 0.0f;
    float latitude = 0.0f;
    bool blankAfterStop = true;
    double cycleFrame = 1.0 / 60.0;
    std::int32_t mainTiming = 0;
    bool tileErrorHandling = false;
    std::int32_t tileErrorAfterSeconds = 30;
    bool dedicatedEngineCore = false;
    bool dedicatedCaptureCore = false;
    std::int32_t webSocketPort = 8002;
    // Web page origins ("http://host:port") whose pages may connect to the WebSocket server; a
    // handshake naming any other origin is refused. Empty: no web page may.
    std::vector<std::string> webSocketOrigins;
    std::int32_t httpPort = 8080;
    std::int32_t telnetPort = 8021;
    bool useLogging = false;
    bool useStatsLogging = false;
    bool useProofLogging = false;
    bool useProofOfPlay = false;
    bool proofUpload = true;
    bool isFileMatching = false;
    bool isSavingUnknown = false;
    bool proofVerbose = false;
    std::int32_t proofThreshold = 2000;
    bool detectBlank = true;
    bool detectFrozen = true;
    std::int32_t frozenThreshold = 60;
    std::int32_t blankThreshold = 300;
    bool throttleNetwork = false;
    std::string onwebFolder;
    std::string mediaFolder;
    std::string proofFolder;
    std::string unknownFolder;
    std::int32_t mqServer = 0;
    std::string schedule;
    std::set<std::int32_t> mutedErrors;
    std::int32_t savedVersion = 0; // version read from the settings file; not part of the JSON object

    // Overwrites the fields whose keys are present; absent keys leave their fields unchanged.
    // Fills empty default folders last (applyFolderDefaults).
    void fromJson(const rapidjson::Value& value);
};

enum GlobalSettingsJsonFlag : int {
    // For JSON that leaves the machine (remote replies, cloud messages): no "password" member.
    GlobalJsonOmitPassword = 1,
};

// The "global" object: 69 members (68 without the password) in their fixed order.
rapidjson::Value globalSettingsToJson(const GlobalSettings& settings, JsonAllocator& allocator, int flags = 0);

// Empties the set, then inserts the integer of every integer element when the value is an array.
void intSetFromJson(std::set<std::int32_t>& set, const rapidjson::Value& value);

// Sets an empty unknownFolder, mediaFolder or onwebFolder to the canonical data root + "/unknown",
// "/media" or "/onweb_media".
void applyFolderDefaults(GlobalSettings& settings);

} // namespace tavrel
