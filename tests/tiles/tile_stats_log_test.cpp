/*
 * Checks the tile statistics log. tileLine lays out one tile's counters. A log opened on a folder
 * writes banners and lines, numbers its files after the highest one found and moves to a new file
 * before it would pass rotationSize. When the date turns to Monday it deletes the oldest files.
 * Each fixture log gets a fresh temporary folder and its own marker, and destroying it writes the
 * end banner. The last test writes to the process-wide instance and the controller log at once,
 * from two threads.
 */
#include "tiles/tile_stats_log.h"

#include "foundation/data_root.h"
#include "foundation/log_file.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/log_files.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tavrel;
namespace fs = std::filesystem;
using test::FakeClock;
using test::freshTile;
using test::logNames;
using test::readAll;

namespace {

// The process-wide log uses marker 0; each test's own log gets a value of its own.
int nextMarker()
{
    // A static counter, so each call in the process returns a new value: the first gives 201, the
    // next 202.
    static int marker = 200;
    return ++marker;
}

// Expected file contents are built from these two texts. The start banner ends with two newlines,
// which the last test's line count includes.
const char* const startBanner = "[START] Tavrel Tile Stats \n\n";
const char* const endBanner = "\n\n[END] Tavrel Tile Stats";

class TileStatsLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The folder is only named here. Tests that write without creating it rely on the log to
        // create it.
        folder = fs::path(dir.path().toStdString()) / "stats";
    }
    // A log from TileStatsLog::open starts disabled, which DisabledCreatesNoFile relies on, so
    // this helper turns it on. The clock is passed through as given.
    std::unique_ptr<TileStatsLog> open(LogClock clock = {})
    {
        auto log = TileStatsLog::open(folder.string(), nextMarker(), std::move(clock));
        log->enabled = true;
        return log;
    }
    QTemporaryDir dir;
    fs::path folder;
};

// Fills nine counters with first, first+1, and so on, in the order listed: counters(1) sets
// vsyncCount to 1 up to vsyncMax 9. vsyncAvg precedes vsyncMin here, in tileLine's column order,
// so the expected line reads 1 to 9.
TileStats counters(std::uint32_t first)
{
    TileStats s;
    std::uint32_t* fields[] = {&s.vsyncCount, &s.packetCount, &s.dropped,  &s.incomplete, &s.shortFrames,
                               &s.longFrames, &s.vsyncAvg,    &s.vsyncMin, &s.vsyncMax};
    for (std::uint32_t* field : fields)
        *field = first++;
    return s;
}

} // namespace

TEST(TileStatsLine, ColumnsAndOrder)
{
    auto tile = freshTile();
    const std::string uid = tile->ledBoardUid.toString();
    tile->id = 7;

    struct Case {
        const char* what;
        std::uint32_t adapter;
        bool strandName;
        std::uint32_t strandIndex;
        TileStats stats;
        std::string line;
    };
    TileStats big;
    big.vsyncCount = 123456789;
    big.vsyncMax = 4294967295u;
    // Names are right-aligned to four characters. Each counter follows one space and is
    // right-aligned to eight. Wider values are never cut: 123456789 and 4294967295 stand after a
    // single space, and Aba1 gets no padding. Adapters 0 and 1 give A and B. With strandName set,
    // strand 26 gives ba and position 0 gives 1.
    const Case cases[] = {
        {"short name padded, all zero", 0, false, 0, TileStats{},
         "  A7 uid(" + uid + ")        0        0        0        0        0        0        0        0        0"},
        {"average before minimum", 1, false, 0, counters(1),
         "  B7 uid(" + uid + ")        1        2        3        4        5        6        7        8        9"},
        {"long numbers and names written whole", 0, true, 26, big,
         "Aba1 uid(" + uid + ") 123456789        0        0        0        0        0        0        0 4294967295"},
    };
    for (const Case& c : cases) {
        tile->adapterIndex = c.adapter;
        tile->strandName = c.strandName;
        tile->strandIndex = c.strandIndex;
        EXPECT_EQ(TileStatsLog::tileLine(*tile, c.stats), c.line) << c.what;
    }
    // Position 9 makes the five-character name Aba10, which is written whole and still followed by
    // one space.
    tile->strandPosition = 9;
    big.vsyncCount = 0;
    EXPECT_EQ(TileStatsLog::tileLine(*tile, big).substr(0, 6), "Aba10 ");
}

TEST_F(TileStatsLogTest, DisabledCreatesNoFile)
{
    auto log = TileStatsLog::open(folder.string(), nextMarker());
    log->writeTile(freshTile(), TileStats{});
    log->write("10.0.0.99 : tile not found ");
    // Destroying an enabled log would write the end banner; this disabled one still creates no
    // file.
    log.reset();
    EXPECT_FALSE(fs::exists(folder / "tile_stats_00000.log"));
}

TEST_F(TileStatsLogTest, FileHoldsBannersAndBareLines)
{
    auto tile = freshTile();
    {
        auto log = open();
        log->writeTile(tile, counters(10));
        log->write("10.0.0.99 : tile not found ");
        log->writeTile(nullptr, TileStats{}); // nothing, no crash
    }
    // Every written line gets one newline. The end banner is written when the log is destroyed at
    // the closing brace and has no newline after it. In an empty folder the first file is 00000.
    const std::string expected = std::string(startBanner) + TileStatsLog::tileLine(*tile, counters(10)) + "\n" +
                                 "10.0.0.99 : tile not found \n" + endBanner;
    EXPECT_EQ(readAll(folder / "tile_stats_00000.log"), expected);
}

TEST_F(TileStatsLogTest, NumberingContinuesAfterTheHighestFileFound)
{
    fs::create_directories(folder);
    for (const char* name : {"tile_stats_00000.log", "tile_stats_00001.log", "tile_stats_00002.log"})
        std::ofstream(folder / name) << "older";
    {
        auto log = open();
        log->write("restart");
    }
    EXPECT_NE(readAll(folder / "tile_stats_00003.log").find("restart\n"), std::string::npos);
}

TEST_F(TileStatsLogTest, ALineThatWouldReachFiftyMiBGoesToANewFile)
{
    fs::create_directories(folder);
    // With less free space, the free-space limit rather than the size limit would decide where
    // lines go.
    if (fs::space(folder).available < 2 * TileStatsLog::minFreeSpace)
        GTEST_SKIP() << "less than 2 GiB free in the temporary folder; the free-space limit would decide";

    // 1 MiB lines: the 50th would end exactly at 50 MiB plus the banner, so it opens the next file.
    const std::string line(1024 * 1024 - 1, 'x');
    {
        auto log = open();
        for (int i = 0; i < 51; ++i)
            log->write(line);
    }
    ASSERT_EQ(logNames(folder), (std::vector<std::string>{"tile_stats_00000.log", "tile_stats_00001.log"}));
    const std::string first = readAll(folder / "tile_stats_00000.log");
    const std::string second = readAll(folder / "tile_stats_00001.log");
    // Without its end banner the first file stays under rotationSize but exceeds it minus two
    // lines, so it was not split early. The x count shows that no line was lost or duplicated.
    EXPECT_LT(first.size() - std::strlen(endBanner), TileStatsLog::rotationSize);
    EXPECT_GT(first.size(), TileStatsLog::rotationSize - 2 * line.size());
    EXPECT_EQ(first.substr(first.size() - std::strlen(endBanner)), endBanner);
    EXPECT_EQ(second.rfind(startBanner, 0), 0u);
    EXPECT_EQ(std::count(first.begin(), first.end(), 'x') + std::count(second.begin(), second.end(), 'x'),
              51 * static_cast<std::ptrdiff_t>(line.size()));
}

TEST_F(TileStatsLogTest, MondayRotationKeepsAtMostHalfAGibibyte)
{
    fs::create_directories(folder);
    if (fs::space(folder).available < 2 * TileStatsLog::minFreeSpace)
        GTEST_SKIP() << "less than 2 GiB free in the temporary folder; the free-space limit would decide";

    // Sparse 50 MiB files: twelve of them are more than the collector keeps, without using the disk.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(20);
    // Files 00000 to 00011, each 50 MiB by size and 600 MiB in all. Their write times are an hour
    // apart, so 00000 is the oldest.
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "tile_stats_%05d.log", i);
        std::ofstream(folder / name).close();
        fs::resize_file(folder / name, 50 * 1024 * 1024);
        fs::last_write_time(folder / name, base + std::chrono::hours(i));
    }

    FakeClock clock;
    clock.set("2024-03-10 23:59:59"); // a Sunday
    {
        // The log opens as 00012, after the highest existing file, and writes under Sunday's date.
        // Moving the clock to Monday midnight makes the next write open 00013 and delete old
        // files.
        auto log = open(clock.clock());
        log->write("sunday");
        clock.set("2024-03-11 00:00:00");
        log->write("monday");
    }
    const std::vector<std::string> names = logNames(folder);
    std::uintmax_t total = 0;
    for (const auto& name : names)
        total += fs::file_size(folder / name);
    // Deleting the two oldest leaves ten 50 MiB files, 500 MiB, within half a GiB; deleting one
    // would leave 550 MiB. The 1024 bytes cover the two small new files.
    EXPECT_LE(total, TileStatsLog::collectedMaxSize + 1024);
    EXPECT_FALSE(fs::exists(folder / "tile_stats_00000.log")) << "the oldest goes first";
    EXPECT_FALSE(fs::exists(folder / "tile_stats_00001.log"));
    EXPECT_TRUE(fs::exists(folder / "tile_stats_00002.log")) << "no more than needed goes";
    EXPECT_NE(readAll(folder / "tile_stats_00012.log").find("sunday\n"), std::string::npos);
    EXPECT_NE(readAll(folder / "tile_stats_00013.log").find("monday\n"), std::string::npos);
}

// The real pair under one data root: both sinks live on the same logging core, written at once
// from two threads, and neither takes a line of the other. Statistics lines never reach the hub
// (whose lines the controller's log records) either.
TEST(TileStatsLogUnderDataRoot, NeverMixesWithTheControllerLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    setDataRoot(root.string());
    test::HubRecorder hub("StatsLogTest", true);

    // The same object comes back on each call, and it is not destroyed here, so no end banner is
    // in the file when it is read.
    TileStatsLog& stats = TileStatsLog::instance();
    LogFile& main = initLogFile();
    EXPECT_EQ(&stats, &TileStatsLog::instance());
    EXPECT_FALSE(stats.enabled);
    stats.enabled = true;
    main.enabled = true;

    auto tile = freshTile();
    const int lines = 300;
    std::thread statsWriter([&] {
        for (int i = 0; i < lines; ++i)
            stats.writeTile(tile, counters(i));
    });
    for (int i = 0; i < lines; ++i)
        writeLogFile(main, "console line " + std::to_string(i));
    statsWriter.join();
    stats.enabled = false;
    main.enabled = false;

    const std::string statsText = readAll(root / "stats" / "tile_stats_00000.log");
    const std::string mainText = readAll(root / "logs" / "tarn64_00000.log");
    EXPECT_EQ(statsText.find("console line"), std::string::npos);
    EXPECT_EQ(mainText.find(" uid("), std::string::npos);
    // The statistics file holds two newlines from the start banner plus one per line, so 300 lines
    // give 302.
    EXPECT_EQ(std::count(statsText.begin(), statsText.end(), '\n'), lines + 2);
    EXPECT_EQ(std::count(mainText.begin(), mainText.end(), '\n'), lines + 2);
    // The last line written, from counters(299), appears whole, so lines from the two threads were
    // not interleaved.
    EXPECT_NE(statsText.find(TileStatsLog::tileLine(*tile, counters(lines - 1)) + "\n"), std::string::npos);
    EXPECT_TRUE(hub.logTexts().empty());
}
