#pragma once
// The daemon's one backend object: its settings, the supervised controller, the one-second tick
// that carries out the commands of the "Daemon" queue, and what the pages show and press.

#include "daemon/daemon_settings.h"
#include "daemon/shell_functions.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QTimer;

namespace tavrel::daemon {

class Process;

class DaemonShunt : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool darktheme READ darktheme NOTIFY darkthemeChanged)
    Q_PROPERTY(bool taskbarTheme READ taskbarTheme NOTIFY taskbarThemeChanged)
    Q_PROPERTY(bool isMonitoring READ isMonitoring WRITE setIsMonitoring NOTIFY isMonitoringChanged)
    Q_PROPERTY(bool isAttached READ isAttached NOTIFY isAttachedChanged)
    Q_PROPERTY(bool isRestarting READ isRestarting NOTIFY isRestartingChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion NOTIFY currentVersionChanged)
    Q_PROPERTY(int tavrelLastVersion READ tavrelLastVersion NOTIFY tavrelLastVersionChanged)
    Q_PROPERTY(int tavrelLatestVersion READ tavrelLatestVersion NOTIFY tavrelLatestVersionChanged)
    Q_PROPERTY(int lastSaveVersion READ lastSaveVersion NOTIFY lastSaveVersionChanged)
    Q_PROPERTY(bool controllerRestarting READ controllerRestarting NOTIFY controllerRestartingChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int controllerPlayingState READ controllerPlayingState NOTIFY controllerPlayingStateChanged)
    Q_PROPERTY(int controllerErrorState READ controllerErrorState NOTIFY controllerErrorStateChanged)
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool monitor READ monitor WRITE setMonitor NOTIFY monitorChanged)
    Q_PROPERTY(int restart READ restart WRITE setRestart NOTIFY restartChanged)
    Q_PROPERTY(int reboot READ reboot WRITE setReboot NOTIFY rebootChanged)
    Q_PROPERTY(int version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QString args READ args WRITE setArgs NOTIFY argsChanged)

public:
    DaemonShunt();
    ~DaemonShunt() override;

    static DaemonShunt* instance();
    // Wall-clock time of the latest tick in 100 ns units; 0 before the first.
    static std::int64_t lastTickTime();

    void start();
    // The tick interval; 1000 ms unless a test asks for less.
    void setTickInterval(int ms) { tickInterval_ = ms; }

    bool loadSettings();
    bool saveSettings();
    void findControllerSettingsVersion();
    Process* processAt(std::size_t index) const;

    bool darktheme() const { return !themeState_.appsLight; }
    bool taskbarTheme() const { return !themeState_.systemLight; }
    bool isMonitoring() const { return isMonitoring_; }
    bool isAttached() const { return isAttached_; }
    bool isRestarting() const { return isRestarting_; }
    QString currentVersion() const;
    int tavrelLastVersion() const { return lastVersion_; }
    int tavrelLatestVersion() const { return latestVersion_; }
    int lastSaveVersion() const { return lastSaveVersion_; }
    bool controllerRestarting() const { return false; }
    bool isRunning() const { return isRunning_; }
    int controllerPlayingState() const { return 0; }
    int controllerErrorState() const { return 0; }
    bool autoStart() const { return settings_.autostart; }
    bool monitor() const { return settings_.monitor; }
    int restart() const { return settings_.restart; }
    int reboot() const { return settings_.reboot; }
    int version() const { return settings_.tavrel_version; }
    QString args() const { return QString::fromStdString(settings_.args); }

    void setAutoStart(bool value);
    void setMonitor(bool value);
    void setRestart(int value);
    void setReboot(int value);
    void setVersion(int value);
    void setArgs(const QString& value);
    void setIsMonitoring(bool value);

    const ThemeState& themeState() const { return themeState_; }

Q_SIGNALS:
    void darkthemeChanged();
    void taskbarThemeChanged();
    void isAttachedChanged();
    void isRestartingChanged();
    void isMonitoringChanged();
    void isRunningChanged();
    void tavrelLatestVersionChanged();
    void tavrelVersionsChanged();
    void currentVersionChanged();
    void tavrelLastVersionChanged();
    void lastSaveVersionChanged();
    void autoStartChanged();
    void monitorChanged();
    void restartChanged();
    void rebootChanged();
    void versionChanged();
    void argsChanged();
    void toast(const QString& message);
    void controllerRestartingChanged();
    void controllerPlayingStateChanged();
    void controllerErrorStateChanged();

public Q_SLOTS:
    void on_timer();
    void on_respawn();
    void on_quit();
    void on_attached();
    void on_detached();
    void aboutToQuit();

public:
    Q_INVOKABLE void startPressed();
    Q_INVOKABLE QString status();
    Q_INVOKABLE void startStopMonitoring();
    Q_INVOKABLE QString versionStr();

private:
    // False when this second's supervision is skipped: a text that is no command object, or a
    // restart of the machine that could not be asked for.
    bool runCommand(const std::string& text);
    void upgrade(const void* command);
    void stopMonitoringForGood();
    template <typename T>
    void storeSetting(T& field, const T& value, void (DaemonShunt::*changed)());

    ThemeState themeState_;
    DaemonSettings settings_;
    bool quitting_ = false;
    bool isRestarting_ = false;
    bool isRunning_ = false;
    bool isAttached_ = false;
    bool isMonitoring_ = true;
    std::int32_t lastVersion_ = 0;
    std::int32_t lastSaveVersion_ = 5;
    std::int32_t latestVersion_ = 0;
    QTimer* timer_ = nullptr;
    int tickInterval_ = 1000;
    UpdateManifest manifest_;
    std::vector<std::unique_ptr<Process>> processes_;
    std::mutex settingsMutex_;
};

// The updater's options, one argument each (never one text a shell would split). Empty when a
// text holds a control character: such a command is refused.
std::vector<std::string> updaterArguments(const UpdateManifest& manifest, long processId);
// The same options as one text, each path between double quotes, as the log shows them.
std::string quoteArg(const std::string& text);
std::string updaterParameters(const UpdateManifest& manifest, long processId);

} // namespace tavrel::daemon
