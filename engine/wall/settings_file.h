#pragma once
// The settings file "settings_v5.json": the document and its writer, the loader with its version
// rules, the merge of saved adapters into the adapters found on the machine, and the start-up chain
// over the settings file, its backups and the older files.
//
// Every load and save holds the settings' fileMutex throughout. Lock order inside: fileMutex, then
// screenListLock, then the registry's lock; the merge holds the saved registry's lock shared and
// the live one's exclusively. The forms without a registry use the process-wide one.

#include <string>

namespace tavrel {

struct AdapterRegistry;
struct ControllerSettings;

// Reads and applies one settings document; false (nothing applied) when the text is not a JSON
// object, the file cannot be read, or a list holds more entries than its bound
// (foundation/list_bounds.h): each logged with the file and the reason. Logs the version messages
// and the merge's device messages.
bool loadSettingsFile(ControllerSettings& settings, const std::string& path);
bool loadSettingsFile(ControllerSettings& settings, const std::string& path, AdapterRegistry& live);

// Writes the settings document by replacing the file. With saving locked, does nothing and
// returns true. False (logged at level 3) when the document could not be built or written.
bool saveSettingsFile(ControllerSettings& settings, const std::string& path);
bool saveSettingsFile(ControllerSettings& settings, const std::string& path, AdapterRegistry& live);

// The settings document as text; "thresholds" only while the registry has a health monitor.
// The caller holds fileMutex. Throws std::runtime_error when a value cannot be written.
std::string buildSettingsJson(const ControllerSettings& settings);
std::string buildSettingsJson(const ControllerSettings& settings, const AdapterRegistry& live);

// Copies each saved adapter's settings onto the live adapter of the same system name and keeps
// saved tile networks that are missing (not present); sorts and renumbers the live list. Takes
// saved's lock shared and live's exclusively, and logs new and missing devices after releasing
// them. True when nothing was new or missing.
bool mergeAdapters(AdapterRegistry& saved, AdapterRegistry& live);

// Start-up: removes temporary files a killed save left behind and lists the backups; loads the
// settings file (then deletes the backups beyond the newest five and saves the settings as the next
// backup), else every backup from the newest to the oldest, else the version 4 and 3 files (and
// saves the settings file from the first that loads), else writes the defaults to the settings
// file and the next backup. A settings file that could not be used is kept aside as
// "settings_v5.json.bad-<date-time>" before it is written anew, and left alone when it cannot be
// moved. Each file that fails is logged with its reason.
void loadSettingsAtStartup(ControllerSettings& settings);
void loadSettingsAtStartup(ControllerSettings& settings, AdapterRegistry& live);

} // namespace tavrel
