// Supervision of real processes: copies of sleep and false under names of their own stand in for
// the controller, so that no other test's programs are adopted.
#include "daemon/inter_process.h"
#include "daemon/supervised_process.h"
#include "platform/process.h"
#include "platform/shared_link.h"
#include "platform/x11_windows.h"
#include "tests/capture/x11_fixtures.h"
#include "tests/daemon/daemon_fixture.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/wait_for.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

using namespace tavrel;
using namespace tavrel::daemon;
using namespace tavrel::test;

namespace {

std::string uniqueName(const std::string& what)
{
    static std::atomic<int> counter{0};
    return "TavStandIn" + what + std::to_string(::getpid()) + "x" + std::to_string(counter++);
}

// A copy of a system program under a name of its own.
struct StandIn {
    StandIn(const char* source, const std::string& what) : name(uniqueName(what))
    {
        path = (dir.path() + "/").toStdString() + name;
        QFile::copy(source, QString::fromStdString(path));
        QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ProcessConfig config(const std::string& arguments = "600") const
    {
        ProcessConfig config;
        config.exeName = name;
        config.applicationPath = path;
        config.workingFolder = dir.path().toStdString();
        config.commandLine = "\"" + path + "\" " + arguments;
        return config;
    }
    QTemporaryDir dir;
    std::string name;
    std::string path;
};

// The shared-memory names of one test, removed afterwards.
struct OwnLink {
    OwnLink() : suffix("supervise" + std::to_string(::getpid()) + "_" + std::to_string(counter++))
    {
        ::setenv("TAVREL_SHM_SUFFIX", suffix.c_str(), 1);
    }
    ~OwnLink()
    {
        platform::ScriptSegment::remove(platform::sharedObjectName(platform::scriptSegmentBaseName));
        platform::SharedStatusBlock::remove(platform::sharedObjectName(platform::statusBlockBaseName));
        ::unsetenv("TAVREL_SHM_SUFFIX");
    }
    std::string suffix;
    static inline int counter = 0;
};

std::string logSince(std::size_t before)
{
    return daemonLogText().substr(before);
}

// Ends the current child without the grace time, and waits until its end can be seen.
void killChild(Process& process)
{
    ASSERT_NE(process.pid(), 0);
    ::kill(process.pid(), SIGKILL);
    ASSERT_TRUE(process.waitForChildExit(30000));
}

TEST(SupervisedProcess, FirstStartComesOnTheTickOfTheStartDelay)
{
    StandIn sleeper("/usr/bin/sleep", "Delay");
    for (int delay : {5, 10, 30}) {
        SCOPED_TRACE(delay);
        ProcessConfig config = sleeper.config();
        config.startDelay = delay;
        Process process(config);
        process.setName("Tavrel");
        const auto before = daemonLogText().size();
        for (int tick = 1; tick < delay; ++tick)
            process.tick(true);
        EXPECT_EQ(process.pid(), 0);
        process.tick(true);
        ASSERT_NE(process.pid(), 0);
        EXPECT_EQ(logSince(before).find("[Tavrel] Starting (" + sleeper.path + ")\n") != std::string::npos, true)
            << logSince(before);
        EXPECT_EQ(processModuleName(process.pid()), sleeper.name);
        killChild(process);
    }
}

// Only an instance in the installation folder is adopted: a controller of another installation
// (or another test's) is never taken over, nor ended by force.
TEST(SupervisedProcess, AttachOnlyAdoptsAHandStartedInstanceOfItsOwnFolderAndRestartsItAfterItsExit)
{
    StandIn sleeper("/usr/bin/sleep", "Adopt");
    ProcessConfig config = sleeper.config();
    config.attachOnly = true;
    Process process(config);
    process.setName("Tavrel");
    int started = 0, exited = 0;
    process.onStarted = [&] { ++started; };
    process.onExited = [&] { ++exited; };
    for (int tick = 0; tick < 8; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), 0);

    platform::ProcessHandle byHand = platform::ProcessHandle::start({sleeper.path, "600"});
    ASSERT_TRUE(byHand.valid());
    EXPECT_EQ(findProcessByName(sleeper.name, sleeper.dir.path().toStdString()), byHand.pid());
    EXPECT_EQ(findProcessByName(sleeper.name, "/usr"), 0); // only instances of our installation
    const auto before = daemonLogText().size();
    process.tick(true);
    EXPECT_EQ(process.pid(), byHand.pid());
    EXPECT_EQ(started, 1);
    EXPECT_NE(logSince(before).find("[Tavrel] Attached '" + sleeper.name + "' to existing process (pid: " +
                                    std::to_string(byHand.pid()) + ")\n"),
              std::string::npos);

    // Not our child: no exit code can be had, but the exit is handled all the same.
    byHand.sendSignal(SIGKILL);
    ASSERT_TRUE(byHand.waitForExit(30000));
    process.tick(true);
    const std::string log = logSince(before);
    const auto exitLine = log.find("[Tavrel] exited (Exit code: unknown");
    ASSERT_NE(exitLine, std::string::npos) << log;
    EXPECT_NE(log.find("[Tavrel] Starting (", exitLine), std::string::npos) << log;
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(started, 2);
    ASSERT_NE(process.pid(), 0);
    EXPECT_NE(process.pid(), byHand.pid());
    killChild(process);
}

TEST(SupervisedProcess, KilledAfterItsRespawnWindowIsRestartedInTheTickThatSeesTheExit)
{
    StandIn sleeper("/usr/bin/sleep", "Kill");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    process.tick(true);
    ASSERT_NE(process.pid(), 0);
    for (int tick = 0; tick < 6; ++tick)
        process.tick(true);
    const pid_t first = process.pid();
    const auto before = daemonLogText().size();
    killChild(process);
    process.tick(true);
    const std::string log = logSince(before);
    const auto exitLine = log.find("[Tavrel] exited (Exit code: 137)\n");
    ASSERT_NE(exitLine, std::string::npos) << log;
    EXPECT_NE(log.find("[Tavrel] Starting (", exitLine), std::string::npos) << log;
    EXPECT_NE(process.pid(), 0);
    EXPECT_NE(process.pid(), first);
    killChild(process);
}

TEST(SupervisedProcess, FastExitsAreRestartedTwiceThenWaitSixtyTicks)
{
    StandIn quitter("/usr/bin/false", "Fast");
    ProcessConfig config = quitter.config("");
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    const auto before = daemonLogText().size();
    process.tick(true);
    for (int restart = 0; restart < 2; ++restart) {
        ASSERT_NE(process.pid(), 0) << restart;
        ASSERT_TRUE(process.waitForChildExit(30000));
        process.tick(true); // exits before any tick saw it running: handled all the same
    }
    ASSERT_NE(process.pid(), 0);
    ASSERT_TRUE(process.waitForChildExit(30000));
    process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    std::string log = logSince(before);
    EXPECT_NE(log.find("[Tavrel] exited (Exit code: 1)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Tavrel] Process respawning too quickly\n"), std::string::npos) << log;
    // The tick that handled the exit counts as the first of the sixty.
    for (int tick = 2; tick < 60; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    process.tick(true);
    EXPECT_NE(process.pid(), 0);
    // A fourth fast exit waits again.
    ASSERT_TRUE(process.waitForChildExit(30000));
    const auto fourth = daemonLogText().size();
    process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    EXPECT_NE(logSince(fourth).find("[Tavrel] Process respawning too quickly\n"), std::string::npos);
}

TEST(SupervisedProcess, WithMonitorOffExitsAreLoggedButNothingStarts)
{
    StandIn sleeper("/usr/bin/sleep", "Off");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    process.tick(true);
    ASSERT_NE(process.pid(), 0);
    process.monitor = false;
    const auto before = daemonLogText().size();
    killChild(process);
    for (int tick = 0; tick < 5; ++tick)
        process.tick(process.monitor);
    EXPECT_EQ(process.pid(), 0);
    EXPECT_NE(logSince(before).find("[Tavrel] exited (Exit code: 137)\n"), std::string::npos);
    EXPECT_EQ(logSince(before).find("Starting ("), std::string::npos);
}

TEST(SupervisedProcess, RespawnEndsTheChildByForceAndTheNextChildMayAskItsQuestionsAgain)
{
    OwnLink names;
    StandIn sleeper("/usr/bin/sleep", "Respawn");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    config.useIpc = true;
    Process process(config);
    process.setName("Tavrel");
    ASSERT_NE(process.link(), nullptr);
    int exited = 0;
    process.onExited = [&] { ++exited; };
    process.tick(true);
    const pid_t first = process.pid();
    ASSERT_NE(first, 0);
    const auto before = daemonLogText().size();
    process.respawn();
    EXPECT_EQ(process.pid(), 0);
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(process.link()->status().byte(platform::SharedStatusBlock::Terminating), 1);
    EXPECT_EQ(::kill(first, 0), -1); // reaped, not left as a zombie
    process.tick(true);
    EXPECT_NE(process.pid(), 0);
    EXPECT_EQ(process.link()->status().byte(platform::SharedStatusBlock::Terminating), 0);
    const std::string log = logSince(before);
    const auto terminating = log.find("[Tavrel] Terminating: Respawn called...\n");
    const auto forced = log.find("[Tavrel] Terminating with extreme prejudice...\n");
    ASSERT_NE(terminating, std::string::npos) << log;
    ASSERT_NE(forced, std::string::npos) << log;
    EXPECT_LT(terminating, forced);
    EXPECT_NE(log.find("[Tavrel] Starting (", forced), std::string::npos) << log;
    killChild(process);
}

TEST(SupervisedProcess, StoppedHeartbeatEndsTheChildAfterTheWatchdogTimeout)
{
    OwnLink names;
    StandIn sleeper("/usr/bin/sleep", "Watchdog");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    config.useIpc = true;
    Process process(config);
    process.setName("Tavrel");
    process.tick(true);
    ASSERT_NE(process.pid(), 0);
    // No heartbeat yet: the watchdog stays disarmed after a start.
    for (int tick = 0; tick < 20; ++tick)
        process.tick(true);
    const pid_t child = process.pid();
    EXPECT_EQ(child, process.pid());

    auto& block = process.link()->status();
    block.setWord(platform::SharedStatusBlock::HeartbeatCounter,
                  block.word(platform::SharedStatusBlock::HeartbeatCounter) + 1);
    const auto before = daemonLogText().size();
    process.tick(true); // sees the beat: armed with 15
    for (int tick = 1; tick < 15; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), child);
    process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    const std::string log = logSince(before);
    EXPECT_NE(log.find("[Tavrel] Terminating: Watch dog timeout\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Tavrel] Terminating with extreme prejudice...\n"), std::string::npos) << log;
    process.tick(true);
    EXPECT_NE(process.pid(), 0);
    killChild(process);
}

// Names another user made first are taken back by the daemon too, which says whose they were.
TEST(SupervisedProcess, TheLinkTakesBackNamesAnotherUserMadeAndSaysWhoseTheyWere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    OwnLink names;
    const std::string segment = platform::sharedObjectName(platform::scriptSegmentBaseName);
    const std::string block = platform::sharedObjectName(platform::statusBlockBaseName);
    platform::ScriptSegment::openOrCreate(segment);
    platform::SharedStatusBlock::openOrCreate(block);
    for (const std::string& name : {segment, block})
        ASSERT_EQ(::chown(("/dev/shm/" + name).c_str(), 65534, 65534), 0);
    StandIn sleeper("/usr/bin/sleep", "Squatted");
    ProcessConfig config = sleeper.config();
    config.useIpc = true;
    const auto before = daemonLogText().size();
    Process process(config);
    ASSERT_NE(process.link(), nullptr);
    const std::string log = logSince(before);
    EXPECT_NE(log.find("Shared memory: '" + segment + "' belonged to user 65534 (nobody): it was removed and made anew; '" +
                       block + "' belonged to user 65534 (nobody): it was removed and made anew\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Can not create shared memory"), std::string::npos) << log;
}

TEST(SupervisedProcess, StatusTextAndTerminateWithoutAChild)
{
    StandIn sleeper("/usr/bin/sleep", "Status");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    EXPECT_EQ(process.statusText(), "\r\nTavrel - Not running\r\n");
    EXPECT_EQ(process.age(), 0.0);
    const auto before = daemonLogText().size();
    process.terminate("nothing");
    EXPECT_EQ(daemonLogText().size(), before);

    process.tick(true);
    ASSERT_NE(process.pid(), 0);
    const std::string status = process.statusText();
    EXPECT_EQ(status.rfind("Tavrel: Cpu Cycles ", 0), 0u) << status;
    const auto memory = status.find("s\n Memory ");
    ASSERT_NE(memory, std::string::npos) << status;
    EXPECT_GT(std::stoull(status.substr(memory + 10)), 0u);
    EXPECT_GE(process.age(), 0.0);
    EXPECT_LT(process.age(), 600.0);
    killChild(process);
}

// A program that cannot be started is said once, with why, and tried again a minute later rather
// than every second; once it can be started, the log says after how many attempts.
TEST(SupervisedProcess, AProgramThatCannotBeStartedIsSaidOnceAndTriedAgainAfterAPause)
{
    StandIn sleeper("/usr/bin/sleep", "Missing");
    const std::string missing = sleeper.path + "-not-yet";
    ProcessConfig config = sleeper.config();
    config.applicationPath = missing;
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    const auto before = daemonLogText().size();
    for (int tick = 0; tick < 60; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    std::string log = logSince(before);
    EXPECT_NE(log.find("[Tavrel] Starting (" + missing + ")\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting ("), log.rfind("Starting (")) << log;
    const std::string failure =
        "[Tavrel] Could not start " + missing + ": posix_spawn: No such file or directory; trying again every 60 s\n";
    EXPECT_NE(log.find(failure), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not start"), log.rfind("Could not start")) << log;

    // The 60th tick after the failure tries again, silently: the reason has not changed.
    process.tick(true);
    EXPECT_EQ(logSince(before), log);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(sleeper.path), QString::fromStdString(missing)));
    for (int tick = 0; tick < 59; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    process.tick(true);
    ASSERT_NE(process.pid(), 0);
    log = logSince(before);
    EXPECT_NE(log.find("[Tavrel] Started (" + missing + ") after 2 failed attempts\n"), std::string::npos) << log;
    killChild(process);
}

// Without a program to start, nothing is tried; an instance started by hand is adopted.
TEST(SupervisedProcess, WithNothingToStartOnlyAnInstanceStartedByHandIsAdopted)
{
    StandIn sleeper("/usr/bin/sleep", "Nothing");
    ProcessConfig config = sleeper.config();
    config.applicationPath.clear();
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    const auto before = daemonLogText().size();
    for (int tick = 0; tick < 5; ++tick)
        process.tick(true);
    process.start();
    EXPECT_EQ(process.pid(), 0);
    EXPECT_EQ(logSince(before), "");

    platform::ProcessHandle byHand = platform::ProcessHandle::start({sleeper.path, "600"});
    ASSERT_TRUE(byHand.valid());
    process.tick(true);
    EXPECT_EQ(process.pid(), byHand.pid());
    byHand.sendSignal(SIGKILL);
    ASSERT_TRUE(byHand.waitForExit(30000));
    for (int tick = 0; tick < 3; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), 0);
    EXPECT_EQ(logSince(before).find("Starting ("), std::string::npos) << logSince(before);
}

// An instance whose handle cannot be had (a thread's id: pidfds name whole processes) is kept,
// said once, and nothing else is started; once it is gone its end is handled like any exit.
TEST(SupervisedProcess, AnInstanceThatCannotBeHeldIsKeptAndSaidOnce)
{
    StandIn sleeper("/usr/bin/sleep", "Held");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        tid = static_cast<pid_t>(::gettid());
        while (!done)
            ::usleep(10 * 1000);
    });
    ASSERT_TRUE(waitFor([&] { return tid != 0; }, 30));
    const auto before = daemonLogText().size();
    process.attachTo(tid);
    for (int tick = 0; tick < 3; ++tick)
        process.tick(true);
    EXPECT_EQ(process.pid(), tid.load());
    std::string log = logSince(before);
    // The error number follows (what pidfd_open says of a thread depends on the kernel).
    const std::string warning = "[Tavrel] Security warning, could not read process info... ";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    EXPECT_EQ(log.find("Starting ("), std::string::npos) << log;

    done = true;
    thread.join();
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(QString("/proc/%1").arg(tid.load())); }, 30));
    process.tick(true);
    log = logSince(before);
    EXPECT_NE(log.find("[Tavrel] exited ("), std::string::npos) << log;
    EXPECT_NE(log.find("[Tavrel] Starting ("), std::string::npos) << log;
    killChild(process);
}

// The window of a new child is raised through the window manager once; a later window of
// another program keeps the focus.
TEST(SupervisedProcess, RaisesTheWindowOfANewChildOnce)
{
    if (::access("/usr/bin/openbox", X_OK) != 0)
        GTEST_SKIP() << "openbox is not installed";
    XvfbServer server(320, 200);
    if (!server.running())
        GTEST_SKIP() << server.failure();
    ChildProcess manager("/usr/bin/openbox", {"--sm-disable"}, server.display());
    int error = 0;
    auto windows = platform::X11Windows::open(server.display().c_str(), error);
    ASSERT_TRUE(windows);
    // A root property that lists windows: whether it is set, and its first window (0 for none).
    const auto rootWindows = [&](const char* name) {
        std::pair<bool, std::uint64_t> result{false, 0};
        Display* d = XOpenDisplay(server.display().c_str());
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (d && XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), 0, 1, False, XA_WINDOW,
                                    &type, &format, &count, &after, &data) == Success) {
            result.first = type == XA_WINDOW;
            if (data && count == 1)
                result.second = *reinterpret_cast<unsigned long*>(data);
        }
        if (data)
            XFree(data);
        if (d)
            XCloseDisplay(d);
        return result;
    };
    const auto active = [&] { return rootWindows("_NET_ACTIVE_WINDOW").second; };
    // openbox announces what it supports a moment before it manages windows, and a window mapped
    // in between is never shown; the client list appears once it manages them.
    ASSERT_TRUE(waitFor([&] { return windows->activationSupported() && rootWindows("_NET_CLIENT_LIST").first; }, 60))
        << "openbox did not come up";

    const char* previous = std::getenv("DISPLAY");
    const std::string previousDisplay = previous ? previous : "";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    StandIn sleeper("/usr/bin/sleep", "Raise");
    ProcessConfig config = sleeper.config();
    config.startDelay = 1;
    Process process(config);
    process.setName("Tavrel");
    WindowHelper helper(server.display());
    ASSERT_TRUE(helper.ready());
    // The windows come first and the child last: the raise is tried only in the child's first
    // 10 s, and on a loaded machine mapping windows can take longer than that.
    const std::uint64_t childWindow = helper.create("child", "Child", "Child", 0, 0, 100, 80, 0xff0000);
    ASSERT_NE(childWindow, 0u);
    const std::uint64_t other = helper.create("other", "Other", "Other", 120, 0, 100, 80, 0x00ff00);
    ASSERT_TRUE(waitFor([&] { return active() == other; }, 30)) << active();
    process.tick(true);
    ASSERT_NE(process.pid(), 0);
    // A failed assertion must not leave the child running: it holds the test's output open.
    struct EndChild {
        Process& process;
        bool ended = false;
        ~EndChild()
        {
            if (!ended) {
                ::kill(process.pid(), SIGKILL);
                process.waitForChildExit(30000);
            }
        }
    } endChild{process};
    // The first window says it is the child's; the daemon ticks on until it is raised.
    ASSERT_TRUE(waitFor([&] { return helper.setPid("child", process.pid()); }, 30));
    EXPECT_TRUE(waitFor(
        [&] {
            process.tick(true);
            return active() == childWindow;
        },
        30, 200))
        << active();

    const std::uint64_t later = helper.create("later", "Later", "Later", 0, 100, 100, 80, 0x0000ff);
    ASSERT_TRUE(waitFor([&] { return active() == later; }, 30)) << active();
    process.tick(true);
    ::usleep(500 * 1000);
    EXPECT_EQ(active(), later);
    endChild.ended = true;
    killChild(process);
    if (previous)
        ::setenv("DISPLAY", previousDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

} // namespace
