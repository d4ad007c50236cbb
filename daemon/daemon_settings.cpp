/*
 * Reads and writes the daemon's settings (the "global" object of settings.json) and update
 * manifests with rapidjson. StrictReader reads the keys in a fixed order. An absent key leaves its
 * field as it was, and the first member of the wrong type stops the reading, so every later field
 * keeps its prior value. Saving writes flags as the integers 0 and 1, the form that flag() reads
 * back.
 */
#include "daemon/daemon_settings.h"

#include "daemon/daemon_log.h"
#include "foundation/json_file.h"
#include "foundation/settings_storage.h"
#include "platform/standard_paths.h"

#include <algorithm>
#include <exception>

namespace tavrel::daemon {

namespace {

// Walks the keys in order; the first member of the wrong kind ends the walk.
class StrictReader {
public:
    explicit StrictReader(const rapidjson::Value& object) : object_(object) {}

    // Once reading has stopped, find returns null, so this and every later call change nothing.
    StrictReader& integer(const char* key, std::int32_t& field)
    {
        if (const rapidjson::Value* member = find(key)) {
            if (member->IsInt())
                field = member->GetInt();
            else
                stopped_ = true;
        }
        return *this;
    }
    StrictReader& flag(const char* key, bool& field)
    {
        // A flag is read as an integer, so a JSON true or false is the wrong type and stops the
        // reading. 0 gives false, and any other integer, such as 2, gives true.
        std::int32_t value = field ? 1 : 0;
        integer(key, value);
        if (!stopped_)
            field = value != 0;
        return *this;
    }
    StrictReader& clamped(const char* key, std::int32_t& field, std::int32_t low, std::int32_t high)
    {
        // The clamp applies to whatever the field holds, including a default or a value kept after
        // a stop. "restart": 5 becomes 2, and -1 becomes 0.
        integer(key, field);
        field = std::clamp(field, low, high);
        return *this;
    }
    StrictReader& text(const char* key, std::string& field)
    {
        if (const rapidjson::Value* member = find(key)) {
            if (member->IsString())
                field.assign(member->GetString(), member->GetStringLength());
            else
                stopped_ = true;
        }
        return *this;
    }

private:
    const rapidjson::Value* find(const char* key) const
    {
        if (stopped_)
            return nullptr;
        const auto member = object_.FindMember(key);
        return member == object_.MemberEnd() ? nullptr : &member->value;
    }

    const rapidjson::Value& object_;
    bool stopped_ = false;
};

} // namespace

std::uint32_t UpdateManifest::encodedVersion() const
{
    // 1.2.3 encodes as 65536 + 512 + 3 = 66051.
    return static_cast<std::uint32_t>(major) * 65536u + static_cast<std::uint32_t>(minor) * 256u +
           static_cast<std::uint32_t>(revision);
}

void daemonSettingsFromJson(DaemonSettings& settings, const rapidjson::Value& value)
{
    if (!value.IsObject())
        return;
    // The order matters: "restart": "1" as a string stops the reading, so reboot and every key
    // after it keep their prior values.
    StrictReader(value)
        .flag("autostart", settings.autostart)
        .flag("monitor", settings.monitor)
        .clamped("restart", settings.restart, 0, 2)
        .clamped("reboot", settings.reboot, 0, 2)
        .integer("tavrel_version", settings.tavrel_version)
        .text("args", settings.args)
        .flag("download_updates", settings.download_updates)
        .text("url", settings.url)
        .integer("install", settings.install);
}

rapidjson::Value daemonSettingsToJson(const DaemonSettings& settings, rapidjson::Document& document)
{
    auto& allocator = document.GetAllocator();
    rapidjson::Value object(rapidjson::kObjectType);
    object.AddMember("autostart", settings.autostart ? 1 : 0, allocator);
    object.AddMember("monitor", settings.monitor ? 1 : 0, allocator);
    object.AddMember("restart", settings.restart, allocator);
    object.AddMember("reboot", settings.reboot, allocator);
    object.AddMember("tavrel_version", settings.tavrel_version, allocator);
    // The string is copied into the document's allocator with its explicit length, so the value
    // does not depend on settings outliving the document.
    object.AddMember("args", rapidjson::Value(settings.args.c_str(), static_cast<rapidjson::SizeType>(settings.args.size()), allocator), allocator);
    object.AddMember("download_updates", settings.download_updates ? 1 : 0, allocator);
    object.AddMember("url", rapidjson::Value(settings.url.c_str(), static_cast<rapidjson::SizeType>(settings.url.size()), allocator), allocator);
    object.AddMember("install", settings.install, allocator);
    return object;
}

void updateManifestFromJson(UpdateManifest& manifest, const rapidjson::Value& command)
{
    if (!command.IsObject())
        return;
    StrictReader(command)
        .integer("major", manifest.major)
        .integer("minor", manifest.minor)
        .integer("revision", manifest.revision)
        .text("cargo", manifest.cargo)
        .text("backup", manifest.backup)
        .text("dest", manifest.dest);
}

std::string daemonSettingsPath()
{
    return platform::localAppDataFolder() + "/settings.json";
}

// Returns false, after logging, for a missing file or one that does not parse. A parsed file
// without a "global" object returns true and leaves the settings unchanged.
bool loadDaemonSettings(const std::string& path, DaemonSettings& settings)
{
    // A file that cannot be read counts as empty text, which does not parse.
    const FileRead file = readBoundedFile(path);
    if (file.status == FileReadStatus::Missing) {
        DaemonLog::instance().write("No setting file yet: " + path + "; the defaults apply");
        return false;
    }
    rapidjson::Document document;
    if (!parseJsonText(document, file ? file.text : std::string())) {
        DaemonLog::instance().write("Parsing error loading setting file");
        return false;
    }
    if (document.IsObject()) {
        const auto global = document.FindMember("global");
        if (global != document.MemberEnd())
            daemonSettingsFromJson(settings, global->value);
    }
    return true;
}

bool saveDaemonSettings(const std::string& path, const DaemonSettings& settings)
{
    // An exception and a failed replacement both end in the same log line and a false result.
    try {
        rapidjson::Document document(rapidjson::kObjectType);
        rapidjson::Value global = daemonSettingsToJson(settings, document);
        document.AddMember("global", global, document.GetAllocator());
        if (replaceFileContents(path, settingsDocumentText(document)))
            return true;
    } catch (const std::exception&) {
    }
    DaemonLog::instance().write("Error saving settings file");
    return false;
}

} // namespace tavrel::daemon
