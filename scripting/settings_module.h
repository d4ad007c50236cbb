#pragma once
// The Lua table `settings`: the settings file's place, saving it, and the two scheduled tasks
// (the weekly reboot and the daemon's start at logon). The task documents are still written
// beside the executable; on Linux the tasks are made real as a systemd timer and an autostart
// entry (platform/scheduled_tasks.h).

#include <string>

class QTime;
struct lua_State;

namespace tavrel {

void registerSettingsModule(lua_State* L);

inline constexpr const char* taskUnitFolderKey = "tasks/unitFolder";

// The folder of the running executable.
std::string controllerFolder();
// The setting "tasks/unitFolder", default /etc/systemd/system.
std::string taskUnitFolder();

// The task documents as text, before their UTF-16 encoding.
std::string rebootTaskDocument(const std::string& startBoundary, unsigned days);
std::string daemonTaskDocument(const std::string& command, const std::string& workingFolder);

// False, with a log line, when a document could not be written or the task not installed.
bool createRebootTask(const QTime& time, unsigned days);
bool createDaemonTask();
// True unless the look-up says the task is missing: "Daily Reboot" and "Daemon Start" are our
// timer and autostart entry, any other name a systemd unit (false when systemctl cannot run).
bool hasTask(const std::string& name);
// Writes the settings at once; logs when the save lock kept the file from being written.
void saveSettingsTo(const std::string& path);

} // namespace tavrel
