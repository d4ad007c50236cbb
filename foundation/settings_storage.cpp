/*
 * Locates the settings, backup and runtime files in the data root, and reads and writes them.
 * Backups are recognised by names of the form backup_v4_N.json. Listing them records the next free
 * number in nextBackupNumber, and deleting removes the lowest numbers until five deletable backups
 * remain. Every write goes through settingsDocumentText and replaceFileContents, which write a
 * temporary file beside the target, flush it, rename it over the target and flush the folder.
 * isSettingsTemporary recognises what an interrupted write leaves behind. The GUI state lives in
 * the runtime file as {"gui": ...}, handled under fileMutex, with each time stored as unsigned
 * seconds.
 */
#include "foundation/settings_storage.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "platform/private_files.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace tavrel {

// Changed only by listBackups, to one past the highest number it found; when no backup exists, it
// keeps its value.
std::atomic<std::int32_t> nextBackupNumber{0};

namespace {

constexpr std::size_t KeptBackups = 5;
// Marks a null time. writeTime clamps real times to one below it, so a valid date is never written
// as this value.
constexpr std::uint32_t NullTime = 0xFFFFFFFFu;

// Read and set through savingLocked and setSavingLocked without any lock, hence atomic.
std::atomic<bool> savingLockedFlag{false};

// "backup_v4_", a decimal number and ".json"; spaces before and between the parts are skipped.
std::optional<std::int32_t> backupNumber(const std::string& name)
{
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < name.size() && name[i] == ' ')
            ++i;
    };
    skipSpaces();
    static const std::string prefix = "backup_v4_";
    // Because compare starts at i and stops at the end of the string, a name shorter than the
    // prefix simply fails to match.
    if (name.compare(i, prefix.size(), prefix) != 0)
        return std::nullopt;
    i += prefix.size();
    skipSpaces();
    std::int64_t number = 0;
    const std::size_t digits = i;
    // With " backup_v4_ 17 .json" the loop reads 1 and then 17. Leading zeros are accepted, so
    // backup_v4_007.json gives 7, the same number as backup_v4_7.json.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
        number = number * 10 + (name[i] - '0');
        // One below the largest, so that the next number still fits.
        if (number >= std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        ++i;
    }
    const bool hasDigits = i > digits;
    skipSpaces();
    // ".json" must run exactly to the end of the name, so a name such as backup_v4_3.json.old is
    // rejected.
    if (!hasDigits || name.compare(i, std::string::npos, ".json") != 0)
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

// The name mkstemp gave a temporary copy of one of the files saved in the data root: the file's
// name, a dot and six letters or digits.
bool isSettingsTemporary(const std::string& name)
{
    // For settings_v5.json.a1B2c3 the dot sits seven characters from the end and is followed by
    // six alphanumerics, which leaves the base settings_v5.json.
    constexpr std::size_t suffix = 7; // ".XXXXXX"
    if (name.size() <= suffix || name[name.size() - suffix] != '.')
        return false;
    for (std::size_t i = name.size() - suffix + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    const std::string base = name.substr(0, name.size() - suffix);
    return base == "settings_v5.json" || base == "runtime.json" || backupNumber(base).has_value();
}

// A settings file, a backup, an older version's file, or one of these kept aside as unusable.
bool holdsSettings(const std::string& name)
{
    // Without ".bad-", find returns npos and substr keeps the whole name, so plain files and kept
    // copies are matched the same way.
    const std::string base = name.substr(0, name.find(".bad-"));
    return base == "settings_v5.json" || base == "settings_v4.json" || base == "settings_v3.json" ||
           backupNumber(base).has_value();
}

// The regular files directly in the data root, and links to them.
template <typename Visit>
void forEachDataRootFile(Visit visit)
{
    std::error_code error;
    fs::directory_iterator it(dataRoot(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            visit(it->path(), it->path().filename().string());
    }
}

std::string localTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r fills local rather than a shared static buffer. The resulting stamp, such as 15
    // characters of %Y%m%d-%H%M%S, fits the 32-byte array.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// After a rename the new name lives in the folder: without this a power cut can bring back the old file.
void syncFolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    // A path with no folder part means the current directory. A failure to open or sync is
    // ignored, because the rename has already succeeded.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void writeTime(rapidjson::Value& json, const char* key, const QDateTime& time, JsonAllocator& allocator)
{
    std::uint32_t seconds = NullTime;
    if (time.isValid()) {
        const std::int64_t since = time.toSecsSinceEpoch();
        // Times before 1970 clamp to 0 and times past the 32-bit range clamp to NullTime - 1. Only
        // an invalid QDateTime is written as the marker.
        seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(since, 0, NullTime - 1));
    }
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(seconds), allocator);
}

void readTime(const rapidjson::Value& json, const char* key, QDateTime& field)
{
    const rapidjson::Value* member = jsonMember(json, key);
    if (!member)
        return;
    // IsUint rejects negatives, fractions and values wider than 32 bits; in each of these cases
    // the field keeps its old value.
    if (!member->IsUint()) {
        warnSetting(key, "not a time in seconds since 1970, value kept");
        return;
    }
    const std::uint32_t seconds = member->GetUint();
    // The writer's mark for "never": reading it as a date in 2106 would start an endless quiet period.
    field = seconds == NullTime ? QDateTime() : QDateTime::fromSecsSinceEpoch(seconds);
}

// The last present spelling wins; the hook runs once when the value changed.
void readGuiNumber(const rapidjson::Value& json, std::initializer_list<const char*> keys, std::int64_t& field,
                   const std::function<void()>& changed)
{
    std::optional<std::int64_t> value;
    for (const char* key : keys) {
        const rapidjson::Value* member = jsonMember(json, key);
        if (!member)
            continue;
        // Each valid key overwrites value, so the last valid spelling decides, and an invalid
        // later key leaves an earlier valid one in place. For example, with the field at 2 and
        // both current_page and currentPage set to 3, the field becomes 3 and the hook runs once.
        if (member->IsInt64())
            value = member->GetInt64();
        else
            warnSetting(key, "not an integer, value kept");
    }
    if (value && *value != field) {
        field = *value;
        if (changed)
            changed();
    }
}

} // namespace

std::string settingsFilePath()
{
    return dataRoot() + "/settings_v5.json";
}

std::string olderSettingsFilePath(int version)
{
    return dataRoot() + "/settings_v" + std::to_string(version) + ".json";
}

std::string backupFilePath()
{
    // Before any listing this gives backup_v4_0.json.
    return backupFilePath(nextBackupNumber.load());
}

std::string backupFilePath(std::int32_t number)
{
    return dataRoot() + "/backup_v4_" + std::to_string(number) + ".json";
}

std::string runtimeFilePath()
{
    return dataRoot() + "/runtime.json";
}

namespace {

// Lists the backups and sets nextBackupNumber; an error ends the listing with what was found.
std::set<std::int32_t> listBackups(std::error_code& error)
{
    std::set<std::int32_t> numbers;
    fs::directory_iterator it(dataRoot(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        // Only .json names reach backupNumber, so kept .bad- copies and temporaries are never
        // counted as backups.
        if (path.extension() != ".json")
            continue;
        if (const auto number = backupNumber(path.filename().string()))
            numbers.insert(*number);
    }
    if (!numbers.empty())
        nextBackupNumber = *numbers.rbegin() + 1;
    return numbers;
}

// Deletes the oldest beyond five good ones; one that cannot be deleted stays in the set without
// counting among the five, and the first error is kept in `error`.
void deleteOldBackups(std::set<std::int32_t>& numbers, std::error_code& error,
                      const std::function<void(const std::string&, const std::error_code&)>& failed)
{
    std::size_t undeletable = 0;
    auto it = numbers.begin();
    // For backups 1 to 8 where 1 cannot be deleted, the loop deletes 2 and 3 and stops when 6 - 1
    // = 5. That leaves {1, 4, 5, 6, 7, 8}.
    while (numbers.size() - undeletable > KeptBackups && it != numbers.end()) {
        const std::string path = backupFilePath(*it);
        std::error_code removeError;
        // fs::remove reports no error for a file that is already gone, so a backup removed since
        // the listing counts as deleted.
        fs::remove(path, removeError);
        if (removeError) {
            if (failed)
                failed(path, removeError);
            if (!error)
                error = removeError;
            ++undeletable;
            ++it;
            continue;
        }
        // erase returns the following element, so the loop moves on without a separate increment.
        it = numbers.erase(it);
    }
}

} // namespace

std::set<std::int32_t> rotateSettingsBackups()
{
    std::error_code error;
    std::set<std::int32_t> numbers = listBackups(error);
    // Any listing error throws before anything is deleted, so the deletion never works from a
    // partial list.
    if (error)
        throw fs::filesystem_error("cannot list the settings backups", dataRoot(), error);
    // Deletion continues past failures. The first error becomes the exception only after every
    // deletable old backup is gone.
    deleteOldBackups(numbers, error, nullptr);
    if (error)
        throw fs::filesystem_error("cannot delete an old settings backup", dataRoot(), error);
    return numbers;
}

std::set<std::int32_t> listSettingsBackups()
{
    std::error_code error;
    std::set<std::int32_t> numbers = listBackups(error);
    if (error)
        log("Settings backups in " + dataRoot() + " could not all be listed: " + error.message(), LogLevel::Error);
    return numbers;
}

void deleteOldSettingsBackups(std::set<std::int32_t>& backups)
{
    std::error_code error;
    deleteOldBackups(backups, error, [](const std::string& path, const std::error_code& why) {
        log("Old settings backup " + path + " could not be deleted: " + why.message(), LogLevel::Error);
    });
}

void removeStaleSettingsTemporaries()
{
    forEachDataRootFile([](const fs::path& path, const std::string& name) {
        if (!isSettingsTemporary(name))
            return;
        std::error_code removeError;
        // remove returns false without an error when the file vanished in the meantime; that case
        // logs nothing.
        if (fs::remove(path, removeError))
            log("Removed " + path.string() + ", left by a save that did not finish", LogLevel::Info);
        else if (removeError)
            log("Could not remove " + path.string() + ": " + removeError.message(), LogLevel::Error);
    });
}

void keepSettingsFilesPrivate()
{
    forEachDataRootFile([](const fs::path& path, const std::string& name) {
        // Because holdsSettings strips ".bad-", the copies made by keepUnusableFile are covered
        // here as well.
        if (holdsSettings(name) && !platform::keepFilePrivate(path.string()))
            log("Could not make " + path.string() + " readable by its owner only: " + std::strerror(errno),
                LogLevel::Error);
    });
}

bool keepUnusableFile(const std::string& path)
{
    const std::string stem = path + ".bad-" + localTimeStamp();
    std::string target = stem;
    struct stat existing {};
    // lstat counts even a dangling link as taken. A second move within the same second becomes
    // stem + "-1", then "-2", and so on.
    for (int n = 1; ::lstat(target.c_str(), &existing) == 0; ++n)
        target = stem + "-" + std::to_string(n);
    // It holds what the settings held, the password among it.
    platform::keepFilePrivate(path);
    // When the rename fails, the file stays at path and nothing is synced.
    if (::rename(path.c_str(), target.c_str()) != 0) {
        log("Could not move " + path + " aside to " + target + ": " + std::strerror(errno), LogLevel::Error);
        return false;
    }
    syncFolderOf(path);
    log("Kept the unusable " + path + " as " + target, LogLevel::Warning);
    return true;
}

void setSavingLocked(bool locked)
{
    savingLockedFlag = locked;
}

bool savingLocked()
{
    return savingLockedFlag;
}

bool readSettingsDocument(const std::string& path, rapidjson::Document& document)
{
    return static_cast<bool>(readSettingsDocumentWithStatus(path, document));
}

JsonFileRead readSettingsDocumentWithStatus(const std::string& path, rapidjson::Document& document)
{
    JsonFileRead result = readJsonFile(path, document);
    // A successful parse that yields an array or a number becomes BadContent, so callers treat it
    // like broken text.
    if (result && !document.IsObject()) {
        result.status = JsonFileStatus::BadContent;
        result.reason = "not a JSON object";
    }
    if (!result)
        log(SettingsParseErrorText, LogLevel::Warning);
    return result;
}

std::string settingsDocumentText(const rapidjson::Value& document)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    if (!document.Accept(writer))
        throw std::runtime_error("a value cannot be written as JSON");
    std::string text;
    // The extra sixteenth is an estimate of the added CR bytes, one for each line.
    text.reserve(buffer.GetSize() + buffer.GetSize() / 16);
    // JSON strings carry line breaks escaped, so every raw line feed is a line end.
    for (const char* c = buffer.GetString(); *c; ++c) {
        if (*c == '\n')
            text += '\r';
        text += *c;
    }
    return text;
}

bool replaceFileContents(const std::string& path, const std::string& text, std::size_t readBound)
{
    if (!fitsReadBound(path, text.size(), readBound))
        return false;
    auto fail = [&](const std::string& what, const std::string& temp) {
        // errno is captured first because unlink and log may change it. For the same reason, the
        // callers restore errno after close before calling fail.
        const std::string reason = std::strerror(errno);
        if (!temp.empty())
            ::unlink(temp.c_str());
        log("Could not write " + path + ": " + what + ": " + reason, LogLevel::Error);
        return false;
    };
    // mkostemp needs a writable, NUL-terminated template ending in XXXXXX. The temporary sits in
    // the same folder, so the later rename stays within one file system.
    std::vector<char> name(path.begin(), path.end());
    for (char c : std::string(".XXXXXX"))
        name.push_back(c);
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a temporary file", {});
    const std::string temp(name.data());

    // What is written here may hold the enciphered password: a new file is 0600 (as mkostemp made
    // it), one written over an old file keeps the old mode, but never looser than that.
    struct stat old {};
    // When no old file exists, stat fails and the descriptor keeps the mode mkostemp gave it.
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, platform::privateFileMode(old.st_mode));

    const char* data = text.data();
    std::size_t left = text.size();
    // write may take fewer bytes than asked, so the loop resumes where it stopped, and EINTR
    // simply retries.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            errno = error;
            return fail("write failed", temp);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data reaches the disk before the rename, so after a power cut the name cannot point to a
    // file with missing content.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail("flush failed", temp);
    }
    if (::close(fd) != 0)
        return fail("close failed", temp);
    // rename replaces path in one step. Readers see either the whole old file or the whole new
    // one.
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail("rename failed", temp);
    syncFolderOf(path);
    return true;
}

GuiStateHooks& guiStateHooks()
{
    // Both hooks start empty, and readGuiNumber calls one only when it is set.
    static GuiStateHooks hooks;
    return hooks;
}

rapidjson::Value guiStateToJson(const GuiState& state, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    json.AddMember("consoleFolder", jsonString(state.consoleFolder, allocator), allocator);
    json.AddMember("currentPage", rapidjson::Value(static_cast<std::int64_t>(state.currentPage)), allocator);
    json.AddMember("currentScreen", rapidjson::Value(static_cast<std::int64_t>(state.currentScreen)), allocator);
    writeTime(json, "lastScheduleTime", state.lastScheduleTime, allocator);
    writeTime(json, "quietUntil", state.quietUntil, allocator);
    return json;
}

void guiStateFromJson(GuiState& state, const rapidjson::Value& json)
{
    readJsonString(json, "console_folder", state.consoleFolder);
    readJsonString(json, "consoleFolder", state.consoleFolder);
    readGuiNumber(json, {"current_page", "currentPage"}, state.currentPage, guiStateHooks().currentPageChanged);
    readGuiNumber(json, {"current_screen", "currentscreen", "currentScreen"}, state.currentScreen,
                  guiStateHooks().currentScreenChanged);
    readTime(json, "last_schedule_time", state.lastScheduleTime);
    readTime(json, "lastScheduleTime", state.lastScheduleTime);
    readTime(json, "quietUntil", state.quietUntil);
}

bool loadGuiState(ControllerSettings& settings, const std::string& path)
{
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    rapidjson::Document document;
    // A missing file returns false without being moved aside, although
    // readSettingsDocumentWithStatus has already logged its generic parse warning.
    if (const JsonFileRead read = readSettingsDocumentWithStatus(path, document); !read) {
        // The next save would replace it unseen: keep it for whoever wants to know what it held.
        if (read.status != JsonFileStatus::Missing) {
            log("Runtime file " + path + " not loaded: " + read.reason, LogLevel::Warning);
            keepUnusableFile(path);
        }
        return false;
    }
    // A document without "gui" still counts as loaded and leaves the state unchanged.
    if (const rapidjson::Value* gui = jsonMember(document, "gui"))
        guiStateFromJson(settings.gui, *gui);
    return true;
}

bool saveGuiState(ControllerSettings& settings, const std::string& path)
{
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    std::string text;
    // settingsDocumentText throws on a value JSON cannot hold. That becomes a logged false, and
    // the file on disk stays untouched.
    try {
        rapidjson::Document document(rapidjson::kObjectType);
        document.AddMember("gui", guiStateToJson(settings.gui, document.GetAllocator()), document.GetAllocator());
        text = settingsDocumentText(document);
    } catch (const std::exception& e) {
        log("Could not write " + path + ": " + e.what(), LogLevel::Error);
        return false;
    }
    return replaceFileContents(path, text);
}

} // namespace tavrel
