// The real daemon program supervising a copy of the real controller, both on a temporary data
// folder and shared-memory names of their own.
#include "daemon/clock_change.h"
#include "daemon/daemon_shunt.h"
#include "daemon/supervised_process.h"
#include "platform/shared_link.h"
#include "tests/daemon/daemon_fixture.h"
#include "platform/x11_desktop.h"
#include "tests/capture/x11_fixtures.h"
#include "tests/support/command_output.h"
#include "tests/support/controller_process.h"
#include "tests/support/script_tool.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The daemon's tick in these tests. The watchdog allows 15 ticks without a heartbeat; a controller
// built with AddressSanitizer on a busy machine can hold its GUI thread longer than 15 short ticks
// while it loads its pages.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kTickMs = 1000;
#else
constexpr int kTickMs = 250;
#endif

void sleepTicks(int ticks) { ::usleep(static_cast<useconds_t>(ticks * kTickMs) * 1000); }

void writeFile(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

// An installation folder with a copy of the controller, the daemon's data folder and the
// controller's data root, all below one temporary folder.
class DaemonRig {
public:
    DaemonRig()
    {
        base = dir.path();
        install = base + "/install";
        QDir().mkpath(install);
        QFile::copy(QString::fromStdString(ControllerProcess::binary()), install + "/Tavrel");
        QFile::setPermissions(install + "/Tavrel", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(base + "/data/settings_v5.json", ControllerProcess::defaultSettings(false));
        suffix = "daemonprog" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", base + "/share");
        env.insert("XDG_CONFIG_HOME", base + "/config");
        env.insert("XDG_RUNTIME_DIR", base + "/runtime");
        env.insert("HOME", base + "/home");
        env.insert("TAVREL_DATA_ROOT", base + "/data");
        env.insert("TAVREL_SHM_SUFFIX", QString::fromStdString(suffix));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TAV_COMMAND_RECORD", base + "/commands.txt");
        env.insert("TAVREL_DAEMON_TICK_MS", QString::number(kTickMs));
        env.remove("DISPLAY");
        QDir().mkpath(base + "/runtime");
        QFile::setPermissions(base + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~DaemonRig()
    {
        for (QProcess* daemon : daemons) {
            daemon->kill();
            daemon->waitForFinished(30000);
            delete daemon;
        }
        for (const auto& entry : platform::listProcesses())
            if (entry.executable == (install + "/Tavrel").toStdString())
                ::kill(entry.pid, SIGKILL);
        platform::ScriptSegment::remove(std::string(platform::scriptSegmentBaseName) + "." + suffix);
        platform::SharedStatusBlock::remove(std::string(platform::statusBlockBaseName) + "." + suffix);
    }
    void settings(const std::string& global)
    {
        writeFile(base + "/share/Tarn64/Tavrel Daemon/settings.json", "{\"global\":" + global + "}");
    }
    QProcess* startDaemon()
    {
        auto* daemon = new QProcess;
        daemons.push_back(daemon);
        daemon->setProcessEnvironment(env);
        daemon->setWorkingDirectory(install);
        daemon->setProcessChannelMode(QProcess::MergedChannels);
        daemon->start(QStringLiteral(TAV_DAEMON_BINARY), QStringList());
        return daemon;
    }
    // The daemon with autostart on, once it has started the controller; null when it did not.
    QProcess* startSupervising(const std::string& moreSettings = "")
    {
        settings("{\"autostart\":1,\"monitor\":1,\"restart\":0," + moreSettings + "\"args\":\"--daemon\"}");
        QProcess* daemon = startDaemon();
        if (!daemon->waitForStarted(30000) || !waitFor([&] { return controllerPid() != 0; }, 90))
            return nullptr;
        return daemon;
    }
    // A controller started before the daemon, whose settings only let it adopt one.
    bool startControllerByHand(QProcess& byHand)
    {
        settings("{\"autostart\":0,\"monitor\":1,\"restart\":0,\"args\":\"--daemon\"}");
        byHand.setProcessEnvironment(env);
        byHand.setWorkingDirectory(install);
        byHand.start(install + "/Tavrel", {"--daemon"});
        return byHand.waitForStarted(30000);
    }
    std::string log() const { return daemonLogText((base + "/share/Tarn64/Tavrel Daemon/logs").toStdString()); }
    bool waitForLog(const std::string& text, std::size_t from = 0, double seconds = 90)
    {
        return waitFor([&] { return log().find(text, from) != std::string::npos; }, seconds, 100);
    }
    pid_t controllerPid() const
    {
        for (const auto& entry : platform::listProcesses())
            if (entry.executable == (install + "/Tavrel").toStdString())
                return entry.pid;
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> toolEnvironment() const
    {
        return {{"TAVREL_SHM_SUFFIX", suffix}};
    }

    QTemporaryDir dir;
    QString base, install;
    std::string suffix;
    QProcessEnvironment env;
    std::vector<QProcess*> daemons;
    static inline int counter = 0;
};

TEST(DaemonProgram, StartsTheControllerRefusesASecondDaemonAndRestartsAfterAKill)
{
    DaemonRig rig;
    rig.settings("{\"autostart\":1,\"monitor\":1,\"restart\":0,\"args\":\"--daemon\"}");
    QProcess* daemon = rig.startDaemon();
    ASSERT_TRUE(daemon->waitForStarted(30000));
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Starting (")) << rig.log();
    ASSERT_TRUE(waitFor([&] { return rig.controllerPid() != 0; }, 60));

    QProcess* second = rig.startDaemon();
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 255);
    EXPECT_EQ(second->readAll().toStdString(), "Daemon already running.... exiting....\n");
    EXPECT_EQ(daemon->state(), QProcess::Running);

    // Past its respawn window (5 ticks), a killed controller is restarted in the tick that sees it.
    const pid_t first = rig.controllerPid();
    sleepTicks(12);
    const auto before = rig.log().size();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] exited (Exit code: 137)\n", before)) << rig.log();
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Starting (", before)) << rig.log();
    ASSERT_TRUE(waitFor([&] { pid_t now = rig.controllerPid(); return now != 0 && now != first; }, 60));

    // "Upgrade" is not a command (case matters): said and ignored; "restart" ends the controller
    // for a new one.
    const pid_t second_controller = rig.controllerPid();
    const auto beforeRestart = rig.log().size();
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"Upgrade\"}"}, rig.toolEnvironment()).exitCode, 0);
    EXPECT_EQ(runScriptTool({"--daemon", "restart"}, rig.toolEnvironment()).exitCode, 1);
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"restart\"}"}, rig.toolEnvironment()).exitCode, 0);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Terminating: start Pressed\n", beforeRestart)) << rig.log();
    EXPECT_NE(rig.log().find("Ignored an unknown daemon command: Upgrade\n", beforeRestart), std::string::npos);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Starting (", beforeRestart)) << rig.log();
    EXPECT_EQ(rig.log().find("Calling:", beforeRestart), std::string::npos);
    ASSERT_TRUE(waitFor([&] { pid_t now = rig.controllerPid(); return now != 0 && now != second_controller; }, 60));
}

// Started where no controller program lies, the daemon says what it looked for and where, once,
// and starts nothing; on its first run the settings file is said to be missing. A text in its
// queue that is no command is said, not dropped unseen.
TEST(DaemonProgram, WithoutAControllerItSaysWhatIsMissingOnceAndStartsNothing)
{
    DaemonRig rig;
    ASSERT_TRUE(QFile::remove(rig.install + "/Tavrel"));
    QProcess* daemon = rig.startDaemon();
    ASSERT_TRUE(daemon->waitForStarted(30000));
    const std::string missing = "[Tavrel] No controller to start: " + rig.install.toStdString() + " (the working folder)";
    ASSERT_TRUE(rig.waitForLog(missing)) << rig.log();
    auto segment = platform::ScriptSegment::openOrCreate(std::string(platform::scriptSegmentBaseName) + "." + rig.suffix);
    ASSERT_EQ(segment->push(platform::ScriptSegment::Queue::Daemon, "restart"), platform::ScriptSegment::PushResult::Pushed);
    ASSERT_TRUE(rig.waitForLog("Ignored a daemon command that is not of the form {\"command\": \"NAME\"}: restart\n"))
        << rig.log();
    // Far past the start delay (5 ticks).
    sleepTicks(16);
    const std::string log = rig.log();
    EXPECT_EQ(log.find(missing), log.rfind(missing)) << log;
    EXPECT_EQ(log.find("Starting ("), std::string::npos) << log;
    EXPECT_EQ(log.find("firewall rule"), std::string::npos) << "no rule for no program: " << log;
    EXPECT_EQ(log.find("Parsing error loading setting file"), std::string::npos) << log;
    EXPECT_NE(log.find("No setting file yet: " + rig.base.toStdString() +
                       "/share/Tarn64/Tavrel Daemon/settings.json; the defaults apply\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(daemon->state(), QProcess::Running);
    // What it has to say is in its log; a start says nothing on its own output.
    daemon->waitForReadyRead(1000);
    EXPECT_EQ(daemon->readAll().toStdString(), "");
}

// The controller's heartbeat is frozen by stopping the process (SIGSTOP): the watchdog, armed
// with 10 ticks by "monitor", then ends it by force and a new one is started.
// The updater closes the daemon with SIGTERM: it ends as its "Quit" does. The pages go before the
// backend they read, so no binding of theirs fails on the way out.
TEST(DaemonProgram, SigtermEndsTheDaemonAsQuitDoesAndNoPageBindingFailsOnTheWayOut)
{
    DaemonRig rig;
    QProcess* daemon = rig.startSupervising();
    ASSERT_TRUE(daemon) << rig.log();
    const auto block =
        platform::SharedStatusBlock::openOrCreate(std::string(platform::statusBlockBaseName) + "." + rig.suffix);
    ASSERT_TRUE(waitFor([&] { return block->byte(platform::SharedStatusBlock::DaemonPresent) == 1; }, 60));
    ASSERT_TRUE(rig.waitForLog("[Tavrel]")) << rig.log();

    daemon->terminate();
    ASSERT_TRUE(daemon->waitForFinished(60000));
    EXPECT_EQ(daemon->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon->exitCode(), 0);
    EXPECT_EQ(block->byte(platform::SharedStatusBlock::DaemonPresent), 0);
    const std::string log = rig.log();
    const std::string footer = "</Daemon64>\n";
    ASSERT_GE(log.size(), footer.size());
    EXPECT_EQ(log.substr(log.size() - footer.size()), footer) << log;
    const std::string output = daemon->readAll().toStdString();
    EXPECT_EQ(output.find("TypeError"), std::string::npos) << output;
}

TEST(DaemonProgram, FrozenHeartbeatEndsTheControllerByForce)
{
    DaemonRig rig;
    QProcess* daemon = rig.startSupervising();
    ASSERT_TRUE(daemon);
    const pid_t first = rig.controllerPid();
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"monitor\"}"}, rig.toolEnvironment()).exitCode, 0);
    sleepTicks(4);
    const auto before = rig.log().size();
    ::kill(first, SIGSTOP);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Terminating: Watch dog timeout\n", before)) << rig.log();
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Terminating with extreme prejudice...\n", before)) << rig.log();
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Starting (", before)) << rig.log();
    ASSERT_TRUE(waitFor([&] { pid_t now = rig.controllerPid(); return now != 0 && now != first; }, 60));
}

TEST(DaemonProgram, AdoptsAControllerStartedByHand)
{
    DaemonRig rig;
    QProcess byHand;
    ASSERT_TRUE(rig.startControllerByHand(byHand));
    QProcess* daemon = rig.startDaemon();
    ASSERT_TRUE(daemon->waitForStarted(30000));
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Attached 'Tavrel' to existing process (pid: " +
                               std::to_string(byHand.processId()) + ")\n"))
        << rig.log();
    EXPECT_EQ(rig.log().find("Starting ("), std::string::npos);
}

std::unique_ptr<platform::SharedStatusBlock> statusBlock(const DaemonRig& rig)
{
    return platform::SharedStatusBlock::openOrCreate(std::string(platform::statusBlockBaseName) + "." + rig.suffix);
}

// The controller's "Close" sets the stop request just before it quits: supervision ends, the
// byte is cleared and the controller is not started again.
TEST(DaemonProgram, AControllerClosedForGoodIsNotRestarted)
{
    DaemonRig rig;
    QProcess* daemon = rig.startSupervising();
    ASSERT_TRUE(daemon);
    const pid_t controller = rig.controllerPid();
    auto block = statusBlock(rig);
    // Its link is open once its heartbeat moves.
    ASSERT_TRUE(waitFor([&] { return block->word(platform::SharedStatusBlock::HeartbeatCounter) > 2; }, 90));
    const auto before = rig.log().size();
    block->setByte(platform::SharedStatusBlock::StopMonitoring, 1);
    ASSERT_EQ(::kill(controller, SIGTERM), 0);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] exited (Exit code: 0)\n", before)) << rig.log();
    EXPECT_TRUE(waitFor([&] { return block->byte(platform::SharedStatusBlock::StopMonitoring) == 0; }, 30));
    // Far past the restart delay (5 ticks).
    sleepTicks(16);
    EXPECT_EQ(rig.log().find("Starting (", before), std::string::npos) << rig.log();
    EXPECT_EQ(rig.controllerPid(), 0);
    EXPECT_EQ(daemon->state(), QProcess::Running);
}

// "createCerts" runs the installation's certs.sh, waits for it, then queues the Lua statement
// that tells the controller; "reboot" is handed to the command runner.
TEST(DaemonProgram, CreateCertsRunsTheScriptThenTellsTheControllerAndRebootIsHandedOn)
{
    DaemonRig rig;
    rig.settings("{\"autostart\":0,\"monitor\":1,\"restart\":0,\"args\":\"--daemon\"}");
    writeFile(rig.install + "/certs.sh", "sleep 1\necho made > \"$PWD/certs-made\"\n");
    QProcess* daemon = rig.startDaemon();
    ASSERT_TRUE(daemon->waitForStarted(30000));
    ASSERT_TRUE(waitFor([&] { return statusBlock(rig)->byte(platform::SharedStatusBlock::DaemonPresent) == 1; }, 60));
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"createCerts\"}"}, rig.toolEnvironment()).exitCode, 0);
    auto segment = platform::ScriptSegment::openOrCreate(std::string(platform::scriptSegmentBaseName) + "." + rig.suffix);
    std::string text;
    ASSERT_TRUE(waitFor([&] { return segment->pop(platform::ScriptSegment::Queue::Script, text); }, 60));
    EXPECT_EQ(text, "dev.daemonMessage(\"certsCreated\")");
    // The statement follows the script's end.
    EXPECT_EQ(readText(rig.install + "/certs-made"), "made\n");

    // "reboot" goes through the command runner, which only records it here.
    const auto before = rig.log().size();
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"reboot\"}"}, rig.toolEnvironment()).exitCode, 0);
    ASSERT_TRUE(rig.waitForLog("Rebooting...\n", before)) << rig.log();
    EXPECT_TRUE(waitFor([&] {
        return readText(rig.base + "/commands.txt").find("restart the machine => systemctl reboot\n") !=
               std::string::npos;
    }, 30)) << readText(rig.base + "/commands.txt");

    // A command nested deeper than any peer sends is refused before anything walks it; the next
    // one is still carried out.
    const auto beforeNested = rig.log().size();
    const std::string nested = "{\"command\":\"reboot\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
    ASSERT_EQ(segment->push(platform::ScriptSegment::Queue::Daemon, nested), platform::ScriptSegment::PushResult::Pushed);
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"createCerts\"}"}, rig.toolEnvironment()).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return segment->pop(platform::ScriptSegment::Queue::Script, text); }, 60));
    EXPECT_EQ(text, "dev.daemonMessage(\"certsCreated\")");
    EXPECT_EQ(rig.log().find("Rebooting...", beforeNested), std::string::npos) << rig.log();
}

// A script in the supervised controller: dev.reboot() reaches the daemon, which hands the reboot
// on; dev.debugLock(true) holds the heartbeat, so the watchdog ends the controller by force.
TEST(DaemonProgram, ScriptsRequestARebootAndHoldTheHeartbeat)
{
    DaemonRig rig;
    QProcess* daemon = rig.startSupervising();
    ASSERT_TRUE(daemon);
    const pid_t first = rig.controllerPid();
    auto block = statusBlock(rig);
    // The controller's link is open once its heartbeat moves.
    ASSERT_TRUE(waitFor([&] { return block->word(platform::SharedStatusBlock::HeartbeatCounter) > 2; }, 90));

    auto before = rig.log().size();
    EXPECT_EQ(runScriptTool({"--script", "dev.reboot()"}, rig.toolEnvironment()).exitCode, 0);
    ASSERT_TRUE(rig.waitForLog("Rebooting...\n", before)) << rig.log();

    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"monitor\"}"}, rig.toolEnvironment()).exitCode, 0);
    before = rig.log().size();
    EXPECT_EQ(runScriptTool({"--script", "dev.debugLock(true)"}, rig.toolEnvironment()).exitCode, 0);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Terminating: Watch dog timeout\n", before)) << rig.log();
    ASSERT_TRUE(waitFor([&] { pid_t now = rig.controllerPid(); return now != 0 && now != first; }, 60));
}

// "upgrade" ends supervision, keeps the choice of controller for the next run and starts the real
// updater with each option as one argument: paths with blanks and quotes reach it whole.
TEST(DaemonProgram, UpgradeStartsTheUpdaterWithItsOptionsAsSeparateArguments)
{
    if (::access("/usr/bin/7z", X_OK) != 0)
        GTEST_SKIP() << "7z is not installed";
    DaemonRig rig;
    // "Last": the version the controller's own settings file records.
    writeFile(rig.base + "/share/Tarn64/Tarn64 Controller/settings_v5.json", "{\"version\":67093}");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAV_UPDATER_BINARY), rig.install + "/TavUpdater"));
    QFile::setPermissions(rig.install + "/TavUpdater", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString payload = rig.base + "/payload";
    writeFile(payload + "/delivered.txt", "new\n");
    const QString cargo = rig.base + "/up \"date\" 1.7.2.7z";
    QProcess zip;
    zip.setWorkingDirectory(payload);
    zip.start("/usr/bin/7z", {"a", cargo, "delivered.txt"});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);

    QProcess* daemon = rig.startSupervising("\"tavrel_version\":1,");
    ASSERT_TRUE(daemon);
    const auto before = rig.log().size();
    QString quotedCargo = cargo;
    quotedCargo.replace('"', "\\\"");
    const std::string command = "{\"command\":\"upgrade\",\"major\":1,\"minor\":7,\"revision\":2,\"cargo\":\"" +
                                quotedCargo.toStdString() + "\",\"dest\":\"" + rig.install.toStdString() + "\"}";
    EXPECT_EQ(runScriptTool({"--daemon", command}, rig.toolEnvironment()).exitCode, 0);
    ASSERT_TRUE(rig.waitForLog("Calling: TavUpdater  --reboot  --dest=\"" + rig.install.toStdString() +
                                   "\" --cargo=\"" + cargo.toStdString() +
                                   "\" --process=" + std::to_string(daemon->processId()) + "\n",
                               before))
        << rig.log();
    // The updater closes the controller, which stays closed, and installs the archive.
    EXPECT_TRUE(waitFor([&] { return QFile::exists(rig.install + "/delivered.txt"); }, 120)) << rig.log();
    EXPECT_EQ(readText(rig.install + "/delivered.txt"), "new\n");
    EXPECT_TRUE(waitFor([&] { return rig.controllerPid() == 0; }, 60));
    EXPECT_EQ(rig.log().find("Starting (", before), std::string::npos) << rig.log();
    // 1.7.2 is newer than every controller on disk: the next run takes the latest.
    EXPECT_NE(readText(rig.base + "/share/Tarn64/Tavrel Daemon/settings.json").find("\"tavrel_version\": 0"),
              std::string::npos);
}

// Without an updater to start, supervision is switched back on: the daemon keeps running and a
// controller that ends is started again.
TEST(DaemonProgram, AnUpdaterThatCannotBeStartedLeavesSupervisionOnSoTheWallIsNotLeftUnwatched)
{
    DaemonRig rig;
    QProcess* daemon = rig.startSupervising();
    ASSERT_TRUE(daemon);
    const pid_t controller = rig.controllerPid();
    const auto before = rig.log().size();
    EXPECT_EQ(runScriptTool({"--daemon", "{\"command\":\"upgrade\",\"major\":1,\"minor\":7,\"revision\":2,"
                                         "\"cargo\":\"/nowhere/cargo.7z\",\"dest\":\"/nowhere\"}"},
                            rig.toolEnvironment())
                  .exitCode,
              0);
    ASSERT_TRUE(rig.waitForLog("The updater could not be started: supervision goes on\n", before)) << rig.log();
    ::kill(controller, SIGKILL);
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Starting (", before)) << rig.log();
    EXPECT_EQ(daemon->state(), QProcess::Running);
}

// Clock changes reach the running daemon through its test FIFO, measured from its latest tick:
// more than 30 whole seconds restarts the controller, 30.9 does not.
TEST(DaemonProgram, ClockJumpsOfMoreThanThirtySecondsRestartTheController)
{
    DaemonRig rig;
    const QString fifo = rig.base + "/clock";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    rig.env.insert("TAVREL_DAEMON_CLOCK_FIFO", fifo);
    QProcess* daemon = rig.startSupervising();
    ASSERT_TRUE(daemon);
    int writer = -1;
    // Open for writing once the daemon reads it.
    ASSERT_TRUE(waitFor(
        [&] { return (writer = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK)) >= 0; }, 30));
    const auto inject = [&](const std::string& line) {
        const std::string text = line + "\n";
        return ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    const auto before = rig.log().size();
    ASSERT_TRUE(inject("30.9"));
    ASSERT_TRUE(inject("-30.9"));
    sleepTicks(8);
    EXPECT_EQ(rig.log().find("Terminating", before), std::string::npos) << rig.log();
    ASSERT_TRUE(inject("31"));
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Terminating: start Pressed\n", before)) << rig.log();
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Starting (", before)) << rig.log();
    ::close(writer);
}

// The daemon's window opens from its tray icon. With an adopted controller it reads
// "Tavrel is running" (light green) over the red "Restart" button; the screenshot is kept.
TEST(DaemonProgram, TrayIconOpensTheWindowShowingTheRunningController)
{
    for (const char* tool : {"/usr/bin/trayer", "/usr/bin/xdotool"})
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed";
    XvfbServer server(640, 560);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    // A tray host in the bottom right corner, one icon wide.
    ChildProcess tray("/usr/bin/trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "32",
                                          "--heighttype", "pixel", "--height", "32", "--SetDockType", "false"},
                      server.display());
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(display);
    const Atom traySelection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(waitFor([&] { return XGetSelectionOwner(display, traySelection) != None; }, 60));
    XCloseDisplay(display);

    DaemonRig rig;
    QProcess byHand;
    ASSERT_TRUE(rig.startControllerByHand(byHand));
    rig.env.insert("QT_QPA_PLATFORM", "xcb");
    rig.env.insert("DISPLAY", QString::fromStdString(server.display()));
    QProcess* daemon = rig.startDaemon();
    ASSERT_TRUE(daemon->waitForStarted(30000));
    ASSERT_TRUE(rig.waitForLog("[Tavrel] Attached 'Tavrel'")) << rig.log();

    // The window, not the tray icon's own small window of the same name.
    const auto windowShown = [&] {
        return commandOutput("DISPLAY=" + server.display() +
                             " xdotool search --onlyvisible --name '^Tavrel Daemon$' getwindowgeometry %@ 2>/dev/null")
                   .find("Geometry: 480x480") != std::string::npos;
    };
    // Hidden until the icon is clicked (the icon may take a moment to be docked).
    EXPECT_FALSE(windowShown());
    ASSERT_TRUE(waitFor(
        [&] {
            commandOutput("DISPLAY=" + server.display() + " xdotool mousemove 624 544 click 1");
            return waitFor(windowShown, 2);
        },
        60))
        << daemon->readAll().toStdString();

    int error = 0;
    auto desktop = platform::X11Desktop::open(server.display().c_str(), error);
    ASSERT_TRUE(desktop);
    const auto count = [](const QImage& shot, QRgb wanted) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xffffff) == (wanted & 0xffffff);
        return n;
    };
    QImage shot;
    // The state line's text and the button's red are drawn once the controller's state arrived.
    const bool drawn = waitFor(
        [&] {
            shot = QImage(desktop->width(), desktop->height(), QImage::Format_RGB32);
            if (desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()) != 0)
                return false;
            return count(shot, qRgb(0x99, 0xff, 0x99)) > 20 && count(shot, qRgb(0xf4, 0x43, 0x36)) > 1000;
        },
        60);
    const QString folder = QCoreApplication::applicationDirPath() + "/test_output";
    QDir().mkpath(folder);
    shot.save(folder + "/daemon_window.png");
    std::printf("screenshot of the daemon window: %s\n", (folder + "/daemon_window.png").toLocal8Bit().constData());
    EXPECT_TRUE(drawn);
    byHand.kill();
    byHand.waitForFinished(30000);
}

// What the pages probe prints, run as the daemon would be.
std::string pagesProbeOutput()
{
    DaemonRig rig;
    QProcess pages;
    pages.setProcessEnvironment(rig.env);
    pages.setWorkingDirectory(rig.install);
    pages.setProcessChannelMode(QProcess::MergedChannels);
    pages.start(QStringLiteral(TAV_DAEMON_PAGES), QStringList());
    pages.waitForFinished(60000);
    return pages.readAll().toStdString();
}

// The About page as the daemon builds it shows the maker's logo (640 x 160); the Overview's state
// line is 18 points.
TEST(DaemonPages, AboutShowsTheLogoAndTheStateLineIsEighteenPoints)
{
    const std::string out = pagesProbeOutput();
    EXPECT_NE(out.find("logo status: 1\n"), std::string::npos) << out; // Image.Ready
    EXPECT_NE(out.find("logo size: 640x160\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state line points: 18\n"), std::string::npos) << out;
    // The version above the logo: 1.8 times the application's font.
    double points = 0, base = 0;
    const std::size_t at = out.find("version text points: ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "version text points: %lf of %lf", &points, &base), 2) << out;
    EXPECT_NEAR(points, base * 1.8, 1e-6) << out;
}

// The main page loads both fonts from the program's own resources (FontLoader.Ready), so the
// state mark is drawn on a machine without them installed as well.
TEST(DaemonPages, TheMainPageLoadsItsFontsFromTheProgramSoTheStateMarkHasItsGlyph)
{
    const std::string out = pagesProbeOutput();
    EXPECT_NE(out.find("iconFont: 1 Material Icons\n"), std::string::npos) << out;
    EXPECT_NE(out.find("latoFont: 1 Lato\n"), std::string::npos) << out;
    EXPECT_NE(out.find("state mark: Material Icons, glyph present\n"), std::string::npos) << out;
}

TEST(ClockChange, OnlyJumpsOfMoreThanThirtyWholeSecondsCount)
{
    const std::int64_t second = 10000000;
    const std::int64_t tick = 1000000 * second;
    const struct {
        std::int64_t now;
        bool jumped;
    } cases[] = {
        {tick + 31 * second, true},
        {tick - 31 * second, true},
        {tick + 30 * second + 9 * second / 10, false},
        {tick - 30 * second - 9 * second / 10, false},
        {tick, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(daemon::clockJumped(c.now, tick), c.jumped) << (c.now - tick);
    EXPECT_TRUE(daemon::clockJumped(tick, 0)); // before the first tick
}

TEST(UpdaterArguments, EachOptionIsOneArgumentAndControlCharactersAreRefused)
{
    daemon::UpdateManifest manifest;
    manifest.dest = "/opt/tav \"x\"";
    manifest.cargo = "/tmp/up date.zip";
    EXPECT_EQ(daemon::updaterArguments(manifest, 42),
              (std::vector<std::string>{"TavUpdater", "--reboot", "--dest=/opt/tav \"x\"", "--cargo=/tmp/up date.zip",
                                        "--process=42"}));
    manifest.backup = "/b";
    EXPECT_EQ(daemon::updaterArguments(manifest, 0).back(), "--backup=/b");
    manifest.cargo = "a\nb";
    EXPECT_TRUE(daemon::updaterArguments(manifest, 42).empty());
}

// What the log shows of them: one text, the paths quoted as they are.
TEST(UpdaterArguments, TheLogLineHoldsThemAsOneText)
{
    daemon::UpdateManifest manifest;
    manifest.dest = "/opt/tav";
    manifest.cargo = "/tmp/up \"1\".7z";
    EXPECT_EQ(daemon::updaterParameters(manifest, 42),
              " --reboot  --dest=\"/opt/tav\" --cargo=\"/tmp/up \"1\".7z\" --process=42");
    manifest.backup = "/b.7z";
    EXPECT_EQ(daemon::updaterParameters(manifest, 0),
              " --reboot  --dest=\"/opt/tav\" --cargo=\"/tmp/up \"1\".7z\" --backup=\"/b.7z\"");
}

} // namespace
