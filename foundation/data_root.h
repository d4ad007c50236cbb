#pragma once
// The one folder under which the controller keeps all its files. Users append a name that begins
// with a separator ("/settings_v5.json", "/logs").

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace tavrel {

// Created under the data root at start-up, in this order.
inline constexpr std::array<std::string_view, 13> dataFolders = {
    "/logs",  "/proof",     "/iap",   "/factory", "/unknown", "/media", "/proof_media",
    "/onweb_media", "/stats", "/renderers", "/archive", "/backup", "/snap",
};

// Names the environment variable that points the data root elsewhere (tests, a second instance).
inline constexpr const char* dataRootEnvironmentVariable = "TAVREL_DATA_ROOT";

// Fixed at its first use for the rest of the process: $TAVREL_DATA_ROOT when set; else the working
// directory when it holds "settings_v5.json"; else the local application data folder.
std::string dataRoot();

// The same choice, made afresh each call (dataRoot caches its first answer).
std::string resolveDataRoot();

// Replaces the data root, e.g. from a command-line option before anything used it.
void setDataRoot(std::string root);

// Absolute, with existing leading parts resolved, "." and ".." removed and "\" read as "/".
// Throws std::filesystem::filesystem_error when resolving fails.
std::string canonicalPath(const std::string& path);

// Makes the data root, and the folders above it that are missing, owner only (0700): it will hold
// the settings with the password. Whatever needs the root first makes it through this, before
// anything is made inside it. Folders that exist are left as they are. False when the root is not
// a folder afterwards.
bool createDataRoot();

// Creates the data root when missing (createDataRoot) and each fixed folder under it; failures
// pass silently.
void createDataFolders();

// Deletes *.log and *.proof files directly in the folder that were created more than 30 days
// before now. Failures are ignored.
void deleteOldFiles(const std::string& folder);
void deleteOldFiles(const std::string& folder, std::chrono::system_clock::time_point now);

} // namespace tavrel
