/*
 * Catalogues the controller executables of a folder by their file version and records the choices
 * in the process-wide ControllerChoice. scanExecutables builds the version map.
 * readControllerVersion fills in the last-run name and path, and selectLatestController fills in
 * the latest ones. selectLatestController falls back to the last-run name when the map is empty,
 * so that fallback only has a value after readControllerVersion has set it.
 */
#include "daemon/controller_catalogue.h"

#include "daemon/daemon_log.h"
#include "foundation/json_file.h"
#include "platform/file_version.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace tavrel::daemon {

const std::string installFolder = "./";

std::uint32_t versionKey(std::uint16_t major, std::uint16_t minor, std::uint16_t build)
{
    // Version 250.1.2 gives key 250, and version 1.2.3 gives (1×256+2)×256+3 = 66051.
    if (major >= 200)
        return major;
    return (static_cast<std::uint32_t>(major) * 256u + minor) * 256u + build;
}

ControllerChoice& controllerChoice()
{
    static ControllerChoice choice;
    return choice;
}

bool programKind(const std::string& fileName)
{
    const QString name = QString::fromStdString(fileName);
    if (!name.startsWith(QStringLiteral("Tavrel"), Qt::CaseInsensitive))
        return false;
    // "control": the remote-control program must never be adopted or ended as a controller.
    for (const char* other : {"daemon", "logo", "script", "serial", "control"})
        if (name.contains(QLatin1String(other), Qt::CaseInsensitive))
            return false;
    return true;
}

ControllerVersionMap scanExecutables(const std::string& folder)
{
    QDir dir(QString::fromStdString(folder));
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    // Ascending case-insensitive order means that a later name overwrites an earlier one with the
    // same key in the map. The sort is stable, so names that are equal apart from case keep the
    // directory's order.
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
    });
    ControllerVersionMap versions;
    for (const QFileInfo& entry : entries) {
        const std::string name = entry.fileName().toStdString();
        if (!programKind(name))
            continue;
        const platform::FileVersion version = platform::fileVersion(entry.filePath().toStdString());
        const std::uint32_t key = versionKey(version.major, version.minor, version.build);
        // A file whose version encodes to 0 is left out.
        if (key != 0)
            versions[key] = name;
    }
    return versions;
}

std::uint32_t readControllerVersion(const ControllerVersionMap& versions, int settingsNumber,
                                    const std::string& daemonDataFolder)
{
    if (versions.empty())
        return 0;
    // Lexically: the kernel would not pass ".." through a daemon folder that does not exist yet.
    const std::string path = std::filesystem::path(daemonDataFolder + "/../Tarn64 Controller/settings_v" +
                                                   std::to_string(settingsNumber) + ".json")
                                 .lexically_normal()
                                 .string();
    const FileRead file = readBoundedFile(path);
    // Only a missing file is logged here. Other read failures go on as empty text, which fails to
    // parse.
    if (file.status == FileReadStatus::Missing) {
        DaemonLog::instance().write("No Controller setting file yet: " + path);
        return 0;
    }
    rapidjson::Document document;
    if (!parseJsonText(document, file ? file.text : std::string())) {
        DaemonLog::instance().write("Parsing error loading Controller setting file");
        return 0;
    }
    // A root that is no object, or a "version" that is no integer, counts as no version.
    if (!document.IsObject())
        return 0;
    const auto version = document.FindMember("version");
    if (version == document.MemberEnd() || !version->value.IsInt())
        return 0;
    const auto recorded = static_cast<std::uint32_t>(version->value.GetInt());
    // An unknown recorded version falls back to the highest key. The emptiness check above makes
    // std::prev valid here. With keys {66051, 66052} and a recorded 70000, 66052 is chosen.
    auto entry = versions.find(recorded);
    if (entry == versions.end())
        entry = std::prev(versions.end());
    controllerChoice().lastControllerName = entry->second;
    controllerChoice().lastControllerPath = installFolder + entry->second;
    return entry->first;
}

std::uint32_t selectLatestController(const ControllerVersionMap& versions)
{
    ControllerChoice& choice = controllerChoice();
    if (versions.empty()) {
        choice.latestControllerName = choice.lastControllerName;
        choice.latestControllerPath = installFolder + choice.latestControllerName;
        return 0;
    }
    // The map is ordered by key, so rbegin is the highest version.
    const auto& latest = *versions.rbegin();
    choice.latestControllerName = latest.second;
    choice.latestControllerPath = installFolder + latest.second;
    return latest.first;
}

} // namespace tavrel::daemon
