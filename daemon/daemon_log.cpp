#include "daemon/daemon_log.h"

#include "platform/standard_paths.h"

#include <atomic>

namespace tavrel::daemon {

namespace {

LogFileFormat daemonFormat()
{
    static std::atomic<int> nextMarker{0};
    LogFileFormat format;
    format.fileName = "daemon64_%5N.log";
    // A marker per log, so no other file sink of the process takes its lines, nor it theirs.
    format.markerName = "Daemon";
    format.marker = nextMarker++;
    format.startBanner = "<Daemon64>\n";
    format.endBanner = "</Daemon64>\n";
    return format;
}

} // namespace

DaemonLog& DaemonLog::instance()
{
    static DaemonLog log(platform::localAppDataFolder() + "/logs");
    return log;
}

DaemonLog::DaemonLog(const std::string& folder, LogClock clock) : file_(folder, daemonFormat(), std::move(clock))
{
    file_.enabled = true;
}

void DaemonLog::write(const std::string& text)
{
    file_.write(text);
}

} // namespace tavrel::daemon
