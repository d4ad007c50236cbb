/*
 * Checks the tile registry and the tile helpers. tileForUid keeps one shared Tile per board uid,
 * even under concurrent calls. Names follow adapter, strand, position and id, and findTileByIp
 * matches addresses in network order. tilePosition derives a pixel origin from the section's
 * wiring, and ledBoardUidsToJson lists placed tiles from the global screen and section lists. The
 * fixture clears those lists in TearDown under screenListLock.
 */
#include "tiles/tile.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/tile_placement.h"
#include "tests/support/fresh_tile.h"

#include <rapidjson/document.h>

#include <gmock/gmock.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <numeric>
#include <random>
#include <thread>

using namespace tavrel;
using test::freshTile;
using test::freshUid;

namespace {

std::string toText(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

std::uint32_t networkOrder(const char* dotted)
{
    return htonl(UdpEndpoint::fromText(dotted, 0).ipv4());
}

void placeAt(Tile& tile, const char* dotted)
{
    tile.endpoint = UdpEndpoint::fromText(dotted, 6);
}

} // namespace

TEST(TileRegistry, OneLastingTilePerUid)
{
    const BoardUid uid = freshUid();
    // The pair holds the tile and whether this call created it. Later calls for the same uid
    // return the same object with its changed id, and shared_from_this returns that same owner.
    const auto [first, created] = tileForUid(uid);
    ASSERT_TRUE(first);
    EXPECT_TRUE(created);
    first->id = 42;

    const auto [again, createdAgain] = tileForUid(uid);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(createdAgain);
    EXPECT_EQ(again->id, 42u);
    EXPECT_EQ(again->shared_from_this(), first);

    BoardUid sibling = uid;
    sibling.w2 ^= 1; // differs only in the last word: a different board
    const auto [other, otherCreated] = tileForUid(sibling);
    EXPECT_NE(other, first);
    EXPECT_TRUE(otherCreated);
}

TEST(TileRegistry, NewTileStartsWithItsDefaults)
{
    const BoardUid uid = freshUid();
    const std::shared_ptr<Tile> tile = tileForUid(uid).first;
    EXPECT_EQ(tile->ledBoardUid, uid);
    EXPECT_TRUE(tile->localBoardUid.isZero());
    EXPECT_EQ(tile->tileType, 10);
    EXPECT_EQ(tile->horizontalNext, -1);
    EXPECT_EQ(tile->verticalPrevious, -1);
    EXPECT_EQ(tile->endpoint.addressText(), "0.0.0.0");
    EXPECT_EQ(tile->endpoint.port(), 0);
    EXPECT_TRUE(tile->mac.isZero());
    EXPECT_FALSE(tile->adapter());
    EXPECT_FALSE(tile->section());
    EXPECT_EQ(tile->name(), "A0");
}

TEST(TileRegistry, EightThreadsAskingAtOnceShareOneTilePerUid)
{
    constexpr int Threads = 8;
    constexpr int Uids = 200;
    std::vector<BoardUid> uids;
    for (int i = 0; i < Uids; ++i)
        uids.push_back(freshUid());

    std::vector<std::vector<std::shared_ptr<Tile>>> seen(Threads, std::vector<std::shared_ptr<Tile>>(Uids));
    std::vector<int> createdCount(Uids, 0);
    std::mutex countMutex;
    std::mutex startMutex;
    std::condition_variable startSignal;
    bool go = false;

    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread visits the uids in its own shuffled order, seeded by t. All threads wait
            // for the start signal, so calls for one uid collide across threads.
            std::vector<int> order(Uids);
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            {
                std::unique_lock<std::mutex> lock(startMutex);
                startSignal.wait(lock, [&] { return go; });
            }
            for (int i : order) {
                auto [tile, created] = tileForUid(uids[i]);
                seen[t][i] = tile;
                if (created) {
                    std::lock_guard<std::mutex> lock(countMutex);
                    ++createdCount[i];
                }
            }
        });
    }
    {
        std::lock_guard<std::mutex> lock(startMutex);
        go = true;
    }
    startSignal.notify_all();
    for (std::thread& thread : threads)
        thread.join();

    // Across all threads each uid must be created exactly once, and every thread must hold the
    // same Tile.
    for (int i = 0; i < Uids; ++i) {
        EXPECT_EQ(createdCount[i], 1) << "uid " << i;
        for (int t = 1; t < Threads; ++t)
            EXPECT_EQ(seen[t][i], seen[0][i]) << "uid " << i << " thread " << t;
        EXPECT_EQ(seen[0][i]->ledBoardUid, uids[i]);
    }
}

TEST(TileNames, FollowAdapterStrandAndId)
{
    struct Case {
        std::uint32_t adapter, strand, position, id;
        bool strandName;
        const char* name;
    };
    // With strandName set, a name is the adapter letter, the strand index in letters and the
    // position plus one. Strand 26 is ba and 47 is bv (1×26+21), and position 9 gives 10. Without
    // it, the name is the adapter letter and the id.
    const Case cases[] = {
        {0, 0, 0, 12, false, "A12"}, {0, 1, 2, 12, true, "Ab3"}, {1, 0, 0, 7, true, "Ba1"},
        {1, 0, 0, 7, false, "B7"},   {2, 25, 0, 1, true, "Cz1"}, {0, 26, 0, 1, true, "Aba1"},
        {0, 47, 9, 1, true, "Abv10"},
    };
    const std::shared_ptr<Tile> tile = freshTile();
    for (const Case& c : cases) {
        tile->adapterIndex = c.adapter;
        tile->strandIndex = c.strand;
        tile->strandPosition = c.position;
        tile->id = c.id;
        tile->strandName = c.strandName;
        EXPECT_EQ(tile->name(), c.name);
    }
    tile->strandIndex = 26;
    EXPECT_EQ(tile->strandLetters(), "ba");
    tile->strandName = false;
    tile->id = 99; // renumbering renames at once
    EXPECT_EQ(tile->name(), "A99");
    // gridName keeps the strand form whatever strandName says.
    EXPECT_EQ(tile->gridName(), "Aba10");
}

TEST(TileLookup, FindsTilesByAddress)
{
    EXPECT_FALSE(findTileByIp({}, networkOrder("10.77.0.5")));

    const std::shared_ptr<Tile> a = freshTile();
    const std::shared_ptr<Tile> b = freshTile();
    placeAt(*a, "10.77.0.5");
    placeAt(*b, "10.77.0.6");
    // Null entries are skipped, and an empty list gives no tile.
    const std::vector<std::shared_ptr<Tile>> tiles{nullptr, a, b};
    EXPECT_EQ(findTileByIp(tiles, networkOrder("10.77.0.6")), b);
    EXPECT_EQ(findTileByIp(tiles, networkOrder("10.77.0.5")), a);
    EXPECT_FALSE(findTileByIp(tiles, networkOrder("10.77.0.7")));
    EXPECT_FALSE(findTileByIp(tiles, networkOrder("6.0.77.10"))); // byte order matters
}

TEST(TilePosition, IsTheTileOriginInItsSectionPlusTheSectionOffset)
{
    const std::shared_ptr<Tile> tile = freshTile();
    EXPECT_EQ(tilePosition(*tile), (PixelPoint{0, 0}));

    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    section->tileType = 0; // 40 x 40
    section->width = 3;
    section->height = 2;
    section->wiring = Wiring::TopLeftAcross;
    section->sectionMap.offsetX = 100;
    section->sectionMap.offsetY = 50;
    section->sectionMap.minX = 7;
    section->sectionMap.minY = 9;
    tile->sectionLink = section;
    tile->indexInSection = 4; // second row runs right to left: column 1
    // Index 4 in a 3-wide section is row 1, column 1. At 40 pixels that gives x = 40 + offsetX 100
    // = 140 and y = 40 + offsetY 50 = 90. minX and minY play no part here.
    EXPECT_EQ(tilePosition(*tile), (PixelPoint{140, 90}));

    // Custom wiring: the tile's stored pixel position, offset by the smallest stored position.
    section->wiring = Wiring::Custom;
    section->sectionMap.positions.resize(1);
    section->tiles = {tile};
    tile->indexInSection = 0;
    tile->tileX = 80;
    tile->tileY = 40;
    // 80 + minX 7 = 87 and 40 + minY 9 = 49. offsetX and offsetY are not added on this path.
    EXPECT_EQ(tilePosition(*tile), (PixelPoint{87, 49}));

    section.reset(); // a gone section leaves no position
    EXPECT_EQ(tilePosition(*tile), (PixelPoint{0, 0}));
}

class LedBoardUidLists : public ::testing::Test {
protected:
    // The screen and section lists are process-wide, so each test leaves them empty, clearing them
    // under the exclusive lock.
    void TearDown() override
    {
        std::unique_lock<std::shared_mutex> lock(screenListLock);
        ScreenList.clear();
        SectionList.clear();
    }
};

TEST_F(LedBoardUidLists, EmptySectionListGivesAnEmptyArray)
{
    rapidjson::Document doc;
    EXPECT_EQ(toText(ledBoardUidsToJson(doc.GetAllocator())), "[]");
}

TEST_F(LedBoardUidLists, ListsEveryPlacedTileBySectionInOrder)
{
    auto first = std::make_shared<Screen>();
    auto second = std::make_shared<Screen>();
    second->index = 1;
    auto s0 = std::make_shared<ScreenSection>(first);
    auto s1 = std::make_shared<ScreenSection>(second);
    auto s2 = std::make_shared<ScreenSection>(second);
    // Output numbers are index plus one: the first screen, index 0, prints as screen 1, and s2,
    // index 1, prints as section 2.
    s1->listIndex = 1;
    s2->index = 1;
    s2->listIndex = 2;

    const BoardUid uidA{0xFFFFFFF0u, 0x80000000u, 5};
    const std::shared_ptr<Tile> a = tileForUid(uidA).first;
    a->id = 3;
    a->mac.bytes = {0x02, 0x54, 0x61, 0x72, 0x6e, 0x0a};
    placeAt(*a, "10.77.0.3");
    a->tileX = 2;
    a->tileY = -1;
    const std::shared_ptr<Tile> b = freshTile();
    b->id = 4;
    s0->tiles = {a};
    s2->tiles = {nullptr, b};
    {
        std::unique_lock<std::shared_mutex> lock(screenListLock);
        ScreenList = {first, second};
        SectionList = {s0, s1, s2};
    }

    rapidjson::Document doc;
    const rapidjson::Value list = ledBoardUidsToJson(doc.GetAllocator());
    ASSERT_TRUE(list.IsArray());
    ASSERT_EQ(list.Size(), 2u);
    // s1 has no tiles and s2's null entry is skipped, so two entries remain. Uid words print as
    // signed 32-bit: 0xFFFFFFF0 is -16 and 0x80000000 is -2147483648. A tile with no address
    // prints 0.0.0.0.
    EXPECT_EQ(toText(list[0]), R"({"screen":1,"section":1,"id":3,"mac":"02:54:61:72:6e:0a","ip":"10.77.0.3",)"
                               R"("ledBoardUid":[-16,-2147483648,5],"x":2,"y":-1})");
    EXPECT_EQ(list[1]["screen"].GetInt(), 2);
    EXPECT_EQ(list[1]["section"].GetInt(), 2);
    EXPECT_EQ(list[1]["id"].GetInt(), 4);
    EXPECT_STREQ(list[1]["ip"].GetString(), "0.0.0.0");

    // The caller of the unlocked form holds the lock itself.
    std::shared_lock<std::shared_mutex> lock(screenListLock);
    // A shared lock is enough for the unlocked form, which must give the same text as the locking
    // one.
    EXPECT_EQ(toText(ledBoardUidListToJson(doc.GetAllocator())), toText(list));
}
