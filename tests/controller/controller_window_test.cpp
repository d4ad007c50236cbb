// The main window's handling of commands, events and console lines, and its timers, driven
// directly on the test's GUI thread.
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/events.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/secret_redaction.h"
#include "foundation/settings_storage.h"
#include "remote/cloud_payloads.h"
#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "foundation/script_queue.h"
#include "shell/objects/adapter_qml.h"
#include "shell/window/controller_main.h"
#include "shell/window/controller_window.h"
#include "shell/objects/player_shunt.h"
#include "shell/objects/global_shunt.h"
#include "shell/window/health_monitor_hooks.h"
#include "shell/objects/list_models.h"
#include "shell/window/program_options.h"
#include "model/renderer_state.h"
#include "proof/proof_manager.h"
#include "shell/objects/schedule.h"
#include "shell/objects/screen_qml.h"
#include "shell/objects/shunts.h"
#include "shell/look/table2x2_item.h"
#include "tests/support/health_monitor_guard.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/signal_record.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/quick_items.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QQuickView>
#include <QWindow>
#include <QThread>
#include <QUrl>

#include <array>
#include <fstream>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

// The font is first loaded from the resource alone to show it is compiled in and names itself
// Lato, then removed so the second half tests useLatoFont on its own.
TEST(ControllerFont, LatoIsCompiledInAndBecomesTheApplicationFont)
{
    QFile font(QStringLiteral(":/resource/Lato-Regular.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly));
    const int id = QFontDatabase::addApplicationFontFromData(font.readAll());
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Lato")});
    QFontDatabase::removeApplicationFont(id);

    // The application font is process-wide, so it is saved and restored for the tests that follow.
    const QFont before = QApplication::font();
    useLatoFont();
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Lato"));
    QApplication::setFont(before);
}

namespace {

// One log line as the hub recorded it, compared by level and text; the stream operator below lets
// gtest print a mismatching vector of them readably.
struct LogRecord {
    int level;
    std::string text;
    bool operator==(const LogRecord& o) const { return level == o.level && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const LogRecord& r)
{
    return os << "(" << r.level << ", " << r.text << ")";
}

class ControllerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        autoStartingFlag = false;
        // The engine body only records the adapter index it was started with, so a test can see
        // whether and how a start happened without running an engine.
        window.engine.engineThreadBody = [this](std::int32_t adapterIndex) { starts.push_back(adapterIndex); };
        // The first tick's work: the window's set-up, in this test's data root.
        while (drainGuiTaskQueue() > 0) {
        }
        // The tests read the script queue themselves.
        window.scriptEngine.stop();
        takeQueuedScripts();
        ConsoleListModel::instance().clear();
    }
    void TearDown() override
    {
        // Joining first keeps an engine thread from outliving its window; the state and flag are
        // reset so the next test starts from a stopped engine with no auto start.
        if (window.engine.engineThread.joinable())
            window.engine.engineThread.join();
        window.engine.state = EngineState::Stopped;
        autoStartingFlag = false;
        takeQueuedScripts();
    }

    // Keeps only log records, dropping commands and other kinds, as level and text pairs for
    // comparison with expected tables.
    std::vector<LogRecord> logs(const HubRecorder& hub) const
    {
        std::vector<LogRecord> out;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Log)
                out.push_back({static_cast<int>(r.level), r.text});
        return out;
    }

    // Waits at most 500 rounds of 10 ms of event processing for n recorded starts, then joins the
    // engine thread; with n of 0 the loop ends at once and only the join is left, which still lets
    // any start that did happen appear in starts.
    void waitForStarts(std::size_t n)
    {
        for (int i = 0; i < 500 && starts.size() < n; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (window.engine.engineThread.joinable())
            window.engine.engineThread.join();
    }

    TempDataRoot root;
    // Goes after the window: the monitor it started is not left to the next test's window.
    HealthMonitorGuard monitor;
    ControllerWindow window;
    // Filled from the engine thread's body; it is read only after that thread has been joined.
    std::vector<std::int32_t> starts; // adapter indexes the engine thread was started with
};

} // namespace

TEST(EnumerationResultText, FirstSetBitInReportOrder)
{
    // Each case gives the input flags, the texts of successive calls, and the flags left once the
    // loop stops.
    struct Case {
        std::int32_t flags;
        std::vector<std::string> texts; // successive calls until the flags hold no listed bit
        std::int32_t left;
    } cases[] = {
        {0, {"enumerated successfully..."}, 0},
        {0x0006, {"missing valid IP address...", "missing tile..."}, 0},
        {0x1041, {"missing arrange data...", "detected size mis-match...", "enumeration failed..."}, 0},
        {0x2208, {"engine running...", "not set to enumerate...", "Multiple Tiles replied to enumeration..."}, 0},
        {0x8000, {""}, 0x8000},
    };
    // 0x8000 lies outside the 0x3FFF mask, so its case makes one call, gets an empty text and
    // leaves the flags untouched.
    for (const Case& c : cases) {
        std::int32_t flags = c.flags;
        std::vector<std::string> got;
        // The do-while always makes one call, so zero flags still give the success text; each call
        // has to clear the bit it reported, or the loop would never end.
        do {
            got.push_back(ControllerWindow::enumerationResultText(flags));
        } while ((flags & 0x3FFF) != 0);
        EXPECT_EQ(got, c.texts) << std::hex << c.flags;
        EXPECT_EQ(flags, c.left) << std::hex << c.flags;
    }
}

TEST_F(ControllerWindowTest, EveryTimerTickEmitsVsyncTimeOnTheGuiThread)
{
    std::vector<std::pair<double, double>> received;
    bool onGuiThread = true;
    // Giving the window as context queues the lambda onto the window's thread when the timer
    // thread emits, which is what the thread check relies on.
    const auto connection = QObject::connect(&GlobalShunt::instance(),
                                             qOverload<double, double>(&GlobalShunt::vsyncTime), &window,
                                             [&](double interval, double average) {
                                                 onGuiThread = onGuiThread && QThread::currentThread() == window.thread();
                                                 received.emplace_back(interval, average);
                                             });
    // A cycle of 0.01 with no main timing and no minimum frame makes the timer wake often enough
    // to see four ticks well within the wait.
    window.engine.settings.global.mainTiming = 0;
    window.engine.settings.global.cycleFrame = 0.01;
    window.engine.settings.global.minFrame = 0;
    window.engine.publishTimingSettings();
    // timerStop is shared with the timer thread: it is cleared before the start and set before the
    // join, or the join would not return.
    timerStop = false;
    window.engine.startTimerThread();
    const bool ticked = waitFor(
        [&] {
            QCoreApplication::processEvents();
            return received.size() >= 4;
        },
        60);
    timerStop = true;
    window.engine.timerThread.join();
    // The calls still queued reach this test's receiver, not a later one's.
    QCoreApplication::sendPostedEvents();
    QObject::disconnect(connection);
    ASSERT_TRUE(ticked) << received.size();
    EXPECT_TRUE(onGuiThread);
    // The first wake-up has no earlier one to measure from, so its interval is 0; every later
    // interval and average must be positive.
    EXPECT_EQ(received[0].first, 0.0) << "the first wake-up has no interval";
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_GT(received[i].first, 0.0);
        EXPECT_GT(received[i].second, 0.0);
    }
}

TEST_F(ControllerWindowTest, EnumerationReports)
{
    // Each case holds a description, one result per adapter, the log lines expected and whether
    // the engine should start; adapter 0 is reported as A and adapter 1 as B.
    struct Case {
        const char* what;
        std::vector<EnumerationResult> results;
        std::vector<LogRecord> lines;
        bool starts;
    } cases[] = {
        {"a warning and an error bit on adapter B",
         {{1, 0x0006, 3}},
         {{4, "Enumerating Adapter B: missing valid IP address..."}, {4, "Enumerating Adapter B: missing tile..."}},
         false},
        {"an error only", {{0, 0x0001, 4}}, {{3, "Enumerating Adapter A: missing arrange data..."}}, false},
        {"all good or not enumerated", {{0, 0, 5}, {1, 0x0200, 0}}, {{2, "Enumerated successfully on all Adapters"}}, true},
        {"one good, one warning",
         {{0, 0, 5}, {1, 0x0002, 3}},
         {{6, "Enumerating Adapter A: enumerated successfully..."}, {4, "Enumerating Adapter B: missing tile..."}},
         true},
    };
    // A schedule to reload at the start, so that the log holds the report alone.
    QDir().mkpath(QString::fromStdString(scheduleFolder()));
    // The window reloads this empty schedule when it starts, so no schedule lines join the report
    // in the log.
    std::ofstream(scheduleFilePath("quiet.schedule")) << "{\"items\": []}";
    window.settings->global.schedule = "quiet.schedule";
    for (const Case& c : cases) {
        starts.clear();
        // The auto start flag is set before each event because only a pending auto start lets a
        // clean report start the engine.
        autoStartingFlag = true;
        HubRecorder hub;
        window.on_event(std::make_shared<EnumerationEvent>(c.results));
        waitForStarts(c.starts ? 1 : 0);
        // Putting the state back to stopped lets the next case start again whatever this one did.
        window.engine.state = EngineState::Stopped;
        EXPECT_EQ(logs(hub), c.lines) << c.what;
        // A start that follows a report uses index -2, unlike the -1 of an explicit enumerate-all
        // start.
        EXPECT_EQ(starts, c.starts ? std::vector<std::int32_t>{-2} : std::vector<std::int32_t>{}) << c.what;
        // The tile names are defined (natively) before the hook runs.
        const auto scripts = takeQueuedScripts();
        // Every report, good or bad, queues exactly two scripts: the native call first, then the
        // enumerate hook.
        ASSERT_EQ(scripts.size(), 2u) << c.what;
        EXPECT_EQ(scripts[0], "<native call>");
        EXPECT_NE(scripts[1].find("event.on_enumerate"), std::string::npos) << scripts[1];
    }
    window.settings->global.schedule.clear();
}

TEST_F(ControllerWindowTest, StopWhileAnAutoStartIsPendingOnlyCancelsIt)
{
    // A running engine and a pending auto start: the stop must clear the flag and do nothing else,
    // leaving the button and tooltip at their running values.
    window.engine.state = EngineState::Running;
    autoStartingFlag = true;
    window.on_command(std::make_shared<StopCommand>());
    EXPECT_FALSE(autoStartingFlag.load());
    EXPECT_EQ(window.engine.state.load(), EngineState::Running) << "the running engine keeps running";
    EXPECT_EQ(GlobalShunt::instance().mainButtonText(), "Stop");
    EXPECT_EQ(window.trayToolTip, "Tavrel [Running]");
}

// A stop or restart someone asks for ends the running schedule; what only cancels an auto start,
// or finds the engine stopping already, leaves it.
TEST_F(ControllerWindowTest, StopAndRestartRequestsEndTheSchedule)
{
    struct Case {
        const char* what;
        std::shared_ptr<Command> command;
        EngineState state;
        bool autoStarting;
        bool loadedAfter;
    };
    // Only the plain stop of a running engine and the restart of a starting one are expected to
    // end the schedule; the other two leave it loaded.
    const Case cases[] = {
        {"stop while running", std::make_shared<StopCommand>(), EngineState::Running, false, false},
        {"stop while stopping", std::make_shared<StopCommand>(), EngineState::Stopping, false, true},
        {"stop while an auto start is pending", std::make_shared<StopCommand>(), EngineState::Running, true, true},
        // The engine that is still starting refuses the new start, so the flag shows the stop.
        {"restart while starting", std::make_shared<RestartCommand>(), EngineState::Starting, false, false},
    };
    for (const Case& c : cases) {
        // loaded is set true before each command, so loadedAfter shows only what that command did.
        window.engine.state = c.state;
        autoStartingFlag = c.autoStarting;
        window.schedule.loaded = true;
        window.on_command(c.command);
        EXPECT_EQ(window.schedule.loaded, c.loadedAfter) << c.what;
        // Joins any start the command might have made; no case expects one.
        waitForStarts(0);
        EXPECT_TRUE(starts.empty()) << c.what;
    }
}

TEST_F(ControllerWindowTest, AnEnumerationTellsEveryScreenItsTileCount)
{
    ScreenListGuard screens;
    std::vector<std::unique_ptr<ScreenQml>> facades;
    std::vector<std::unique_ptr<SignalRecord<ScreenQml, int>>> heard;
    // Two screens, one with a section holding two tiles and one with an empty section, so the
    // counts sent out are 2 and 0.
    for (int tiles : {2, 0}) {
        auto screen = std::make_shared<Screen>();
        auto section = std::make_shared<ScreenSection>(screen);
        for (int i = 0; i < tiles; ++i)
            section->tiles.push_back(tileForUid(BoardUid{0x6300u, 7u, static_cast<std::uint32_t>(i)}).first);
        screen->sections.push_back(section);
        {
            // The list is changed under its exclusive lock, the lock readers of the list share.
            std::unique_lock<std::shared_mutex> guard(screenListLock);
            ScreenList.push_back(screen);
        }
        facades.emplace_back(screen->createQml());
        heard.push_back(std::make_unique<SignalRecord<ScreenQml, int>>(facades.back().get(), &ScreenQml::tileCountChanged));
    }
    // A single result carrying an error bit is enough: every screen still hears its tile count.
    window.on_event(std::make_shared<EnumerationEvent>(std::vector<EnumerationResult>{{0, 0x0001, 0}}));
    ASSERT_EQ(heard[0]->calls(), (std::vector<std::tuple<int>>{std::make_tuple(2)}));
    ASSERT_EQ(heard[1]->calls(), (std::vector<std::tuple<int>>{std::make_tuple(0)}));
}

// The diagnostics page's error text is what the monitor's last check pass left, taken on every
// 8th tick of the window's own timer once the monitor has reported errors.
TEST_F(ControllerWindowTest, TheDiagnosticsPageTakesTheMonitorsErrorText)
{
    // The monitor is the one the window started, so its registry and text are what the window
    // reads.
    HealthMonitor* monitor = processHealthMonitor();
    ASSERT_NE(monitor, nullptr);
    // The monitor's own check passes stay away meanwhile.
    monitor->checkInterval = 3600 * 1000;
    GlobalShunt& global = GlobalShunt::instance();
    global.setErrorText({});
    const std::int32_t savedPage = window.settings->gui.currentPage;
    window.settings->gui.currentPage = 13;
    window.errorsReported = false;
    // The monitor's report reaches the window as a queued call; the ticks are the window's own.
    auto tick = [&](int n) {
        QCoreApplication::processEvents();
        for (int i = 0; i < n; ++i)
            window.on_processQueue();
    };
    auto cpuLoading = [&](bool raised) {
        // The registry is changed under the monitor's mutex, and publishErrorChanges then reports
        // the change to the window.
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        errorRegistry().setCondition(0x0001, ErrorObject{}, raised); // controller-wide
        monitor->publishErrorChanges();
    };
    auto shows = [](const std::string& text) { return text.find("Cpu Loading") != std::string::npos; };

    // Sixteen ticks hold two that are multiples of eight wherever the counter stands, so an empty
    // text here shows nothing is taken before a report.
    for (int i = 0; i < 16; ++i)
        window.on_processQueue();
    EXPECT_EQ(global.errorText(), QString()) << "nothing before the monitor reported errors";
    cpuLoading(true);
    ASSERT_TRUE(shows(monitor->errorText())) << monitor->errorText();
    tick(16);
    EXPECT_TRUE(window.errorsReported);
    EXPECT_EQ(global.errorText().toStdString(), monitor->errorText());

    cpuLoading(false);
    ASSERT_FALSE(shows(monitor->errorText())) << monitor->errorText();
    // With another page open, sixteen ticks leave the old text even though the monitor's text no
    // longer names the condition.
    window.settings->gui.currentPage = 0;
    tick(16);
    EXPECT_TRUE(shows(global.errorText().toStdString())) << "only while the page is open";
    window.settings->gui.currentPage = 13;
    // Any eight consecutive ticks include one that is a multiple of eight, so eight are enough
    // once the page is open again.
    tick(8);
    EXPECT_EQ(global.errorText().toStdString(), monitor->errorText());
    window.settings->gui.currentPage = savedPage;
}

// What the monitor's check passes leave reaches the real main page: the status bar's count of
// errors and warnings with the worst of them, and the diagnostics page's list, one group per code.
TEST_F(ControllerWindowTest, TheStatusBarCountsTheMonitorsIssuesAndTheHealthPageListsThemByCode)
{
    HealthMonitor* monitor = processHealthMonitor();
    ASSERT_NE(monitor, nullptr);
    // An hour between passes keeps the monitor's own checks from changing the registry while this
    // test drives it.
    monitor->checkInterval = 3600 * 1000;
    ASSERT_TRUE(window.view && window.view->rootObject());
    QObject* root = window.view->rootObject();
    QObject* status = findIn(root, QStringLiteral("statusErrors"));
    QObject* dot = findIn(root, QStringLiteral("statusSeverity"));
    QObject* list = findIn(root, QStringLiteral("errorList"));
    ASSERT_TRUE(status && dot && list);
    GlobalShunt& global = GlobalShunt::instance();

    auto north = std::make_shared<Screen>();
    north->name = "North";
    auto south = std::make_shared<Screen>();
    south->name = "South";
    struct Condition {
        std::int32_t code;
        ErrorObject object;
    };
    // The first two conditions share an empty object, while the two 0x1000 conditions differ by
    // screen, so they count as two issues under one code.
    const std::vector<Condition> conditions = {
        {0x0001, ErrorObject{}}, // Cpu Loading, a warning
        {0x0003, ErrorObject{}}, // Internal Buffer Corruption, an error
        {0x1000, ErrorObject{north}},
        {0x1000, ErrorObject{south}},
    };
    // One check pass: the conditions from `first` on hold, the others do not.
    auto pass = [&](std::size_t first) {
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        for (std::size_t i = 0; i < conditions.size(); ++i)
            if (ErrorEntry* e = errorRegistry().setCondition(conditions[i].code, conditions[i].object, i >= first);
                e && conditions[i].code == 0x1000)
                e->stat = std::int32_t{2};
        monitor->publishErrorChanges();
    };
    auto shows = [&](const QString& text, int rows) {
        // processUntil keeps draining the GUI queue until both the status text and the list's row
        // count match, so changes that reach the page later are still seen.
        return processUntil([&] {
            drainGuiTaskQueue();
            return status->property("text").toString() == text && list->property("count").toInt() == rows;
        });
    };
    auto visibleNamed = [&](const QString& name) {
        int n = 0;
        // Counts visible items with the given object name anywhere under the list, so delegates
        // that exist but are hidden are left out.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == name && item->isVisible())
                ++n;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(qobject_cast<QQuickItem*>(list));
        return n;
    };

    // The window is shown at a fixed size so the page's items are laid out and report themselves
    // visible.
    window.resize(955, 943);
    window.show();
    global.setCurrentPage(13);
    // What the monitor's first pass found on this machine (no daemon, say) is resolved first.
    {
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        // Codes and objects are copied out under the registry's own lock and cleared afterwards,
        // so the walk never runs over entries the clearing changes.
        std::vector<std::pair<std::int32_t, ErrorObject>> found;
        {
            std::lock_guard<std::mutex> entries(errorRegistry().mutex);
            for (const auto& [code, list] : errorRegistry().errors)
                for (const ErrorEntry& e : list)
                    found.emplace_back(code, e.object);
        }
        for (const auto& [code, object] : found)
            errorRegistry().setCondition(code, object, false);
        monitor->publishErrorChanges();
    }
    ASSERT_TRUE(shows(QStringLiteral("No errors or warnings"), 0));
    pass(0);
    // All four conditions give four rows; one is an error, so the worst is error and the dot takes
    // the red theme colour.
    ASSERT_TRUE(shows(QStringLiteral("4 issues, worst: error"), 4)) << status->property("text").toString().toStdString();
    EXPECT_EQ(dot->property("color").value<QColor>(), global.themeColour(QStringLiteral("tavRed")));
    // Three groups, each headed once: the two screens share theirs.
    EXPECT_EQ(visibleNamed(QStringLiteral("errorGroup1")), 1);
    EXPECT_EQ(visibleNamed(QStringLiteral("errorGroup3")), 1);
    // 0x1000 is 4096, which these object names use in decimal.
    EXPECT_EQ(visibleNamed(QStringLiteral("errorGroup4096")), 1);
    EXPECT_EQ(visibleNamed(QStringLiteral("errorRow")), 4);
    QObject* count = findIn(list, QStringLiteral("errorCount4096"));
    QObject* name = findIn(list, QStringLiteral("errorName4096"));
    ASSERT_TRUE(count && name);
    // Both screens share code 0x1000, so its group shows a count of two.
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("2"));
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("Screen Map File Missing"));

    pass(3);
    EXPECT_TRUE(shows(QStringLiteral("1 issue, worst: error"), 1)) << status->property("text").toString().toStdString();
    pass(4);
    EXPECT_TRUE(shows(QStringLiteral("No errors or warnings"), 0)) << status->property("text").toString().toStdString();
    EXPECT_EQ(dot->property("color").value<QColor>(), global.themeColour(QStringLiteral("tavGreen")));
    {
        std::lock_guard<std::mutex> guard(monitor->registryMutex);
        // With only the first condition raised, the one issue is a warning and the dot turns
        // orange.
        errorRegistry().setCondition(0x0001, ErrorObject{}, true);
        monitor->publishErrorChanges();
    }
    EXPECT_TRUE(shows(QStringLiteral("1 issue, worst: warning"), 1)) << status->property("text").toString().toStdString();
    EXPECT_EQ(dot->property("color").value<QColor>(), global.themeColour(QStringLiteral("tavOrange")));
    pass(4);
    EXPECT_TRUE(shows(QStringLiteral("No errors or warnings"), 0));
    window.hide();
    global.setCurrentPage(0);
}

TEST_F(ControllerWindowTest, StartCommands)
{
    // While the engine is starting, a start command records no start.
    window.engine.state = EngineState::Starting;
    window.on_command(std::make_shared<StartCommand>(StartCommand::NoEnumeration, false));
    waitForStarts(0);
    EXPECT_TRUE(starts.empty()) << "nothing while the engine is starting";

    window.engine.state = EngineState::Stopped;
    // The second argument marks this as an auto start, so the flag, the button text and the
    // tooltip change at once, before the engine thread runs with -1.
    window.on_command(std::make_shared<StartCommand>(StartCommand::EnumerateAll, true));
    EXPECT_TRUE(autoStartingFlag.load());
    EXPECT_EQ(GlobalShunt::instance().mainButtonText(), "Stop Auto Start");
    EXPECT_EQ(window.trayToolTip, "Tavrel [Auto Starting]");
    waitForStarts(1);
    EXPECT_EQ(starts, std::vector<std::int32_t>{-1});
}

TEST_F(ControllerWindowTest, ScrapeUpdateBecomesTheEnginesPendingInput)
{
    ScreenInput input;
    input.x = 17;
    input.destWidth = 320;
    // The flag is cleared first, so a true value afterwards can only come from this command.
    window.engine.scrapeInput.changed = false;
    window.on_command(std::make_shared<ScrapeUpdateCommand>(input));
    EXPECT_TRUE(window.engine.scrapeInput.changed.load());
    EXPECT_EQ(window.engine.scrapeInput.pending.x, 17);
    EXPECT_EQ(window.engine.scrapeInput.pending.destWidth, 320);
}

TEST_F(ControllerWindowTest, MainButtonByEngineState)
{
    struct Case {
        EngineState state;
        bool pending;
        int command; // type id posted, -1 none
    } cases[] = {
        {EngineState::Stopped, false, StartCommand::TypeId},  {EngineState::Starting, false, -1},
        {EngineState::Enumerating, false, StopCommand::TypeId}, {EngineState::Running, false, StopCommand::TypeId},
        {EngineState::Stopping, false, -1},                     {EngineState::Busy, false, StopCommand::TypeId},
        {EngineState::Stopped, true, -1},
    };
    for (const Case& c : cases) {
        window.engine.state = c.state;
        autoStartingFlag = c.pending;
        HubRecorder hub;
        window.on_liveButton_pressed();
        // Keeps the type id of the last command posted, or -1 when none was.
        int posted = -1;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Command)
                posted = r.command->typeId();
        EXPECT_EQ(posted, c.command) << static_cast<int>(c.state) << " pending " << c.pending;
        if (c.pending) {
            EXPECT_FALSE(autoStartingFlag.load()) << "the button cancels a pending auto start";
        }
    }
}

TEST_F(ControllerWindowTest, MainButtonLookFollowsTheState)
{
    struct Case {
        int state;
        bool pending;
        const char* text;
        const char* toolTip;
    } cases[] = {
        {0, true, "Stop Auto Start", "Tavrel [Auto Starting]"}, {0, false, "Start", "Tavrel [Stopped]"},
        {1, false, "Starting...", "Tavrel [Starting]"},           {2, false, "Enumerating...", "Tavrel [Enumerating]"},
        {3, false, "Stop", "Tavrel [Running]"},                   {4, false, "Stopping...", "Tavrel [Stopping]"},
        {7, false, "Stopping...", "Tavrel [Stopping]"}, // unknown states change nothing
    };
    std::vector<int> modes;
    // The window as context removes this connection when the window is destroyed, so the lambda
    // cannot outlive the modes vector.
    QObject::connect(&GlobalShunt::instance(), &GlobalShunt::engineModeChanged, &window,
                     [&](int mode) { modes.push_back(mode); });
    for (const Case& c : cases) {
        autoStartingFlag = c.pending;
        window.on_state_changed(c.state);
        EXPECT_EQ(GlobalShunt::instance().mainButtonText(), c.text) << c.state;
        EXPECT_EQ(window.trayToolTip, c.toolTip) << c.state;
    }
    // A mode is emitted for every call, unknown state 7 included, and the two state 0 calls emit 0
    // twice.
    EXPECT_EQ(modes, (std::vector<int>{0, 0, 1, 2, 3, 4, 7}));
}

TEST_F(ControllerWindowTest, ConsoleKeepsTheNewest1001Lines)
{
    ConsoleListModel& model = ConsoleListModel::instance();
    for (int i = 1; i <= 1002; ++i)
        window.appendConsoleLine("line " + std::to_string(i), LogLevel::Plain, 0);
    ASSERT_EQ(model.rowCount(), 1001);
    EXPECT_EQ(model.items().front()->line, "line 2");
    EXPECT_EQ(model.items().back()->line, "line 1002");
}

TEST_F(ControllerWindowTest, LinesSplitByFlagAndDroppedUnderBackPressure)
{
    ConsoleListModel& model = ConsoleListModel::instance();
    // With LogFromScript each line feed starts a new row; without it the text stays one row with
    // the feed shown escaped.
    window.on_message("first\nsecond", LogLevel::Info, LogFromScript);
    window.on_message("one\nline", LogLevel::Info, 0);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.items()[0]->line, "first");
    EXPECT_EQ(model.items()[1]->line, "second");
    EXPECT_NE(model.items()[0]->background, model.items()[1]->background) << "consecutive rows alternate";
    EXPECT_EQ(model.items()[2]->line, "one\\nline") << "a log entry is one line: its line feed is shown escaped";

    model.clear();
    // 250 queued tasks make the GUI queue deep: at that depth the warning is dropped while the
    // error is still added.
    for (int i = 0; i < 250; ++i)
        queueGuiTask([] {});
    window.on_message("dropped", LogLevel::Warning, 0);
    window.on_message("kept", LogLevel::Error, 0);
    // Draining runs the queued tasks, the appends for the two messages among them, before the rows
    // are counted.
    while (drainGuiTaskQueue() > 0) {
    }
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.items()[0]->line, "kept");
}

TEST_F(ControllerWindowTest, ConsoleLineShortForms)
{
    struct Case {
        const char* line;
        std::vector<std::string> ran;
        std::vector<LogRecord> echoed;
    } cases[] = {
        {"?tile.count()", {"print(tile.count())"}, {{2, "print(tile.count())"}}},
        {"?", {"stats( )"}, {{2, "stats( )"}}},
        {"x = 1", {"x = 1"}, {{2, "x = 1"}}},
        // The technician phrase is a secret: it runs but is never echoed; a line that holds it
        // shows the hidden text.
        {"KEEN SET", {"KEEN SET"}, {}},
        {"KEEN SET ", {"KEEN SET "}, {{2, kHiddenConsoleLine}}},
        {"!", {}, {}},
    };
    for (const Case& c : cases) {
        // A row added before each run gives the last case something to clear, which the final
        // count checks.
        window.appendConsoleLine("before", LogLevel::Plain, 0);
        HubRecorder hub;
        window.runConsoleLine(c.line);
        EXPECT_EQ(takeQueuedScripts(), c.ran) << c.line;
        EXPECT_EQ(logs(hub), c.echoed) << c.line;
        for (const auto& r : hub.records()) {
            if (r.kind == HubRecord::Log) {
                // Every echo carries flags value 32.
                EXPECT_EQ(r.flags, 32) << "the echo is bold and italic";
            }
        }
    }
    EXPECT_EQ(ConsoleListModel::instance().rowCount(), 0) << "\"!\" cleared the console";
}

TEST_F(ControllerWindowTest, ConsoleLinesRunOnTheScriptThreadOneAtATime)
{
    HubRecorder hub;
    // The script engine is started here so the lines actually run on its thread, unlike the other
    // tests, which stop it.
    window.scriptEngine.start();
    for (const char* line : {"?1 + 2", "print_raw('typed', isStopped())", "error('typed wrongly')", "?'still running'"})
        window.runConsoleLine(line);
    const auto printed = [&] {
        std::vector<std::string> texts;
        for (const LogRecord& r : logs(hub))
            if (r.level == 0)
                texts.push_back(r.text);
        return texts;
    };
    // Three of the four lines print; the error line logs instead, so three printed texts means the
    // last line ran after it.
    ASSERT_TRUE(waitFor([&] { return printed().size() >= 3; }, 30)) << ::testing::PrintToString(logs(hub));
    window.scriptEngine.stop();
    // The printed texts come in the order the lines were typed, showing each line ran after the
    // one before.
    EXPECT_EQ(printed(), (std::vector<std::string>{"3", "typed\ttrue", "still running"}));
    bool errorLogged = false;
    for (const LogRecord& r : logs(hub))
        errorLogged = errorLogged || (r.level == 4 && r.text.find("typed wrongly") != std::string::npos);
    EXPECT_TRUE(errorLogged) << "an error is logged and the next line still runs";
}

TEST_F(ControllerWindowTest, AutoStartEnumerationsOnTheSecondAndThirdStatusTickOfEight)
{
    // The tick counter is the process's: the test follows it from wherever it stands.
    int asked = 0;
    for (int i = 0; i < 24; ++i) {
        // The expected phase is worked out from the tick count the call is about to reach.
        const std::uint32_t m = (statusTickCount() + 1) % 8;
        // 24 ticks cover three cycles of eight, with the auto start flag set only during the first
        // 16.
        autoStartingFlag = i < 16;
        window.engine.state = (i % 5 == 0) ? EngineState::Running : EngineState::Stopped;
        const bool expected = (m == 2 || m == 3) && autoStartingFlag && window.engine.state == EngineState::Stopped;
        window.on_processStatus();
        const auto scripts = takeQueuedScripts();
        EXPECT_EQ(scripts, expected ? std::vector<std::string>{"enumerate()"} : std::vector<std::string>{})
            << "tick " << i << " m " << m;
        asked += expected ? 1 : 0;
    }
    // In the first 16 ticks two pairs of ticks have m of 2 and 3; a running tick is a multiple of
    // 5 and so can take at most one tick of a pair, leaving at least two expected requests.
    EXPECT_GE(asked, 2);
}

// Kept against the written order, which reads the selected name only after the sort: a sort that
// moves the adapters would then move the page to whichever adapter took the old position.
TEST_F(ControllerWindowTest, TheAdapterPageKeepsItsAdapterThroughAResortSinceTheNameIsTakenBeforeIt)
{
    AdapterList saved;
    std::shared_ptr<Adapter> first = std::make_shared<Adapter>();
    std::shared_ptr<Adapter> second = std::make_shared<Adapter>();
    first->deviceName = "e1";
    second->deviceName = "e2";
    {
        // The shared registry is swapped and later restored under its exclusive lock.
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {first, second};
        adapterRegistry().sortAdaptersNoLock();
    }
    // After the first sort the second adapter sits at index 1, which the assert pins down.
    window.currentAdapterIndex = second->index;
    ASSERT_EQ(window.currentAdapterIndex, 1);
    second->autoEnumerate = true; // as the adapters page does: the next sort puts it first
    // This update makes the window sort the adapters again; the page has to follow e2 to its new
    // index 0.
    window.on_event(std::make_shared<GuiUpdate>(0x6001, 0, std::int32_t{1}));
    EXPECT_EQ(second->index, 0);
    EXPECT_EQ(window.currentAdapterIndex, 0) << "still on e2";
    std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
    adapterRegistry().adapters = saved;
    adapterRegistry().sortAdaptersNoLock();
}

TEST_F(ControllerWindowTest, PageButtonsChangeThePageOnceAndArmTheRuntimeSave)
{
    GlobalShunt& global = GlobalShunt::instance();
    // The screen button first moves the page away from the tiles page, so the presses below make a
    // real change.
    window.on_screenButton_pressed();
    runtimeSaveCountdown = 0;
    int changes = 0;
    QObject::connect(&global, &GlobalShunt::currentPageChanged, &window, [&](int) { ++changes; });
    // The second press finds the page already at 13 and changes nothing, as the single change
    // counted shows, while the save is still armed.
    window.on_tilesButton_pressed();
    window.on_tilesButton_pressed();
    EXPECT_EQ(global.currentPage(), 13);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(runtimeSaveCountdown.load(), kDeferredSaveTicks);
    runtimeSaveCountdown = 0;
}

TEST_F(ControllerWindowTest, AutoStartAsksForAnEnumerationEitherWay)
{
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "tavtest-auto";
    // One adapter with auto enumerate on, so an enumeration has something to ask for.
    adapter->autoEnumerate = true;
    AdapterList saved;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapter};
    }
    for (bool autoStart : {false, true}) {
        // State 0 puts the button back to its stopped look, so each round's text comes from
        // beginAutoStart alone.
        window.on_state_changed(0);
        window.settings->global.autoStart = autoStart;
        window.beginAutoStart();
        // enumerate() is queued whether auto start is on or off; only the flag and the button text
        // depend on the setting.
        EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"enumerate()"}) << autoStart;
        EXPECT_EQ(autoStartingFlag.load(), autoStart);
        EXPECT_EQ(GlobalShunt::instance().mainButtonText(), autoStart ? "Stop Auto Start" : "Start");
    }
    window.settings->global.autoStart = false;
    std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
    adapterRegistry().adapters = saved;
}

TEST(ControllerSetUp, MediaModeLoadsTheReducedPageAndHidesTheWindow)
{
    TempDataRoot root;
    ProgramOptions& options = programOptions();
    // Program options are process-wide, so a copy is kept and restored at the end.
    const ProgramOptions saved = options;
    options.mediaMode = options.noWindows = true;
    {
        // Scoped so the window's destruction can be checked to drop the player's view.
        ControllerWindow window;
        window.show();
        // The set-up runs after show, so the hidden check sees what the set-up did to a window
        // that was visible.
        while (drainGuiTaskQueue() > 0) {
        }
        EXPECT_EQ(window.view->source(), QUrl("qrc:/qml/minimal.qml"));
        EXPECT_EQ(window.settings->renderer.filename, "Media Player");
        EXPECT_TRUE(window.settings->renderer.useRenderer);
        EXPECT_EQ(GlobalShunt::instance().qmlRoot, nullptr) << "no root binding";
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.centralWidget(), window.viewContainer);
        // The player's window, under the reduced page's root, playing.
        QQuickView* player = RendererState::instance().view;
        ASSERT_TRUE(player);
        EXPECT_EQ(window.view->rootObject()->findChild<QWindow*>(QStringLiteral("playerWindow")), player);
        EXPECT_EQ(player->title(), QStringLiteral("Tavrel Media Player"));
        EXPECT_TRUE(PlayerShunt::instance().playing());
    }
    EXPECT_EQ(RendererState::instance().view, nullptr);
    options = saved;
    // Media mode changed the renderer settings, so they are reset to defaults for later tests.
    controllerSettings().renderer = RendererSettings{};
}

TEST(Table2x2Item, PaintsTheTilesAndTheGridAndAnEmptyGridWithoutDividingByZero)
{
    Table2x2Item item;
    // 81 by 41 pixels with a 4 by 2 grid gives cells of about 20 pixels, with room for lines on
    // both outer edges.
    item.setSize(QSizeF(81, 41));
    item.setTotalWide(4);
    item.setTotalHigh(2);
    item.setTilesWide(2);
    item.setTilesHigh(2);
    QImage image(81, 41, QImage::Format_RGB32);
    // The red fill marks every pixel the paint leaves alone.
    image.fill(Qt::red);
    {
        QPainter painter(&image);
        item.paint(&painter);
    }
    // The tiles take two of four columns and both rows, so the left half is white and the right
    // half stays red.
    EXPECT_EQ(image.pixel(30, 15), qRgb(255, 255, 255)) << "the left half is white";
    EXPECT_EQ(image.pixel(50, 15), qRgb(255, 0, 0)) << "the right half is left alone";
    // Row 5 crosses the five vertical lines of a four-column grid, one black pixel each, and
    // column 70 crosses the three horizontal lines of a two-row grid.
    int vertical = 0;
    for (int x = 0; x < 81; ++x)
        vertical += image.pixel(x, 5) == qRgb(0, 0, 0) ? 1 : 0;
    int horizontal = 0;
    for (int y = 0; y < 41; ++y)
        horizontal += image.pixel(70, y) == qRgb(0, 0, 0) ? 1 : 0;
    EXPECT_EQ(vertical, 5);
    EXPECT_EQ(horizontal, 3);

    item.setTotalWide(0); // an empty grid paints nothing, and does not divide by zero
    QImage untouched(81, 41, QImage::Format_RGB32);
    untouched.fill(Qt::red);
    QPainter painter(&untouched);
    item.paint(&painter);
    EXPECT_EQ(untouched.pixel(0, 0), qRgb(255, 0, 0));
}

TEST_F(ControllerWindowTest, ASettingsChangeIsSavedOnTheTwentiethTick)
{
    // The settings file is read from the test's data root, where the window writes it.
    const std::string path = root.file("settings_v5.json");
    auto saved = [&] {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str().find("\"brightness\": 0.25") != std::string::npos;
    };
    window.settings->global.brightness = 0.25f;
    // Arming at tick 0 puts the write on tick 20, and arming again at tick 5 leaves it there.
    armSettingsSave();
    for (int tick = 1; tick < 20; ++tick) {
        window.on_processQueue();
        if (tick == 5)
            armSettingsSave(); // a later change does not postpone the save
    }
    // After 19 ticks the file does not hold the new value yet; the twentieth writes it.
    EXPECT_FALSE(saved());
    window.on_processQueue();
    EXPECT_TRUE(saved());
    // Only the value in memory is restored; the written file stays in the temporary root.
    window.settings->global.brightness = 1.0f;
}

TEST_F(ControllerWindowTest, CloudHeartbeatNamesThePlayerInUse)
{
    ControllerSettings& settings = controllerSettings();
    // Three settings are saved first and restored at the end, since both settings objects are
    // shared by the process.
    const bool savedUse = settings.renderer.useRenderer;
    const auto savedMode = settings.media.mode;
    RendererSettings& renderer = RendererState::instance().settings;
    const RendererSettings savedRenderer = renderer;
    settings.renderer.useRenderer = true;
    settings.media.mode = 2;
    renderer.filename = "Media Player";
    // With the renderer in use, media mode 2 and that renderer file, the heartbeat gives a fixed
    // player name; with the renderer off it falls back to the input's player name.
    EXPECT_EQ(heartbeatPlayerName(), "quorvane");
    settings.renderer.useRenderer = false;
    EXPECT_EQ(heartbeatPlayerName(), InputShunt::playerName());
    settings.renderer.useRenderer = savedUse;
    settings.media.mode = savedMode;
    renderer = savedRenderer;
}

// The transfer thread only stores its frame figures; the window's own tick hands the newest to
// the adapter page on the GUI thread. Nothing is queued to Qt from the real-time thread.
TEST_F(ControllerWindowTest, TransmitTimesReachTheAdapterPageFromTheGuiTick)
{
    AdapterQml page;
    auto adapter = std::make_shared<Adapter>();
    // The adapter points at the page, which is how the tick finds where to send the figures.
    adapter->qml = &page;
    std::vector<std::array<double, 3>> got;
    bool onGuiThread = true;
    QObject::connect(&page, &AdapterQml::transmitTimeChanged, &page, [&](double time, double average, double transfer) {
        onGuiThread = onGuiThread && QThread::currentThread() == page.thread();
        got.push_back({time, average, transfer});
    });
    // What startTransferThreads hands a transfer thread, which then publishes every frame.
    TransmitTimes& times = window.engine.addTransmitTimes(adapter);
    std::thread transfer([&] {
        // Two frames are published; only the second, newest set is expected last on the page.
        times.publish(0.015, 0.016, 0.001);
        times.publish(0.016, 0.017, 0.002);
    });
    transfer.join();
    // Delivering the page's queued meta calls right after the join means a signal queued by the
    // transfer thread would land here and leave got non-empty.
    QCoreApplication::sendPostedEvents(&page, QEvent::MetaCall);
    EXPECT_TRUE(got.empty()) << "a signal was queued from the transfer thread";
    ASSERT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return !got.empty();
        },
        30));
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(got.back(), (std::array<double, 3>{0.016, 0.017, 0.002}));
    // Without new frames the page hears nothing more.
    const std::size_t heard = got.size();
    // Five rounds of about 120 ms give the window's tick time to run again; with nothing new
    // published, no further signal arrives.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(got.size(), heard);
}

// The monitor's hooks run on its I/O threads: they reach the window while it lives, and nothing
// once it has let go of them (the first thing its destructor does).
TEST_F(ControllerWindowTest, MonitorHooksReachTheWindowOnlyUntilItLetsGo)
{
    ASSERT_TRUE(window.monitorWindow);
    // The hooks are bound to monitorWindow, as the monitor receives them.
    const HealthMonitorHooks hooks = controllerMonitorHooks(window.monitorWindow);
    GlobalShunt& global = GlobalShunt::instance();
    global.setErrorCount(0);

    // Called from another thread, the count reaches the global object only through a queued call,
    // so the wait processes events until it shows 5.
    std::thread([&] { hooks.errorChanges(2, 5); }).join();
    ASSERT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return global.errorCount() == 5;
        },
        30));

    // After release the hooks reach nothing: the count stays at 5 and daemonState returns false
    // and true.
    window.monitorWindow->release();
    std::pair<bool, bool> daemon{true, false};
    std::thread([&] {
        hooks.errorChanges(2, 7);
        daemon = hooks.daemonState();
    }).join();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(global.errorCount(), 5);
    EXPECT_EQ(daemon, (std::pair<bool, bool>{false, true}));
}

TEST(ControllerWindowEnd, ClearsTheProofLogSwitchButLeavesProofOfPlayOnSoOpenRecordsStillReachTheDatabase)
{
    TempDataRoot root;
    HealthMonitorGuard monitor;
    ProofManager& proof = ProofManager::instance();
    {
        // Scoped so the checks below run after the window's destructor.
        ControllerWindow window;
        while (drainGuiTaskQueue() > 0) {
        }
        window.scriptEngine.stop();
        takeQueuedScripts();
        // Both switches are set after the set-up, so their values below come from the destructor
        // alone.
        proof.useProof = true;
        proof.logProof = true;
    }
    EXPECT_FALSE(proof.logProof);
    EXPECT_TRUE(proof.useProof);
    // Proof of play is switched off again because the manager is shared by the whole process.
    proof.useProof = false;
}
