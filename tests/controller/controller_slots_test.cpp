// The main window's slot surface and the bodies that belong to it: the tray's status text, the
// cloud notice, the error counters, screen paging, the legacy pattern controls, retired proofs
// and the light-sensor request.
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/events.h"
#include "engine/wall/brightness_schedule.h"
#include "engine/wall/screen.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "platform/process.h"
#include "shell/window/controller_window.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/list_models.h"
#include "shell/objects/schedule_shunt.h"
#include "shell/objects/screen_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaMethod>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <csignal>
#include <memory>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

class WindowSlots : public ::testing::Test {
protected:
    WindowSlots()
    {
        // Any engine start the window makes now runs this empty body, so no test in this fixture
        // waits on, or has to join, a real engine thread.
        window.engine.engineThreadBody = [](std::int32_t) {};
        // Draining until the queue reports nothing left runs the window's set-up and whatever that
        // set-up queues in turn, so every test starts from a fully built window.
        while (drainGuiTaskQueue() > 0) {
        }
        // The tests read the script queue themselves.
        window.scriptEngine.stop();
        takeQueuedScripts();
        // Cleared here and again in the destructor so that a save armed by the set-up or by a test
        // never writes settings after the test has ended.
        settingsSaveCountdown = 0;
    }
    ~WindowSlots() override { settingsSaveCountdown = 0; }

    TempDataRoot root;
    ScreenListGuard screens;
    // Members are destroyed in reverse order, so the window goes first, before the screen list
    // guard and the data root it may still use.
    ControllerWindow window;
};

// The loaded page's buttons reach the window's page slots through the root's signals.
TEST_F(WindowSlots, TheRootPagesSignalsOpenTheirPages)
{
    // The global object's root is only set once the set-up has loaded the main page, so a null
    // here means the drain in the constructor did not finish the set-up.
    QObject* root = GlobalShunt::instance().qmlRoot;
    ASSERT_NE(root, nullptr) << "the set-up loads and binds the main page";
    // Each signal is paired with the page index the window must set in its settings; the home
    // signal comes last, so the run ends back on page 0.
    const std::pair<const char*, int> cases[] = {
        {"screenPressed", 1},   {"adapterPressed", 2}, {"consolePressed", 3}, {"capturePressed", 4},
        {"schedulePressed", 5}, {"settingsPressed", 6}, {"mediaPressed", 10}, {"healthPressed", 13},
        {"homePressed", 0},
    };
    // Each signal is emitted on the root directly, so the page is checked right after the call;
    // invokeMethod returns false if the root has no such signal.
    for (const auto& [signal, page] : cases) {
        ASSERT_TRUE(QMetaObject::invokeMethod(root, signal)) << signal;
        EXPECT_EQ(window.settings->gui.currentPage, page) << signal;
    }
    // Page changes arm the runtime save; clearing it keeps the deferred write from running after
    // the test.
    runtimeSaveCountdown = 0;
}

// Until the set-up has run the window shows its form: the maker's logo.
TEST(ControllerWindowSurface, TheFormShowsTheLogoUntilTheSetUp)
{
    TempDataRoot root;
    ScreenListGuard screens;
    ControllerWindow window;
    // The label is found by its object name, so renaming it in the form breaks this lookup before
    // any pixmap check.
    const auto* logo = window.findChild<QLabel*>(QStringLiteral("logo"));
    ASSERT_NE(logo, nullptr);
    const QPixmap pixmap = logo->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(pixmap.isNull());
    // Width greater than height is the only shape check; an empty text shows the label holds the
    // picture and not a caption.
    EXPECT_GT(pixmap.width(), pixmap.height()) << "the wide logo";
    EXPECT_TRUE(logo->text().isEmpty());
}

// What QML pages and queued calls name: the types the pages make, and the arguments that cross
// threads by name.
TEST_F(WindowSlots, RegisteredTypesServeThePagesAndQueuedCalls)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The component is built from inline QML with an empty URL, so it fails to create if the
    // module name or version is not registered.
    component.setData("import ScheduleListModel 1.0\nScheduleListModel {}\n", QUrl());
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    EXPECT_NE(qobject_cast<ScheduleListModel*>(made.get()), nullptr);

    // Each bare name must resolve to the same id as the pointer type, which is what a lookup by
    // name from QML or from a queued call depends on.
    const std::pair<const char*, int> aliases[] = {
        {"SectionListModel", qMetaTypeId<SectionListModel*>()},
        {"AppListModel", qMetaTypeId<AppListModel*>()},
        {"WindowListModel", qMetaTypeId<WindowListModel*>()},
    };
    for (const auto& [name, id] : aliases)
        EXPECT_EQ(QMetaType::type(name), id) << name;

    // A light-sensor request queued by name, as from another thread, carries its session.
    bool queued = false;
    SensorSession session;
    SensorSession* argument = &session;
    // A queued invokeMethod returns false when an argument type is unknown to the meta-type
    // system, so a call made from a second thread checks the registration; QGenericArgument is
    // given the address of the pointer variable, so the pointer value is what the call carries.
    std::thread([&] {
        queued = QMetaObject::invokeMethod(&window, "on_sensor_run", Qt::QueuedConnection,
                                           Q_ARG(QUrl, QUrl(QStringLiteral("http://127.0.0.1:9/"))),
                                           QGenericArgument("SensorSession*", &argument));
    }).join();
    EXPECT_TRUE(queued) << "a queued call needs its argument types registered";
}

TEST(ControllerWindowSurface, TheTrayStatusNamesTheEngineAndTheCloud)
{
    // Each case gives the engine state, whether the cloud is in use, whether it is connected, and
    // the expected text; the cloud line appears only when the cloud is in use, and in these rows
    // state 3 reads Playing while 0 and 2 read Stopped.
    struct Case {
        int state;
        bool cloud;
        bool connected;
        const char* text;
    } cases[] = {
        {3, false, true, "Engine: Playing"},
        {3, true, false, "Engine: Playing\nCloud Disconnected"},
        {0, true, true, "Engine: Stopped\nCloud Connected"},
        {2, false, false, "Engine: Stopped"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControllerWindow::statusText(c.state, c.cloud, c.connected).toStdString(), c.text) << c.state;
}

TEST_F(WindowSlots, CloudNoticesAndErrorCountersReachTheGlobalObject)
{
    HubRecorder hub;
    GlobalShunt& global = GlobalShunt::instance();
    std::vector<bool> connectedSignals;
    std::vector<int> counts, severities;
    // Recording every emission lets the test tell a real change from a repeated value that emits
    // nothing.
    auto c1 = QObject::connect(&global, &GlobalShunt::connectedChanged, [&](bool v) { connectedSignals.push_back(v); });
    auto c2 = QObject::connect(&global, &GlobalShunt::errorCountChanged, [&](int v) { counts.push_back(v); });
    auto c3 = QObject::connect(&global, &GlobalShunt::errorSeverityChanged, [&](int v) { severities.push_back(v); });

    window.on_cloudConnect(true);
    window.on_cloudConnect(false);
    EXPECT_EQ(connectedSignals, (std::vector<bool>{true, false}));
    // Each cloud notice also posts one log record: the connect at level 6 and the disconnect at
    // level 4, in the order they came.
    std::vector<std::pair<int, std::string>> logs;
    for (const auto& r : hub.records())
        if (r.kind == HubRecord::Log)
            logs.emplace_back(static_cast<int>(r.level), r.text);
    EXPECT_EQ(logs, (std::vector<std::pair<int, std::string>>{{6, "Cloud Connected"}, {4, "Cloud Disconnected"}}));
    EXPECT_FALSE(global.connected());

    // The count is taken relative to whatever the global object already holds, since that object
    // lives for the whole process.
    const int countBefore = global.errorCount();
    // The second call repeats the same count and the third only lowers the severity, so exactly
    // one count signal is expected, while the last severity seen is 1.
    window.on_error_changes(2, countBefore + 3);
    window.on_error_changes(2, countBefore + 3);
    window.on_error_changes(1, countBefore + 3);
    EXPECT_TRUE(window.errorsReported);
    EXPECT_EQ(counts, std::vector<int>{countBefore + 3});
    EXPECT_EQ(global.errorSeverity(), 1);
    EXPECT_EQ(severities.back(), 1);
    for (auto& c : {c1, c2, c3})
        QObject::disconnect(c);
}

TEST_F(WindowSlots, TheAutoStartActionMarksTheStartAndCallsTheScript)
{
    autoStartingFlag = false;
    // Triggering the action runs its slot at once, so the flag, the button text, both tooltips and
    // the queued script can be checked right after.
    window.autoStartAction->trigger();
    EXPECT_TRUE(autoStartingFlag.load());
    EXPECT_EQ(GlobalShunt::instance().mainButtonText(), "Stop Auto Start");
    EXPECT_EQ(window.trayToolTip, "Tavrel [Auto Starting]");
    EXPECT_EQ(window.trayIcon->toolTip(), "Tavrel [Auto Starting]");
    EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"auto_start()"});

    // The main button then cancels it without a command.
    HubRecorder hub;
    // With an auto start pending the main button only clears the flag; the recorder shows that no
    // command reached the hub.
    window.on_liveButton_pressed();
    EXPECT_FALSE(autoStartingFlag.load());
    for (const auto& r : hub.records())
        EXPECT_NE(r.kind, HubRecord::Command);
}

TEST_F(WindowSlots, PagingWalksRoundTheScreens)
{
    GlobalShunt& global = GlobalShunt::instance();
    // Starting from screen 0 fixes the sequence the steps below expect.
    global.setCurrentScreen(0);
    std::vector<int> announced;
    auto connection = QObject::connect(&global, &GlobalShunt::currentScreenChanged, [&](int s) { announced.push_back(s); });

    // With an empty list the press neither moves nor announces, which the announced list later
    // confirms by holding exactly five entries.
    window.on_screenPageRightScreenButton_pressed(); // no screens: nothing
    for (int i = 0; i < 3; ++i)
        ScreenList.push_back(std::make_shared<Screen>());
    // From screen 0 of three: left wraps to 2, right from 2 wraps to 0, right moves to 1, the live
    // screen button moves on to 2 and the live screens button returns to 0.
    struct Step {
        void (ControllerWindow::*press)();
        int screen;
    } steps[] = {
        {&ControllerWindow::on_screenPageLeftScreenButton_pressed, 2},
        {&ControllerWindow::on_screenPageRightScreenButton_pressed, 0},
        {&ControllerWindow::on_screenPageRightScreenButton_pressed, 1},
        {&ControllerWindow::on_liveScreenButton_pressed, 2},
        {&ControllerWindow::on_liveScreensButton_pressed, 0},
    };
    for (const Step& s : steps) {
        (window.*s.press)();
        EXPECT_EQ(global.currentScreen(), s.screen);
    }
    EXPECT_EQ(announced, (std::vector<int>{2, 0, 1, 2, 0}));
    QObject::disconnect(connection);

    // From a current screen past the list, as from the last screen the pages show.
    for (const auto& [press, screen] : {std::pair(&ControllerWindow::on_screenPageRightScreenButton_pressed, 0),
                                        std::pair(&ControllerWindow::on_screenPageLeftScreenButton_pressed, 1)}) {
        // With three screens, current screen 7 is taken as screen 2, so right wraps to 0 and left
        // steps back to 1.
        global.setCurrentScreen(7);
        (window.*press)();
        EXPECT_EQ(global.currentScreen(), screen);
    }
    // Screen 0 is set back because the current screen lives on the shared global object.
    global.setCurrentScreen(0);
}

// The legacy controls write the current screen's field itself: as given, without the screen
// operation's GuiUpdate, facade signal or change count; only the statistic is not saved.
TEST_F(WindowSlots, LegacyPatternControlsWriteTheFieldDirectly)
{
    for (int i = 0; i < 2; ++i)
        ScreenList.push_back(std::make_shared<Screen>());
    // The second screen's index is set to match its place in the list, the screen that current
    // screen 1 selects.
    ScreenList[1]->index = 1;
    GlobalShunt::instance().setCurrentScreen(1);
    const Screen& screen = *ScreenList[1];
    // Each case names a slot, the value it is given, whether it arms the settings save, and how to
    // read the written field back from the screen.
    struct Case {
        void (ControllerWindow::*slot)(int);
        int value;
        bool saved;
        std::function<int()> field;
    } cases[] = {
        {&ControllerWindow::on_patternCombo_currentIndexChanged, 40, true,
         [&] { return static_cast<int>(screen.patternRenderer.pattern); }},
        {&ControllerWindow::on_statsCombo_currentIndexChanged, 12, false,
         [&] { return static_cast<int>(screen.patternRenderer.patternStat); }},
        {&ControllerWindow::on_statsCombo_currentIndexChanged, -3, false,
         [&] { return static_cast<int>(screen.patternRenderer.patternStat); }},
        {&ControllerWindow::on_angleSlider_valueChanged, 155, true,
         [&] { return static_cast<int>(screen.patternRenderer.angle); }},
    };
    // The change count is sampled once, since none of the cases may move it.
    const auto changes = screen.changeCount.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HubRecorder hub;
        // The countdown is reset before each slot, so its value afterwards shows whether that slot
        // alone armed the save.
        settingsSaveCountdown = 0;
        (window.*c.slot)(c.value);
        EXPECT_EQ(c.field(), c.value);
        EXPECT_TRUE(hub.records().empty()) << "nothing posted";
        EXPECT_EQ(settingsSaveCountdown.load(), c.saved ? kDeferredSaveTicks : 0);
    }
    EXPECT_EQ(screen.changeCount.load(), changes);

    // The input box's index is a row of the usable inputs, which leave out the absent card: the
    // screen takes the kind of that row; past the rows nothing is touched.
    ASSERT_EQ(GlobalShunt::instance().inputList(), (QStringList{"Display", "Pattern", "Window"})) << "no card";
    // Each pair is a row and the kind expected afterwards: row 2, the third listed input, gives
    // kind 3, so rows and kinds do not match one to one; rows 3 and -1 lie outside the three rows
    // and leave kind 1 from the row before.
    const std::pair<int, int> rows[] = {{2, 3}, {0, 0}, {1, 1}, {3, 1}, {-1, 1}};
    for (const auto& [row, kind] : rows) {
        settingsSaveCountdown = 0;
        window.on_inputCombo_currentIndexChanged(row);
        EXPECT_EQ(static_cast<int>(screen.input), kind) << row;
        EXPECT_EQ(settingsSaveCountdown.load(), row >= 0 && row < 3 ? kDeferredSaveTicks : 0) << row;
    }

    // A current screen past the list (one that just shrank, before its correction) stands for the
    // last screen, as the pages show it.
    GlobalShunt::instance().setCurrentScreen(5);
    // With two screens, current screen 5 is taken as screen 1, the screen read through the
    // reference above.
    window.on_patternCombo_currentIndexChanged(3);
    EXPECT_EQ(screen.patternRenderer.pattern.load(), 3);
    GlobalShunt::instance().setCurrentScreen(0);
}

TEST_F(WindowSlots, TheScriptSlotExistsAndDoesNothing)
{
    HubRecorder hub;
    // A direct connection runs the slot before invokeMethod returns, so an empty recorder right
    // after it shows the slot posted nothing.
    EXPECT_TRUE(QMetaObject::invokeMethod(&window, "script", Qt::DirectConnection));
    EXPECT_TRUE(hub.records().empty());
}

TEST_F(WindowSlots, OnlyTheTwelveNewestRetiredProofsAreKept)
{
    // i % 2 alternates the second argument between 1 and 0, so both values go through the kept
    // list.
    for (int i = 1; i <= 13; ++i)
        window.on_server_proof_retired(QString("proof %1").arg(i), i % 2);
    const std::vector<QString> kept = ControllerWindow::retiredProofs();
    // Thirteen proofs go in and twelve are kept: the oldest, proof 1, is dropped, so the list
    // starts at proof 2 and ends at proof 13.
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.front(), "proof 2");
    EXPECT_EQ(kept.back(), "proof 13");
}

// A light sensor's HTTP server on loopback: it answers every GET and notes its path.
TEST_F(WindowSlots, TheSensorRequestIsAGetOfTheScreensAddress)
{
    // The server binds port 0 so the system picks a free port, prints that port as its first line,
    // then prints one line for each GET it answers.
    const std::string server =
        "import http.server, sys\n"
        "class Sensor(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        body = b'IL:42'\n"
        "        self.send_response(200)\n"
        "        self.send_header('Content-Length', str(len(body)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body)\n"
        "        print('GET ' + self.path, flush=True)\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "httpd = http.server.HTTPServer(('127.0.0.1', 0), Sensor)\n"
        "print('port', httpd.server_address[1], flush=True)\n"
        "httpd.serve_forever()\n";
    platform::SpawnOptions options;
    options.captureOutput = true;
    // -u and flush=True keep Python's output unbuffered, so the port line arrives as soon as it is
    // printed.
    auto process = platform::ProcessHandle::start({"/usr/bin/python3", "-u", "-c", server}, options);
    ASSERT_TRUE(process.valid());
    std::string printed;
    auto output = [&] {
        // Each call adds whatever the process has written since the last one to the same string,
        // so the text only grows and earlier lines stay searchable.
        process.readOutput(printed, 20);
        return printed;
    };
    ASSERT_TRUE(waitFor([&] { return output().find('\n') != std::string::npos; }, 30)) << printed;
    // The first line reads like "port 40123", so starting after the five characters of "port " and
    // stopping at the line feed leaves only the digits.
    const std::string port = output().substr(5, output().find('\n') - 5);

    // No session is passed, so the request is made from the URL alone; the server's printed path
    // shows that the GET carried the path and query as given.
    window.on_sensor_run(QUrl(QString::fromStdString("http://127.0.0.1:" + port + "/sensor?read=1")), nullptr);
    EXPECT_TRUE(waitFor(
        [&] {
            // Events are processed on each check because the request and its reply are driven from
            // this thread's event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return output().find("GET /sensor?read=1") != std::string::npos;
        },
        30))
        << output();
    // The server only stops on a signal, so it is terminated and waited for to keep it from
    // outliving the test.
    process.sendSignal(SIGTERM);
    process.waitForExit(10000);
}

} // namespace
