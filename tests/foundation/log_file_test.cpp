/*
 * Tests the rotating log files: the start and end banners, time-stamped lines, and numbering that
 * continues after the highest file found. It also covers rotation by size, at Monday midnight and
 * by total folder size. Other tests check the holding of early lines until the log is switched on,
 * and crash lines written by the fault handler. A FakeClock drives time, so weekly rotation and
 * line stamps are deterministic. Each LogFile takes its own marker from nextMarker, so records
 * meant for one log reach no other.
 */
#include "foundation/data_root.h"
#include "foundation/log_file.h"
#include "platform/fault_handler.h"
#include "tests/support/real_fault.h"
#include "tests/support/log_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/prctl.h>

using namespace tavrel;
namespace fs = std::filesystem;
using boost::posix_time::ptime;
using test::FakeClock;
using test::logNames;
using test::readAll;

namespace {

// Each test's log gets its own marker so that its sink takes only its own records.
int nextMarker()
{
    // Starts at 100 and grows by one on each call, so no two logs in the process share a marker.
    static int marker = 100;
    return ++marker;
}

// A log of its own marker that holds its early lines, as the controller's does.
LogFileFormat holdingFormat()
{
    LogFileFormat format;
    format.marker = nextMarker();
    format.holdsEarlyLines = true;
    return format;
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = fs::path(dir.path().toStdString()) / "logs";
    }
    // Opens an enabled log with a fresh marker in the fixture's folder; when the test gives no
    // clock, a default-constructed LogClock is passed.
    std::unique_ptr<LogFile> open(LogClock clock = {})
    {
        auto log = std::make_unique<LogFile>(folder.string(), nextMarker(), std::move(clock));
        log->enabled = true;
        return log;
    }
    QTemporaryDir dir;
    fs::path folder;
};

// Each file begins with startBanner and, once closed, ends with endBanner; the tests strip both to
// check the body.
const char* const startBanner = "[START] Tavrel Log File \n\n";
const char* const endBanner = "\n\n[END] Tavrel Log File";

} // namespace

TEST_F(LogFileTest, DisabledWritesNothingAndTheNextLineAfterEnablingIsWritten)
{
    auto log = std::make_unique<LogFile>(folder.string(), nextMarker());
    // While the log is disabled nothing is written, and the file is not even created.
    writeLogFile(*log, "dropped");
    EXPECT_FALSE(fs::exists(folder / "tarn64_00000.log"));

    log->enabled = true;
    writeLogFile(*log, "kept");
    log->enabled = false;
    writeLogFile(*log, "dropped too");
    // Destroying the log closes the file with the end banner, so the file is read only after the
    // reset.
    log.reset();

    const std::string text = readAll(folder / "tarn64_00000.log");
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find(": kept\n"), std::string::npos);
}

// The controller's log holds what is logged before the settings say whether to log (the start
// banner, the settings load): switched on, the file begins with it, at the time each line was logged.
TEST_F(LogFileTest, HeldLinesComeFirstWithTheirOwnTimeOnceSwitchedOn)
{
    FakeClock clock;
    clock.set("2024-03-12 08:00:01");
    {
        LogFile log(folder.string(), holdingFormat(), clock.clock());
        // Both lines are held, each stamped with the clock at the time it was logged.
        writeLogFile(log, "-- banner --");
        clock.set("2024-03-12 08:00:02");
        writeLogFile(log, "Settings file settings_v5.json not loaded");
        EXPECT_FALSE(fs::exists(folder / "tarn64_00000.log"));
        // setEnabled(true) opens the file and writes the held lines ahead of any later one.
        log.setEnabled(true);
        writeLogFile(log, "CMD: Tavrel  ");
    }
    const std::string text = readAll(folder / "tarn64_00000.log");
    const std::string body = text.substr(std::strlen(startBanner));
    EXPECT_EQ(body.rfind("2024-03-12 08:00:01: -- banner --\n"
                         "2024-03-12 08:00:02: Settings file settings_v5.json not loaded\n",
                         0),
              0u)
        << text;
    EXPECT_TRUE(std::regex_search(body, std::regex(R"(not loaded\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: CMD: Tavrel  \n)")))
        << text;
}

// Held lines are bounded by count and by bytes; what is beyond is counted in one line after them.
// A log switched off first drops them.
TEST_F(LogFileTest, HeldLinesAreBoundedAndDroppedWhenTheLogIsOff)
{
    // In the first case there are more lines than heldLineLimit and each is short, so the count
    // decides. In the second there are 300 lines of 1000 bytes, so heldByteLimit decides and
    // heldByteLimit / 1000 whole lines fit.
    struct Case {
        std::size_t lines;
        std::size_t length;
        std::size_t kept;
    } cases[] = {
        {LogFile::heldLineLimit + 7, 10, LogFile::heldLineLimit},
        {300, 1000, LogFile::heldByteLimit / 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const fs::path logs = folder / std::to_string(c.length);
        {
            LogFile log(logs.string(), holdingFormat());
            for (std::size_t i = 0; i < c.lines; ++i)
                writeLogFile(log, std::string(c.length, 'x'));
            log.setEnabled(true);
        }
        const std::string text = readAll(logs / "tarn64_00000.log");
        // Only the kept lines contribute x characters; the rest appear only as a number in the
        // summary line.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), 'x')), c.kept * c.length);
        EXPECT_NE(text.find(": " + std::to_string(c.lines - c.kept) +
                            " more lines logged before the log file was switched on are not in it\n"),
                  std::string::npos)
            << text.substr(text.size() - 200);
    }

    {
        LogFile log((folder / "off").string(), holdingFormat());
        writeLogFile(log, "held");
        // Switching the log off drops what was held, and switching it on again does not bring it
        // back.
        log.setEnabled(false);
        log.setEnabled(true);
        writeLogFile(log, "later");
    }
    const std::string text = readAll(folder / "off" / "tarn64_00000.log");
    EXPECT_EQ(text.find("held"), std::string::npos);
    EXPECT_NE(text.find(": later\n"), std::string::npos);
}

TEST_F(LogFileTest, FileHoldsBannersAndTimeStampedLines)
{
    auto log = open();
    writeLogFile(*log, "Engine started");
    writeLogFile(*log, "CMD: --data  /tmp  ");
    log.reset();

    const std::string text = readAll(folder / "tarn64_00000.log");
    ASSERT_EQ(text.rfind(startBanner, 0), 0u) << text;
    ASSERT_GE(text.size(), std::strlen(endBanner));
    EXPECT_EQ(text.substr(text.size() - std::strlen(endBanner)), endBanner);

    const std::string body =
        text.substr(std::strlen(startBanner), text.size() - std::strlen(startBanner) - std::strlen(endBanner));
    const std::regex lines(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: Engine started\n)"
                           R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: CMD: --data  /tmp  \n)");
    EXPECT_TRUE(std::regex_match(body, lines)) << body;
}

TEST_F(LogFileTest, NumberingContinuesAfterTheHighestFileFound)
{
    {
        auto log = open();
        writeLogFile(*log, "first run");
    }
    {
        auto log = open();
        writeLogFile(*log, "second run");
    }
    // Each new LogFile opens a file numbered one past the highest found.
    EXPECT_EQ(logNames(folder), (std::vector<std::string>{"tarn64_00000.log", "tarn64_00001.log"}));

    // Files written by something else still count for the numbering.
    for (const char* name : {"tarn64_00002.log", "tarn64_00003.log"})
        std::ofstream(folder / name) << "older";
    {
        auto log = open();
        writeLogFile(*log, "third run");
    }
    EXPECT_NE(readAll(folder / "tarn64_00004.log").find("third run"), std::string::npos);
}

TEST_F(LogFileTest, ALineThatWouldReachFiveMiBGoesToANewFile)
{
    // Each line is just under 1 MiB with its stamp, so five fit below rotationSize and the sixth
    // would reach it.
    const std::string line(1024 * 1024 - 100, 'x');
    {
        auto log = open();
        for (int i = 0; i < 6; ++i)
            writeLogFile(*log, line);
    }
    ASSERT_EQ(logNames(folder), (std::vector<std::string>{"tarn64_00000.log", "tarn64_00001.log"}));
    const std::string first = readAll(folder / "tarn64_00000.log");
    const std::string second = readAll(folder / "tarn64_00001.log");
    EXPECT_LT(first.size() - std::strlen(endBanner), LogFile::rotationSize);
    EXPECT_EQ(first.substr(first.size() - std::strlen(endBanner)), endBanner);
    EXPECT_EQ(second.rfind(startBanner, 0), 0u);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n') + std::count(second.begin(), second.end(), '\n'),
              6 + 4 * 2); // six lines and two blank lines in each banner
}

TEST_F(LogFileTest, FirstLineAfterMondayMidnightOpensANewFile)
{
    FakeClock clock;
    clock.set("2024-03-10 23:59:30"); // a Sunday
    {
        auto log = open(clock.clock());
        writeLogFile(*log, "sunday");
        clock.set("2024-03-10 23:59:59");
        writeLogFile(*log, "still sunday");
        clock.set("2024-03-11 00:00:00");
        // Midnight at the start of Monday already counts. The first line at or after it opens the
        // next file, and later lines that week stay in it.
        writeLogFile(*log, "monday");
        clock.set("2024-03-15 12:00:00");
        writeLogFile(*log, "friday");
    }
    ASSERT_EQ(logNames(folder), (std::vector<std::string>{"tarn64_00000.log", "tarn64_00001.log"}));
    const std::string first = readAll(folder / "tarn64_00000.log");
    const std::string second = readAll(folder / "tarn64_00001.log");
    EXPECT_NE(first.find("still sunday"), std::string::npos);
    EXPECT_EQ(first.find("monday"), std::string::npos);
    EXPECT_NE(second.find("monday"), std::string::npos);
    EXPECT_NE(second.find("friday"), std::string::npos);
}

// A crash line is appended to the file the controller's log writes at that moment, also after a rotation.
TEST_F(LogFileTest, ACrashIsWrittenToTheCurrentFileOfTheControllersLog)
{
    FakeClock clock;
    clock.set("2024-03-10 23:59:30");
    LogFileFormat format;
    format.marker = nextMarker();
    // receivesFaults makes this the log to which the fault handler appends its crash line.
    format.receivesFaults = true;
    LogFile log(folder.string(), format, clock.clock());
    log.enabled = true;
    writeLogFile(log, "sunday");
    clock.set("2024-03-11 00:00:00");
    writeLogFile(log, "monday");

    // The child crashes on a worker thread with the Engine fault handler installed. Its line must
    // land in 00001, where the log moved at Monday's rotation, and not in 00000.
    EXPECT_EXIT(
        {
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // no core file for the expected crash
            std::thread([] {
                platform::installFaultHandler("Engine");
                test::writeThroughNull();
            }).join();
        },
        testing::KilledBySignal(SIGSEGV), testing::HasSubstr("Fault in Engine thread"));

    const std::string second = readAll(folder / "tarn64_00001.log");
    EXPECT_TRUE(std::regex_search(second, std::regex(R"(: monday\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: )"
                                                     "Fault in Engine thread: ACCESS_VIOLATION, SIGSEGV code 1 at 0x0;")))
        << second;
    EXPECT_EQ(readAll(folder / "tarn64_00000.log").find("Fault"), std::string::npos);
}

TEST(WeeklyRotation, FiresOnceAtEachMondayMidnight)
{
    FakeClock clock;
    clock.set("2024-03-11 00:00:01"); // a Monday, just after the time point
    WeeklyRotation rotation(clock.clock());
    // A rotation created after a Monday midnight does not fire for that midnight, only for the
    // next one.
    EXPECT_FALSE(rotation());
    clock.set("2024-03-17 23:59:59");
    EXPECT_FALSE(rotation());
    clock.set("2024-03-18 00:00:00");
    EXPECT_TRUE(rotation());
    EXPECT_FALSE(rotation());
    clock.set("2024-04-02 10:00:00"); // two Mondays missed: one rotation
    EXPECT_TRUE(rotation());
    EXPECT_FALSE(rotation());
}

TEST_F(LogFileTest, RotationDeletesTheOldestFilesBeyondSixteenMiB)
{
    fs::create_directories(folder);
    if (fs::space(folder).available < 2 * LogFile::minFreeSpace)
        GTEST_SKIP() << "less than 200 MiB free in the temporary folder; the free-space limit would decide";

    // Four files of just under 5 MiB each, with modification times an hour apart, so
    // tarn64_00000.log is the oldest.
    const std::string filler(5 * 1024 * 1024 - 1024, 'o');
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(10);
    for (int i = 0; i < 4; ++i) {
        const fs::path path = folder / ("tarn64_0000" + std::to_string(i) + ".log");
        std::ofstream(path, std::ios::binary) << filler;
        fs::last_write_time(path, base + std::chrono::hours(i));
    }

    FakeClock clock;
    clock.set("2024-03-10 12:00:00");
    {
        auto log = open(clock.clock());
        writeLogFile(*log, "before rotation");
        clock.set("2024-03-11 00:00:05");
        // Crossing Monday midnight rotates, and the rotation deletes the oldest files until the
        // folder is within collectedMaxSize.
        writeLogFile(*log, "after rotation");
    }
    const std::vector<std::string> names = logNames(folder);
    EXPECT_EQ(std::count(names.begin(), names.end(), "tarn64_00000.log"), 0) << "oldest file kept";
    std::uintmax_t total = 0;
    for (const auto& name : names)
        total += fs::file_size(folder / name);
    // Allows 1024 bytes over the limit.
    EXPECT_LE(total, LogFile::collectedMaxSize + 1024);
    EXPECT_TRUE(fs::exists(folder / "tarn64_00003.log"));
}

// The controller's log is the first to need the data root: a root it makes, and the folders above
// it that it makes, are the owner's alone. It holds its lines until it is switched on.
TEST(LogFileUnderDataRoot, ControllerLogGoesToTheLogsFolderOfAnOwnerOnlyDataRoot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path above = fs::path(dir.path().toStdString()) / "fresh";
    const fs::path root = above / "Tarn64 Controller";
    setDataRoot(root.string());
    // initLogFile returns the same process-wide log on every call.
    LogFile& log = initLogFile();
    EXPECT_EQ(&log, &initLogFile());
    // The data root and the folder above it, both created here, get owner-only permissions: all
    // rights for the owner and none for group or others.
    for (const fs::path& made : {above, root})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    // The controller's log starts disabled and holds early lines, so "early" appears once it is
    // switched on.
    EXPECT_FALSE(log.enabled);
    writeLogFile(log, "early");
    log.setEnabled(true);
    writeLogFile(log, "hello");
    log.setEnabled(false);
    const std::string text = readAll(root / "logs" / "tarn64_00000.log");
    EXPECT_NE(text.find(": early\n"), std::string::npos);
    EXPECT_NE(text.find(": hello\n"), std::string::npos);
}
