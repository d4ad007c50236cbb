// The shared link: the text segment with its two queues and the status block, opened by several
// threads and programs at once, left behind by crashed or foreign programs, read from Python.

#include "platform/process.h"
#include "platform/shared_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using tavrel::platform::ProcessHandle;
using tavrel::platform::ScriptSegment;
using tavrel::platform::SharedLinkError;
using tavrel::platform::SharedStatusBlock;
using tavrel::platform::SpawnOptions;

namespace {

using Queue = ScriptSegment::Queue;
using Push = ScriptSegment::PushResult;

// The pid keeps test programs running at the same time apart, and the counter keeps each name
// within one run apart.
std::string uniqueName(const std::string& base)
{
    static std::atomic<int> counter{0};
    return base + ".test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Runs a program to its end; its standard output, or "exit <n>" when it failed.
std::string run(const std::vector<std::string>& arguments, int* status = nullptr)
{
    SpawnOptions options;
    options.captureOutput = true;
    ProcessHandle process = ProcessHandle::start(arguments, options);
    if (!process.valid())
        return "not started";
    std::string output;
    // Output is read to its end before the wait; the exit status is written only when a pointer is
    // given.
    process.readOutput(output, 60000);
    process.waitForExit(60000);
    if (status)
        *status = process.exitStatus();
    return output;
}

// Starts all threads' work at once, so that they race for real.
class StartLine {
public:
    // A one-use barrier: each thread counts down, the last one wakes the rest, and the predicate
    // keeps a spurious wakeup from letting a thread through early. Each round builds a new one.
    explicit StartLine(int count) : waiting_(count) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0)
            ready_.notify_all();
        ready_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int waiting_;
};

// Makes the object of that name in /dev/shm as a plain file of `size` bytes, as a program that
// crashed while creating it would leave it.
void leaveObject(const std::string& name, off_t size)
{
    // O_EXCL makes the call fail if the name is still taken, so each case starts from an object
    // made here alone.
    int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Size 0 is allowed and gives an empty object, like a creator that died before sizing it.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class SharedLink : public ::testing::Test {
protected:
    // Runs even after a failed assertion, so a test never leaves its objects behind for the next
    // one.
    void TearDown() override
    {
        ScriptSegment::remove(segmentName);
        SharedStatusBlock::remove(blockName);
    }
    std::string segmentName = uniqueName("TavrelScript");
    std::string blockName = uniqueName("Tarn64 Shared");
};

TEST(SharedLinkNames, TheSuffixKeepsTestRunsApart)
{
    const char* before = std::getenv("TAVREL_SHM_SUFFIX");
    // Kept as a copy, since the setenv calls below may change what the pointer points to.
    const std::string saved = before ? before : "";
    ::unsetenv("TAVREL_SHM_SUFFIX");
    EXPECT_EQ(tavrel::platform::sharedObjectName("TavrelScript"), "TavrelScript");
    ::setenv("TAVREL_SHM_SUFFIX", "run7", 1);
    EXPECT_EQ(tavrel::platform::sharedObjectName("Tarn64 Shared"), "Tarn64 Shared.run7");
    // Puts the variable back as it was, so later tests in this process see the same names.
    if (before)
        ::setenv("TAVREL_SHM_SUFFIX", saved.c_str(), 1);
    else
        ::unsetenv("TAVREL_SHM_SUFFIX");
}

TEST_F(SharedLink, ASecondProgramFillsScriptWithTenOfElevenTextsInOrder)
{
    auto segment = ScriptSegment::openOrCreate(segmentName);
    // The peer takes the segment name, the queue and then one text per argument, so text i sits at
    // arguments[2 + i].
    std::vector<std::string> arguments{TAV_LINK_PEER, segmentName, "Script"};
    for (int i = 1; i <= 11; ++i)
        arguments.push_back("print('text " + std::to_string(i) + "') -- long enough to live outside the slot");
    // Eleven pushes into a queue that holds ten: the last one reports Full and is not stored.
    EXPECT_EQ(run(arguments), "Pushed\nPushed\nPushed\nPushed\nPushed\nPushed\nPushed\nPushed\nPushed\nPushed\nFull\n");

    std::string text;
    for (int i = 1; i <= 10; ++i) {
        ASSERT_TRUE(segment->pop(Queue::Script, text));
        EXPECT_EQ(text, arguments[2 + i]);
    }
    // A failed pop must leave its output alone, which the marker value shows.
    text = "untouched";
    EXPECT_FALSE(segment->pop(Queue::Script, text));
    EXPECT_EQ(text, "untouched");
    // The two queues are separate: nothing pushed to Script appears in Daemon.
    EXPECT_FALSE(segment->pop(Queue::Daemon, text));

    // A slot freed by the consumer takes the next text.
    EXPECT_EQ(run({TAV_LINK_PEER, segmentName, "Daemon", "{ \"command\" : \"monitor\" }"}), "Pushed\n");
    ASSERT_TRUE(segment->pop(Queue::Daemon, text));
    EXPECT_EQ(text, "{ \"command\" : \"monitor\" }");
}

TEST_F(SharedLink, TheSegmentOutlivesItsProgramsAndOnlyItsOwnerMayUseIt)
{
    int status = 0;
    EXPECT_EQ(run({TAV_LINK_PEER, segmentName, "Script", "x"}, &status), "");
    // Exit 2 with no output: the peer's opener found no segment and did not make one.
    EXPECT_EQ(status, 2) << "the script tool's kind of opener never creates the segment";
    try {
        ScriptSegment::openExisting(segmentName);
        ADD_FAILURE() << "opened a missing segment";
    } catch (const SharedLinkError& e) {
        EXPECT_EQ(e.kind(), SharedLinkError::Kind::Missing);
    }

    // The handle is a temporary that goes away at the end of this line, yet the text stays in the
    // object.
    ScriptSegment::openOrCreate(segmentName)->push(Queue::Script, "kept");
    struct stat info{};
    ASSERT_EQ(::stat(("/dev/shm/" + segmentName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Made owner-only and exactly ScriptSegment::size bytes long.
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), ScriptSegment::size);

    std::string text;
    ASSERT_TRUE(ScriptSegment::openExisting(segmentName)->pop(Queue::Script, text));
    EXPECT_EQ(text, "kept");
}

// Anyone able to push into "Script" runs Lua in the controller: an object of another user is
// never used. The creators take its name back, as root may, and say whose it was; the script
// tool's kind of opener refuses it.
TEST_F(SharedLink, ObjectsOfAnotherUserAreNeverUsedAndCreatorsTakeTheirNamesBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    // Puts a 100-byte object of user 65534 under the name, writable by everyone, after removing
    // whatever held the name.
    const auto squat = [](const std::string& name) {
        const std::string file = "/dev/shm/" + name;
        ::shm_unlink(("/" + name).c_str());
        leaveObject(name, 100);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    };
    // The object's inode number, or 0 when it is missing; a changed inode proves an object was
    // made anew.
    const auto inode = [](const std::string& name) {
        struct stat info{};
        return ::stat(("/dev/shm/" + name).c_str(), &info) == 0 ? info.st_ino : 0;
    };

    squat(segmentName);
    try {
        ScriptSegment::openExisting(segmentName);
        ADD_FAILURE() << "opened a foreign segment";
    } catch (const SharedLinkError& e) {
        EXPECT_EQ(e.kind(), SharedLinkError::Kind::ForeignOwner);
        // The error names the owner by uid and by user name.
        EXPECT_NE(std::string(e.what()).find("belongs to user 65534 (nobody)"), std::string::npos) << e.what();
    }

    for (const bool segment : {true, false}) {
        const std::string& name = segment ? segmentName : blockName;
        SCOPED_TRACE(name);
        squat(name);
        // Remembered so that the check below can tell a new object from the foreign one.
        const ino_t foreign = inode(name);
        std::string tookBack;
        if (segment) {
            auto opened = ScriptSegment::openOrCreate(name, &tookBack);
            EXPECT_EQ(opened->push(Queue::Script, "ours"), Push::Pushed);
        } else {
            auto opened = SharedStatusBlock::openOrCreate(name, &tookBack);
            // A fresh block reads 0 everywhere, so a DaemonMagic of 0 shows nothing of the
            // squatted object was kept.
            EXPECT_EQ(opened->word(SharedStatusBlock::DaemonMagic), 0u) << "made anew, nothing of the old kept";
        }
        EXPECT_EQ(tookBack, "'" + name + "' belonged to user 65534 (nobody): it was removed and made anew");
        struct stat info{};
        ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &info), 0);
        // Made anew by this root process: owned by uid 0 and owner-only, under a new inode.
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(info.st_ino, foreign);
        tookBack.clear();
        if (segment)
            ScriptSegment::openOrCreate(name, &tookBack);
        else
            SharedStatusBlock::openOrCreate(name, &tookBack);
        EXPECT_EQ(tookBack, "") << "its own object is simply opened";
    }
    std::string text;
    ASSERT_TRUE(ScriptSegment::openExisting(segmentName)->pop(Queue::Script, text));
    EXPECT_EQ(text, "ours");

    // A creator that is not root cannot remove root's object: it says whose it is and leaves it.
    const ino_t rootsSegment = inode(segmentName);
    SpawnOptions options;
    options.captureOutput = true;
    options.captureErrors = true;
    // setpriv runs the peer as user 65534 with no extra groups; "Create" asks it to open the
    // segment as a creator.
    ProcessHandle peer = ProcessHandle::start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                               TAV_LINK_PEER, segmentName, "Create"},
                                              options);
    ASSERT_TRUE(peer.valid());
    std::string output;
    peer.readOutput(output, 60000);
    peer.waitForExit(60000);
    EXPECT_EQ(peer.exitStatus(), 2);
    EXPECT_EQ(output, "'" + segmentName +
                          "' belongs to user 0 (root), not to this user, and only its owner or root may remove it\n");
    // The same inode: root's segment was left where it was.
    EXPECT_EQ(inode(segmentName), rootsSegment);
}

TEST_F(SharedLink, ObjectsLeftHalfMadeAreRepairedAndStrangeOnesRefused)
{
    struct Case {
        bool segment;
        off_t leftSize;
        bool opens;
    };
    // Size 0 or the full segment size counts as a creator that died midway and is repaired; any
    // other size is refused with Kind::Failed. Only size 0 is tried for the block.
    const Case cases[] = {
        {true, 0, true},                                      // died before sizing it
        {true, static_cast<off_t>(ScriptSegment::size), true}, // died before finishing it
        {true, 100, false},                                   // something else under that name
        {false, 0, true},
        {false, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.segment ? "segment" : "block") + " of " + std::to_string(c.leftSize));
        const std::string& name = c.segment ? segmentName : blockName;
        leaveObject(name, c.leftSize);
        try {
            if (c.segment) {
                auto segment = ScriptSegment::openOrCreate(name);
                // A repaired segment must also work for a second opening, hence the pop through
                // openExisting.
                EXPECT_EQ(segment->push(Queue::Daemon, "works"), Push::Pushed);
                std::string text;
                EXPECT_TRUE(ScriptSegment::openExisting(name)->pop(Queue::Daemon, text));
                EXPECT_EQ(text, "works");
            } else {
                auto block = SharedStatusBlock::openOrCreate(name);
                EXPECT_EQ(block->word(SharedStatusBlock::DaemonMagic), 0u);
            }
            EXPECT_TRUE(c.opens);
        } catch (const SharedLinkError& e) {
            EXPECT_FALSE(c.opens) << e.what();
            EXPECT_EQ(e.kind(), SharedLinkError::Kind::Failed);
        }
        // Removed after each case so the next leaveObject, which needs the name free, can succeed.
        c.segment ? ScriptSegment::remove(name) : SharedStatusBlock::remove(name);
    }
}

TEST_F(SharedLink, CreatorsRacingForANewSegmentBuildOne)
{
    constexpr int openers = 6;
    // Fifteen rounds of six threads released at once, each round making the segment from nothing
    // since the previous round removed it.
    for (int round = 0; round < 15; ++round) {
        StartLine start(openers);
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int i = 0; i < openers; ++i)
            threads.emplace_back([&, i] {
                start.arriveAndWait();
                try {
                    auto segment = ScriptSegment::openOrCreate(segmentName);
                    // Each thread pushes its own single digit, so six characters popped below show
                    // all six texts went into the one segment.
                    if (segment->push(Queue::Script, std::to_string(i)) != Push::Pushed)
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(failures, 0) << "round " << round;
        auto segment = ScriptSegment::openExisting(segmentName);
        std::string text, seen;
        while (segment->pop(Queue::Script, text))
            seen += text;
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(openers)) << "round " << round << ": " << seen;
        // The mapping is dropped before the name is removed, and the next round starts without the
        // object.
        segment.reset();
        ScriptSegment::remove(segmentName);
    }
}

// The rings admit one producer at a time: many threads and a program push into one queue while
// its consumer drains it, and every text arrives once, whole, in each producer's order.
TEST_F(SharedLink, ManyProducersAtOnceLoseAndMangleNothing)
{
    auto consumerSide = ScriptSegment::openOrCreate(segmentName);
    constexpr int producers = 4;
    constexpr int perProducer = 300;
    std::atomic<bool> producing{true};
    std::map<int, std::vector<int>> received;
    std::atomic<int> mangled{0};
    // Only the consumer thread touches received; the main thread reads it after the join.
    std::thread consumer([&] {
        std::string text;
        for (;;) {
            // Read before draining: once it is false, every text is already queued.
            const bool last = !producing;
            while (consumerSide->pop(Queue::Daemon, text)) {
                int producer = -1, serial = -1;
                std::istringstream fields(text);
                std::string padding;
                fields >> producer >> serial >> padding;
                // Each text ends in serial % 90 'p's and a '|'; serial 95 gives "ppppp|". Any
                // other tail means texts were mixed or cut.
                if (padding != std::string(static_cast<std::size_t>(serial % 90), 'p') + "|")
                    ++mangled;
                received[producer].push_back(serial);
            }
            // Stops only after a drain that began once all producers had joined.
            if (last)
                break;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            // Each producer maps the segment itself, as another program would.
            auto segment = ScriptSegment::openOrCreate(segmentName);
            for (int serial = 0; serial < perProducer; ++serial) {
                const std::string text = std::to_string(p) + " " + std::to_string(serial) + " " +
                                         std::string(static_cast<std::size_t>(serial % 90), 'p') + "|";
                Push result;
                // Full is a normal state here: the producer yields until the consumer frees room.
                while ((result = segment->push(Queue::Daemon, text)) == Push::Full)
                    std::this_thread::yield();
                EXPECT_EQ(result, Push::Pushed);
            }
        });
    for (auto& thread : threads)
        thread.join();
    producing = false;
    consumer.join();

    EXPECT_EQ(mangled, 0);
    // Four producers of 300 texts each: every producer must be seen, with serials 0 to 299 in
    // order.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(producers));
    for (const auto& [producer, serials] : received) {
        ASSERT_EQ(serials.size(), static_cast<std::size_t>(perProducer)) << producer;
        for (int i = 0; i < perProducer; ++i)
            ASSERT_EQ(serials[i], i) << "producer " << producer;
    }
}

TEST_F(SharedLink, ATextWithoutRoomIsDroppedAndTheSegmentStaysUsable)
{
    auto segment = ScriptSegment::openOrCreate(segmentName);
    // A text larger than the whole segment can never fit: NoRoom, not Full, and nothing of it is
    // stored, as the empty queue after the next pop shows.
    EXPECT_EQ(segment->push(Queue::Daemon, std::string(ScriptSegment::size + 1, 'x')), Push::NoRoom);
    EXPECT_EQ(segment->push(Queue::Daemon, std::string(1000, 'y')), Push::Pushed);
    std::string text;
    ASSERT_TRUE(segment->pop(Queue::Daemon, text));
    EXPECT_EQ(text, std::string(1000, 'y'));
    EXPECT_FALSE(segment->pop(Queue::Daemon, text));
}

TEST_F(SharedLink, TheStatusBlockIsTheSameFortyEightBytesInPython)
{
    auto block = SharedStatusBlock::openOrCreate(blockName);
    // A new block reads zero in every 4-byte word from offset 0 to its size, with each offset used
    // as a Field value.
    for (std::size_t offset = 0; offset < SharedStatusBlock::size; offset += 4)
        EXPECT_EQ(block->word(static_cast<SharedStatusBlock::Field>(offset)), 0u) << offset;

    block->setByte(SharedStatusBlock::Playing, 1);
    // 0x01020304 is 16909060, the number the Python side prints for the word at offset 12.
    block->setWord(SharedStatusBlock::HeartbeatCounter, 0x01020304);
    block->setByte(SharedStatusBlock::StopMonitoring, 1);
    block->setWord(SharedStatusBlock::ControllerMagic, SharedStatusBlock::controllerMagicValue);
    block->setByte(SharedStatusBlock::Terminating, 1);
    block->setByte(SharedStatusBlock::DaemonPresent, 1);
    block->setWord(SharedStatusBlock::DaemonMagic, SharedStatusBlock::daemonMagicValue);
    block->setByte(SharedStatusBlock::DaemonElevated, 1);
    block->setWord(SharedStatusBlock::ControllerVersion, SharedStatusBlock::versionValue);
    block->setWord(SharedStatusBlock::DaemonVersion, 0x00010616);
    // Flushed before another process reads the same bytes.
    block->flush();

    // The script maps the block's 48 bytes, prints single bytes and little-endian words at fixed
    // offsets, sums the bytes no setter touched, which must be 0, and writes 7 into the word at
    // offset 12.
    const std::string script =
        "import mmap, struct, sys\n"
        "with open('/dev/shm/' + sys.argv[1], 'r+b') as f:\n"
        "    m = mmap.mmap(f.fileno(), 48)\n"
        "    print(len(m), m[0], struct.unpack_from('<I', m, 12)[0], m[20], hex(struct.unpack_from('<I', m, 24)[0]),\n"
        "          m[28], m[29], m[30], hex(struct.unpack_from('<I', m, 32)[0]), m[36],\n"
        "          hex(struct.unpack_from('<I', m, 40)[0]), hex(struct.unpack_from('<I', m, 44)[0]),\n"
        "          sum(m[i] for i in (1, 2, 3, 16, 21, 22, 23, 31, 37, 38, 39)))\n"
        "    struct.pack_into('<I', m, 12, 7)\n";
    // Each printed value sits where the C++ side stored its field, so both sides agree on the
    // layout.
    EXPECT_EQ(run({"/usr/bin/python3", "-c", script, blockName}),
              "48 1 16909060 1 0xdeadf00e 0 1 1 0xdeadf00d 1 0x10615 0x10616 0\n");
    // The word written by Python comes back as the heartbeat counter, so both processes map the
    // same bytes.
    EXPECT_EQ(block->word(SharedStatusBlock::HeartbeatCounter), 7u);
}

// Each side writes its half right after opening; whoever comes second must not wipe the first.
TEST_F(SharedLink, OpenersRacingForANewStatusBlockKeepEachOthersHalves)
{
    // Forty rounds in which the two sides open a block that does not yet exist at the same moment.
    for (int round = 0; round < 40; ++round) {
        StartLine start(2);
        std::thread daemon([&] {
            start.arriveAndWait();
            auto block = SharedStatusBlock::openOrCreate(blockName);
            block->setByte(SharedStatusBlock::DaemonPresent, 1);
            block->setWord(SharedStatusBlock::DaemonMagic, SharedStatusBlock::daemonMagicValue);
        });
        std::thread controller([&] {
            start.arriveAndWait();
            auto block = SharedStatusBlock::openOrCreate(blockName);
            block->setWord(SharedStatusBlock::ControllerMagic, SharedStatusBlock::controllerMagicValue);
        });
        daemon.join();
        controller.join();
        // Neither side removed it at its end.
        auto block = SharedStatusBlock::openOrCreate(blockName);
        EXPECT_EQ(block->byte(SharedStatusBlock::DaemonPresent), 1) << round;
        EXPECT_EQ(block->word(SharedStatusBlock::DaemonMagic), SharedStatusBlock::daemonMagicValue) << round;
        EXPECT_EQ(block->word(SharedStatusBlock::ControllerMagic), SharedStatusBlock::controllerMagicValue) << round;
        // Unmapped and removed so the next round races for a new block again.
        block.reset();
        SharedStatusBlock::remove(blockName);
    }
}

} // namespace
