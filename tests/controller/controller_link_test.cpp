// The main window's shared-memory link and its closing: texts from another program, the heartbeat,
// the daemon's half of the status block, and the daemon's restart question answered by the test.
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/events.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "platform/process.h"
#include "platform/shared_link.h"
#include "foundation/script_queue.h"
#include "shell/window/ask.h"
#include "shell/window/controller_window.h"
#include "shell/objects/global_shunt.h"
#include "shell/window/inter_process.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/queued_scripts.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;
using platform::ScriptSegment;
using platform::SharedStatusBlock;

namespace {

// Each test gets its own temporary data root and builds its window through open(). The script
// segment and status block are removed before and after every test, so no test finds objects left
// by another.
class LinkedWindow : public ::testing::Test {
protected:
    void SetUp() override { removeObjects(); }
    void TearDown() override
    {
        // The window is destroyed first. Then the process-wide hooks it reads (the ask function,
        // updatePendingFlag, debugLockFlag and the queued scripts) are put back, so the next test
        // does not inherit them.
        window.reset();
        setAskFunction({});
        updatePendingFlag = false;
        debugLockFlag = false;
        takeQueuedScripts();
        removeObjects();
    }

    // These are the same names the window opens, which is why the tests can reach its segment and
    // block through openExisting and openOrCreate.
    static std::string segmentName() { return platform::sharedObjectName(platform::scriptSegmentBaseName); }
    static std::string blockName() { return platform::sharedObjectName(platform::statusBlockBaseName); }
    static void removeObjects()
    {
        ScriptSegment::remove(segmentName());
        SharedStatusBlock::remove(blockName());
    }

    // A window past its set-up, which ran on what would be its first tick.
    void open()
    {
        // The engine thread body becomes a no-op, so no engine work runs while the tests drive the
        // window by hand.
        window = std::make_unique<ControllerWindow>();
        window->engine.engineThreadBody = [](std::int32_t) {};
        // The set-up is posted to the GUI task queue. Draining until a pass runs nothing also
        // covers tasks that queue further tasks.
        while (drainGuiTaskQueue() > 0) {
        }
        // The tests read the script queue themselves.
        window->scriptEngine.stop();
        // Scripts queued by the set-up are dropped, so each test's takeQueuedScripts() sees only
        // what the test itself caused.
        takeQueuedScripts();
        // Being an ASSERT inside a void helper, a failure here returns only from open(), not from
        // the calling test.
        ASSERT_TRUE(window->link) << "the window runs without its link";
    }

    // What a daemon that runs already has written into the block.
    std::unique_ptr<SharedStatusBlock> startDaemon()
    {
        // The block is written before open(), so the window's set-up finds a daemon already
        // present. DaemonElevated is set so a test can check that the window leaves it as it was.
        auto block = SharedStatusBlock::openOrCreate(blockName());
        block->setByte(SharedStatusBlock::DaemonPresent, 1);
        block->setWord(SharedStatusBlock::DaemonMagic, SharedStatusBlock::daemonMagicValue);
        block->setByte(SharedStatusBlock::DaemonElevated, 1);
        block->setWord(SharedStatusBlock::DaemonVersion, SharedStatusBlock::versionValue);
        return block;
    }

    TempDataRoot root;
    std::unique_ptr<ControllerWindow> window;
};

TEST_F(LinkedWindow, TextsFromAnotherProgramRunOnePerTickAndNothingGoesToAnAbsentDaemon)
{
    open();
    std::string text;
    // With DaemonPresent never set, the set-up pushed nothing to the daemon's queue.
    EXPECT_FALSE(ScriptSegment::openExisting(segmentName())->pop(ScriptSegment::Queue::Daemon, text))
        << "the set-up's monitor command went to a daemon that never ran";

    // The peer pushes eleven texts into the "Script" queue. Only ten fit, so the eleventh push
    // reports "Full", which is the last line of its output.
    std::vector<std::string> arguments{TAV_LINK_PEER, segmentName(), "Script"};
    for (int i = 1; i <= 11; ++i)
        arguments.push_back("print(" + std::to_string(i) + ")");
    platform::SpawnOptions options;
    options.captureOutput = true;
    auto peer = platform::ProcessHandle::start(arguments, options);
    ASSERT_TRUE(peer.valid());
    std::string pushed;
    peer.readOutput(pushed, 30000);
    ASSERT_TRUE(peer.waitForExit(30000));
    EXPECT_EQ(pushed.substr(pushed.size() - 5), "Full\n") << pushed;

    SharedStatusBlock& block = window->link->status();
    const std::uint32_t before = block.word(SharedStatusBlock::HeartbeatCounter);
    // Each tick takes exactly one text and beats the heartbeat once. Ten ticks yield print(1) to
    // print(10), and the eleventh finds the queue empty yet still beats, giving before + 11.
    for (int i = 1; i <= 10; ++i) {
        window->on_processQueue();
        EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"print(" + std::to_string(i) + ")"}) << "tick " << i;
    }
    window->on_processQueue();
    EXPECT_TRUE(takeQueuedScripts().empty());
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), before + 11);

    // While debugLockFlag is set, ticks leave the heartbeat counter unchanged.
    debugLockFlag = true;
    window->on_processQueue();
    window->on_processQueue();
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), before + 11) << "the debug lock holds the heartbeat";
}

TEST_F(LinkedWindow, ADaemonThatRunsAlreadyKeepsItsHalfAndGetsTheMonitorCommand)
{
    auto daemon = startDaemon();
    // StopMonitoring and HeartbeatCounter are the controller's half. open() resets them to 0,
    // while the daemon's magic, version and elevated byte survive.
    daemon->setByte(SharedStatusBlock::StopMonitoring, 1);
    daemon->setWord(SharedStatusBlock::HeartbeatCounter, 99);
    open();

    EXPECT_EQ(daemon->word(SharedStatusBlock::DaemonMagic), SharedStatusBlock::daemonMagicValue);
    EXPECT_EQ(daemon->byte(SharedStatusBlock::DaemonElevated), 1);
    EXPECT_EQ(daemon->word(SharedStatusBlock::DaemonVersion), SharedStatusBlock::versionValue);
    EXPECT_EQ(daemon->word(SharedStatusBlock::ControllerMagic), SharedStatusBlock::controllerMagicValue);
    EXPECT_EQ(daemon->word(SharedStatusBlock::ControllerVersion), SharedStatusBlock::versionValue);
    EXPECT_EQ(daemon->byte(SharedStatusBlock::StopMonitoring), 0);
    EXPECT_EQ(daemon->word(SharedStatusBlock::HeartbeatCounter), 0u);

    std::string text;
    ASSERT_TRUE(ScriptSegment::openExisting(segmentName())->pop(ScriptSegment::Queue::Daemon, text));
    EXPECT_EQ(text, " { \"command\" : \"monitor\" }");

    // StartEvent sets the Playing byte to 1, and StopEvent clears it to 0.
    window->on_event(std::make_shared<StartEvent>());
    EXPECT_EQ(daemon->byte(SharedStatusBlock::Playing), 1);
    window->on_event(std::make_shared<StopEvent>());
    EXPECT_EQ(daemon->byte(SharedStatusBlock::Playing), 0);
}

// Scripts reach the daemon's queue with their text unchanged, and hold the heartbeat.
TEST_F(LinkedWindow, ScriptsSendDaemonCommandsAndHoldTheHeartbeat)
{
    auto daemon = startDaemon();
    open();
    auto segment = ScriptSegment::openExisting(segmentName());
    std::string text;
    // This drains the set-up's monitor command, so the pops below see only what the script sent.
    while (segment->pop(ScriptSegment::Queue::Daemon, text)) {
    }
    // daemonCommand passes its text through untouched, surrounding spaces included, while
    // dev.reboot() sends a fixed reboot command.
    window->scriptEngine.runText("dev.daemonCommand(' {\"command\":\"anything\"}  ') dev.reboot()");
    ASSERT_TRUE(segment->pop(ScriptSegment::Queue::Daemon, text));
    EXPECT_EQ(text, " {\"command\":\"anything\"}  ");
    ASSERT_TRUE(segment->pop(ScriptSegment::Queue::Daemon, text));
    EXPECT_EQ(text, " { \"command\" : \"reboot\" }");

    SharedStatusBlock& block = window->link->status();
    // One tick runs before the baseline is read, so the two locked ticks are compared against a
    // value the window has just written.
    window->on_processQueue();
    const std::uint32_t before = block.word(SharedStatusBlock::HeartbeatCounter);
    window->scriptEngine.runText("dev.debugLock(true)");
    window->on_processQueue();
    window->on_processQueue();
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), before);
    // Once the lock is released, the next tick beats again: before becomes before + 1.
    window->scriptEngine.runText("dev.debugLock(false)");
    window->on_processQueue();
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), before + 1);
}

// The stop request before a close is set to 7, so that "left alone" shows.
TEST_F(LinkedWindow, ClosingBesideADaemonAsksWhetherToRestartUnlessTheDaemonIsEndingIt)
{
    using Choice = int; // 0 Restart, 1 Close, 2 Cancel
    // Here asked is whether the question must appear, closed is whether the GUI tick must stop,
    // and stopMonitoring is the byte expected afterwards.
    struct Case {
        const char* name;
        bool present;
        bool terminating;
        bool updatePending;
        bool viaQuit;
        Choice answer;
        bool asked;
        bool closed;
        int stopMonitoring;
    };
    // The answer maps onto StopMonitoring as follows: Close writes 1, Restart writes 0, and Cancel
    // leaves the 7 alone. "update, no daemon" asks nothing yet still writes 1.
    const Case cases[] = {
        {"close for good", true, false, false, false, 1, true, true, 1},
        {"restart", true, false, false, false, 0, true, true, 0},
        {"cancel", true, false, false, false, 2, true, false, 7},
        {"cancel after Quit", true, false, false, true, 2, true, false, 7},
        {"the daemon ends it", true, true, false, false, 1, false, true, 7},
        {"no daemon", false, false, false, false, 1, false, true, 7},
        {"update, then restart", true, false, true, false, 0, true, true, 0},
        {"update, no daemon", false, false, true, false, 0, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case builds its own block and window. They are torn down at the end of the loop
        // body, because TearDown runs only once per test.
        auto daemon = startDaemon();
        open();
        // These bytes are written after open(), so the set-up saw a present daemon while the close
        // sees the case's values.
        daemon->setByte(SharedStatusBlock::DaemonPresent, c.present ? 1 : 0);
        daemon->setByte(SharedStatusBlock::Terminating, c.terminating ? 1 : 0);
        daemon->setByte(SharedStatusBlock::StopMonitoring, 7);
        updatePendingFlag = c.updatePending;
        int asked = 0;
        setAskFunction([&](const Question& q) {
            ++asked;
            EXPECT_EQ(q.title, "Close or Restart?");
            EXPECT_EQ(q.text, "Daemon is running");
            EXPECT_EQ(q.informativeText, "Do you want to restart or close?");
            return c.answer;
        });
        if (c.viaQuit)
            window->on_quit();
        else
            window->close();
        EXPECT_EQ(asked, c.asked ? 1 : 0);
        EXPECT_EQ(window->queueTimer->isActive(), !c.closed) << "the shut-down stops the GUI tick";
        EXPECT_EQ(daemon->byte(SharedStatusBlock::StopMonitoring), c.stopMonitoring);
        if (c.viaQuit) {
            // After Quit, the tray icon is hidden even though Cancel keeps the window open.
            EXPECT_FALSE(window->trayIcon->isVisible());
        }
        window.reset();
        daemon.reset();
        removeObjects();
        updatePendingFlag = false;
    }
}

TEST_F(LinkedWindow, TerminationSignalsCloseAsQuitWithoutTheQuestionAndWriteThePendingSave)
{
    // target grows every round, so the value found in the file can only come from that round's
    // save.
    int target = 1234;
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        auto daemon = startDaemon();
        open();
        daemon->setByte(SharedStatusBlock::StopMonitoring, 7);
        bool asked = false;
        setAskFunction([&](const Question&) {
            asked = true;
            return 2;
        });
        // A change just before the end: its save is still counting down.
        window->settings->global.safeTarget = ++target;
        // armSettingsSave() starts the deferred save's countdown. The check below shows that the
        // shut-down writes the save out instead of dropping it.
        armSettingsSave();

        // The signal goes to this very process. The loop then pumps Qt events in 20 ms slices
        // until the GUI tick has stopped.
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(waitFor(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                return !window->queueTimer->isActive();
            },
            30));
        EXPECT_FALSE(asked);
        // The signal path neither asks the question nor writes the stop request, so the 7 stays.
        EXPECT_EQ(daemon->byte(SharedStatusBlock::StopMonitoring), 7);
        window.reset();

        // The file is read only after the window has been destroyed.
        std::ifstream file(root.path() + "/settings_v5.json");
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_NE(text.str().find("\"safeTarget\": " + std::to_string(target)), std::string::npos) << text.str();
        daemon.reset();
        removeObjects();
    }
}

// Anyone who could push into "Script" would run Lua here: a segment of another user is never
// used. The window takes the name back and says whose it was, once its console is there to show it.
TEST_F(LinkedWindow, AForeignSegmentIsTakenBackAndTheWindowSaysWhoseItWasOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    ScriptSegment::openOrCreate(segmentName());
    // The segment is handed to user 65534, so the window finds it under a name it uses but owned
    // by someone else.
    ASSERT_EQ(::chown(("/dev/shm/" + segmentName()).c_str(), 65534, 65534), 0);

    // The recorder exists before open(), so it catches the set-up's log records.
    HubRecorder hub;
    open();
    int said = 0;
    bool afterBanner = false;
    bool banner = false;
    for (const auto& r : hub.records()) {
        if (r.kind != HubRecord::Log)
            continue;
        // banner turns true at the start banner. afterBanner then records whether the warning came
        // once the banner had been logged.
        banner = banner || r.text.find("-- Tavrel 1.6.21") != std::string::npos;
        if (r.text ==
            "Daemon link: '" + segmentName() + "' belonged to user 65534 (nobody): it was removed and made anew") {
            ++said;
            afterBanner = banner;
            EXPECT_EQ(r.level, LogLevel::Warning);
        }
        // No record may say the window gave up on the link. It must have rebuilt the segment
        // instead.
        EXPECT_EQ(r.text.find("Running without the daemon link"), std::string::npos) << r.text;
    }
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(afterBanner) << "said once the console shows the log";
    // The link works: a text from another program runs.
    platform::SpawnOptions options;
    options.captureOutput = true;
    auto peer = platform::ProcessHandle::start({TAV_LINK_PEER, segmentName(), "Script", "print('back')"}, options);
    std::string output;
    peer.readOutput(output, 30000);
    peer.waitForExit(30000);
    // "Pushed" is the peer's report that the text was accepted into the rebuilt segment.
    EXPECT_EQ(output, "Pushed\n");
    window->on_processQueue();
    EXPECT_EQ(takeQueuedScripts(), std::vector<std::string>{"print('back')"});
}

TEST_F(LinkedWindow, WithoutATrayHostClosingNeverHidesTheWindowSinceNothingCouldBringItBack)
{
    open();
    // minimizeToTray is on, yet close() still returns true and stops the GUI tick, because the
    // offscreen platform has no tray host.
    window->settings->global.minimizeToTray = true;
    window->show();
    // The offscreen platform has no tray host to bring the window back from.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->queueTimer->isActive());
}

TEST_F(LinkedWindow, TheTrayBringsAHiddenWindowBackOnASingleClick)
{
    open();
    window->show();
    // The two tray actions follow visibility: only one of them is enabled at any time.
    EXPECT_TRUE(window->minimizeAction->isEnabled());
    EXPECT_FALSE(window->restoreAction->isEnabled());
    window->hide();
    EXPECT_FALSE(window->minimizeAction->isEnabled());
    EXPECT_TRUE(window->restoreAction->isEnabled());

    // A double click leaves the window hidden. Only Trigger, the single click, restores it.
    window->onActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window->isVisible());
    window->onActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());

    // Every restore binds the page again; its button must still press once.
    window->onRestore();
    QObject* page = GlobalShunt::instance().qmlRoot;
    ASSERT_NE(page, nullptr);
    // The state is set to Stopped before the click. The recorder starts after the second restore,
    // so it counts only the commands of this one click, and exactly one shows that the rebinding
    // added no second connection.
    window->engine.state = EngineState::Stopped;
    HubRecorder hub;
    ASSERT_TRUE(QMetaObject::invokeMethod(page, "mainButtonClicked"));
    int commands = 0;
    for (const auto& r : hub.records())
        commands += r.kind == HubRecord::Command ? 1 : 0;
    EXPECT_EQ(commands, 1);
}

} // namespace
