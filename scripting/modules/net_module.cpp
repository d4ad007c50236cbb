/*
 * Registers the Lua module net and its submodule net.mq, which are thin wrappers over the socket
 * and telnet servers, the tile MAC service, the cloud link and object storage. Uploads and the
 * deferred MAC request run on detached workers. Each of those captures its inputs by value and
 * returns to the script at once, so nothing comes back to the caller. The quiet end time is shared
 * with other settings code through settings.fileMutex, which is held only to copy or store it.
 */
#include "scripting/modules/net_module.h"

#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "model/detached_workers.h"
#include "model/tile_commands.h"
#include "remote/cloud_link.h"
#include "remote/cloud_payloads.h"
#include "remote/object_storage.h"
#include "remote/socket_server.h"
#include "remote/stats_subscription.h"
#include "remote/telnet_server.h"
#include "remote/web_transfers.h"
#include "scripting/lua_binding.h"
#include "scripting/modules/lua_resolvers.h"
#include "tiles/tile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace tavrel {

namespace {

// Single files and the settings file go to this bucket, while folder uploads of logs, stats and
// proof go to logFilesBucket.
constexpr const char* uploadsBucket = "tavrel-uploads";
constexpr const char* logFilesBucket = "tavrel-logfiles";
// A tick is 100 nanoseconds, the unit cloudUptime derives from the system clock and subtracts
// stateChangedAt from.
constexpr std::int64_t ticksPerSecond = 10000000;

// The settings are read afresh on each call, so a worker builds its key from the settings current
// when it runs. For organization o and client c this yields "o/c".
std::string cloudKeyPrefix()
{
    const CloudSettings settings = cloudSettings();
    return settings.organization + "/" + settings.clientId;
}

std::uint64_t clientCount()
{
    const auto server = socketServer();
    return server ? static_cast<std::uint64_t>(server->sessionCount()) : 0;
}

std::uint64_t telnetCount()
{
    const TelnetServer* console = telnetServer();
    return console ? static_cast<std::uint64_t>(console->sessionCount()) : 0;
}

void sendClient(const std::string& message, const std::string& name)
{
    if (const auto server = socketServer())
        server->sendTo(message, name);
}

MacAddress requestMacNow(const lua::Value& argument)
{
    const std::shared_ptr<Tile> tile = tileFromLua(argument);
    if (!tile) {
        log("no such tile", LogLevel::Caution);
        return MacAddress{};
    }
    // The service assigns by the local board's uid, which only a status reply brings.
    if (tile->localBoardUid.isZero())
        requestTileStatus(tileFinder(argument));
    return requestMacAddress(tile->localBoardUid);
}

void requestMacLater(const lua::Value& argument)
{
    const std::shared_ptr<Tile> tile = tileFromLua(argument);
    if (!tile) {
        log("no such tile", LogLevel::Plain);
        return;
    }
    // Taken here: the health monitor may rewrite the tile's field while the worker runs.
    const BoardUid uid = tile->localBoardUid;
    // The worker's MAC result is discarded, and the script gets nothing back.
    startDetachedWorker([uid] { requestMacAddress(uid); });
}

void uploadOne(const std::string& path)
{
    // Variables are expanded on the script thread, so the worker only sees the finished path.
    const std::string expanded = expandPathVariables(path, false);
    startDetachedWorker([expanded] {
        std::error_code error;
        if (!std::filesystem::exists(expanded, error)) {
            // Also when the check itself failed (e.g. access denied): nothing is uploaded.
            log("File not found", LogLevel::Caution);
            return;
        }
        // For example, "C:\in\a.txt" with prefix "o/c" becomes key "o/c/a.txt" in the uploads
        // bucket.
        s3PutObject(expanded, cloudKeyPrefix() + "/" + uploadFileName(expanded), uploadsBucket);
    });
}

void uploadFolder(const char* subfolder, const char* filter, const char* infix)
{
    // The folder path is fixed when the worker starts, but its file list is read only when the
    // worker runs.
    startDetachedWorker([folder = dataRoot() + subfolder, filter = QString::fromLatin1(filter),
                         infix = std::string(infix)] {
        const QFileInfoList files =
            QDir(QString::fromStdString(folder)).entryInfoList({filter}, QDir::Files, QDir::Unsorted);
        for (const QFileInfo& file : files) {
            const std::string name = file.fileName().toStdString();
            s3PutObject(file.absoluteFilePath().toStdString(), cloudKeyPrefix() + infix + name, logFilesBucket);
        }
    });
}

void uploadSettings()
{
    startDetachedWorker([] {
        s3PutObject(settingsFilePath(), cloudKeyPrefix() + "/settings/settings_v5.json", uploadsBucket);
    });
}

std::int32_t quietLeft()
{
    ControllerSettings& settings = controllerSettings();
    QDateTime until;
    {
        std::lock_guard<std::mutex> guard(settings.fileMutex);
        until = settings.gui.quietUntil;
    }
    // When no end time is set, quietLeft reports zero seconds left.
    if (!until.isValid())
        return 0;
    return static_cast<std::int32_t>(QDateTime::currentDateTime().secsTo(until));
}

void setQuiet(std::int64_t seconds)
{
    ControllerSettings& settings = controllerSettings();
    {
        std::lock_guard<std::mutex> guard(settings.fileMutex);
        // An absolute end time is stored, and quietLeft counts down from it. With 0 seconds,
        // quietLeft then reads 0.
        settings.gui.quietUntil = QDateTime::currentDateTime().addSecs(seconds);
    }
    // The new state is sent to the cloud and a save is armed, both only after the lock is
    // released.
    cloudLink().sendScreenState();
    armRuntimeSave();
}

std::int32_t cloudUptime()
{
    // Before the first connection there is no connection time to count from.
    CloudLink& link = cloudLink();
    if (!link.connected())
        return 0;
    // Nanoseconds since the epoch are divided by 100 to give ticks. A change 90 s ago leaves
    // 900,000,000 ticks, which ticksPerSecond turns into 90.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() /
        100;
    return static_cast<std::int32_t>((now - link.stateChangedAt()) / ticksPerSecond);
}

void debugEvent(const std::string& json)
{
    CloudLink& link = cloudLink();
    // The JSON is handed to deliverCommand as a command on the link's outgoing topic, with a new
    // StatsSubscription of its own.
    link.deliverCommand(link.outTopic(), json, std::make_shared<StatsSubscription>());
}

} // namespace

std::string uploadFileName(const std::string& path)
{
    // Both separators count, so "a/b\c.txt" gives "c.txt". A path without a separator is returned
    // whole, and one ending in a separator gives the empty text.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void registerNetModule(lua_State* L)
{
    lua::Module net(L, "net");
    net.def("clientCount", clientCount)
        .def("telnetCount", telnetCount)
        .def("sendClient", sendClient)
        .def("requestMac", requestMacNow)
        .def("requestMac", [](lua::Value tile, bool) { requestMacLater(tile); });

    net.module("mq")
        .def("upload", uploadOne)
        .def("uploadLogs", [] { uploadFolder("/logs", "*.log", "/logs/"); })
        .def("uploadStats", [] { uploadFolder("/stats", "*.log", "/stats/"); })
        .def("uploadProof", [] { uploadFolder("/proof", "*.proof", "/proof/"); })
        .def("uploadSettings", uploadSettings)
        .def("quiet", quietLeft)
        .def("quiet", setQuiet)
        .def("uptime", cloudUptime)
        .def("reconnectCount", [] { return static_cast<std::int32_t>(cloudLink().reconnectCount()); })
        .def("publish", [](const std::string& topic, const std::string& payload) { cloudLink().publish(topic, payload); })
        .def("debugEvent", debugEvent)
        .def("mute", [] { return false; })
        .def("mute", [](bool) {})
        .def("connected", [] { return cloudLink().connected() && cloudLink().sessionUp(); })
        .def("sendEvents", [](bool on) { cloudLink().setSendEvents(on); })
        .def("sendEvents", [] { return cloudLink().clientFeedsActive(); })
        .def("debug", [](bool on) { cloudDebug = on; })
        .def("debug", [] { return cloudDebug.load(); });
}

} // namespace tavrel
