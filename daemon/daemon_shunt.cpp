/*
 * Runs the daemon's backend. The constructor loads or writes the settings, finds the controller
 * versions and adds firewall rules, and start() builds the supervised Process and a QTimer. Each
 * tick stamps the time and honours a stop request from the controller. It then takes at most one
 * JSON command from the link and ticks every process. An "upgrade" command turns monitoring off,
 * stores the manifest, chooses which controller runs next and launches the updater, turning
 * monitoring back on if that fails. The property setters keep the settings file and the change
 * signals in step.
 */
#include "daemon/daemon_shunt.h"

#include "daemon/controller_catalogue.h"
#include "daemon/daemon_log.h"
#include "daemon/inter_process.h"
#include "daemon/supervised_process.h"
#include "foundation/json_file.h"
#include "foundation/utf8_text.h"
#include "platform/command_runner.h"
#include "platform/standard_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <rapidjson/document.h>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace tavrel::daemon {

namespace {

// Set by the constructor and cleared by the destructor, so instance() gives null outside the
// object's life.
DaemonShunt* theInstance = nullptr;
// Written only by on_timer, and only once a process exists; it stays 0 until then.
std::int64_t theLastTickTime = 0;

// Nanoseconds since the epoch divided by 100: 1.5 s after the epoch gives 15,000,000.
std::int64_t systemTime100ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

// A text from the link, cut short for the log.
std::string shownText(const std::string& text)
{
    // A 100-byte text logs as its first 80 bytes and "...". The cut can split a multi-byte UTF-8
    // character, which is why the prefix passes through validUtf8.
    constexpr std::size_t shown = 80;
    return text.size() > shown ? validUtf8(text.substr(0, shown)) + "..." : validUtf8(text);
}

// Only bytes 0x00 to 0x1f and 0x7f count. Bytes of 0x80 and up pass, so paths with non-ASCII UTF-8
// are accepted.
bool hasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

// dest and cargo always go in, even when empty. backup goes in only when it is non-empty, and the
// process option only when processId is not 0: 4321 adds "--process=4321".
std::vector<std::string> updaterArguments(const UpdateManifest& manifest, long processId)
{
    if (hasControlCharacter(manifest.dest) || hasControlCharacter(manifest.cargo) ||
        hasControlCharacter(manifest.backup))
        return {};
    std::vector<std::string> arguments = {"TavUpdater", "--reboot", "--dest=" + manifest.dest,
                                          "--cargo=" + manifest.cargo};
    if (!manifest.backup.empty())
        arguments.push_back("--backup=" + manifest.backup);
    if (processId != 0)
        arguments.push_back("--process=" + std::to_string(processId));
    return arguments;
}

std::string quoteArg(const std::string& text)
{
    return "\"" + text + "\"";
}

// Built only for the log line; the updater itself gets the vector from updaterArguments.
std::string updaterParameters(const UpdateManifest& manifest, long processId)
{
    std::string parameters = " --reboot  --dest=" + quoteArg(manifest.dest) + " --cargo=" + quoteArg(manifest.cargo);
    if (!manifest.backup.empty())
        parameters += " --backup=" + quoteArg(manifest.backup);
    if (processId != 0)
        parameters += " --process=" + std::to_string(processId);
    return parameters;
}

// The order matters: findControllerSettingsVersion must run before readControllerVersion, which is
// passed lastSaveVersion_. When loading fails, the current values are written so that a file
// exists afterwards.
DaemonShunt::DaemonShunt() : themeState_(readTheme())
{
    theInstance = this;
    if (!loadSettings())
        saveSettings();
    findControllerSettingsVersion();
    const ControllerVersionMap map = scanExecutables(installFolder);
    lastVersion_ = static_cast<std::int32_t>(
        readControllerVersion(map, lastSaveVersion_, platform::localAppDataFolder()));
    latestVersion_ = static_cast<std::int32_t>(selectLatestController(map));
    const ControllerChoice& choice = controllerChoice();
    // Rules are added for both the last-run and the latest controller, since the version setting
    // can pick either.
    addFirewallRules(choice.lastControllerName, choice.lastControllerPath);
    addFirewallRules(choice.latestControllerName, choice.latestControllerPath);
    setRunAsAdmin(QFileInfo(QString::fromStdString(installFolder + "/Tavrel Daemon")).absoluteFilePath().toStdString());
}

// The pointer is cleared only if it still points here, so a later instance's registration
// survives.
DaemonShunt::~DaemonShunt()
{
    quitting_ = true;
    if (theInstance == this)
        theInstance = nullptr;
}

DaemonShunt* DaemonShunt::instance()
{
    return theInstance;
}

std::int64_t DaemonShunt::lastTickTime()
{
    return theLastTickTime;
}

// Loading and saving both hold settingsMutex_ for the whole file operation.
bool DaemonShunt::loadSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return loadDaemonSettings(daemonSettingsPath(), settings_);
}

bool DaemonShunt::saveSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return saveDaemonSettings(daemonSettingsPath(), settings_);
}

// Counts up from 5 while the controller's next settings file exists. With settings_v6.json and
// settings_v7.json present but no v8, the result is 7; with none of them it stays 5.
void DaemonShunt::findControllerSettingsVersion()
{
    lastSaveVersion_ = 5;
    while (QFileInfo::exists(QString::fromStdString(platform::localAppDataFolder() + "/../Tarn64 Controller/settings_v" +
                                                    std::to_string(lastSaveVersion_ + 1) + ".json")))
        ++lastSaveVersion_;
}

// Null when the index is past the end, as is every index before start() has run.
Process* DaemonShunt::processAt(std::size_t index) const
{
    return index < processes_.size() ? processes_[index].get() : nullptr;
}

void DaemonShunt::start()
{
    const ControllerChoice& choice = controllerChoice();
    // "Last" with no run recorded takes the latest, as a recorded version no program carries does.
    const bool last = settings_.tavrel_version == 1 && !choice.lastControllerName.empty();
    ProcessConfig config;
    config.exeName = last ? choice.lastControllerName : choice.latestControllerName;
    // Without a controller program there is nothing to start: one started by hand is adopted.
    if (!config.exeName.empty())
        config.applicationPath = last ? choice.lastControllerPath : choice.latestControllerPath;
    else
        DaemonLog::instance().write(
            "[Tavrel] No controller to start: " + QDir(QString::fromStdString(installFolder)).absolutePath().toStdString() +
            " (the working folder) holds no controller program (named \"Tavrel...\", not the Daemon, Control or Logo,"
            " with a version);"
            " the folder is read when the daemon starts, until then a controller started there by hand is adopted");
    // settings_.args follow the quoted path; with no controller found, the path part is an empty
    // pair of quotes.
    config.workingFolder = installFolder;
    config.commandLine = "\"" + config.applicationPath + "\" " + settings_.args;
    config.useIpc = true;
    // A restart value of 1 waits 10 s, 2 waits 30 s, and 0 or any other value waits 5 s.
    config.startDelay = settings_.restart == 1 ? 10 : settings_.restart == 2 ? 30 : 5;
    config.monitor = true;
    // With autostart off, the process is only attached to and not launched.
    config.attachOnly = !settings_.autostart;
    config.adoptFolder = installFolder;
    // front() below is this entry only while processes_ was empty before, so start() is meant to
    // run once.
    processes_.push_back(std::make_unique<Process>(config));

    Process& process = *processes_.front();
    process.setName("Tavrel");
    process.matcher = programKind;
    process.monitor = settings_.monitor;
    // The callbacks capture this; the shunt owns the process through processes_.
    process.onStarted = [this] { on_attached(); };
    process.onExited = [this] { on_detached(); };
    process.attach();
    // isMonitoring_ takes the settings' monitor flag here, replacing its member default.
    isMonitoring_ = process.monitor;
    Q_EMIT isMonitoringChanged();

    // Parented to the shunt, so Qt deletes it together with the shunt.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &DaemonShunt::on_timer);
    timer_->start(tickInterval_);
}

void DaemonShunt::stopMonitoringForGood()
{
    isMonitoring_ = false;
    processes_.front()->monitor = false;
    // Clearing the request keeps the same flag from being acted on again at the next tick.
    processes_.front()->clearStopRequest();
    Q_EMIT isMonitoringChanged();
}

void DaemonShunt::on_timer()
{
    if (processes_.empty())
        return;
    theLastTickTime = systemTime100ns();
    Process& first = *processes_.front();
    // A stop request takes effect only while monitoring is on; when monitoring is already off, the
    // flag stays in the block.
    if (first.stopRequested() && isMonitoring_)
        stopMonitoringForGood();

    // At most one command is taken per tick; any others wait in the queue for later ticks.
    std::string text;
    if (first.link() && first.link()->receive(text) && !runCommand(text))
        return;

    // Each process is passed its own monitor flag.
    for (auto& process : processes_)
        process->tick(process->monitor);
}

bool DaemonShunt::runCommand(const std::string& text)
{
    // The link is open to any local process of this user: parsed without recursion, depth-limited.
    rapidjson::Document document;
    const rapidjson::Value* name = nullptr;
    bool hasCommand = false;
    // A text that fails to parse or is not an object leaves hasCommand false.
    if (parseJsonText(document, text) && document.IsObject()) {
        const auto member = document.FindMember("command");
        hasCommand = member != document.MemberEnd();
        if (hasCommand && member->value.IsString())
            name = &member->value;
    }
    if (name == nullptr) {
        // Said, so that a bare word such as "restart" is not lost without a trace.
        DaemonLog::instance().write("Ignored a daemon command that is not of the form {\"command\": \"NAME\"}: " +
                                    shownText(text));
        // Only a text without a command at all skips this second's supervision.
        return hasCommand;
    }
    // Built with the explicit length, so a name holding a NUL byte is compared whole.
    const std::string command(name->GetString(), name->GetStringLength());
    Process& first = *processes_.front();
    if (command == "upgrade") {
        // The whole document is passed on, because updateManifestFromJson reads the version and
        // paths from it.
        upgrade(&document);
    } else if (command == "shell") {
    } else if (command == "reboot") {
        DaemonLog::instance().write("Rebooting...");
        // Only a Failed outcome skips this tick's supervision; any other outcome carries on.
        if (platform::requestMachineRestart().outcome == platform::CommandRecord::Outcome::Failed)
            return false;
    } else if (command == "restart") {
        startPressed();
    } else if (command == "createCerts") {
        // After the script runs, the controller is told the certificates exist; without a link
        // nothing is sent.
        runCertsScript();
        if (first.link())
            first.link()->send("dev.daemonMessage(\"certsCreated\")");
    } else if (command == "monitor") {
        if (first.link())
            first.link()->resetWatchdog(10);
    } else {
        // Unknown names still return true, so supervision goes on.
        DaemonLog::instance().write("Ignored an unknown daemon command: " + shownText(command));
    }
    return true;
}

void DaemonShunt::upgrade(const void* commandObject)
{
    // The pointer must be the rapidjson::Document built in runCommand.
    const auto& command = *static_cast<const rapidjson::Document*>(commandObject);
    if (isMonitoring_)
        stopMonitoringForGood();
    // manifest_ keeps this upgrade's values, which the updater options are built from below.
    updateManifestFromJson(manifest_, command);
    // A manifest newer than the latest installed controller selects the latest (0), otherwise the
    // last-run one (1). For example, 1.7.0 encodes as 67328, which is above 1.6.21's 67093, so the
    // result is 0.
    const std::int32_t wanted = manifest_.encodedVersion() > static_cast<std::uint32_t>(latestVersion_) ? 0 : 1;
    if (settings_.tavrel_version != wanted) {
        settings_.tavrel_version = wanted;
        Q_EMIT versionChanged();
        saveSettings();
    }
    const long processId = static_cast<long>(::getpid());
    const std::vector<std::string> arguments = updaterArguments(manifest_, processId);
    bool started = false;
    if (arguments.empty()) {
        DaemonLog::instance().write("Refusing the update: a path holds a control character");
    } else {
        // The options go to the updater one argument each; the line shows them as one text.
        DaemonLog::instance().write("Calling: TavUpdater " + updaterParameters(manifest_, processId));
        // Blocks the GUI thread for two seconds before the updater runs. The loop sleeps again
        // until the steady clock is past the deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_until(deadline);
        started = runShell(arguments, false, true, true);
    }
    if (!started) {
        // Quitting here would leave the controller unsupervised: supervise it again instead.
        DaemonLog::instance().write("The updater could not be started: supervision goes on");
        setIsMonitoring(true);
    }
}

QString DaemonShunt::currentVersion() const
{
    // Decodes major × 65536 + minor × 256 + revision: 67093 shows as "1.6.21".
    return QStringLiteral("%1.%2.%3").arg(lastVersion_ >> 16).arg((lastVersion_ >> 8) & 0xff).arg(lastVersion_ & 0xff);
}

template <typename T>
void DaemonShunt::storeSetting(T& field, const T& value, void (DaemonShunt::*changed)())
{
    // An equal value changes nothing: no signal is emitted and nothing is written to disk.
    if (value == field)
        return;
    field = value;
    Q_EMIT(this->*changed)();
    saveSettings();
}

void DaemonShunt::setAutoStart(bool value) { storeSetting(settings_.autostart, value, &DaemonShunt::autoStartChanged); }
void DaemonShunt::setMonitor(bool value) { storeSetting(settings_.monitor, value, &DaemonShunt::monitorChanged); }
void DaemonShunt::setRestart(int value) { storeSetting(settings_.restart, value, &DaemonShunt::restartChanged); }
void DaemonShunt::setReboot(int value) { storeSetting(settings_.reboot, value, &DaemonShunt::rebootChanged); }
void DaemonShunt::setVersion(int value) { storeSetting(settings_.tavrel_version, value, &DaemonShunt::versionChanged); }
// The value is converted first, so the comparison and storage use T = std::string.
void DaemonShunt::setArgs(const QString& value) { storeSetting(settings_.args, value.toStdString(), &DaemonShunt::argsChanged); }

void DaemonShunt::setIsMonitoring(bool value)
{
    if (value == isMonitoring_)
        return;
    isMonitoring_ = value;
    // Clearing the stop request keeps the next tick from switching monitoring straight off again.
    if (!processes_.empty()) {
        processes_.front()->monitor = value;
        processes_.front()->clearStopRequest();
    }
    Q_EMIT isMonitoringChanged();
}

void DaemonShunt::on_respawn()
{
    if (processes_.empty())
        return;
    Process& first = *processes_.front();
    first.respawn();
    // attachOnly, set from autostart in start(), is cleared after the respawn.
    first.attachOnly = false;
    isMonitoring_ = first.monitor;
    Q_EMIT isMonitoringChanged();
}

void DaemonShunt::on_quit()
{
    quitting_ = true;
}

void DaemonShunt::on_attached()
{
    // Any restart in progress ends once the child is attached.
    isRestarting_ = false;
    isRunning_ = true;
    isAttached_ = true;
    Q_EMIT isRestartingChanged();
    Q_EMIT isAttachedChanged();
    Q_EMIT isRunningChanged();
}

void DaemonShunt::on_detached()
{
    if (processes_.empty())
        return;
    // Restarting is shown only for a monitored process; an unmonitored one simply becomes not
    // running.
    if (processes_.front()->monitor) {
        isRestarting_ = true;
        Q_EMIT isRestartingChanged();
    }
    isRunning_ = false;
    isAttached_ = false;
    Q_EMIT isAttachedChanged();
    Q_EMIT isRunningChanged();
}

void DaemonShunt::aboutToQuit()
{
    // Turns monitoring off on both the shunt and the process, without emitting
    // isMonitoringChanged.
    isMonitoring_ = false;
    if (!processes_.empty())
        processes_.front()->monitor = false;
}

void DaemonShunt::startPressed()
{
    if (processes_.empty())
        return;
    // Stays true until on_attached clears it.
    isRestarting_ = true;
    Q_EMIT isRestartingChanged();
    Process& first = *processes_.front();
    // A running child (pid not 0) is ended with the reason "start Pressed"; otherwise it is
    // started.
    if (first.pid() != 0)
        first.terminate("start Pressed");
    else
        first.start();
}

QString DaemonShunt::status()
{
    std::string text;
    for (const auto& process : processes_)
        text += process->statusText();
    // The status texts of all processes are joined; the placeholder appears when there are none or
    // all are empty.
    return text.empty() ? QStringLiteral("No processes defined to monitor...") : QString::fromStdString(text);
}

void DaemonShunt::startStopMonitoring()
{
    // Unlike setIsMonitoring, this toggles the value and always emits the signal.
    isMonitoring_ = !isMonitoring_;
    if (!processes_.empty()) {
        processes_.front()->monitor = isMonitoring_;
        processes_.front()->clearStopRequest();
    }
    Q_EMIT isMonitoringChanged();
}

QString DaemonShunt::versionStr()
{
    return QStringLiteral("Tavrel Daemon 1.6.21");
}

} // namespace tavrel::daemon
