/*
 * Builds the two scheduled-task documents from raw-string templates and fills in their marks. It
 * writes each document UTF-16 encoded beside the executable, then installs the Linux counterpart
 * through platform/scheduled_tasks: a reboot timer in the unit folder, or an autostart entry for
 * the daemon. A failed write stops creation before installation, and each failure ends in one
 * error log line. hasTask answers for the two task names from their installed files and for any
 * other name from systemctl. registerSettingsModule puts these into the Lua table settings, with
 * the settings file's path, the data root and two ways of saving.
 */
#include "scripting/settings_module.h"

#include "engine/wall/settings_file.h"
#include "foundation/data_root.h"
#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "platform/command_runner.h"
#include "platform/scheduled_tasks.h"
#include "scripting/lua_binding.h"

#include <QDate>
#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QTime>

#include <filesystem>
#include <string>
#include <utility>

namespace tavrel {

namespace {

// The part of both documents that differs only in two values.
std::string settingsElement(const char* startWhenAvailable, const char* timeLimit)
{
    // Raw strings keep the tabs and line breaks; the reboot document puts false and PT72H into the
    // two gaps, the daemon document true and PT0S.
    return std::string(R"(	<Settings>
		<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
		<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
		<StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>
		<AllowHardTerminate>true</AllowHardTerminate>
		<StartWhenAvailable>)") + startWhenAvailable + R"(</StartWhenAvailable>
		<RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>
		<IdleSettings>
			<StopOnIdleEnd>true</StopOnIdleEnd>
			<RestartOnIdle>false</RestartOnIdle>
		</IdleSettings>
		<AllowStartOnDemand>true</AllowStartOnDemand>
		<Enabled>true</Enabled>
		<Hidden>false</Hidden>
		<RunOnlyIfIdle>false</RunOnlyIfIdle>
		<WakeToRun>false</WakeToRun>
		<ExecutionTimeLimit>)" + timeLimit + R"(</ExecutionTimeLimit>
		<Priority>7</Priority>
	</Settings>
)";
}

// Every document starts with this declaration of UTF-16, and utf16Document encodes the whole text
// to match it.
const char* const documentStart = R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
)";

// %1% takes the start boundary and %2% the day elements; %1% comes first in the text, which fill
// relies on.
std::string rebootTemplate()
{
    return documentStart + std::string(R"(	<RegistrationInfo>
		<URI>\Daily Reboot</URI>
	</RegistrationInfo>
	<Triggers>
		<CalendarTrigger>
			<StartBoundary>
				%1%
			</StartBoundary>
			<Enabled>true</Enabled>
			<ScheduleByWeek>
				<DaysOfWeek>
					%2%
				</DaysOfWeek>
				<WeeksInterval>1</WeeksInterval>
			</ScheduleByWeek>
		</CalendarTrigger>
	</Triggers>
)") + settingsElement("false", "PT72H") +
           R"(	<Actions Context="Author">
		<Exec>
			<Command>shutdown</Command>
			<Arguments>/r</Arguments>
		</Exec>
	</Actions>
</Task>
)";
}

// %1% takes the command and %2% the working folder, each already inside quotes in the template.
std::string daemonTemplate()
{
    return documentStart + std::string(R"(	<RegistrationInfo>
		<Description>Start Tavrel Daemon on boot</Description>
		<URI>\Daemon Start</URI>
	</RegistrationInfo>
	<Triggers>
		<LogonTrigger>
			<StartBoundary>2021-02-10T10:56:00</StartBoundary>
			<Enabled>true</Enabled>
			<Delay>PT30S</Delay>
		</LogonTrigger>
	</Triggers>
	<Principals>
		<Principal id="Author">
			<UserId>S-1-5-18</UserId>
			<RunLevel>HighestAvailable</RunLevel>
		</Principal>
	</Principals>
)") + settingsElement("true", "PT0S") +
           R"(	<Actions Context="Author">
		<Exec>
			<Command>"%1%"</Command>
			<WorkingDirectory>"%2%"</WorkingDirectory>
		</Exec>
	</Actions>
</Task>
)";
}

// Each mark is replaced at its first occurrence only, three characters wide, and a mark missing
// from the text is skipped. Example: for "A%1%B%2%" with first "x" and second "%1%", the %2% step
// gives "A%1%B%1%", and the %1% step then finds index 1, giving "AxB%1%".
std::string fill(std::string text, const std::string& first, const std::string& second)
{
    // The second mark comes later in the text: filled first, a value holding a mark is never
    // filled again.
    const std::pair<const char*, const std::string*> marks[] = {{"%2%", &second}, {"%1%", &first}};
    for (const auto& [mark, value] : marks)
        if (const auto at = text.find(mark); at != std::string::npos)
            text.replace(at, 3, *value);
    return text;
}

// A path in an element: the XML specials escaped, so an odd folder name cannot break the document.
std::string xmlText(const std::string& text)
{
    // Example: a&b<c> becomes a&amp;b&lt;c&gt;; every other byte, UTF-8 sequences included, is
    // copied unchanged.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// As declared: UTF-16, little-endian with a byte-order mark.
std::string utf16Document(const std::string& text)
{
    // fromStdString reads the bytes as UTF-8; a character outside the basic plane becomes two
    // QChar surrogates, each written as its own byte pair.
    const QString document = QString::fromStdString(text);
    std::string bytes = "\xFF\xFE";
    for (QChar c : document) {
        // The low byte goes first: 'A' (0x0041) becomes 0x41 then 0x00.
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
    }
    return bytes;
}

bool writeDocument(const std::string& name, const std::string& text)
{
    // When the executable's link cannot be read, controllerFolder gives the working directory or
    // an empty string, so the file may land there or be addressed from the root.
    const std::string path = controllerFolder() + "/" + name;
    if (replaceFileContents(path, utf16Document(text)))
        return true;
    log("Scheduled task not created: cannot write " + path, LogLevel::Error);
    return false;
}

bool reportInstall(bool installed, const std::string& task, const std::string& why)
{
    // The reason comes from the installer; the result passes through unchanged so callers can
    // return it directly.
    if (!installed)
        log("Scheduled task \"" + task + "\" not created: " + why, LogLevel::Error);
    return installed;
}

} // namespace

std::string controllerFolder()
{
    std::error_code error;
    // /proc/self/exe is Linux's link to the running executable; if it cannot be read the working
    // directory is used, and if that fails too the result is empty.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error).string() : exe.parent_path().string();
}

std::string taskUnitFolder()
{
    // QSettings built without arguments reads the store named by the application's organization
    // and name.
    return QSettings().value(taskUnitFolderKey, QStringLiteral("/etc/systemd/system")).toString().toStdString();
}

std::string rebootTaskDocument(const std::string& startBoundary, unsigned days)
{
    // Bit 0 is Sunday up to bit 6 Saturday, and higher bits are ignored. Example: days 65 (bits 0
    // and 6) gives <Sunday/><Saturday/>.
    static const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    std::string dayText;
    for (int day = 0; day < 7; ++day)
        if (days & (1u << day))
            dayText += std::string("<") + names[day] + "/>";
    // The start boundary goes in unescaped; createRebootTask passes Qt's ISO date and time text.
    return fill(rebootTemplate(), startBoundary, dayText);
}

std::string daemonTaskDocument(const std::string& command, const std::string& workingFolder)
{
    // Escaping comes before filling, so quotes inside the values become &quot; within the
    // template's own quotes.
    return fill(daemonTemplate(), xmlText(command), xmlText(workingFolder));
}

bool createRebootTask(const QTime& time, unsigned days)
{
    // An invalid time means midnight, both in the document and for the timer.
    const QTime t = time.isValid() ? time : QTime(0, 0);
    const std::string start = QDateTime(QDate::currentDate(), t).toString(Qt::ISODate).toStdString();
    // The document is written first; when that fails, nothing is installed and the result is
    // false.
    if (!writeDocument("reboot.xml", rebootTaskDocument(start, days)))
        return false;
    std::string why;
    // Masking with 0x7F hands only the seven day bits to the timer; hour, minute and second come
    // from the time chosen above.
    const bool installed = platform::installRebootTimer(taskUnitFolder(), days & 0x7F, t.hour(), t.minute(), t.second(), why);
    return reportInstall(installed, "Daily Reboot", why);
}

bool createDaemonTask()
{
    // The executable's folder is both the place of the daemon binary and its working folder.
    const std::string folder = controllerFolder();
    const std::string daemon = folder + "/Tavrel Daemon";
    if (!writeDocument("daemon.xml", daemonTaskDocument(daemon, folder)))
        return false;
    std::string why;
    // Installs into platform::autostartFolder, not into the unit folder that the reboot timer
    // uses.
    const bool installed = platform::installDaemonAutostart(platform::autostartFolder(), daemon, folder, why);
    return reportInstall(installed, "Daemon Start", why);
}

bool hasTask(const std::string& name)
{
    // As the task scheduler is asked: the task is there unless the look-up says it is missing.
    std::filesystem::path ours;
    // Only these two exact, case-sensitive names map to files of ours.
    if (name == "Daily Reboot")
        ours = std::filesystem::path(taskUnitFolder()) / platform::rebootTimerName;
    else if (name == "Daemon Start")
        ours = std::filesystem::path(platform::autostartFolder()) / platform::daemonAutostartName;
    if (!ours.empty()) {
        std::error_code error;
        // status with an error code reports not_found only for a missing path; any other failure,
        // such as a denied look-up, counts as present.
        return std::filesystem::status(ours, error).type() != std::filesystem::file_type::not_found;
    }
    // Any other name is a systemd unit; a look-up that could not run finds nothing.
    const platform::CommandRecord record = platform::CommandRunner::instance().run(
        "powershell Get-ScheduledTask -TaskName '" + name + "'",
        {"systemctl", "show", "--property=LoadState", "--value", "--", name});
    // The unit name follows "--", so a name starting with a dash is not read as an option. A
    // RecordedOnly outcome or a negative exit status counts as no answer, and so as absent.
    if (record.outcome == platform::CommandRecord::Outcome::RecordedOnly || record.exitStatus < 0)
        return false;
    // systemctl prints not-found as the LoadState of an unknown unit; any other output, empty
    // included, counts as present.
    return record.output.find("not-found") == std::string::npos;
}

void saveSettingsTo(const std::string& path)
{
    // While saving is locked the file is left alone; otherwise it is written at once rather than
    // through the deferred save.
    if (savingLocked()) {
        log("Settings not written to " + path + ": saving is locked", LogLevel::Warning);
        return;
    }
    saveSettingsFile(controllerSettings(), path);
}

void registerSettingsModule(lua_State* L)
{
    // Of the two save entries, the one without arguments arms the deferred save and the one with a
    // path writes through saveSettingsTo. createRebootTask's Lua integer is cast to unsigned, and
    // only its low seven bits name days.
    lua::Module(L, "settings")
        .def("filename", [] { return settingsFilePath(); })
        .def("folder", [] { return dataRoot(); })
        .def("save", [] { armSettingsSave(); })
        .def("save", [](const std::string& path) { saveSettingsTo(path); })
        .def("hasTask", [](const std::string& name) { return hasTask(name); })
        .def("createRebootTask",
             [](const QTime& time, std::int64_t days) { return createRebootTask(time, static_cast<unsigned>(days)); })
        .def("createDaemonTask", [] { return createDaemonTask(); });
}

} // namespace tavrel
