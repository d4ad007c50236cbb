// The daemon's end of the shared-memory link against the real controller and TavScript.
#include "daemon/inter_process.h"
#include "platform/shared_link.h"
#include "tests/support/controller_process.h"
#include "tests/support/script_tool.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;
using platform::ScriptSegment;
using platform::SharedStatusBlock;

namespace {

std::string segmentName(const std::string& suffix)
{
    // Matches the object names under /dev/shm for a given suffix, which the stat check below
    // relies on.
    return std::string(platform::scriptSegmentBaseName) + "." + suffix;
}

std::string blockName(const std::string& suffix)
{
    return std::string(platform::statusBlockBaseName) + "." + suffix;
}

// The link's objects of a test without a controller, removed afterwards.
struct OwnNames {
    // The process id plus a counter shared by all instances keeps each test's objects apart from
    // other processes and from earlier tests in this one.
    OwnNames() : suffix("daemon" + std::to_string(::getpid()) + "_" + std::to_string(counter++)) {}
    // Removing in the destructor clears both objects even when an ASSERT ends the test early.
    ~OwnNames()
    {
        ScriptSegment::remove(segmentName(suffix));
        SharedStatusBlock::remove(blockName(suffix));
    }
    static inline int counter = 0;
    std::string suffix;
};

// Texts already waiting in the Daemon queue when the link opens are written to discarded.
std::unique_ptr<daemon::InterProcess> openLink(const std::string& suffix, std::ostream& discarded)
{
    return std::make_unique<daemon::InterProcess>(segmentName(suffix), blockName(suffix), discarded);
}

bool stopped(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself contain spaces or ')', so the last ')' is found.
    // The state letter sits two characters after it, as in "42 (tavrel) T", where 'T' means
    // stopped.
    const auto end = text.rfind(')');
    // A missing or short file, as for a process that is gone, counts as not stopped.
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

} // namespace

TEST(DaemonLink, MeetsARunningController)
{
    ControllerProcess tavrel;
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    // The script tool must see the controller's suffix to reach the same shared objects.
    const std::vector<std::pair<std::string, std::string>> env = {{"TAVREL_SHM_SUFFIX", tavrel.shmSuffix()}};
    // A command sent before the daemon's link was there: meant for no daemon, never acted on.
    ASSERT_TRUE(waitFor([&] { return runScriptTool({"--daemon", "{\"command\":\"stale\"}"}, env).exitCode == 0; }, 60))
        << tavrel.output();

    std::ostringstream discarded;
    auto link = openLink(tavrel.shmSuffix(), discarded);
    // Opening the link empties the Daemon queue and reports the stale command instead of handing
    // it on.
    EXPECT_NE(discarded.str().find("Daemon Queue not empty, discarding:\n{\"command\":\"stale\"}"), std::string::npos)
        << discarded.str();

    SharedStatusBlock& block = link->status();
    EXPECT_EQ(block.byte(SharedStatusBlock::StopMonitoring), 0);
    EXPECT_EQ(block.byte(SharedStatusBlock::HeartbeatSeen), 0);
    EXPECT_EQ(block.byte(SharedStatusBlock::Terminating), 0);
    EXPECT_EQ(block.byte(SharedStatusBlock::DaemonPresent), 1);
    EXPECT_EQ(block.word(SharedStatusBlock::DaemonMagic), 0xdeadf00du);
    // The elevated flag follows the effective user id: it is 1 only when running as root.
    EXPECT_EQ(block.byte(SharedStatusBlock::DaemonElevated), ::geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(block.word(SharedStatusBlock::DaemonVersion), 0x00010615u);
    EXPECT_EQ(block.word(SharedStatusBlock::ControllerMagic), SharedStatusBlock::controllerMagicValue);

    for (const std::string& name : {segmentName(tavrel.shmSuffix()), blockName(tavrel.shmSuffix())}) {
        struct stat info {};
        ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &info), 0) << name;
        // Masking with 07777 drops the file-type bits, leaving permissions that must be owner read
        // and write only.
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }

    const std::vector<std::string> sent = {"{\"command\":\"n1\"}", "{\"command\":\"n2\"}", "{\"command\":\"n3\"}"};
    for (const std::string& text : sent)
        ASSERT_EQ(runScriptTool({"--daemon", text}, env).exitCode, 0);
    std::vector<std::string> received;
    std::string text;
    // receive returns false once the queue is empty. Only the three sent texts are kept, in the
    // order sent.
    while (link->receive(text))
        if (text.rfind("{\"command\":\"n", 0) == 0) // the controller may add commands of its own
            received.push_back(text);
    EXPECT_EQ(received, sent);

    // The watchdog: the controller's heartbeat moves until the controller is frozen.
    link->checkHeartbeat(true, 15);
    // The check above records the counter. Waiting for a change proves the controller is beating
    // before it is frozen.
    const std::uint32_t seen = block.word(SharedStatusBlock::HeartbeatCounter);
    ASSERT_TRUE(waitFor([&] { return block.word(SharedStatusBlock::HeartbeatCounter) != seen; }, 30));
    ASSERT_EQ(::kill(tavrel.pid(), SIGSTOP), 0);
    // Waiting until the kernel reports the stopped state ensures no beat lands during the steps
    // below.
    ASSERT_TRUE(waitFor([&] { return stopped(tavrel.pid()); }, 30));
    // The first step sees the last beats and re-arms; fifteen more without a beat fire once.
    EXPECT_FALSE(link->checkHeartbeat(true, 15));
    // After that first step, the countdown is re-armed to the full 15.
    EXPECT_EQ(link->watchdogCountdown(), 15);
    for (int step = 1; step < 15; ++step)
        EXPECT_FALSE(link->checkHeartbeat(true, 15)) << step;
    // The sixteenth call in all, and the fifteenth without a beat, fires.
    EXPECT_TRUE(link->checkHeartbeat(true, 15));
    EXPECT_FALSE(link->checkHeartbeat(true, 15)); // disarmed after firing
    ::kill(tavrel.pid(), SIGCONT);

    // Destroying the link clears DaemonPresent, which is seen through a fresh handle on the same
    // block.
    link.reset();
    auto block2 = SharedStatusBlock::openOrCreate(blockName(tavrel.shmSuffix()));
    EXPECT_EQ(block2->byte(SharedStatusBlock::DaemonPresent), 0);
    // The controller was resumed above, so it can exit with status 0.
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST(DaemonLink, DaemonFirstThenTheController)
{
    OwnNames names;
    std::ostringstream discarded;
    auto link = openLink(names.suffix, discarded);
    // No controller has run under this suffix, so nothing was waiting to discard.
    EXPECT_TRUE(discarded.str().empty());

    ControllerOptions options;
    options.environment = {{"TAVREL_SHM_SUFFIX", names.suffix}};
    ControllerProcess tavrel(options);
    ASSERT_TRUE(tavrel.start()) << tavrel.failure();
    // The controller finds the daemon and asks to be watched; the daemon's half stays.
    std::string command;
    EXPECT_TRUE(waitFor([&] { return link->receive(command); }, 60)) << tavrel.output();
    // The monitor command arrives exactly as the controller wrote it, spaces included.
    EXPECT_EQ(command, " { \"command\" : \"monitor\" }");
    EXPECT_EQ(link->status().word(SharedStatusBlock::ControllerMagic), SharedStatusBlock::controllerMagicValue);
    EXPECT_EQ(link->status().byte(SharedStatusBlock::DaemonPresent), 1);
    EXPECT_EQ(link->status().word(SharedStatusBlock::DaemonMagic), SharedStatusBlock::daemonMagicValue);

    // Texts sent by the daemon go to the Script queue, which the controller runs, so the printed
    // text shows up in its log.
    link->send("print(\"from the daemon\")");
    EXPECT_TRUE(tavrel.waitForLog("from the daemon")) << tavrel.log();
    EXPECT_EQ(tavrel.stop(), 0) << tavrel.output();
}

TEST(DaemonLink, ScriptQueueHoldsTenTexts)
{
    OwnNames names;
    std::ostringstream discarded;
    auto link = openLink(names.suffix, discarded);
    // Eleven texts for a ten-place queue: the first ten stay and the eleventh is dropped, not the
    // oldest.
    for (int i = 1; i <= 11; ++i)
        link->send("print(" + std::to_string(i) + ")");
    // A second handle pops the Script queue directly, as the controller would.
    auto segment = ScriptSegment::openExisting(segmentName(names.suffix));
    std::vector<std::string> texts;
    std::string text;
    while (segment->pop(ScriptSegment::Queue::Script, text))
        texts.push_back(text);
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts.front(), "print(1)");
    EXPECT_EQ(texts.back(), "print(10)");
}

TEST(DaemonLink, WatchdogWithoutHeartbeat)
{
    OwnNames names;
    std::ostringstream discarded;
    auto link = openLink(names.suffix, discarded);
    // A heartbeat that never moved never fires.
    for (int step = 0; step < 100; ++step)
        ASSERT_FALSE(link->checkHeartbeat(true, 15)) << step;

    // Armed by hand (an adoption, the "monitor" command): fires even without a beat, but only
    // while a monitored child runs.
    link->resetWatchdog(10);
    // While no monitored child runs, the steps do not count down.
    for (int step = 0; step < 20; ++step)
        ASSERT_FALSE(link->checkHeartbeat(false, 15)) << step;
    // Nine steps with a child stay quiet, and the tenth fires.
    for (int step = 1; step < 10; ++step)
        ASSERT_FALSE(link->checkHeartbeat(true, 15)) << step;
    EXPECT_TRUE(link->checkHeartbeat(true, 15));

    // A crashed daemon's leftovers are rewritten by the next one.
    link->setTerminating();
    // stopRequested reports the StopMonitoring byte set here.
    link->status().setByte(SharedStatusBlock::StopMonitoring, 1);
    EXPECT_TRUE(link->stopRequested());
    link.reset();
    // A new link on the same names finds both flags set and clears them.
    link = openLink(names.suffix, discarded);
    EXPECT_EQ(link->status().byte(SharedStatusBlock::Terminating), 0);
    EXPECT_FALSE(link->stopRequested());
}
