/*
 * Reads and writes the "global" settings group as a JSON object. fromJson passes every known key
 * through small readers, and each reader leaves its field unchanged when the key is absent or
 * unusable. It reads the older snake_case spellings before the camelCase ones, so the camelCase
 * value wins when a file has both. It deciphers the password after the plain-text form and fills
 * the empty default folders at the very end. globalSettingsToJson writes only camelCase keys, in
 * one fixed order, with the password enciphered; problems on input are reported through
 * warnSetting.
 */
#include "foundation/global_settings.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/settings_cipher.h"

#include <algorithm>

namespace tavrel {

namespace {

// Keeps a gain within 0..1 once the shared reader has taken it: 1.5 becomes 1 and -0.2 becomes 0.
// A NaN also becomes 0, because the negated comparison is true for it. Nothing changes when the
// reader returns false.
void readGain(const rapidjson::Value& json, const char* key, float& field)
{
    if (!readJsonFloatToClamp(json, key, field))
        return;
    if (field > 1.0f)
        field = 1.0f;
    else if (!(field > 0.0f))
        field = 0.0f;
}

// A port outside 1..65535 would be cut to its low 16 bits by the servers; keep the previous one.
void readPort(const rapidjson::Value& json, const char* key, std::int32_t& field)
{
    // Reads into a copy so that a refused value never reaches the field: 70000 is refused and the
    // old port, say 8080, stays.
    std::int32_t port = field;
    if (!readJsonInt(json, key, port))
        return;
    if (port < 1 || port > 65535) {
        warnSetting(key, "port " + std::to_string(port) + " outside 1..65535, previous port kept");
        return;
    }
    field = port;
}

// The range check runs on a float, so the double field only gets float precision back: a value is
// rounded to about seven significant digits before it is widened. The field is unchanged when the
// reader returns false.
void readCycleFrame(const rapidjson::Value& json, const char* key, double& field)
{
    float period = 0.0f;
    if (readClampedFloat(json, key, period, settingRange::cycleFrame))
        field = period;
}

// A folder that cannot be brought to canonical form is kept as written, so that one odd path does not
// cost the rest of the group.
void readFolder(const rapidjson::Value& json, const char* key, std::string& field)
{
    std::string text;
    if (!readJsonString(json, key, text))
        return;
    try {
        // An empty folder stays empty so that the folder defaults can fill it.
        field = text.empty() ? text : canonicalPath(text);
    } catch (const std::exception& error) {
        warnSetting(key, std::string("cannot be resolved, kept as written (") + error.what() + ")");
        field = text;
    }
}

// Turns the stored "password" member, which is Base64 of the ciphertext, back into plain text.
// When the text cannot be deciphered, the password ends up empty and the stored text is parked in
// undecipheredPassword. The next save then writes the stored text back unchanged instead of an
// enciphered empty password.
void readPassword(const rapidjson::Value& json, GlobalSettings& settings)
{
    const rapidjson::Value* member = jsonMember(json, "password");
    if (!member)
        return;
    if (!member->IsString()) {
        warnSetting("password", "not a string, value kept");
        return;
    }
    // The stored text is kept byte for byte so that an undeciphered value can be written back
    // exactly as it was read.
    const std::string stored(member->GetString(), member->GetStringLength());
    SettingsCipher cipher;
    const QByteArray ciphertext = QByteArray::fromBase64(QByteArray(stored.data(), static_cast<int>(stored.size())));
    const QByteArray plaintext = cipher.decryptToByteArray(ciphertext);
    // Too short to be a ciphertext also fails, though the cipher reports no error for it.
    if (!stored.empty() && (ciphertext.size() < 3 || cipher.lastError() != SettingsCipher::ErrorNone)) {
        settings.password.clear();
        settings.undecipheredPassword = stored;
        log("Settings: \"password\": cannot be deciphered; kept as stored until a new password is set",
            LogLevel::Error);
        return;
    }
    // An empty stored text skips the failure test and takes whatever the cipher returns for empty
    // input. Success also forgets any earlier undeciphered text.
    settings.password = plaintext.toStdString();
    settings.undecipheredPassword.clear();
}

// Enciphers the plain password and wraps it in Base64, the form readPassword decodes. An empty
// password is enciphered too, not written as empty text.
std::string encipherPassword(const std::string& password)
{
    SettingsCipher cipher;
    const QByteArray bytes(password.data(), static_cast<int>(password.size()));
    return cipher.encryptToByteArray(bytes).toBase64().toStdString();
}

} // namespace

// Elements that are not integers are skipped and duplicates collapse, so [3, "x", 1, 3] gives {1,
// 3}.
void intSetFromJson(std::set<std::int32_t>& set, const rapidjson::Value& value)
{
    set.clear();
    if (!value.IsArray())
        return;
    for (const rapidjson::Value& element : value.GetArray()) {
        if (element.IsInt())
            set.insert(element.GetInt());
    }
}

void GlobalSettings::fromJson(const rapidjson::Value& json)
{
    // A value that is not an object changes nothing, not even the folder defaults, since the early
    // return also skips applyFolderDefaults.
    if (!json.IsObject()) {
        warnSetting("global", "not an object, global settings unchanged");
        return;
    }

    // A key that is present overwrites, and snake_case keys come first: with "red_brightness": 0.2
    // and "redBrightness": 0.5 the field ends at 0.5.
    readGain(json, "brightness", brightness);
    readGain(json, "red_brightness", redBrightness);
    readGain(json, "green_brightness", greenBrightness);
    readGain(json, "blue_brightness", blueBrightness);
    readGain(json, "redBrightness", redBrightness);
    readGain(json, "greenBrightness", greenBrightness);
    readGain(json, "blueBrightness", blueBrightness);

    readClampedFloat(json, "flowBackoff", flowBackoff, settingRange::flowBackoff);
    readClampedFloat(json, "flowWindow", flowWindow, settingRange::flowWindow);

    readClampedInt(json, "capture_skip", captureSkip, settingRange::captureSkip);
    readClampedInt(json, "min_frame", minFrame, settingRange::minFrame);
    readClampedInt(json, "vsync_skips", vsyncSkips, settingRange::vsyncSkips);
    readClampedInt(json, "captureSkip", captureSkip, settingRange::captureSkip);
    readClampedInt(json, "minFrame", minFrame, settingRange::minFrame);
    readClampedInt(json, "vsyncSkips", vsyncSkips, settingRange::vsyncSkips);

    readJsonBool(json, "auto_start", autoStart);
    readJsonBool(json, "restart_on_new_tiles", restartOnNewTiles);
    readJsonBool(json, "autoStart", autoStart);
    readJsonBool(json, "restartOnNewTiles", restartOnNewTiles);

    readJsonBool(json, "display_fences", displayFences);
    readJsonBool(json, "minimize_to_tray", minimizeToTray);
    readJsonBool(json, "video_only", videoOnly);
    readJsonBool(json, "use_schedule", useSchedule);
    readJsonBool(json, "displayFences", displayFences);
    readJsonBool(json, "minimizeToTray", minimizeToTray);
    readJsonBool(json, "videoOnly", videoOnly);
    readJsonBool(json, "autoFormat", autoFormat);
    readJsonBool(json, "useSchedule", useSchedule);

    readJsonBool(json, "run_daemon", runDaemon);
    readJsonBool(json, "run_telnet_server", runTelnetServer);
    readJsonBool(json, "run_http_server", runHttpServer);
    readJsonBool(json, "run_web_socket_server", runWebSocketServer);
    readJsonBool(json, "run_cloud_client", runCloudClient);
    readJsonBool(json, "runDaemon", runDaemon);
    readJsonBool(json, "runTelnetServer", runTelnetServer);
    readJsonBool(json, "runHttpServer", runHttpServer);
    readJsonBool(json, "runWebSocketServer", runWebSocketServer);
    readJsonBool(json, "runCloudClient", runCloudClient);

    readJsonInt(json, "guiScaling", guiScaling);
    readJsonInt(json, "guiTheme", guiTheme);
    readJsonBool(json, "throttleNetwork", throttleNetwork);

    readJsonBool(json, "safe_target_startup", safeTargetStartup);
    readClampedInt(json, "safe_target", safeTarget, settingRange::safeTarget);
    readJsonBool(json, "safeTargetStartup", safeTargetStartup);
    readClampedInt(json, "safeTarget", safeTarget, settingRange::safeTarget);

    readJsonString(json, "location", location);

    // Three keys feed clientId and the last one present wins: "uid", then "client_id", then
    // "clientId".
    readJsonString(json, "uid", clientId);
    readJsonString(json, "key", password); // the older plain-text form
    readJsonString(json, "organization", organization);
    readJsonString(json, "client_name", clientName);
    readJsonString(json, "client_id", clientId);
    readJsonString(json, "clientName", clientName);
    readJsonString(json, "clientId", clientId);

    // Must follow the "key" read above, so that a "password" member, when present, has the last
    // word. A password that fails to decipher clears even a value taken from "key".
    readPassword(json, *this);

    readJsonString(json, "cloud_url", cloudUrl);
    readJsonString(json, "cloudUrl", cloudUrl);

    readJsonFloat(json, "longitude", longitude);
    readJsonFloat(json, "latitude", latitude);

    readJsonBool(json, "blank_after_stop", blankAfterStop);
    readCycleFrame(json, "cycle_frame", cycleFrame);
    readClampedInt(json, "main_timing", mainTiming, settingRange::mainTiming);
    readJsonBool(json, "tile_error_handling", tileErrorHandling);
    readClampedInt(json, "tile_error_after_seconds", tileErrorAfterSeconds, settingRange::tileErrorAfterSeconds);
    readJsonBool(json, "dedicated_engine_core", dedicatedEngineCore);
    readJsonBool(json, "dedicated_capture_core", dedicatedCaptureCore);
    readJsonBool(json, "blankAfterStop", blankAfterStop);
    readCycleFrame(json, "cycleFrame", cycleFrame);
    readClampedInt(json, "mainTiming", mainTiming, settingRange::mainTiming);
    readJsonBool(json, "tileErrorHandling", tileErrorHandling);
    readClampedInt(json, "tileErrorAfterSeconds", tileErrorAfterSeconds, settingRange::tileErrorAfterSeconds);
    readJsonBool(json, "dedicatedEngineCore", dedicatedEngineCore);
    readJsonBool(json, "dedicatedCaptureCore", dedicatedCaptureCore);

    // Both spellings of each port go through readPort, so a refused camelCase value keeps the
    // snake_case one read just before.
    readPort(json, "web_socket_port", webSocketPort);
    readPort(json, "http_port", httpPort);
    readPort(json, "telnet_port", telnetPort);
    readPort(json, "webSocketPort", webSocketPort);
    readPort(json, "httpPort", httpPort);
    readPort(json, "telnetPort", telnetPort);
    // The origin list is replaced only when the member is an array. A missing or non-array member
    // keeps the list, an empty array empties it, and elements that are not strings are dropped.
    if (const rapidjson::Value* origins = jsonMember(json, "webSocketOrigins"); origins && origins->IsArray()) {
        webSocketOrigins.clear();
        for (const auto& origin : origins->GetArray())
            if (origin.IsString())
                webSocketOrigins.emplace_back(origin.GetString(), origin.GetStringLength());
    }

    readJsonBool(json, "use_logging", useLogging);
    readJsonBool(json, "use_stats_logging", useStatsLogging);
    readJsonBool(json, "use_proof_logging", useProofLogging);
    readJsonBool(json, "use_proof_of_play", useProofOfPlay);

    readFolder(json, "proof_folder", proofFolder);
    // The older key for unknownFolder is "proof_folder2"; "unknownFolder" below overrides it.
    readFolder(json, "proof_folder2", unknownFolder);

    readJsonBool(json, "useLogging", useLogging);
    readJsonBool(json, "useStatsLogging", useStatsLogging);
    readJsonBool(json, "useProofLogging", useProofLogging);
    readJsonBool(json, "useProofOfPlay", useProofOfPlay);

    readFolder(json, "proofFolder", proofFolder);
    readFolder(json, "unknownFolder", unknownFolder);
    readFolder(json, "mediaFolder", mediaFolder);
    readFolder(json, "onwebFolder", onwebFolder);

    readJsonInt(json, "mq_server", mqServer);
    readJsonInt(json, "mqServer", mqServer);

    readClampedInt(json, "proof_threshold", proofThreshold, settingRange::proofThreshold);
    readJsonBool(json, "proof_upload", proofUpload);
    readJsonBool(json, "proof_verbose", proofVerbose);
    readJsonBool(json, "is_file_matching", isFileMatching);
    readJsonBool(json, "is_saving_unknown", isSavingUnknown);

    readJsonBool(json, "detectBlank", detectBlank);
    readJsonBool(json, "detectFrozen", detectFrozen);
    readClampedInt(json, "frozenThreshold", frozenThreshold, settingRange::frozenThreshold);
    readClampedInt(json, "blankThreshold", blankThreshold, settingRange::blankThreshold);
    readClampedInt(json, "proofThreshold", proofThreshold, settingRange::proofThreshold);
    readJsonBool(json, "proofUpload", proofUpload);
    readJsonBool(json, "proofVerbose", proofVerbose);
    readJsonBool(json, "isFileMatching", isFileMatching);
    readJsonBool(json, "isSavingUnknown", isSavingUnknown);

    readJsonString(json, "schedule", schedule);

    // Each spelling that is present replaces the whole set, so the later one wins outright. A
    // present member that is not an array leaves the set empty rather than unchanged.
    for (const char* key : {"muted_errors", "mutedErrors"}) {
        if (const rapidjson::Value* member = jsonMember(json, key))
            intSetFromJson(mutedErrors, *member);
    }

    // Runs after every folder key, so only folders still empty after both spellings get defaults.
    // proofFolder has no default.
    applyFolderDefaults(*this);
}

// Builds the object member by member, in a fixed order, through four small adders. Keys go in as
// StringRef without being copied. That needs every key to outlive the document, as the string
// literals passed here do.
rapidjson::Value globalSettingsToJson(const GlobalSettings& s, JsonAllocator& allocator, int flags)
{
    rapidjson::Value json(rapidjson::kObjectType);
    // Floats are widened to double as they stand (0.9f is written 0.8999999761581421).
    auto number = [&](const char* key, double value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    auto integer = [&](const char* key, std::int32_t value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    auto boolean = [&](const char* key, bool value) {
        json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
    };
    auto text = [&](const char* key, const std::string& value) {
        json.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
    };

    number("brightness", s.brightness);
    number("redBrightness", s.redBrightness);
    number("greenBrightness", s.greenBrightness);
    number("blueBrightness", s.blueBrightness);
    integer("captureSkip", s.captureSkip);
    integer("minFrame", s.minFrame);
    integer("vsyncSkips", s.vsyncSkips);
    number("flowBackoff", s.flowBackoff);
    number("flowWindow", s.flowWindow);

    boolean("videoOnly", s.videoOnly);
    boolean("autoFormat", s.autoFormat);
    boolean("minimizeToTray", s.minimizeToTray);
    boolean("autoStart", s.autoStart);
    boolean("restartOnNewTiles", s.restartOnNewTiles);
    boolean("displayFences", s.displayFences);
    boolean("useSchedule", s.useSchedule);
    boolean("runDaemon", s.runDaemon);
    boolean("runTelnetServer", s.runTelnetServer);
    boolean("runHttpServer", s.runHttpServer);
    boolean("runWebSocketServer", s.runWebSocketServer);
    boolean("runCloudClient", s.runCloudClient);

    integer("guiScaling", s.guiScaling);
    integer("guiTheme", s.guiTheme);
    boolean("throttleNetwork", s.throttleNetwork);
    boolean("safeTargetStartup", s.safeTargetStartup);
    integer("safeTarget", s.safeTarget);
    number("longitude", s.longitude);
    number("latitude", s.latitude);

    text("location", s.location);
    text("organization", s.organization);
    text("clientName", s.clientName);
    text("clientId", s.clientId);
    // While the plain password is empty and an undeciphered text is held, that text goes out
    // unchanged. Otherwise the plain password is enciphered, even when it is empty.
    if (!(flags & GlobalJsonOmitPassword))
        text("password", s.password.empty() && !s.undecipheredPassword.empty() ? s.undecipheredPassword
                                                                                : encipherPassword(s.password));
    text("cloudUrl", s.cloudUrl);

    // mutedErrors is a std::set, so the array is written in ascending order without duplicates.
    rapidjson::Value muted(rapidjson::kArrayType);
    for (std::int32_t code : s.mutedErrors)
        muted.PushBack(code, allocator);
    json.AddMember("mutedErrors", muted, allocator);

    boolean("blankAfterStop", s.blankAfterStop);
    number("cycleFrame", s.cycleFrame);
    integer("mainTiming", s.mainTiming);
    boolean("tileErrorHandling", s.tileErrorHandling);
    integer("tileErrorAfterSeconds", s.tileErrorAfterSeconds);
    boolean("dedicatedEngineCore", s.dedicatedEngineCore);
    boolean("dedicatedCaptureCore", s.dedicatedCaptureCore);
    integer("webSocketPort", s.webSocketPort);
    rapidjson::Value origins(rapidjson::kArrayType);
    for (const std::string& origin : s.webSocketOrigins)
        origins.PushBack(jsonString(origin, allocator), allocator);
    json.AddMember("webSocketOrigins", origins, allocator);
    integer("httpPort", s.httpPort);
    integer("telnetPort", s.telnetPort);
    boolean("useLogging", s.useLogging);
    boolean("useStatsLogging", s.useStatsLogging);
    boolean("useProofLogging", s.useProofLogging);
    boolean("useProofOfPlay", s.useProofOfPlay);

    text("proofFolder", s.proofFolder);
    text("unknownFolder", s.unknownFolder);
    text("mediaFolder", s.mediaFolder);
    text("onwebFolder", s.onwebFolder);
    integer("proofThreshold", s.proofThreshold);
    integer("mqServer", s.mqServer);
    boolean("proofUpload", s.proofUpload);
    boolean("proofVerbose", s.proofVerbose);
    boolean("isFileMatching", s.isFileMatching);
    boolean("isSavingUnknown", s.isSavingUnknown);
    boolean("detectBlank", s.detectBlank);
    boolean("detectFrozen", s.detectFrozen);
    integer("frozenThreshold", s.frozenThreshold);
    integer("blankThreshold", s.blankThreshold);
    text("schedule", s.schedule);

    // Members kept for readers of older files; no field backs them.
    boolean("useEmailAlerts", false);
    text("alertSenderEmail", std::string());
    text("alertReceiverEmail", std::string());
    text("alertPassword", std::string());
    return json;
}

// Fills only the empty ones of three folders. A folder whose default cannot be made canonical
// stays empty, and the loop goes on with the next.
void applyFolderDefaults(GlobalSettings& settings)
{
    const std::string root = dataRoot();
    const std::pair<std::string*, const char*> folders[] = {
        {&settings.unknownFolder, "/unknown"}, {&settings.mediaFolder, "/media"}, {&settings.onwebFolder, "/onweb_media"}};
    for (const auto& [field, name] : folders) {
        if (!field->empty())
            continue;
        try {
            *field = canonicalPath(root + name);
        } catch (const std::exception& error) {
            // name + 1 skips the leading slash, so the warning key for "/onweb_media" is
            // "onweb_media".
            warnSetting(name + 1, std::string("no default folder (") + error.what() + ")");
        }
    }
}

} // namespace tavrel
