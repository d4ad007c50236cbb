#pragma once
// The daemon's own settings ("settings.json" in its application data folder) and the version
// and files that an "upgrade" command carries. Readers take a key only in its own JSON kind
// (flags are integers) and stop at the first value of another kind.

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace tavrel::daemon {

struct DaemonSettings {
    bool autostart = true;
    bool monitor = true;
    std::int32_t restart = 0; // 0..2: start after 5, 10 or 30 seconds
    std::int32_t reboot = 0;  // 0..2: shown and stored only
    std::int32_t tavrel_version = 0; // 1: the last-run controller, else the latest
    std::string args = "--daemon";
    bool download_updates = true;
    std::string url;
    std::int32_t install = 1;
};

struct UpdateManifest {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t revision = 0;
    std::string cargo;
    std::string dest;
    std::string backup;

    // major × 65536 + minor × 256 + revision, as the programs report their version.
    std::uint32_t encodedVersion() const;
};

void daemonSettingsFromJson(DaemonSettings& settings, const rapidjson::Value& value);
rapidjson::Value daemonSettingsToJson(const DaemonSettings& settings, rapidjson::Document& document);
void updateManifestFromJson(UpdateManifest& manifest, const rapidjson::Value& command);

// localAppDataFolder() + "/settings.json".
std::string daemonSettingsPath();

// False (logged "Parsing error loading setting file") when the file is missing or not strict
// JSON; the caller then saves its values. A root without "global" leaves the settings alone.
bool loadDaemonSettings(const std::string& path, DaemonSettings& settings);
// Replaces the file by rename; false (logged "Error saving settings file") when it failed.
bool saveDaemonSettings(const std::string& path, const DaemonSettings& settings);

} // namespace tavrel::daemon
