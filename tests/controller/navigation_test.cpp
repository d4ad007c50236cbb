// The main window's page buttons, screen stepping, region overlay and its drags, the settings-file
// dialogs and the light-sensor failures, driven on the test's GUI thread with the real main page.
#include "engine/realtime/engine_flags.h"
#include "engine/wall/fence_window.h"
#include "engine/wall/screen.h"
#include "engine/sources/screen_input.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/settings_file.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "foundation/script_queue.h"
#include "shell/window/ask.h"
#include "shell/window/controller_window.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/screen_qml.h"
#include "shell/window/program_options.h"
#include "platform/x11_desktop.h"
#include "tests/support/controller_process.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb_server.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QQmlContext>
#include <QUrl>
#include <QQuickItem>
#include <QQuickView>
#include <QTcpServer>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;
using namespace tavrel::test;

namespace {

struct SectionSpec {
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t offsetX;
    std::int32_t offsetY;
    std::string name;
};

struct ScreenSpec {
    std::string name;
    std::int32_t x;
    std::int32_t y;
    std::vector<SectionSpec> sections;
};

// Screens of 40 x 40 pixel tiles in the process-wide lists.
void buildWall(const std::vector<ScreenSpec>& screens)
{
    // The exclusive lock is held from the clear through the rebuild, so anything that takes the
    // shared side never sees a half-built wall.
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    // The whole wall is replaced; an empty spec list leaves no screens, which the dialog test
    // relies on before it loads a file.
    clearScreens();
    for (const ScreenSpec& spec : screens) {
        // Only the first member of the returned pair is used: the screen to fill in.
        auto screen = createScreen().first;
        screen->name = spec.name;
        screen->x = spec.x;
        screen->y = spec.y;
        for (const SectionSpec& s : spec.sections) {
            // Each section is built with its owning screen. The section's width and height are
            // counted in tiles, taken from the spec's columns and rows.
            auto section = std::make_shared<ScreenSection>(screen);
            section->tileType = 10;
            section->width = s.columns;
            section->height = s.rows;
            section->sectionMap.offsetX = s.offsetX;
            section->sectionMap.offsetY = s.offsetY;
            section->name = s.name;
            screen->sections.push_back(section);
        }
    }
    // Runs once after every screen and section is in place. Tests then read SectionList in this
    // order: the first section of the first screen is SectionList.at(0).
    rebuildSections(adapterRegistry());
}

// Makes sure the first input is a ScreenInput, inserting a fresh one at the front when the list is
// empty or starts with another kind. Repeated calls return the same object, so settings made
// through one call are seen by the next.
std::shared_ptr<ScreenInput> desktopInput()
{
    auto& inputs = controllerSettings().inputs;
    if (inputs.empty() || !std::dynamic_pointer_cast<ScreenInput>(inputs.front()))
        inputs.insert(inputs.begin(), std::make_shared<ScreenInput>());
    return std::dynamic_pointer_cast<ScreenInput>(inputs.front());
}

// Delegates of a repeater have no object parent: the search follows the visual tree.
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    // Depth-first, parent before children. The first match in child order wins; nullptr when
    // nothing in the tree has the name.
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// True only for a log line equal to the whole text, not one that merely contains it.
bool logged(const HubRecorder& hub, const std::string& text)
{
    const auto texts = hub.logTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each test gets a fresh data root, a guarded screen list and its own ControllerWindow. The window
// is declared last, so it is built after the other two and destroyed before them.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine's thread body becomes a no-op taking the thread's int, so no wall work runs
        // while the slots are driven by hand.
        autoStartingFlag = false;
        window.engine.engineThreadBody = [](std::int32_t) {};
        // The first tick's work: the window's set-up with the real main page.
        while (drainGuiTaskQueue() > 0) {
        }
        // Stops the script engine and drops the scripts queued during set-up, so a test sees only
        // the scripts it causes itself.
        window.scriptEngine.stop();
        takeQueuedScripts();
        // Both countdowns start at zero, so a test can read any nonzero value as a save armed by
        // the call under test.
        settingsSaveCountdown = 0;
        runtimeSaveCountdown = 0;
        // Mode 1 moves sections, as the drag test's cases show. Position 0,0 gives every test the
        // same starting point.
        desktopInput()->dragMode = 1;
        desktopInput()->x = 0;
        desktopInput()->y = 0;
    }
    // The dialog hook is cleared because a test's lambda captures that test's locals. The engine
    // goes back to Stopped because some tests leave it Running or Starting.
    void TearDown() override
    {
        setFileDialogFunction({});
        window.engine.state = EngineState::Stopped;
        settingsSaveCountdown = 0;
        runtimeSaveCountdown = 0;
        takeQueuedScripts();
    }

    // Shows the overlay and returns it. EXPECT rather than ASSERT, since ASSERT works only in
    // functions returning void.
    QFenceWindow& fence()
    {
        window.drawFences(true);
        EXPECT_NE(window.fenceWindow, nullptr);
        return *window.fenceWindow;
    }

    TempDataRoot root;
    ScreenListGuard screens;
    ControllerWindow window;
};

} // namespace

// Each slot is pressed twice: the first press may change the page, and the second, on the same
// page, must emit no page change and arm no save. The outline mode is still applied on the repeat
// press; an outline of -1 means the slot leaves it alone.
TEST_F(NavigationTest, PageButtonsSetTheOverlayModeOnEveryPressAndThePageOnce)
{
    struct Case {
        void (ControllerWindow::*slot)();
        int page;
        int outline; // -1: left alone
    } cases[] = {
        {&ControllerWindow::on_screenButton_pressed, 0, 1},   {&ControllerWindow::on_screensButton_pressed, 1, 3},
        {&ControllerWindow::on_adapterMenuButton_pressed, 2, 1}, {&ControllerWindow::on_consoleButton_pressed, 3, 0},
        {&ControllerWindow::on_inputsButton_pressed, 4, 3},   {&ControllerWindow::on_scheduleButton_pressed, 5, 3},
        {&ControllerWindow::on_settingsButton_pressed, 6, 3}, {&ControllerWindow::on_mediaButton_pressed, 10, -1},
        {&ControllerWindow::on_tilesButton_pressed, 13, -1},
    };
    GlobalShunt& global = GlobalShunt::instance();
    QFenceWindow& overlay = fence();
    int changes = 0;
    QObject::connect(&global, &GlobalShunt::currentPageChanged, &window, [&](int) { ++changes; });
    // The first press puts the window on the case's page, and the counters are reset after it, so
    // the checks below measure only the repeat press.
    for (const Case& c : cases) {
        (window.*c.slot)();
        runtimeSaveCountdown = 0;
        changes = 0;
        // 42 is a value no slot sets, so finding it afterwards shows the slot did not touch the
        // outline.
        overlay.outlineMode = 42;
        (window.*c.slot)();
        EXPECT_EQ(global.currentPage(), c.page);
        EXPECT_EQ(changes, 0) << c.page;
        EXPECT_EQ(runtimeSaveCountdown.load(), 0) << c.page;
        EXPECT_EQ(overlay.outlineMode, c.outline < 0 ? 42 : c.outline) << "outline set again on page " << c.page;
    }
    // A different page: one change, one save.
    window.on_consoleButton_pressed();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(runtimeSaveCountdown.load(), kDeferredSaveTicks);
}

TEST_F(NavigationTest, TheSavedPageComesBackThroughItsSlot)
{
    // 7 opens the diagnostics page (which saves 13); a saved 13 is not restored: the home page.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {6, 6}, {7, 13}, {13, 0}, {9, 0}, {10, 0}, {42, 0}};
    // Pressing console first puts the window on page 3 each time, so the expected page cannot be a
    // leftover from the previous case.
    for (const auto& [saved, shown] : cases) {
        window.on_consoleButton_pressed();
        window.settings->gui.currentPage = saved;
        window.restorePage();
        EXPECT_EQ(GlobalShunt::instance().currentPage(), shown) << saved;
    }
}

TEST_F(NavigationTest, NextScreenWrapsBothWaysAndNeedsAScreen)
{
    GlobalShunt& global = GlobalShunt::instance();
    global.setCurrentScreen(0);
    int changes = 0;
    QObject::connect(&global, &GlobalShunt::currentScreenChanged, &window, [&](int) { ++changes; });
    // With no screens, stepping either way changes nothing and emits nothing.
    window.nextScreen();
    window.on_screenPageLeftScreenButton_pressed();
    EXPECT_EQ(global.currentScreen(), 0);
    EXPECT_EQ(changes, 0) << "no screen: nothing";

    // Three screens, all at 0,0, each with one 1 x 1 section.
    buildWall({{"A", 0, 0, {{1, 1, 0, 0, ""}}}, {"B", 0, 0, {{1, 1, 0, 0, ""}}}, {"C", 0, 0, {{1, 1, 0, 0, ""}}}});
    global.setCurrentScreen(2);
    changes = 0;
    // Forward from the last of three wraps to 0; left from 0 wraps to 2; right goes back to 0; the
    // live-screens button goes on to 1. That makes four changes.
    window.on_liveScreenButton_pressed();
    EXPECT_EQ(global.currentScreen(), 0);
    window.on_screenPageLeftScreenButton_pressed();
    EXPECT_EQ(global.currentScreen(), 2);
    window.on_screenPageRightScreenButton_pressed();
    window.on_liveScreensButton_pressed();
    EXPECT_EQ(global.currentScreen(), 1);
    EXPECT_EQ(changes, 4);
}

TEST_F(NavigationTest, DragsMoveTheSectionOrItsScreenWithinTheLimits)
{
    // One screen at 100,50 with a 2 x 1 section at offset 10,10 and a 1 x 1 section at 0,0. The
    // cases track the first section and its screen.
    buildWall({{"A", 100, 50, {{2, 1, 10, 10, ""}, {1, 1, 0, 0, ""}}}});
    const auto screen = ScreenList.at(0);
    const auto section = SectionList.at(0);
    struct Case {
        int mode;
        QPoint delta;
        int index;
        int sectionX, sectionY, screenX, screenY;
        bool saved;
    } cases[] = {
        {0, {30, 30}, 0, 10, 10, 100, 50, false},    // dragging locked
        {1, {5, -4}, 0, 15, 6, 100, 50, true},       // the section moves
        {1, {-100, -100}, 0, 0, 0, 100, 50, true},   // and stays at 0
        {1, {5, 5}, 7, 0, 0, 100, 50, false},        // no such section
        {2, {-500, 20}, 0, 0, 0, 0, 70, true},       // the screen stops at the left edge
        {2, {5000, 5000}, 1, 0, 0, 1920, 1080, true}, // and at 1920 x 1080, through its other section
    };
    // Each case starts from the previous case's positions, so, for example, the screen's y of 70
    // is 50 + 20 and the last case clamps from there.
    for (const Case& c : cases) {
        desktopInput()->dragMode = c.mode;
        settingsSaveCountdown = 0;
        // The save countdown and the change flag are reset before each call, so each case checks
        // only its own drag.
        window.engine.scrapeInput.changed = false;
        window.on_floating_moved(c.delta, c.index);
        EXPECT_EQ(section->offsetX(), c.sectionX) << "mode " << c.mode << " index " << c.index;
        EXPECT_EQ(section->offsetY(), c.sectionY) << "mode " << c.mode << " index " << c.index;
        EXPECT_EQ(static_cast<int>(screen->x), c.screenX) << "mode " << c.mode << " index " << c.index;
        EXPECT_EQ(static_cast<int>(screen->y), c.screenY) << "mode " << c.mode << " index " << c.index;
        EXPECT_EQ(settingsSaveCountdown.load() != 0, c.saved) << "mode " << c.mode << " index " << c.index;
        // The change flag follows the mode alone: case index 7 moves nothing and saves nothing,
        // yet still sets it.
        EXPECT_EQ(window.engine.scrapeInput.changed.load(), c.mode != 0) << "mode " << c.mode;
    }
}

TEST_F(NavigationTest, SettingsFileDialogsOnlyWithAStoppedEngine)
{
    // Records every question the window asks and answers with whatever `answer` holds at that
    // moment; an empty answer stands for a cancelled dialog.
    std::vector<FileQuestion> asked;
    QString answer;
    setFileDialogFunction([&](const FileQuestion& q) {
        asked.push_back(q);
        // The engine is lent to the dialog while it is open.
        EXPECT_EQ(window.engine.state.load(), EngineState::Busy);
        return answer;
    });
    HubRecorder hub("dialogs", true);

    {
        // Starting: the engine thread holds the start/stop mutex.
        std::lock_guard<std::mutex> starting(window.engine.startStopMutex);
        // The mutex is held by this test while load and save run, so neither may wait on it; both
        // must give up and ask nothing.
        window.engine.state = EngineState::Starting;
        window.on_load();
        window.on_save();
    }
    // Running: the mutex is free, but a running engine's screens must not be replaced.
    window.engine.state = EngineState::Running;
    window.on_load();
    window.on_save();
    // Neither refusal reaches the dialog or arms a save; one of them leaves the log line below.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(waitFor([&] { return logged(hub, "Engine must be stopped for Loading a settings file..."); }, 10));
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    window.engine.state = EngineState::Stopped;
    buildWall({{"Saved", 7, 8, {{1, 1, 0, 0, ""}}}});
    // A save to a file under the data root: exactly one question, with the save flag, caption,
    // filter and the data root as folder. The file exists afterwards, and the engine returns to
    // Stopped once the dialog is done.
    answer = QString::fromStdString(root.file("copy.json"));
    window.on_save();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].caption, "Select settings files to save");
    EXPECT_EQ(asked[0].filter, "Settings (*.json)");
    EXPECT_EQ(asked[0].folder.toStdString(), root.path());
    EXPECT_TRUE(QFile::exists(answer));
    EXPECT_EQ(window.engine.state.load(), EngineState::Stopped);

    // The wall is emptied and the current screen is set to 3, past any screen, so loading the one
    // saved screen must replace the list and pull the current screen back to 0.
    buildWall({});
    GlobalShunt::instance().setCurrentScreen(3);
    window.on_load();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[1].save);
    EXPECT_EQ(asked[1].caption, "Select settings files to open");
    ASSERT_EQ(ScreenList.size(), 1u);
    EXPECT_EQ(ScreenList[0]->name.str(), "Saved");
    // A successful load arms a settings save.
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    // The pages show the loaded screens, and the current screen is one of them.
    ScreenListModel& model = ScreenListModel::instance();
    ASSERT_EQ(model.count(), 1);
    EXPECT_EQ(model.get(0)->name(), "Saved");
    EXPECT_TRUE(waitFor([] {
        QCoreApplication::processEvents();
        return GlobalShunt::instance().currentScreen() == 0;
    }, 10));

    // Cancelled: nothing loaded, nothing armed.
    settingsSaveCountdown = 0;
    // An empty answer loads nothing, arms nothing and still hands the engine back as Stopped.
    answer.clear();
    window.on_load();
    EXPECT_EQ(settingsSaveCountdown.load(), 0);
    EXPECT_EQ(window.engine.state.load(), EngineState::Stopped);
}

// The settings page's two buttons are the way to the dialogs; like the dialogs, they are for a
// stopped wall.
TEST_F(NavigationTest, TheSettingsPageButtonsOpenTheSettingsFileDialogs)
{
    ASSERT_NE(window.view, nullptr);
    QQuickItem* root = window.view->rootObject();
    ASSERT_NE(root, nullptr);
    std::vector<FileQuestion> asked;
    setFileDialogFunction([&](const FileQuestion& q) {
        asked.push_back(q);
        return QString();
    });
    GlobalShunt& global = GlobalShunt::instance();
    // Page 6 is the settings page, the one the settings button selects in the page-button test.
    global.setCurrentPage(6);
    QQuickItem* load = findItem(root, QStringLiteral("loadSettings"));
    QQuickItem* save = findItem(root, QStringLiteral("saveSettings"));
    ASSERT_TRUE(load && save);
    EXPECT_TRUE(load->isEnabled());
    EXPECT_TRUE(save->isEnabled());
    // invokeMethod emits the buttons' clicked signals without mouse input. Each reaches the dialog
    // hook, which returns an empty path, so nothing is loaded or saved.
    QMetaObject::invokeMethod(load, "clicked");
    QMetaObject::invokeMethod(save, "clicked");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].save);
    EXPECT_EQ(asked[0].caption, "Select settings files to open");
    EXPECT_TRUE(asked[1].save);
    EXPECT_EQ(asked[1].caption, "Select settings files to save");

    window.engine.state = EngineState::Running;
    // The buttons follow the engine-mode signal: disabled while running, enabled again once
    // stopped.
    Q_EMIT global.engineModeChanged(static_cast<int>(EngineState::Running));
    EXPECT_FALSE(load->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    window.engine.state = EngineState::Stopped;
    Q_EMIT global.engineModeChanged(static_cast<int>(EngineState::Stopped));
    EXPECT_TRUE(load->isEnabled());
    // Leaves the window on page 0.
    global.setCurrentPage(0);
}

TEST_F(NavigationTest, NoWindowsShowsNoOverlay)
{
    ProgramOptions& options = programOptions();
    // The option is global; its old value is put back before the second drawFences, so later tests
    // and the rest of this one see the usual behaviour.
    const bool saved = options.noWindows;
    options.noWindows = true;
    window.drawFences(true);
    EXPECT_TRUE(window.fenceWindow == nullptr || !window.fenceWindow->isVisible());
    options.noWindows = saved;
    window.drawFences(true);
    ASSERT_NE(window.fenceWindow, nullptr);
    EXPECT_TRUE(window.fenceWindow->isVisible());
    window.drawFences(false);
    EXPECT_FALSE(window.fenceWindow->isVisible()) << "hidden, not deleted";
}

TEST_F(NavigationTest, TheOverlayFollowsTheEngineState)
{
    QFenceWindow& overlay = fence();
    // States 3 and 2 both count as running for the overlay, and 0 does not.
    window.on_state_changed(3);
    EXPECT_TRUE(overlay.engineRunning);
    window.on_state_changed(2);
    EXPECT_TRUE(overlay.engineRunning);
    window.on_state_changed(0);
    EXPECT_FALSE(overlay.engineRunning);
}

TEST_F(NavigationTest, ASensorErrorKeepsTheLastValueAndCounts)
{
    // A port nobody listens on: the request fails at once.
    QTcpServer probe;
    // A port taken from a listener that is closed at once, so nothing answers there.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/sensor").arg(port));

    GlobalShunt& global = GlobalShunt::instance();
    QStringList messages;
    QObject::connect(&global, &GlobalShunt::sensorLastMessageChanged, &window,
                     [&](const QString& text) { messages << text; });
    // Each run must count one more failed reading. A last value of 5 is kept as it is, while 0
    // makes the last value read 100. Both runs report "Error".
    for (double last : {5.0, 0.0}) {
        global.setSensorReading(last);
        const std::int32_t failed = global.sensorFailedReadings();
        window.on_sensor_run(url, nullptr);
        EXPECT_TRUE(waitFor(
            [&] {
                QCoreApplication::processEvents();
                return global.sensorFailedReadings() == failed + 1;
            },
            30));
        // Exactly 0 means never read: the wall then runs as without a sensor.
        EXPECT_EQ(global.sensorLastValue(), last == 0.0 ? 100.0 : last);
    }
    EXPECT_EQ(messages, QStringList({"Error", "Error"}));
}

// ---- the main page ----

TEST_F(NavigationTest, EachPageButtonOfTheMainPageShowsItsPage)
{
    ASSERT_NE(window.view, nullptr);
    QQuickItem* root = window.view->rootObject();
    ASSERT_NE(root, nullptr);
    // The window is given this size, and the button centres found here are the click points later
    // used in the real program's window.
    window.resize(955, 943);
    window.show();
    GlobalShunt& global = GlobalShunt::instance();
    // Page 0 comes last, so each earlier press is a change away from the page before it.
    const std::vector<int> pages = {1, 2, 3, 4, 5, 6, 9, 10, 13, 0};
    std::vector<QPoint> centres;
    for (int page : pages) {
        QQuickItem* button = findItem(root, QStringLiteral("pageButton%1").arg(page));
        ASSERT_NE(button, nullptr) << page;
        ASSERT_TRUE(waitFor(
            [&] {
                QCoreApplication::processEvents();
                return button->width() > 0 && button->isVisible();
            },
            20));
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        centres.push_back(centre.toPoint());
        // The press carries the left button as held and the release carries none, the states a
        // real click gives. Both go to the view.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, centre, centre, window.view->mapToGlobal(centre.toPoint()), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.view, &event);
        }
        EXPECT_TRUE(waitFor(
            [&] {
                QCoreApplication::processEvents();
                return global.currentPage() == page;
            },
            10))
            << "page " << page << " is " << global.currentPage();
        // Page 9 is shown through a loader; status 1 is Loader.Ready, so the page has actually
        // been built.
        if (page == 9) {
            QQuickItem* proof = findItem(root, QStringLiteral("page9"));
            ASSERT_NE(proof, nullptr);
            EXPECT_TRUE(waitFor(
                [&] {
                    QCoreApplication::processEvents();
                    return proof->property("status").toInt() == 1; // Loader.Ready
                },
                20));
        }
    }
    window.hide();

    // The same presses in the real program on an X display, at the same places of its page (the
    // page's layout does not depend on the window's height): the saved page follows each, and a
    // screenshot of each page is kept.
    XvfbServer server(1280, 1024);
    // Without an X server the program cannot run, so the rest of the test is skipped rather than
    // failed.
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ControllerOptions options;
    options.display = server.display();
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    // That log line is the point at which the program is up and can take clicks.
    ASSERT_TRUE(tavrel.waitForLog("No Adapters set up for enumeration...", 90)) << tavrel.output();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_output");
    QDir().mkpath(dir);
    auto savedPage = [&] {
        QFile file(QString::fromStdString(tavrel.dataRoot() + "/runtime.json"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        // Reads gui.currentPage from runtime.json. -1 stands for an unreadable file or a missing
        // key, never for page 0, which is a real page.
        return QJsonDocument::fromJson(file.readAll()).object().value("gui").toObject().value("currentPage").toInt(-1);
    };
    int error = 0;
    auto desktop = platform::X11Desktop::open(server.display().c_str(), error);
    ASSERT_TRUE(desktop) << error;
    // Each button is clicked at the centre recorded for it in the first half, in the same order.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string click = "DISPLAY=" + server.display() + " xdotool mousemove " +
                                  std::to_string(centres[i].x()) + " " + std::to_string(centres[i].y()) +
                                  " sleep 0.2 click 1";
        // std::system returns 0 only when the shell command, here xdotool, succeeded.
        ASSERT_EQ(std::system(click.c_str()), 0);
        // The proof viewer has no slot: the page sets it and nothing saves it. A click that came
        // before a busy machine had the window ready to take it is lost: pressing the same
        // button again changes nothing else.
        if (pages[i] != 9) {
            bool saved = false;
            // At most four clicks per page, each followed by a wait for the saved page to match.
            for (int attempt = 0; attempt < 4 && !saved; ++attempt) {
                if (attempt > 0) {
                    ASSERT_EQ(std::system(click.c_str()), 0);
                }
                saved = waitFor([&] { return savedPage() == pages[i]; }, 10);
            }
            EXPECT_TRUE(saved) << "page " << pages[i] << " saved " << savedPage();
        }
        QImage shot(desktop->width(), desktop->height(), QImage::Format_RGB32);
        // The grab writes straight into the image's buffer, using the image's own row stride; 0
        // means the grab worked.
        EXPECT_EQ(desktop->grab(0, 0, shot.width(), shot.height(), shot.bits(), shot.bytesPerLine()), 0);
        shot.save(dir + QStringLiteral("/navigation_page_%1.png").arg(pages[i]));
    }
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST_F(NavigationTest, TheProofPageAsksForEveryPictureAndPeriod)
{
    QQuickItem* root = window.view->rootObject();
    ASSERT_NE(root, nullptr);
    // Page 9 is the proof page, shown through a loader.
    GlobalShunt::instance().setCurrentPage(9);
    QQuickItem* loader = findItem(root, QStringLiteral("page9"));
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(waitFor(
        [&] {
            QCoreApplication::processEvents();
            return loader->property("status").toInt() == 1; // Loader.Ready
        },
        20));
    QObject* page = loader->property("item").value<QObject*>();
    ASSERT_NE(page, nullptr);
    HubRecorder hub("proof page", true);
    // Counts the load-error lines so far; each request for a picture that cannot be read adds one.
    auto asked = [&] {
        const auto texts = hub.logTexts();
        return std::count(texts.begin(), texts.end(), "Image load error....");
    };
    // A picture that cannot be read: the request reaches the program, which says so.
    page->setProperty("currentFile", QUrl::fromLocalFile(QString::fromStdString(this->root.file("gone.png"))).toString());
    EXPECT_TRUE(waitFor([&] { return asked() == 1; }, 10));
    // A new period asks for the picture again, giving a second error for the same file.
    page->setProperty("period", 2);
    EXPECT_TRUE(waitFor([&] { return asked() == 2; }, 10));
    // Failed loads add nothing to the proof list.
    EXPECT_TRUE(window.view->rootContext()->contextProperty(QStringLiteral("proof_list")).toStringList().isEmpty());
}
