#pragma once
// The controller's two scheduled tasks in their Linux form: the weekly reboot as a systemd timer
// and service pair, the daemon's start at logon as an XDG autostart entry. The unit files are
// replaced whole; systemctl is asked through the command runner (recorded only in tests).

#include <cstdint>
#include <string>

namespace tavrel::platform {

inline constexpr const char* rebootTimerName = "tavrel-daily-reboot.timer";
inline constexpr const char* rebootServiceName = "tavrel-daily-reboot.service";
inline constexpr const char* daemonAutostartName = "tavrel-daemon.desktop";

// "Sun,Sat *-*-* 03:00:00": the days of `days` (0x01 Sunday ... 0x40 Saturday, higher bits
// ignored) in week order from Sunday; empty when no day is set.
std::string rebootCalendar(unsigned days, int hour, int minute, int second);

// Writes the service and the timer into unitFolder, then daemon-reload and enable --now of the
// timer. False, with the reason in `why`, when no day is set, a file cannot be written or a call
// failed.
bool installRebootTimer(const std::string& unitFolder, unsigned days, int hour, int minute, int second,
                        std::string& why);

// Writes the autostart entry that starts `daemonPath` in `workingFolder` 30 s after logon.
// False, with the reason in `why`, when it cannot be written.
bool installDaemonAutostart(const std::string& autostartFolder, const std::string& daemonPath,
                            const std::string& workingFolder, std::string& why);

// "$XDG_CONFIG_HOME/autostart", else "$HOME/.config/autostart".
std::string autostartFolder();

} // namespace tavrel::platform
