// Live records against the tiles' reports: records made by still screens, marked by reports whose
// span holds their middle, retired into the database, the proof log and the outlets, across
// midnight too; the queue's overflow; the comparison of a captured frame with a picture file.
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "proof/frame_proof_record.h"
#include "proof/hash_records.h"
#include "proof/media_pictures.h"
#include "proof/proof_database.h"
#include "proof/proof_manager.h"
#include "proof/proof_tables.h"
#include "tests/support/log_files.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/wait_for.h"

#include <QImage>

#include <gtest/gtest.h>

#include <mutex>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// 2026-03-01 00:00:00 UTC.
constexpr double kDay0 = 1772323200.0;
constexpr double kFrame = 1.0 / 60.0;

struct Retired {
    std::string hash;
    std::string start;
    std::string end;
    std::int32_t missing = 0;
    std::int32_t errors = 0;
    std::int32_t hamming = 0;
    std::string item;
    int mode = -1;
};

// A screen of 2 x 1 tiles of 40 x 40 pixels whose live tile hashes the test sets, and a manager
// with its database and log in a temporary data root, a stand-in wall clock and recording outlets.
struct LiveRig {
    TempDataRoot root;
    ScreenListGuard lists;
    SectionRig rig{10, 2, 1, PixelFormat::Rgb8};
    ProofManager manager{root.path() + "/proof", 31};
    double clock = kDay0 + 12 * 3600;

    std::mutex mutex;
    std::vector<Retired> retired;

    LiveRig()
    {
        // The tables are process-wide: each test starts without known hashes.
        {
            std::lock_guard<std::mutex> guard(hashRecords().mutex);
            hashRecords().records.clear();
        }
        {
            std::lock_guard<std::mutex> guard(mediaTables().mutex);
            mediaTables().files.clear();
            mediaTables().hashFiles.clear();
        }
        for (const auto& tile : rig.section->tiles)
            tile->sectionLink = rig.section;
        rig.screen->uid = "screen-1";
        ScreenList = {rig.screen};
        SectionList = {rig.section};
        manager.wallClock = [this] { return clock; };
        manager.openDatabase(true);
        manager.logProof = true;
        manager.uploadProof = false;
        ProofOutlets o;
        o.newRecordJson = [this](const std::string& hash, const std::string&, const std::string& start,
                                 const std::string& end, std::int32_t missing, std::int32_t errors,
                                 std::int32_t hamming, double) {
            std::lock_guard<std::mutex> guard(mutex);
            retired.push_back({hash, start, end, missing, errors, hamming, {}, -1});
            return "{\"hash\":\"" + hash + "\"}";
        };
        o.proofRetired = [this](const std::string& item, int mode) {
            std::lock_guard<std::mutex> guard(mutex);
            retired.back().item = item;
            retired.back().mode = mode;
        };
        manager.setOutlets(o);
        showHashes({0x1111, 0x2222});
    }

    std::vector<Retired> retiredNow()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return retired;
    }

    TileKey key(std::size_t j) const
    {
        const PixelPoint at = tilePosition(*rig.section->tiles[j]);
        return TileKey{at.x, at.y, 0};
    }
    // What the section's tiles showed in the last frame.
    void showHashes(const std::vector<std::uint64_t>& hashes)
    {
        rig.section->proof.lastTileHashes.clear();
        for (std::size_t j = 0; j < hashes.size(); ++j)
            rig.section->proof.lastTileHashes[key(j)] = hashes[j];
    }
    // The record step at that time of the stand-in day.
    void record(double timeOfDay)
    {
        clock = kDay0 + timeOfDay;
        manager.recordFrame(*rig.screen, timeOfDay, timeOfDay - kFrame);
    }
    std::size_t pendingCount()
    {
        std::shared_lock<std::shared_mutex> guard(manager.pendingLock);
        return manager.pending.size();
    }
    void report(std::size_t tile, double from, double to, std::uint64_t hash)
    {
        manager.findRecordInWindow(rig.section->tiles[tile], from, to, hash);
    }
};

TEST(LiveProofs, ReportsRetireARecordWithTheirCounts)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint64_t>> reports; // tile, hash
        bool retired;
        std::int32_t missing, errors, hamming;
        int mode;
    };
    const Case cases[] = {
        {"all report what was computed", {{0, 0x1111}, {1, 0x2222}}, true, 0, 0, 0, 1},
        {"a wrong hash", {{0, 0x1111}, {1, 0x2222 ^ 0x700}}, true, 0, 1, 3, 0},
        {"a tile reporting twice counts once", {{0, 0x1111}, {0, 0x1111}}, false, 0, 0, 0, -1},
        {"twice, then the other", {{0, 0x1111 ^ 1}, {0, 0x1111}, {1, 0x2222}}, true, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        r.record(100.0);
        r.record(110.0); // ends the first
        for (const auto& [tile, hash] : c.reports)
            r.report(tile, 99.0, 109.0, hash);
        const std::vector<Retired> retired = r.retiredNow();
        ASSERT_EQ(retired.size(), c.retired ? 1u : 0u);
        if (!c.retired)
            continue;
        EXPECT_EQ(retired[0].missing, c.missing);
        EXPECT_EQ(retired[0].errors, c.errors);
        EXPECT_EQ(retired[0].hamming, c.hamming);
        EXPECT_EQ(retired[0].mode, c.mode);
        EXPECT_EQ(retired[0].start, "2026-03-01T00:01:40.000Z");
        EXPECT_EQ(retired[0].end.substr(0, 22), "2026-03-01T00:01:49.98");
        EXPECT_EQ(retired[0].item.substr(0, 27), "00:01:40.000 -- 00:01:49.98");
        EXPECT_EQ(r.pendingCount(), 1u);
    }
}

TEST(LiveProofs, ARetiredRecordIsOneRowOfTheDatabaseAndOneProofLogLine)
{
    LiveRig r;
    r.record(100.0);
    r.record(110.0);
    r.report(0, 99.0, 109.0, 0x1111);
    r.report(1, 99.0, 109.0, 0x2222);
    const std::vector<Retired> retired = r.retiredNow();
    ASSERT_EQ(retired.size(), 1u);
    std::vector<ProofRow> rows;
    ASSERT_TRUE(waitFor(
        [&] {
            rows = r.manager.database()->selectProofs(retired[0].hash, "2026-03-01", "2026-03-02");
            return rows.size() == 1;
        },
        20));
    EXPECT_EQ(rows[0].start, retired[0].start);
    EXPECT_EQ(rows[0].end, retired[0].end);
    EXPECT_EQ(rows[0].missing, 0);
    EXPECT_EQ(r.manager.database()->selectHashesByConfig(liveConfigText(*r.rig.screen)).size(), 1u);
    const std::string line = "{\"hash\":\"" + retired[0].hash + "\"}";
    EXPECT_TRUE(waitFor([&] { return readAll(r.root.path() + "/proof/proof_00000.proof").find(line) != std::string::npos; }, 20));
}

TEST(LiveProofs, OnlyReportsWhoseSpanHoldsAnEndedRecordsMiddleCount)
{
    LiveRig r;
    r.record(100.0);
    // Still open: its end is -1 and no report matches it.
    EXPECT_EQ(r.manager.findRecordInWindow(r.rig.section->tiles[0], 0, 86399, 0x1111), std::make_pair(-1, -1));
    r.record(110.0);
    // Middle 104.99: a span beside it, and a tile clock that is not set, mark nothing.
    r.report(0, 105.5, 109.0, 0x1111);
    r.report(1, -1, 109.0, 0x2222);
    // A tile of no record is ignored.
    auto stranger = freshTile();
    EXPECT_EQ(r.manager.findRecordInWindow(stranger, 99.0, 109.0, 0x1111), std::make_pair(0, 0));
    {
        std::shared_lock<std::shared_mutex> guard(r.manager.pendingLock);
        EXPECT_EQ(r.manager.pending.front()->reportCount, 0);
    }
    r.report(0, 99.0, 109.0, 0x1111);
    r.report(1, 99.0, 109.0, 0x2222);
    EXPECT_EQ(r.retiredNow().size(), 1u);
}

TEST(LiveProofs, AReportThatMarksNothingStillRetiresCompleteRecords)
{
    LiveRig r;
    // Records of a frame without tile hashes have nothing to wait for: complete when made.
    r.showHashes({});
    r.record(100.0);
    r.record(110.0);
    ASSERT_EQ(r.pendingCount(), 2u);
    // Neither middle lies in this span.
    EXPECT_EQ(r.manager.findRecordInWindow(r.rig.section->tiles[0], 500.0, 600.0, 0x1111), std::make_pair(-1, -1));
    EXPECT_EQ(r.pendingCount(), 0u);

    // A tile clock that is not set marks nothing either, and retires the same way.
    r.record(200.0);
    ASSERT_EQ(r.pendingCount(), 1u);
    r.report(0, -1, -1, 0x1111);
    EXPECT_EQ(r.pendingCount(), 0u);
}

TEST(LiveProofs, ARecordAcrossMidnightMatchesAndKeepsBothDates)
{
    LiveRig r;
    r.record(86395.0);
    r.clock = kDay0 + 86400 + 5.0; // the next day
    r.manager.recordFrame(*r.rig.screen, 5.0, 5.0 - kFrame);
    // The tiles' spans are times of day too.
    r.report(0, 86390.0, 4.0, 0x1111);
    r.report(1, 86390.0, 4.0, 0x2222);
    const std::vector<Retired> retired = r.retiredNow();
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].start, "2026-03-01T23:59:55.000Z");
    EXPECT_EQ(retired[0].end.substr(0, 19), "2026-03-02T00:00:04");
    EXPECT_EQ(retired[0].missing, 0);
}

// The stored times come from the full time in double precision: a time of day taken in single
// precision (steps of about 4 ms at noon) would lose the milliseconds, and near the end of a
// second or of the day give ".1000" or "24:00:00".
TEST(LiveProofs, RetiredTimesKeepTheMillisecondsSinglePrecisionWouldRoundAway)
{
    LiveRig r;
    r.record(43200.0015);
    r.record(43210.0);
    r.report(0, 43199.0, 43209.0, 0x1111);
    r.report(1, 43199.0, 43209.0, 0x2222);
    const std::vector<Retired> retired = r.retiredNow();
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].start, "2026-03-01T12:00:00.001Z");
}

TEST(LiveProofs, ScreensWithinAFrameShareOneRecordAndGapsAreAveraged)
{
    LiveRig r;
    r.record(100.0);
    r.record(100.05);
    EXPECT_EQ(r.pendingCount(), 1u);
    r.record(110.0);
    r.record(120.0);
    std::shared_lock<std::shared_mutex> guard(r.manager.pendingLock);
    ASSERT_EQ(r.manager.pending.size(), 3u);
    // A record's end is set when the next record step comes, shared or not.
    EXPECT_NEAR(r.manager.pending[1]->gap, 110.0 - (100.05 - kFrame), 1e-6);
    EXPECT_NEAR(r.manager.pending[2]->gap, kFrame, 1e-6);
}

TEST(LiveProofs, TheThirteenthPendingRecordRetiresTheOldestWithEveryTileMissing)
{
    LiveRig r;
    for (int i = 0; i < 13; ++i)
        r.record(100.0 + i);
    ASSERT_TRUE(waitFor([&] { return r.retiredNow().size() == 1; }, 20));
    const Retired oldest = r.retiredNow()[0];
    EXPECT_EQ(oldest.start, "2026-03-01T00:01:40.000Z");
    EXPECT_EQ(oldest.missing, 2);
    EXPECT_EQ(oldest.errors, 0);
    EXPECT_EQ(r.pendingCount(), 12u);
}

// The overflow's retirement runs after the record step lets go of the queue; reports may have
// retired records meanwhile, and a queue no longer too long loses none of its waiting records.
TEST(LiveProofs, AnOverflowRetiresNothingWhenReportsShortenedTheQueueMeanwhile)
{
    TempDataRoot root;
    ScreenListGuard lists; // no screens: a retired record is only marked processed
    std::vector<std::shared_ptr<FrameProofRecord>> waiting;
    {
        ProofManager manager(root.path() + "/proof", 34);
        std::unique_lock<std::shared_mutex> guard(manager.pendingLock);
        for (int i = 0; i < 13; ++i)
            ASSERT_TRUE(manager.findRecordNear(kDay0 + 100 + i).second);
        // The tiles' reports retire the eight oldest before the overflow gets the queue.
        manager.pending.erase(manager.pending.begin(), manager.pending.begin() + 8);
        waiting = manager.pending;
    } // the manager's workers finish what was posted to them
    ASSERT_EQ(waiting.size(), 5u);
    for (const auto& record : waiting)
        EXPECT_FALSE(record->processed) << record->startTime - kDay0;
}

// A time code of hour 25 or more says the tile's clock is not set: it bounds no span, so such a
// report never marks a record, open start or not.
TEST(LiveProofs, AReportWhoseStartClockIsNotSetMarksNoRecord)
{
    LiveRig r;
    r.record(100.0);
    r.record(110.0);
    r.report(0, -1, 109.0, 0x1111);
    r.report(1, -1, 109.0, 0x2222);
    EXPECT_TRUE(r.retiredNow().empty());
    std::shared_lock<std::shared_mutex> guard(r.manager.pendingLock);
    EXPECT_EQ(r.manager.pending.front()->reportCount, 0);
}

TEST(LiveProofs, ScreensWithoutTilesInTheRecordAreNotStored)
{
    LiveRig r;
    SectionRig other{10, 1, 1, PixelFormat::Rgb8, 1};
    ScreenList.push_back(other.screen);
    SectionList.push_back(other.section);
    r.record(100.0);
    r.record(110.0);
    r.report(0, 99.0, 109.0, 0x1111);
    r.report(1, 99.0, 109.0, 0x2222);
    EXPECT_EQ(r.retiredNow().size(), 1u);
}

// A black picture with n of its 6 x 6 cells (8 x 8 pixels each, two apart) white.
QImage cellsPicture(int n)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int k = 0; k < n; ++k)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixel((k % 3) * 16 + x, (k / 3) * 16 + y, qRgb(255, 255, 255));
    return image;
}

TEST(PictureComparison, SevenDifferingCellsMatchEightDoNot)
{
    const QImage black = cellsPicture(0);
    for (const auto& [n, match] : {std::make_pair(0, true), {7, true}, {8, false}}) {
        const CellDifference d = compareCells(black, cellsPicture(n));
        EXPECT_EQ(d.bitErrors, n);
        EXPECT_EQ(cellsMatch(d), match) << n;
    }
}

} // namespace
