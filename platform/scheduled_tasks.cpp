/*
 * Writes the reboot timer and service units and the daemon's autostart entry as whole files, then
 * asks systemctl to reload and enable the timer. replaceFile gives every write the same pattern:
 * write a ".part" sibling, then rename it over the target, so a failed write never leaves a
 * half-written unit in place. rebootCalendar builds the timer's OnCalendar value, and quotedExec
 * builds the entry's Exec value.
 */
#include "platform/scheduled_tasks.h"

#include "platform/command_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace tavrel::platform {

namespace {

bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& why)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // The ".part" file sits in the target's own folder, so the rename stays on one file system. If
    // create_directories failed, the stream below fails to open and that failure is reported.
    const std::filesystem::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // This check covers opening, writing and flushing alike; the stream is closed at the end
        // of this block, before the rename.
        if (!out) {
            why = ("Cannot write " + temporary.string() + ": " + std::strerror(errno));
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        why = ("Cannot replace " + path.string() + ": " + error.message());
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

bool systemctl(const std::string& command, std::vector<std::string> arguments, std::string& why)
{
    arguments.insert(arguments.begin(), "systemctl");
    const CommandRecord record = CommandRunner::instance().run(command, std::move(arguments));
    // Only the Failed outcome counts as an error here; any other outcome counts as success.
    if (record.outcome == CommandRecord::Outcome::Failed) {
        why = ("systemctl failed: " + record.output);
        return false;
    }
    return true;
}

// Desktop entry Exec quoting (the path as one argument whatever it holds), then the key file's
// own escaping of backslashes.
std::string quotedExec(const std::string& path)
{
    // First pass: the Exec value is wrapped in double quotes, with a backslash before each quote,
    // backtick, dollar sign or backslash. Second pass: every backslash is doubled again for the
    // key file. For example, a\b becomes "a\\b", then "a\\\\b".
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string text;
    for (char c : quoted) {
        if (c == '\\')
            text += '\\';
        text += c;
    }
    return text;
}

} // namespace

std::string rebootCalendar(unsigned days, int hour, int minute, int second)
{
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string list;
    for (int day = 0; day < 7; ++day) {
        // Bit n selects names[n]. For example, days 0x22 sets bits 1 and 5, giving "Mon,Fri"; with
        // 4, 30 and 0 as the time, the result is "Mon,Fri *-*-* 04:30:00".
        if ((days & (1u << day)) == 0)
            continue;
        if (!list.empty())
            list += ',';
        list += names[day];
    }
    if (list.empty())
        return {};
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute, second);
    return list + " *-*-* " + time;
}

bool installRebootTimer(const std::string& unitFolder, unsigned days, int hour, int minute, int second,
                        std::string& why)
{
    const std::string calendar = rebootCalendar(days, hour, minute, second);
    if (calendar.empty()) {
        why = ("No day chosen: the reboot timer is not installed");
        return false;
    }
    const std::filesystem::path folder(unitFolder);
    const std::string service = "[Unit]\nDescription=Tavrel daily reboot\n\n[Service]\nType=oneshot\n"
                                "ExecStart=/usr/bin/systemctl reboot\n";
    const std::string timer = "[Unit]\nDescription=Tavrel daily reboot\n\n[Timer]\nOnCalendar=" + calendar +
                              "\n\n[Install]\nWantedBy=timers.target\n";
    // If the timer file fails after the service file was written, the new service file stays in
    // place.
    if (!replaceFile(folder / rebootServiceName, service, why) || !replaceFile(folder / rebootTimerName, timer, why))
        return false;
    const std::string command = "schtasks /Create /TN \"Daily Reboot\" /F";
    // daemon-reload comes first so that systemd reads the new unit files before they are enabled.
    // The && skips enabling when the reload fails.
    return systemctl(command, {"daemon-reload"}, why) && systemctl(command, {"enable", "--now", rebootTimerName}, why);
}

bool installDaemonAutostart(const std::string& autostartFolderPath, const std::string& daemonPath,
                            const std::string& workingFolder, std::string& why)
{
    // A line break would start a key of its own.
    if ((daemonPath + workingFolder).find_first_of("\r\n") != std::string::npos) {
        why = "The daemon's path holds a line break: no autostart entry written";
        return false;
    }
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Tavrel Daemon\n"
                              "Comment=Start Tavrel Daemon on logon\nExec=" + quotedExec(daemonPath) +
                              "\nPath=" + workingFolder + "\nX-GNOME-Autostart-Delay=30\nTerminal=false\n";
    return replaceFile(std::filesystem::path(autostartFolderPath) / daemonAutostartName, entry, why);
}

std::string autostartFolder()
{
    // An empty XDG_CONFIG_HOME counts as unset.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    // Without HOME, this gives "/.config/autostart".
    return std::string(home ? home : "") + "/.config/autostart";
}

} // namespace tavrel::platform
