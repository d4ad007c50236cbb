// The controller's end of the shared-memory link, met by a stand-in daemon that maps the same
// objects through the shared link itself.

#include "platform/shared_link.h"
#include "shell/window/inter_process.h"

#include <gtest/gtest.h>

#include <atomic>

#include <unistd.h>

using namespace tavrel;
using platform::ScriptSegment;
using platform::SharedStatusBlock;

namespace {

// Each test gets fresh names for the script segment and the status block. TearDown drops the
// daemon-side mappings before removing both names, so no test meets objects left behind by
// another.
class InterProcessTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        daemonSide.reset();
        daemonBlock.reset();
        ScriptSegment::remove(segmentName);
        SharedStatusBlock::remove(blockName);
    }

    static std::string uniqueName(const std::string& base)
    {
        static std::atomic<int> counter{0};
        // The process id and a counter keep names apart between runs and tests; for example,
        // "TavrelScript.shell-1234-0" is followed by "-1".
        return base + ".shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    }

    // What a running daemon has written, and what a controller that crashed left behind.
    void startDaemon(std::uint8_t elevated = 1)
    {
        // Writes the daemon's fields as a running daemon would. It also leaves non-zero controller
        // fields (Playing, HeartbeatCounter and StopMonitoring) so the test can show that a new
        // controller resets them.
        daemonBlock = SharedStatusBlock::openOrCreate(blockName);
        daemonBlock->setByte(SharedStatusBlock::DaemonPresent, 1);
        daemonBlock->setWord(SharedStatusBlock::DaemonMagic, SharedStatusBlock::daemonMagicValue);
        daemonBlock->setByte(SharedStatusBlock::DaemonElevated, elevated);
        daemonBlock->setWord(SharedStatusBlock::DaemonVersion, SharedStatusBlock::versionValue);
        daemonBlock->setByte(SharedStatusBlock::Playing, 1);
        daemonBlock->setWord(SharedStatusBlock::HeartbeatCounter, 4711);
        daemonBlock->setByte(SharedStatusBlock::StopMonitoring, 1);
        daemonSide = ScriptSegment::openOrCreate(segmentName);
    }

    std::string segmentName = uniqueName("TavrelScript");
    std::string blockName = uniqueName("Tarn64 Shared");
    std::unique_ptr<SharedStatusBlock> daemonBlock;
    std::unique_ptr<ScriptSegment> daemonSide;
};

TEST_F(InterProcessTest, AControllerStartingBesideADaemonWritesOnlyItsHalf)
{
    startDaemon();
    // Pushed before any InterProcess exists, to show that opening the link keeps queued texts.
    daemonSide->push(ScriptSegment::Queue::Script, "print('waiting before the controller')");

    // Opening the link resets only the controller's fields and writes the controller's magic and
    // version. The daemon's fields are left exactly as startDaemon wrote them.
    InterProcess link(segmentName, blockName);
    const SharedStatusBlock& block = *daemonBlock;
    EXPECT_EQ(block.byte(SharedStatusBlock::Playing), 0);
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), 0u);
    EXPECT_EQ(block.byte(SharedStatusBlock::StopMonitoring), 0);
    EXPECT_EQ(block.word(SharedStatusBlock::ControllerMagic), 0xDEADF00Eu);
    EXPECT_EQ(block.word(SharedStatusBlock::ControllerVersion), 0x00010615u);
    EXPECT_EQ(block.byte(SharedStatusBlock::DaemonPresent), 1);
    EXPECT_EQ(block.word(SharedStatusBlock::DaemonMagic), 0xDEADF00Du);
    EXPECT_EQ(block.byte(SharedStatusBlock::DaemonElevated), 1);
    EXPECT_EQ(block.word(SharedStatusBlock::DaemonVersion), 0x00010615u);
    EXPECT_TRUE(link.daemonPresent());

    // A text pushed before the controller came is not thrown away.
    std::string text;
    ASSERT_TRUE(link.receive(text));
    EXPECT_EQ(text, "print('waiting before the controller')");
    // receive returns false once the queue is empty.
    EXPECT_FALSE(link.receive(text));
}

TEST_F(InterProcessTest, TheHeartbeatCountsWrapsAndStandsStillUnderTheDebugLock)
{
    InterProcess link(segmentName, blockName);
    SharedStatusBlock& block = link.status();
    // beat(false) adds one to the counter and beat(true) leaves it alone. Starting from
    // 0xFFFFFFFF, one beat wraps the counter to 0.
    link.beat(false);
    link.beat(false);
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), 2u);
    link.beat(true);
    link.beat(true);
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), 2u);
    link.beat(false);
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), 3u);
    block.setWord(SharedStatusBlock::HeartbeatCounter, 0xFFFFFFFFu);
    link.beat(false);
    EXPECT_EQ(block.word(SharedStatusBlock::HeartbeatCounter), 0u);
}

TEST_F(InterProcessTest, DaemonCommandsGoOnlyToAPresentDaemonAndNeverThrow)
{
    InterProcess link(segmentName, blockName);
    auto reader = ScriptSegment::openExisting(segmentName);
    std::string text;

    // No daemon ever ran: the block was made zeroed, so nothing is queued.
    EXPECT_EQ(link.sendDaemon(" { \"command\" : \"monitor\" }"), InterProcess::SendResult::NoDaemon);
    EXPECT_FALSE(reader->pop(ScriptSegment::Queue::Daemon, text));

    link.status().setByte(SharedStatusBlock::DaemonPresent, 1);
    EXPECT_EQ(link.sendDaemon(" { \"command\" : \"monitor\" }"), InterProcess::SendResult::Sent);
    ASSERT_TRUE(reader->pop(ScriptSegment::Queue::Daemon, text));
    EXPECT_EQ(text, " { \"command\" : \"monitor\" }");

    // Ten messages fit in the daemon queue and the eleventh reports Full. Popping one afterwards
    // returns the oldest, which shows the queue is first in, first out.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(link.sendDaemon("{\"command\":\"restart\",\"n\":" + std::to_string(i) + "}"),
                  InterProcess::SendResult::Sent);
    EXPECT_EQ(link.sendDaemon("{\"command\":\"eleventh\"}"), InterProcess::SendResult::Full);
    ASSERT_TRUE(reader->pop(ScriptSegment::Queue::Daemon, text));
    EXPECT_EQ(text, "{\"command\":\"restart\",\"n\":0}");

    // More than the segment holds: dropped, not thrown into the caller.
    EXPECT_EQ(link.sendDaemon(std::string(ScriptSegment::size, '{')), InterProcess::SendResult::Dropped);
    // After a Dropped send the link still works for a normal message.
    EXPECT_EQ(link.sendDaemon("{\"command\":\"after\"}"), InterProcess::SendResult::Sent);
}

TEST_F(InterProcessTest, TheDaemonsElevationCountsOnlyBehindItsMagic)
{
    struct Case {
        std::uint32_t magic;
        std::uint8_t elevated;
        bool seen;
    };
    // Elevation is reported as false only when the magic is the daemon's and the elevated byte is
    // 0. With any other magic, the flag reads true whatever the byte holds.
    const Case cases[] = {{0, 0, true}, {0xDEADF00D, 0, false}, {0xDEADF00D, 1, true}, {0x12345678, 0, true}};
    InterProcess link(segmentName, blockName);
    for (const Case& c : cases) {
        link.status().setWord(SharedStatusBlock::DaemonMagic, c.magic);
        link.status().setByte(SharedStatusBlock::DaemonElevated, c.elevated);
        EXPECT_EQ(link.daemonElevated(), c.seen) << std::hex << c.magic << " " << int(c.elevated);
    }
}

TEST_F(InterProcessTest, ReleasingTheLinkLeavesBothObjectsToThePeer)
{
    // The daemon runs first, so destroying the link leaves both shared objects with the daemon's
    // handles still open.
    startDaemon();
    {
        InterProcess link(segmentName, blockName);
        link.setPlaying(true);
        link.setStopMonitoring(true);
        link.beat(false);
    }
    // The daemon still meets the same queues and reads the last words of the controller.
    EXPECT_EQ(daemonBlock->byte(SharedStatusBlock::StopMonitoring), 1);
    // The stop flag and the single beat written before the link was destroyed are still in the
    // block.
    EXPECT_EQ(daemonBlock->word(SharedStatusBlock::HeartbeatCounter), 1u);
    EXPECT_EQ(daemonSide->push(ScriptSegment::Queue::Script, "print(1)"), ScriptSegment::PushResult::Pushed);
    InterProcess next(segmentName, blockName);
    std::string text;
    ASSERT_TRUE(next.receive(text));
    EXPECT_EQ(text, "print(1)");
    // A second link reads the text queued while there was no controller, and resets Playing to 0
    // as it opens.
    EXPECT_EQ(daemonBlock->byte(SharedStatusBlock::Playing), 0);
}

} // namespace
