/*
 * Decides once where the controller's files live and caches the answer behind a mutex. It also
 * makes the root and its fixed folders, and prunes old log and proof files.
 */
#include "foundation/data_root.h"

#include "platform/file_times.h"
#include "platform/private_files.h"
#include "platform/standard_paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrel {

namespace {

std::mutex rootMutex;
bool rootKnown = false;
std::string rootPath;

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string resolveDataRoot()
{
    // A set but empty variable counts as unset.
    if (const char* env = std::getenv(dataRootEnvironmentVariable); env && *env)
        return env;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // Any error from current_path or exists falls through to the application data folder.
    if (!ec && fs::exists(cwd / "settings_v5.json", ec))
        return cwd.string();
    return platform::localAppDataFolder();
}

std::string dataRoot()
{
    // The mutex makes the first resolution happen once; setDataRoot overwrites the cached path at
    // any time.
    std::lock_guard<std::mutex> guard(rootMutex);
    if (!rootKnown) {
        rootPath = resolveDataRoot();
        rootKnown = true;
    }
    return rootPath;
}

void setDataRoot(std::string root)
{
    std::lock_guard<std::mutex> guard(rootMutex);
    rootPath = std::move(root);
    rootKnown = true;
}

std::string canonicalPath(const std::string& path)
{
    std::string text = path;
    // Backslashes become '/' before resolving, so Windows-style input is read the same on every
    // platform.
    std::replace(text.begin(), text.end(), '\\', '/');
    return fs::weakly_canonical(fs::absolute(text)).generic_string();
}

bool createDataRoot()
{
    std::error_code ec;
    return platform::createPrivateFolders(dataRoot(), ec);
}

void createDataFolders()
{
    const std::string root = dataRoot();
    std::error_code ec;
    // The local data folder does not exist on a fresh machine; without it nothing below is made.
    createDataRoot();
    for (std::string_view folder : dataFolders) {
        // Each folder name begins with '/', so plain concatenation works; errors land in ec and
        // are not checked.
        fs::create_directory(root + std::string(folder), ec);
    }
}

void deleteOldFiles(const std::string& folder)
{
    deleteOldFiles(folder, std::chrono::system_clock::now());
}

void deleteOldFiles(const std::string& folder, std::chrono::system_clock::time_point now)
{
    using namespace std::chrono_literals;
    // Thirty days is 720 hours.
    const auto cutoff = now - 24h * 30;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A failed increment sets ec and ends the walk.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!endsWith(name, ".log") && !endsWith(name, ".proof"))
            continue;
        std::error_code typeError;
        // is_regular_file follows links, so symlinks are excluded separately.
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError))
            continue;
        const auto created = platform::fileCreationTime(it->path().string());
        // A file whose creation time cannot be read is kept.
        if (created && created->time < cutoff) {
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

} // namespace tavrel
