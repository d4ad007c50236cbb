#pragma once
// The controller executables of the installation folder, by file version: which one ran last
// (the version the controller recorded in its settings file) and which is the latest.

#include <cstdint>
#include <map>
#include <string>

namespace tavrel::daemon {

// The installation folder: the daemon's current folder.
extern const std::string installFolder;

// Version key -> executable file name, ascending.
using ControllerVersionMap = std::map<std::uint32_t, std::string>;

// ((major × 256 + minor) × 256 + build), or major alone when it is 200 or more.
std::uint32_t versionKey(std::uint16_t major, std::uint16_t minor, std::uint16_t build);

// Set by readControllerVersion and selectLatestController only.
struct ControllerChoice {
    std::string lastControllerName;
    std::string lastControllerPath;
    std::string latestControllerName;
    std::string latestControllerPath;
};
ControllerChoice& controllerChoice();

// True for a controller's file name: it begins with "Tavrel" and names none of the other
// programs ("daemon", "logo", "script", "serial", "control"), all without regard to case.
bool programKind(const std::string& fileName);

// The executable regular files of `folder` whose names programKind accepts and that carry a
// version; of two with one version, the name that sorts later (ignoring case) stays.
ControllerVersionMap scanExecutables(const std::string& folder);

// The version recorded in the controller's "settings_v<N>.json" beside the daemon's data folder
// (`daemonDataFolder` + "/../Tarn64 Controller/"): its executable, or the latest when none
// carries it, becomes the last-run one. 0, and nothing chosen, when the map is empty or the
// file or its "version" is missing or unreadable.
std::uint32_t readControllerVersion(const ControllerVersionMap& versions, int settingsNumber,
                                    const std::string& daemonDataFolder);

// The highest version's executable; with none, the last-run name stands in. Its key, or 0.
std::uint32_t selectLatestController(const ControllerVersionMap& versions);

} // namespace tavrel::daemon
