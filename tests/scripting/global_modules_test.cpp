// The global, gui, version, limits and settings tables as scripts use them: the clamps and change
// tests of the setters, the settings stack, the limits with and without a health monitor, and the
// scheduled tasks written to real files with the system calls recorded.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "platform/command_runner.h"
#include "remote/health_monitor.h"
#include "scripting/settings_module.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/shunts.h"
#include "tests/support/script_fixture.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/signal_record.h"
#include "tests/shell/snack_root.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"

#include <QDate>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tavrel;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SetterCase {
    const char* call;     // a write from Lua
    const char* read;     // the read that follows
    const char* expected; // tostring of what it reads
    bool saves;
};

class GlobalModules : public test::ScriptFixture {
protected:
    // Each write from the default settings, then its read and whether it armed the save.
    template <std::size_t N>
    void expectSetters(const SetterCase (&cases)[N])
    {
        for (const SetterCase& c : cases) {
            controllerSettings().global = GlobalSettings();
            settingsSaveCountdown = 0;
            script.runText(c.call);
            EXPECT_EQ(eval(c.read), c.expected) << c.call;
            EXPECT_EQ(settingsSaveCountdown.load(), c.saves ? kDeferredSaveTicks : 0) << c.call;
        }
    }

    void SetUp() override
    {
        ScriptFixture::SetUp();
        recordGuiThread();
        saved = controllerSettings().global;
        settingsSaveCountdown = 0;
    }
    void TearDown() override
    {
        controllerSettings().global = saved;
        settingsSaveCountdown = 0;
        drainGuiTaskQueue();
        ScriptFixture::TearDown();
    }

    GlobalSettings saved;
};

TEST_F(GlobalModules, SettersClampAndCompareAsTheirValuesDo)
{
    const SetterCase cases[] = {
        {"global.minFrame(12)", "global.minFrame()", "10", true},
        {"global.minFrame(-1)", "global.minFrame()", "0", true},
        {"global.captureSkip(5)", "global.captureSkip()", "2", true},
        // 0.0049 and the stored 0.0045 both hold 4 thousandths.
        {"global.flowBackoff(0.0049)", "string.format('%.4f', global.flowBackoff())", "0.0045", false},
        {"global.flowBackoff(0.02)", "string.format('%.4f', global.flowBackoff())", "0.0070", true},
        {"global.flowWindow(0.001)", "string.format('%.4f', global.flowWindow())", "0.0015", false},
        {"global.brightness(1.5)", "global.brightness()", "1.0", false},
        {"global.brightness(-0.2)", "global.brightness()", "0.0", true},
        {"global.blankAfterStop(true)", "global.blankAfterStop()", "true", false},
        {"global.proof.folder('/srv/proof')", "global.proof.folder()", "/srv/proof", true},
        {"global.cloud.mq(7)", "global.cloud.mq()", "2", true},
        // Beyond a float the reader refuses it, so a save would fail for good: refused now.
        {"global.cloud.latitude(1e39)", "global.cloud.latitude()", "0.0", false},
        {"global.cloud.longitude(-1e39)", "global.cloud.longitude()", "0.0", false},
        // A frame period the engine cannot run is held to the range the reader takes.
        {"global.timing(0)", "string.format('%.6f', global.timing())", "0.016667", false},
        {"global.timing(-1e308)", "string.format('%.6f', global.timing())", "0.016667", false},
        // Any method is kept; the reader clamps it at the next load.
        {"global.timingMethod(-1)", "global.timingMethod()", "-1", true},
        {"global.timingMethod(9)", "global.timingMethod()", "9", true},
    };
    expectSetters(cases);
}

// Clamped as any other value would be, except a NaN: it has no thousandths to compare.
TEST_F(GlobalModules, AFlowValueThatIsNoNumberIsIgnoredAndInfinityIsClamped)
{
    const SetterCase cases[] = {
        {"global.flowWindow(0/0)", "string.format('%.4f', global.flowWindow())", "0.0015", false},
        {"global.flowBackoff(-(0/0))", "string.format('%.4f', global.flowBackoff())", "0.0045", false},
        {"global.flowBackoff(1/0)", "string.format('%.4f', global.flowBackoff())", "0.0070", true},
        {"global.flowBackoff(-1/0)", "string.format('%.4f', global.flowBackoff())", "0.0035", true},
        {"global.flowWindow(1/0)", "string.format('%.4f', global.flowWindow())", "0.0030", true},
    };
    expectSetters(cases);
}

// Kept against the written setters, which store any port: the servers take its low 16 bits, so
// 70000 would open port 4464 and 0 any free port. Refused here as the settings reader refuses it.
TEST_F(GlobalModules, APortOutside1To65535IsRefusedSinceTheServersWouldTakeItsLow16Bits)
{
    const SetterCase cases[] = {
        {"global.httpPort(8081)", "global.httpPort()", "8081", true},
        {"global.httpPort(65535)", "global.httpPort()", "65535", true},
        {"global.webSocketPort(0)", "global.webSocketPort()", "8002", false},
        {"global.telnetPort(70000)", "global.telnetPort()", "8021", false},
        {"global.httpPort(-1)", "global.httpPort()", "8080", false},
    };
    expectSetters(cases);
    EXPECT_EQ(logCount("Port 70000 refused: a port is 1 to 65535", LogLevel::Warning), 1u);
}

TEST_F(GlobalModules, WrongArgumentsRaiseTheCandidates)
{
    script.runText("ok, message = pcall(global.brightness, 'x')");
    EXPECT_EQ(global("ok"), "false");
    const std::string message = global("message");
    EXPECT_NE(message.find("No matching overload found, candidates:"), std::string::npos) << message;
    EXPECT_NE(message.find("number"), std::string::npos) << message;
    // The proof folder is read only here; global.proof.folder writes it.
    script.runText("ok = pcall(global.proofFolder, '/x')");
    EXPECT_EQ(global("ok"), "false");
}

TEST_F(GlobalModules, PopRestoresThroughTheSetters)
{
    test::ScreenListGuard screens;
    auto screen = std::make_shared<Screen>();
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        ScreenList = {screen};
    }
    test::SignalRecord brightness(&GlobalShunt::instance(), &GlobalShunt::brightnessChanged);

    script.runText("global.push() global.pop()");
    QCoreApplication::processEvents();
    EXPECT_EQ(brightness.count(), 0);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    script.runText("global.push() global.brightness(0.2) global.minFrame(3)");
    const auto counter = screen->changeCount.load();
    settingsSaveCountdown = 0;
    script.runText("global.pop() global.pop()");
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(controllerSettings().global.brightness, 1.0f);
    EXPECT_EQ(controllerSettings().global.minFrame, 6);
    EXPECT_EQ(brightness.count(), 2);
    EXPECT_EQ(screen->changeCount.load(), counter + 1);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

// Restored through its setter, an unchanged password would drop the one kept as stored (from
// another machine's key): it would be lost at the next save.
TEST_F(GlobalModules, PopKeepsAPasswordThatCouldNotBeDeciphered)
{
    controllerSettings().global.password.clear();
    controllerSettings().global.undecipheredPassword = "AQID";
    script.runText("global.push() global.pop()");
    EXPECT_EQ(controllerSettings().global.undecipheredPassword, "AQID");
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
}

TEST_F(GlobalModules, LimitsNeedTheHealthMonitor)
{
    AdapterRegistry& registry = adapterRegistry();
    auto previous = registry.replaceHealthMonitor(nullptr);
    EXPECT_EQ(eval("limits.ledWarn()"), "0.0");
    EXPECT_EQ(eval("limits.tileResetCount()"), "1");
    script.runText("limits.ledWarn(700) limits.tileResetCount(5)");
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    registry.replaceHealthMonitor(std::make_unique<HealthMonitor>());
    struct LimitCase {
        const char* call;
        const char* read;
        const char* expected;
    };
    const LimitCase cases[] = {
        {"limits.ledWarn(2000)", "limits.ledWarn()", "1400.0"},
        {"limits.ledWarn(799.5)", "limits.ledWarn()", "800.0"},
        {"limits.ledWarn(-10)", "limits.ledWarn()", "-10.0"},
        {"limits.cpuWarn(150)", "limits.cpuWarn()", "100.0"},
        {"limits.localError(0/0)", "limits.localError()", "1400.0"},
        {"limits.tileResetCount(500)", "limits.tileResetCount()", "100"},
    };
    for (const LimitCase& c : cases) {
        script.runText(c.call);
        EXPECT_EQ(eval(c.read), c.expected) << c.call;
    }
    EXPECT_EQ(controllerSettings().limits.cpuWarn, 100);
    EXPECT_EQ(controllerSettings().limits.ledWarn, -10);
    settingsSaveCountdown = 0;
    script.runText("limits.cpuWarn(100)");
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    controllerSettings().limits = Limits();
    registry.replaceHealthMonitor(std::move(previous));
}

TEST_F(GlobalModules, SnackWaitsForTheNextDrainAndVersionIsFixed)
{
    test::SnackRoot root;
    drainGuiTaskQueue();
    script.runText("gui.snack('first', rgb(65535, 0, 0), rgb(65535, 65535, 65535)) "
                   "gui.snack('second', rgb(0, 32768, 0), rgb(0, 0, 0))");
    EXPECT_TRUE(root.snacks().isEmpty());
    drainGuiTaskQueue();
    EXPECT_EQ(root.snacks(), (QStringList{"first", "second"}));
    EXPECT_EQ(root.root->property("lastColour").value<QColor>(), QColor(0, 128, 0));

    EXPECT_EQ(eval("version.controller()"), "1.6.21");
    EXPECT_EQ(eval("version.major() * 10000 + version.minor() * 100 + version.revision()"), "10621");
}

class SettingsTable : public GlobalModules {
protected:
    void SetUp() override
    {
        GlobalModules::SetUp();
        // The documents go beside the test program, which ctest runs once per case and in
        // parallel: one case at a time writes and removes them.
        folderLock = ::open((controllerFolder() + "/.settings-table.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ASSERT_GE(folderLock, 0);
        ASSERT_EQ(::flock(folderLock, LOCK_EX), 0);
        ASSERT_TRUE(units.isValid() && config.isValid());
        QSettings().setValue(taskUnitFolderKey, units.path());
        previousConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
        runner.setMode(platform::CommandRunner::Mode::RecordOnly);
        runner.clearRecords();
    }
    void TearDown() override
    {
        QSettings().remove(taskUnitFolderKey);
        if (previousConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", previousConfig.c_str(), 1);
        for (const char* name : {"reboot.xml", "daemon.xml"})
            std::filesystem::remove(controllerFolder() + "/" + name);
        runner.setMode(platform::CommandRunner::Mode::Run);
        if (folderLock >= 0)
            ::close(folderLock);
        GlobalModules::TearDown();
    }

    std::vector<std::string> recordedCalls() const
    {
        std::vector<std::string> calls;
        for (const auto& record : runner.records()) {
            std::string line;
            for (const auto& word : record.equivalent)
                line += (line.empty() ? "" : " ") + word;
            calls.push_back(line);
        }
        return calls;
    }

    // The UTF-16LE document as 8-bit text, after checking its byte-order mark.
    static std::string utf16File(const std::string& path)
    {
        const std::string bytes = readFile(path);
        EXPECT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
        std::string text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            EXPECT_EQ(bytes[i + 1], '\0');
            text += bytes[i];
        }
        return text;
    }

    test::TempDataRoot root;
    QTemporaryDir units;
    QTemporaryDir config;
    std::string previousConfig;
    int folderLock = -1;
    platform::CommandRunner& runner = platform::CommandRunner::instance();
};

TEST_F(SettingsTable, RebootTaskWritesTheDocumentAndTheTimer)
{
    EXPECT_EQ(eval("settings.hasTask('Daily Reboot')"), "false");
    EXPECT_EQ(eval("settings.createRebootTask(time(3, 0, 0), 0x41)"), "true");

    std::string golden = readFile(std::string(TAV_SOURCE_DIR) + "/tests/scripting/golden/reboot.xml");
    const std::string today = QDate::currentDate().toString(Qt::ISODate).toStdString();
    golden.replace(golden.find("DATE"), 4, today);
    EXPECT_EQ(utf16File(controllerFolder() + "/reboot.xml"), golden);

    const std::string timer = readFile(units.path().toStdString() + "/tavrel-daily-reboot.timer");
    EXPECT_NE(timer.find("\nOnCalendar=Sun,Sat *-*-* 03:00:00\n"), std::string::npos) << timer;
    const std::string service = readFile(units.path().toStdString() + "/tavrel-daily-reboot.service");
    EXPECT_NE(service.find("ExecStart=/usr/bin/systemctl reboot\n"), std::string::npos) << service;
    EXPECT_EQ(recordedCalls(), (std::vector<std::string>{"systemctl daemon-reload",
                                                         "systemctl enable --now tavrel-daily-reboot.timer"}));
    EXPECT_EQ(eval("settings.hasTask('Daily Reboot')"), "true");
}

// A timer with no day would fire every day: none is made, and the call says it failed.
TEST_F(SettingsTable, ARebootTaskWithNoDayMakesNoTimerThatWouldFireDaily)
{
    EXPECT_EQ(eval("settings.createRebootTask(time(3, 0, 0), 0x80)"), "false");
    EXPECT_NE(utf16File(controllerFolder() + "/reboot.xml").find("<DaysOfWeek>\n\t\t\t\t\t\n\t\t\t\t</DaysOfWeek>"),
              std::string::npos);
    EXPECT_TRUE(runner.records().empty());
    EXPECT_FALSE(std::filesystem::exists(units.path().toStdString() + "/tavrel-daily-reboot.timer"));
}

// Reported, where the task scheduler's call would be taken as done.
TEST_F(SettingsTable, AnUnwritableUnitFolderIsAFailure)
{
    QSettings().setValue(taskUnitFolderKey, "/proc/no-such-folder");
    EXPECT_EQ(eval("settings.createRebootTask(time(3, 0, 0), 1)"), "false");
    EXPECT_TRUE(runner.records().empty());
    bool logged = false;
    for (const auto& text : hub.logTexts())
        logged = logged || text.rfind("Scheduled task \"Daily Reboot\" not created: ", 0) == 0;
    EXPECT_TRUE(logged) << ::testing::PrintToString(hub.logTexts());
}

TEST_F(SettingsTable, DaemonTaskIsAnAutostartEntry)
{
    EXPECT_EQ(eval("settings.hasTask('Daemon Start')"), "false");
    EXPECT_EQ(eval("settings.createDaemonTask()"), "true");
    const std::string folder = controllerFolder();
    const std::string document = utf16File(folder + "/daemon.xml");
    EXPECT_NE(document.find("<Command>\"" + folder + "/Tavrel Daemon\"</Command>"), std::string::npos) << document;
    const std::string entry = readFile(config.path().toStdString() + "/autostart/tavrel-daemon.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + folder + "/Tavrel Daemon\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nX-GNOME-Autostart-Delay=30\n"), std::string::npos) << entry;
    EXPECT_EQ(eval("settings.hasTask('Daemon Start')"), "true");
    EXPECT_EQ(eval("settings.hasTask('Something else')"), "false");
}

// A folder name with an XML special in it would leave a document the task scheduler cannot read.
TEST(TaskDocuments, APathThatWouldBreakTheXmlIsEscaped)
{
    const std::string document = daemonTaskDocument("/opt/a&b/<x>/Tavrel Daemon", "/opt/a&b/<x>");
    EXPECT_NE(document.find("<Command>\"/opt/a&amp;b/&lt;x&gt;/Tavrel Daemon\"</Command>"), std::string::npos)
        << document;
    EXPECT_NE(document.find("<WorkingDirectory>\"/opt/a&amp;b/&lt;x&gt;\"</WorkingDirectory>"), std::string::npos);
}

// As the task scheduler answers: there unless the look-up says it is missing.
TEST_F(SettingsTable, HasTaskIsTrueUnlessTheLookUpSaysTheTaskIsMissing)
{
    // A timer that cannot be looked at (a link to itself) is not known to be missing.
    const std::string timer = units.path().toStdString() + "/tavrel-daily-reboot.timer";
    std::filesystem::create_symlink(timer, timer);
    EXPECT_EQ(eval("settings.hasTask('Daily Reboot')"), "true");
    std::filesystem::remove(timer);
    EXPECT_EQ(eval("settings.hasTask('Daily Reboot')"), "false");

    // Any other name is asked of systemd; a look-up that does not run finds nothing.
    runner.clearRecords();
    EXPECT_EQ(eval("settings.hasTask('-H other')"), "false");
    const auto records = runner.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, "powershell Get-ScheduledTask -TaskName '-H other'");
    EXPECT_EQ(records[0].equivalent,
              (std::vector<std::string>{"systemctl", "show", "--property=LoadState", "--value", "--", "-H other"}));
}

TEST_F(SettingsTable, SaveNowOrLater)
{
    EXPECT_EQ(eval("settings.filename()"), root.path() + "/settings_v5.json");
    EXPECT_EQ(eval("settings.folder()"), root.path());
    script.runText("settings.save()");
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/settings_v5.json"));

    settingsSaveCountdown = 0;
    const std::string copy = root.path() + "/copy.json";
    script.runText("settings.save('" + copy + "')");
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
}

// A save asked for by name that writes nothing would otherwise look done.
TEST_F(SettingsTable, ASaveByNameWhileSavingIsLockedSaysNothingWasWritten)
{
    const std::string locked = root.path() + "/locked.json";
    setSavingLocked(true);
    script.runText("settings.save('" + locked + "')");
    setSavingLocked(false);
    EXPECT_FALSE(std::filesystem::exists(locked));
    EXPECT_EQ(logCount("Settings not written to " + locked + ": saving is locked", LogLevel::Warning), 1u);
}

} // namespace
