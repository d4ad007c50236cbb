#pragma once
// Laying the unpacked tree over the installation folder, and the file checks the update sequence
// shares with it.

#include <filesystem>
#include <functional>
#include <string>

namespace tavrel::updater {

// Where installing reports: progress text, and each file of the installation it could not replace.
struct InstallReport {
    std::function<void(const std::string& text)> say;
    std::function<void(const std::filesystem::path& target, const std::string& why)> notReplaced;
};

// Creates the folders of `source` below `target`, reporting each it makes or cannot make; false
// when `target` itself is no folder and cannot be made one. A link below `target` is never followed.
bool installFolders(const std::filesystem::path& source, const std::filesystem::path& target,
                    const InstallReport& report);
// Replaces the files of `target` by those of `source`, each through a temporary file renamed over it.
void installFiles(const std::filesystem::path& source, const std::filesystem::path& target,
                  const InstallReport& report);

// The status of `path` without following a link; "not found" is no error, others are raised.
std::filesystem::file_status linkStatus(const std::filesystem::path& path);

// True when both are readable regular files of the same size and bytes.
bool filesEqual(const std::string& a, const std::string& b);

} // namespace tavrel::updater
