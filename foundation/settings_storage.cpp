#include "foundation/settings_storage.h"

#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace tavrel {

std::atomic<std::int32_t> nextBackupNumber{0};

namespace {

constexpr std::size_t KeptBackups = 5;
constexpr std::uint32_t NullTime = 0xFFFFFFFFu;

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
    if (name.compare(i, prefix.size(), prefix) != 0)
        return std::nullopt;
    i += prefix.size();
    skipSpaces();
    std::int64_t number = 0;
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
        number = number * 10 + (name[i] - '0');
        // One below the largest, so that the next number still fits.
        if (number >= std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        ++i;
    }
    if (i == digits || name.compare(i, std::string::npos, ".json") != 0)
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeTime(rapidjson::Value& json, const char* key, const QDateTime& time, JsonAllocator& allocator)
{
    std::uint32_t seconds = NullTime;
    if (time.isValid()) {
        const std::int64_t since = time.toSecsSinceEpoch();
        seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(since, 0, NullTime - 1));
    }
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(seconds), allocator);
}

void readTime(const rapidjson::Value& json, const char* key, QDateTime& field)
{
    const rapidjson::Value* member = jsonMember(json, key);
    if (!member)
        return;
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

std::set<std::int32_t> rotateSettingsBackups()
{
    std::set<std::int32_t> numbers;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataRoot())) {
        const fs::path& path = entry.path();
        if (path.extension() != ".json")
            continue;
        if (const auto number = backupNumber(path.filename().string()))
            numbers.insert(*number);
    }
    if (!numbers.empty())
        nextBackupNumber = *numbers.rbegin() + 1;
    while (numbers.size() > KeptBackups) {
        fs::remove(backupFilePath(*numbers.begin()));
        numbers.erase(numbers.begin());
    }
    return numbers;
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
    const std::string text = readWholeFile(path);
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        log(SettingsParseErrorText, LogLevel::Warning);
        return false;
    }
    return true;
}

std::string settingsDocumentText(const rapidjson::Value& document)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    if (!document.Accept(writer))
        throw std::runtime_error("a value cannot be written as JSON");
    std::string text;
    text.reserve(buffer.GetSize() + buffer.GetSize() / 16);
    // JSON strings carry line breaks escaped, so every raw line feed is a line end.
    for (const char* c = buffer.GetString(); *c; ++c) {
        if (*c == '\n')
            text += '\r';
        text += *c;
    }
    return text;
}

bool replaceFileContents(const std::string& path, const std::string& text)
{
    auto fail = [&](const std::string& what, const std::string& temp) {
        const std::string reason = std::strerror(errno);
        if (!temp.empty())
            ::unlink(temp.c_str());
        log("Could not write " + path + ": " + what + ": " + reason, LogLevel::Error);
        return false;
    };
    std::vector<char> name(path.begin(), path.end());
    for (char c : std::string(".XXXXXX"))
        name.push_back(c);
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return fail("cannot create a temporary file", {});
    const std::string temp(name.data());

    // The new file keeps the old one's permissions; a new one gets the usual 0644.
    struct stat old {};
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

    const char* data = text.data();
    std::size_t left = text.size();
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
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return fail("flush failed", temp);
    }
    if (::close(fd) != 0)
        return fail("close failed", temp);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail("rename failed", temp);
    return true;
}

GuiStateHooks& guiStateHooks()
{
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
    if (!readSettingsDocument(path, document))
        return false;
    if (const rapidjson::Value* gui = jsonMember(document, "gui"))
        guiStateFromJson(settings.gui, *gui);
    return true;
}

bool saveGuiState(ControllerSettings& settings, const std::string& path)
{
    std::lock_guard<std::mutex> guard(settings.fileMutex);
    std::string text;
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
