// Proof records: their names against Python's SHA-256, their texts, the Hamming comparison and
// its verdict, the running gap average, and the process-wide tables of hashes, files and records.
#include "engine/wall/screen.h"
#include "proof/frame_proof_record.h"
#include "proof/hash_records.h"
#include "proof/proof_manager.h"
#include "proof/proof_tables.h"
#include "tests/support/command_output.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/section_rig.h"

#include <gmock/gmock.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// A record whose tiles (one row, 40 pixels apart) have these computed hashes.
std::shared_ptr<FrameProofRecord> recordOf(const std::vector<std::uint64_t>& hashes)
{
    auto record = std::make_shared<FrameProofRecord>();
    for (std::size_t i = 0; i < hashes.size(); ++i)
        record->tiles[TileKey{static_cast<std::int32_t>(i) * 40, 0, 0}].computed = static_cast<std::int64_t>(hashes[i]);
    return record;
}

// The lowest `bits` bits set.
std::uint64_t bitsOf(int bits)
{
    // Shifting a 64-bit value by 64 is undefined, so 64 bits is handled apart. For example,
    // bitsOf(12) is 0xFFF.
    return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

TEST(ProofRecordName, IsPythonsSha256OverTheLittleEndianHashes)
{
    // The values test byte order, all bits set, only the top bit set, and zero.
    const std::vector<std::uint64_t> hashes = {0x0123456789ABCDEFull, ~0ull, 0x8000000000000000ull, 0};
    auto record = recordOf(hashes);
    // Keys sort by row first: this tile, placed above the others, is hashed first.
    record->tiles[TileKey{400, -40, 2}].computed = 42;
    std::string args = "42";
    for (std::uint64_t h : hashes)
        args += "," + std::to_string(h);
    // "<5Q" packs the five values as little-endian unsigned 64-bit integers, in the order of args.
    const std::string expected =
        commandOutput("python3 -c 'import hashlib,struct; print(hashlib.sha256(struct.pack(\"<5Q\"," + args + ")).hexdigest())'");
    // Anything but 64 hex digits means python3 failed.
    ASSERT_EQ(expected.size(), 64u) << "python3 is needed: " << expected;
    EXPECT_EQ(FrameProofRecord::hashText(*record), expected);
    // hashText also stores the result as the record's name.
    EXPECT_EQ(record->name, expected);

    FrameProofRecord empty;
    // An empty record hashes empty input.
    EXPECT_EQ(FrameProofRecord::hashText(empty),
              commandOutput("python3 -c 'import hashlib; print(hashlib.sha256(b\"\").hexdigest())'"));
}

TEST(ProofRecordName, IgnoresReportedHashesAndLuma)
{
    auto a = recordOf({1, 2, 3});
    auto b = recordOf({1, 2, 3});
    // Reported hashes and luma play no part in the name; only computed hashes do, as the next
    // change shows.
    b->tiles.begin()->second.reported = 99;
    b->luma.lumaSum = 1234;
    EXPECT_EQ(FrameProofRecord::hashText(*a), FrameProofRecord::hashText(*b));
    b->tiles.begin()->second.computed = 4;
    EXPECT_NE(FrameProofRecord::hashText(*a), FrameProofRecord::hashText(*b));
}

TEST(ProofRecordTexts, TilesAndConfiguration)
{
    // Each hash is written in decimal followed by a space. All bits set prints as the unsigned
    // 18446744073709551615.
    EXPECT_EQ(tilesText(*recordOf({0, ~0ull, 17})), "0 18446744073709551615 17 ");
    EXPECT_EQ(tilesText(FrameProofRecord()), "");

    SectionRig rig(10, 8, 4, PixelFormat::Rgb8);
    rig.screen->colourSpace = 1;
    // Modes 0, 1 and 2 give fill, aspect and expand.
    EXPECT_EQ(mediaConfigText(*rig.screen, 0), "tiles [ 8 4 ] pitch [ 40 40 ] fill ");
    EXPECT_EQ(mediaConfigText(*rig.screen, 1), "tiles [ 8 4 ] pitch [ 40 40 ] aspect ");
    EXPECT_EQ(mediaConfigText(*rig.screen, 2), "tiles [ 8 4 ] pitch [ 40 40 ] expand ");
    // colourSpace 1 gives rec709 and 0 gives rec601, after the pixel format.
    EXPECT_EQ(liveConfigText(*rig.screen), "tiles [ 8 4 ] pitch [ 40 40 ] Rgb8 rec709");
    rig.screen->format = PixelFormat::Yuv422;
    rig.screen->colourSpace = 0;
    EXPECT_EQ(liveConfigText(*rig.screen), "tiles [ 8 4 ] pitch [ 40 40 ] Yuv422 rec601");

    // Without proofs on the section, both texts fall back to "Unknown".
    rig.section->generateProofs = false; // no proof section: the screen is not complete
    EXPECT_EQ(mediaConfigText(*rig.screen, 0), "Unknown");
    EXPECT_EQ(liveConfigText(*rig.screen), "Unknown");
}

TEST(ProofRecordForScreen, KeepsTheScreensTilesAndCountsReports)
{
    SectionRig rig(10, 2, 1, PixelFormat::Rgb8, 3);
    FrameProofRecord record;
    record.startTime = 10;
    record.endTime = 12;
    record.gap = 0.5;
    record.tiles[TileKey{0, 0, 3}] = {nullptr, 5, 5};
    record.tiles[TileKey{40, 0, 3}] = {nullptr, -1, 6};
    // This tile's third key part is 4, not 3, so forScreen drops it and keeps the other two.
    record.tiles[TileKey{0, 0, 4}] = {nullptr, 7, 7}; // another screen's section
    const auto out = FrameProofRecord::forScreen(record, *rig.screen);
    // The times and gap are copied. The layout is 2 columns of 40 pixels: width 80.
    EXPECT_EQ(out->tiles.size(), 2u);
    EXPECT_EQ(out->reportCount, 1);
    EXPECT_EQ(out->endTime, 12);
    EXPECT_EQ(out->gap, 0.5);
    EXPECT_EQ(out->layout.columns, 2);
    EXPECT_EQ(out->layout.width, 80);
    EXPECT_EQ(out->layout.tileType, 10);
}

TEST(HammingStatsOf, CountsBitsPerTileInTableOrder)
{
    // The fourth tile of the first record has no partner and is not compared. One tile is equal,
    // and the others differ by 12 and 55 bits. Total 67, average over 3 tiles 22, average over 2
    // differing tiles 33, both by integer division. 12 lands in the 10 to 19 range and 55 in the
    // 50 to 59 range.
    const HammingStats s = compareProofRecords(*recordOf({0, 0, 0, 0}), *recordOf({0, bitsOf(12), bitsOf(55)}));
    EXPECT_EQ(s.equalTiles, 1);
    EXPECT_EQ(s.differingTiles, 2);
    EXPECT_EQ(s.total, 67);
    EXPECT_EQ(s.maximum, 55);
    EXPECT_EQ(s.averageAll, 22);
    EXPECT_EQ(s.averageDiffering, 33);
    EXPECT_THAT(s.ranges, ::testing::ElementsAre(0, 1, 0, 0, 0, 1));
}

TEST(HammingStatsOf, RejectsWhatDiffersTooMuch)
{
    struct Case {
        const char* name;
        std::vector<int> differingBits; // per tile; the rest of the 12 tiles are equal
        bool rejected;
    };
    // Rejected: ten tiles differing by 1 to 9 bits (nine pass), any tile of 50 bits, and three
    // tiles of 10 to 19 bits (two pass).
    const Case cases[] = {
        {"identical", {}, false},
        {"nine tiles of 1 to 9 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"ten tiles of 1 to 9 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}, true},
        {"one tile of 50 bits", {50}, true},
        {"two tiles of 10 to 19 bits", {10, 19}, false},
        {"three tiles of 10 to 19 bits", {10, 11, 12}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> other(12, 0);
        for (std::size_t i = 0; i < c.differingBits.size(); ++i)
            other[i] = bitsOf(c.differingBits[i]);
        const HammingStats s = compareProofRecords(*recordOf(std::vector<std::uint64_t>(12, 0)), *recordOf(other));
        EXPECT_EQ(HammingStats::rejects(s), c.rejected) << c.name;
    }
    // Comparing two empty records is rejected too.
    EXPECT_TRUE(HammingStats::rejects(compareProofRecords(FrameProofRecord(), FrameProofRecord())))
        << "nothing compared is no match";
}

TEST(SmoothedValueOf, FirstSampleThenHalvingThenAFixedShare)
{
    SmoothedValue v;
    const double samples[] = {8, 16, 16, 16, 16, 16, 26};
    // The first sample is taken as it is. Each of the next five halves the distance: (8 + 16) / 2
    // = 12, then 14, 15, 15.5, 15.75. The seventh uses a share of 0.1: 15.75 + 0.1 × (26 − 15.75)
    // = 16.775.
    const double averages[] = {8, 12, 14, 15, 15.5, 15.75, 16.775};
    for (std::size_t i = 0; i < 7; ++i) {
        v.add(samples[i]);
        EXPECT_DOUBLE_EQ(v.average, averages[i]) << i;
    }
    EXPECT_EQ(v.count, 7);
    // reset clears the count and the average but keeps the 0.1 share.
    v.reset();
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.average, 0);
    EXPECT_EQ(v.factor, 0.1);
}

// The tables are process-wide: each test starts and ends with them empty.
class ProofTables : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        {
            // Each table is cleared under its own mutex, one after the other, so the two locks are
            // never held together.
            std::lock_guard<std::mutex> guard(mediaTables().mutex);
            mediaTables().files.clear();
            mediaTables().hashFiles.clear();
        }
        std::lock_guard<std::mutex> guard(hashRecords().mutex);
        hashRecords().records.clear();
    }

    // A media record of `file` with these tile hashes and luma, filed in the tables.
    static std::shared_ptr<FrameProofRecord> media(const std::string& file, const std::vector<std::uint64_t>& hashes,
                                                   std::uint64_t lumaSum, std::int32_t mode = 0)
    {
        auto record = recordOf(hashes);
        record->notMedia = false;
        record->mode = mode;
        record->luma.lumaSum = lumaSum;
        // The record's name is set first, so it is filed under its hash.
        FrameProofRecord::hashText(*record);
        // registerHashFile and addRecordToFile are called with the media tables' mutex held, as
        // every caller here does.
        std::lock_guard<std::mutex> guard(mediaTables().mutex);
        addRecordToFile(registerHashFile(record->name, file), record);
        return record;
    }
};

TEST_F(ProofTables, FilesKeepOnePlaceholderPerHashAndTakeTheRecordForIt)
{
    {
        std::lock_guard<std::mutex> guard(mediaTables().mutex);
        // Two paths with the same base name under one hash share a single entry holding one
        // placeholder.
        registerHashFile("h1", "C:\\media\\a.png");
        ProofRecordSet& entry = registerHashFile("h1", "/srv/media/a.png");
        ASSERT_EQ(entry.size(), 1u);
        EXPECT_EQ((*entry.begin())->name, "h1");
        EXPECT_TRUE((*entry.begin())->notMedia);
        auto record = std::make_shared<FrameProofRecord>("h1");
        record->notMedia = false;
        // Adding the real record replaces the placeholder; the entry still has one member.
        addRecordToFile(entry, record);
        ASSERT_EQ(entry.size(), 1u);
        EXPECT_EQ(*entry.begin(), record);
    }
    // Files are known by base name, whatever the folder.
    EXPECT_TRUE(isKnownMediaFile("/elsewhere/a.png"));
    EXPECT_FALSE(isKnownMediaFile("/srv/media/b.png"));
    EXPECT_EQ(lookupHashName("h1"), "a.png");
    EXPECT_EQ(lookupHashName("h2"), "");
    // findFileEntry falls back to the hash itself when no file is known.
    EXPECT_EQ(ProofManager::findFileEntry("h1"), "a.png");
    EXPECT_EQ(ProofManager::findFileEntry("h2"), "h2");
}

TEST_F(ProofTables, CandidatesNearestLumaFirstWithinFivePercentOfIt)
{
    auto live = recordOf({0, 0, 0});
    live->luma.buckets = {10, 0, 0, 0};
    auto near = media("near.png", {1, 0, 0}, 1000);
    near->luma.buckets = {10, 0, 0, 0};
    auto close = media("close.png", {3, 0, 0}, 1040);
    close->luma.buckets = {8, 2, 0, 0};
    auto far = media("far.png", {7, 0, 0}, 1060);
    far->luma.buckets = {0, 10, 0, 0};
    // The two-tile record has a different tile count, and the mode-1 record a different mode, so
    // neither is a candidate.
    media("other-size.png", {1, 0}, 1000);
    media("aspect.png", {1, 0, 0}, 1000, 1)->luma.buckets = {0, 0, 0, 10};

    std::vector<MatchCandidate> found;
    {
        std::lock_guard<std::mutex> guard(mediaTables().mutex);
        found = ProofManager::matchCandidates(*live, true);
    }
    // "near" has the nearest luma, 1000, and leads with one differing bit. 5% of 1000 allows up to
    // 1050, so "close" at 1040 stays and "far" at 1060 is dropped.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].record, near);
    EXPECT_EQ(found[0].stats.total, 1);
    EXPECT_EQ(found[1].record, close);

    // A lone candidate is never filtered by its luma.
    live->mode = 1;
    {
        std::lock_guard<std::mutex> guard(mediaTables().mutex);
        found = ProofManager::matchCandidates(*live, true);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(lookupHashName(found[0].record->name), "aspect.png");
}

TEST_F(ProofTables, HashRecordsNameWhatAHashStandsFor)
{
    auto picture = media("picture.png", {0xFF, 0, 0, 0}, 500);
    auto live = recordOf({0xFE, 0, 0, 0}); // one bit away
    const std::string liveName = FrameProofRecord::hashText(*live);

    // A hash with no record stands for itself, with false.
    EXPECT_EQ(findHashRecordName(liveName), std::make_pair(liveName, false));
    EXPECT_EQ(hashRecord(liveName), nullptr);
    // 0xFF and 0xFE differ by one bit, close enough to name the media picture.
    EXPECT_EQ(findMediaForHash(liveName, *live), picture->name) << "the nearest media record is close enough";
    // A frame that differs by many bits keeps its own hash.
    EXPECT_EQ(findMediaForHash(liveName, *recordOf({~0ull, ~0ull, 0, 0})), liveName);

    // After setHashRecord, the remap wins even for a frame that differs by many bits.
    setHashRecord(liveName, picture);
    EXPECT_EQ(findHashRecordName(liveName), std::make_pair(picture->name, true));
    EXPECT_EQ(findMediaForHash(liveName, *recordOf({~0ull, ~0ull, 0, 0})), picture->name);
    setHashRecord(picture->name, picture);
    {
        std::lock_guard<std::mutex> guard(hashRecords().mutex);
        // findRemap is called with the hash records' mutex held.
        EXPECT_EQ(ProofManager::findRemap("unseen"), nullptr);
    }

    HubRecorder hub("ProofTables", true);
    logProofRemaps();
    // Only the live hash is a remap; the picture's own entry is not listed.
    EXPECT_THAT(hub.logTexts(), ::testing::ElementsAre(liveName + " -> picture.png"));
    hub.clear();
    logProofHashes();
    EXPECT_THAT(hub.logTexts(), ::testing::UnorderedElementsAre(liveName + " -> picture.png",
                                                                picture->name + " -> picture.png"))
        << "an empty entry stands for nothing";
    hub.clear();
    logProofFiles();
    // The file name comes first, then each of its hashes indented by eight spaces.
    EXPECT_THAT(hub.logTexts(), ::testing::ElementsAre("picture.png", "        " + picture->name));
}

} // namespace
