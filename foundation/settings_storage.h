#pragma once
// Where the settings live on disk and how their files are read and written: the settings file and
// its numbered backups in the data root, the saving lock, strict reading, the pretty-printed CR LF
// text, the replace-by-rename write, and the runtime file with the state of the user interface.

#include "foundation/json_file.h"
#include "foundation/settings_json.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace tavrel {

struct ControllerSettings;
struct GuiState;

// The controller version 1.6.21 as major * 65536 + minor * 256 + revision.
inline constexpr std::int32_t SettingsVersion = 67093;
inline constexpr const char* SettingsParseErrorText = "Parsing error loading setting file";

std::string settingsFilePath();                      // data root + "/settings_v5.json"
std::string olderSettingsFilePath(int version);      // data root + "/settings_v" + version + ".json"
std::string backupFilePath();                        // backup number nextBackupNumber
std::string backupFilePath(std::int32_t number);     // data root + "/backup_v4_" + number + ".json"
std::string runtimeFilePath();                       // data root + "/runtime.json"

// Set by rotateSettingsBackups to one more than the highest backup number found; 0 at start.
extern std::atomic<std::int32_t> nextBackupNumber;

// Lists the backups in the data root, sets nextBackupNumber and deletes the oldest beyond five.
// Returns the numbers of the backups that remain. Throws std::filesystem::filesystem_error when
// the data root cannot be listed or a backup cannot be deleted.
std::set<std::int32_t> rotateSettingsBackups();

// The two halves of the rotation for callers that must not lose the list to an error. Listing sets
// nextBackupNumber and, on an error, keeps what it found so far and logs the error. Deleting the
// oldest beyond five logs each backup that cannot be deleted and leaves it in the set.
std::set<std::int32_t> listSettingsBackups();
void deleteOldSettingsBackups(std::set<std::int32_t>& backups);

// Removes the temporary files ("settings_v5.json.XXXXXX" and the like) that a save killed half-way
// left in the data root; they may hold the enciphered password. Logs each one removed.
void removeStaleSettingsTemporaries();

// Makes the settings files, backups and kept unusable files in the data root (written before
// they were kept private) readable by their owner only.
void keepSettingsFilesPrivate();

// Moves a file that could not be used out of the way as path + ".bad-" + local date and time, so
// that a new file can take its place without destroying it; it is made private first. False (logged) when it cannot be moved.
bool keepUnusableFile(const std::string& path);

// While set, saving the settings file does nothing (and reports success).
void setSavingLocked(bool locked);
bool savingLocked();

// Reads the whole file and parses it as strict JSON: white space is space, tab, CR and LF; no
// comments or trailing commas; nothing after the value. A settings document is an object: anything
// else counts as bad content too. Only regular files of at most MaxJsonFileBytes are read, and read
// errors are reported, never thrown. On any failure logs "Parsing error loading setting file" at
// level 4; the result says whether the file is missing, has bad content or could not be read at
// all, and why.
JsonFileRead readSettingsDocumentWithStatus(const std::string& path, rapidjson::Document& document);
// The same, true when the document was read.
bool readSettingsDocument(const std::string& path, rapidjson::Document& document);

// Pretty-printed with four spaces per level and CR LF line ends. Throws std::runtime_error when a
// value cannot be written as JSON (a NaN or infinite number).
std::string settingsDocumentText(const rapidjson::Value& document);

// Writes a temporary file beside path, flushes it to disk, renames it over path and flushes the
// folder, so the old file stays whole until the new one is complete and the new name survives a
// power cut. The file may hold a secret: a new one is 0600, a rewrite keeps the old mode but never
// looser than 0600. A text over `readBound`, the bound the file is read again with, is not
// written (fitsReadBound). On failure logs it at level 3 and returns false.
bool replaceFileContents(const std::string& path, const std::string& text, std::size_t readBound = MaxJsonFileBytes);

// Called by guiStateFromJson when it changes the page or the screen (the GUI's global object
// emits its change signals). They may run under fileMutex: they must not load or save.
struct GuiStateHooks {
    std::function<void()> currentPageChanged;
    std::function<void()> currentScreenChanged;
};
GuiStateHooks& guiStateHooks();

// "consoleFolder", "currentPage", "currentScreen", "lastScheduleTime", "quietUntil". A time is
// seconds since 1970 UTC (unsigned 32-bit); a null time is 4294967295.
rapidjson::Value guiStateToJson(const GuiState& state, JsonAllocator& allocator);
// Reads the snake_case spellings before the camelCase ones; 4294967295 reads as a null time.
void guiStateFromJson(GuiState& state, const rapidjson::Value& value);

// The runtime document {"gui": ...}, under fileMutex. loadGuiState is false only when the file is
// missing or cannot be used; one that is there but cannot be used is logged with its reason and
// kept aside as path + ".bad-<date-time>" before a save replaces it. saveGuiState is false when
// the file could not be written (logged).
bool loadGuiState(ControllerSettings& settings, const std::string& path);
bool saveGuiState(ControllerSettings& settings, const std::string& path);

} // namespace tavrel
