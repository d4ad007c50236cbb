// Enumeration, the tile server and the tile probe against the simulated wall, on the adapter the
// harness made (read from the system like any other adapter), with the process-wide registry
// and health monitor as the controller has them.
//
// The same executable runs against several walls (tests/CMakeLists.txt); a test written for a
// wall of another shape skips itself.
#include "foundation/data_root.h"
#include "remote/health_monitor.h"
#include "shell/objects/adapter_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/enumeration.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"
#include "tiles/tile_stats_log.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::TileWall;

namespace {

// Turns a dotted address into a host-order number, the form in which the SetTileId offers are
// compared: inet_addr gives network order and ntohl swaps it back.
std::uint32_t host(const std::string& dotted) { return ntohl(inet_addr(dotted.c_str())); }

// strand -> tile count
std::map<int, int> wallShape(const TileWall& wall)
{
    // Keys come out sorted, so two shapes compare equal only when every strand has the same count;
    // tiles on strands 0, 0, 0, 0, 1, 1 give {0: 4, 1: 2}, which is kTwoStrands.
    std::map<int, int> shape;
    for (const auto& tile : wall.tiles())
        ++shape[tile.strand];
    return shape;
}

// Runs a shell command and returns its output one line per entry, so a test can read system state
// such as the neighbour table.
std::vector<std::string> run(const std::string& command)
{
    std::vector<std::string> lines;
    // If the command cannot be started, the list comes back empty, so callers see no rows and
    // their count checks fail instead of crashing.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    // fgets stops after 511 characters, so a longer output line is split across two entries; the
    // neighbour rows read here are far shorter.
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        // Only the trailing newline is dropped; a piece of a split line has none, so it is kept as
        // it is.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        lines.push_back(text);
    }
    ::pclose(pipe);
    return lines;
}

// "address mac" of every neighbour row of the interface that has a MAC.
std::vector<std::string> arpRows(const std::string& interfaceName)
{
    std::vector<std::string> rows;
    // A row reads like "address lladdr mac state"; rows with no lladdr, such as unresolved
    // neighbours, add nothing.
    for (const std::string& line : run("ip -4 neigh show dev " + interfaceName)) {
        std::istringstream words(line);
        std::string address, word;
        // The first word of every row is the neighbour's address.
        words >> address;
        // Scans the rest of the row for lladdr and takes the word after it as the MAC.
        while (words >> word)
            if (word == "lladdr" && words >> word)
                rows.push_back(address + " " + word);
    }
    // Sorting makes the result independent of the order in which ip lists its neighbours.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    // Counts exact matches, so a test can require a line to appear exactly once and catch
    // duplicates.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The lines appear in this order (others may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    // The search resumes after each match, so every wanted line must come after the one before; a
    // wanted line listed twice needs two occurrences.
    auto at = lines.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end())
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\"";
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Each test gets a wall from the environment, reset, and its adapter set to enumerate with DHCP
// addresses from .10 to .254 and no tiles; tests written for another wall shape skip themselves.
class EnumerationWall : public ::testing::Test {
protected:
    // With no wall configured, the whole test is skipped with the reason the harness gives.
    void SetUp() override
    {
        std::string reason;
        wall = TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        // Resetting clears what the simulated tiles received and stored in earlier tests, so
        // packet counts start from zero.
        wall->reset();
        adapter = test::monitoredWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
        name = adapter->deviceName;
        // The adapter's lock is held exclusively while its settings change and is released when
        // SetUp returns.
        std::unique_lock<std::shared_mutex> guard(adapter->lock);
        adapter->useDhcp = true;
        adapter->minOctet = 10;
        adapter->maxOctet = 254;
        adapter->autoEnumerate = false;
        // Strands start off; the two-strand test checks that enumeration turns them on.
        adapter->useStrands = false;
        // Tiles left from an earlier test would otherwise stay on the adapter.
        adapter->tiles.clear();
    }

    // The hooks capture test locals by reference and the qml pointer can point to a stack object,
    // so both are cleared before those locals go out of scope.
    void TearDown() override
    {
        enumerationStrandsHook = nullptr;
        enumerationTilesHook = nullptr;
        if (adapter)
            adapter->qml = nullptr;
        if (wall)
            wall->clearFaults();
    }

    // Exact comparison: a wall with an extra or missing tile on any strand does not match.
    bool shapeIs(const std::map<int, int>& wanted) { return wallShape(*wall) == wanted; }

    // What the engine does for one adapter: a device bound to the adapter's address and
    // interface, aimed at its directed broadcast, named after the adapter.
    EnumerationState enumerate(bool videoOnly = false)
    {
        // The adapter's ip is stored in network order, so it is swapped to host order for the
        // endpoint; port 0 lets the system choose a port.
        UdpDevice device(*adapter);
        EXPECT_TRUE(device.bind(UdpEndpoint(ntohl(adapter->ip), 0)));
        EXPECT_TRUE(device.bindToInterface(adapter->deviceName));
        device.setDisplayName(adapter->deviceName);
        // The device is a local, so it is destroyed as soon as enumeration returns.
        return enumerateTiles(device, 0, *adapter, videoOnly);
    }

    // Reduces a strand to its tile ids in chain order, which makes the expectations easy to
    // compare.
    std::vector<std::uint16_t> ids(const StrandTileList& strand)
    {
        std::vector<std::uint16_t> out;
        for (const auto& tile : strand)
            out.push_back(static_cast<std::uint16_t>(tile->id));
        return out;
    }

    std::unique_ptr<TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    std::string name;
};

// Strand 0 holds four tiles and strand 1 holds two.
const std::map<int, int> kTwoStrands{{0, 4}, {1, 2}};

TEST_F(EnumerationWall, TwoStrandsAreNumberedInChainOrderWithPoolAddressesAndArpRows)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    adapter->minOctet = 1; // 10.77.0.1 is the adapter's own: the pool starts at .2
    std::vector<std::size_t> strandCalls;
    std::vector<std::pair<std::size_t, std::size_t>> tileCalls;
    // The strand hook must fire once with the strand count, and only for this fixture's adapter.
    enumerationStrandsHook = [&](Adapter& a, std::size_t n) {
        EXPECT_EQ(&a, adapter.get());
        strandCalls.push_back(n);
    };
    // The tile hook records the strand and the number of tiles found on it so far after each tile.
    enumerationTilesHook = [&](Adapter&, std::size_t strand, std::size_t tiles) { tileCalls.emplace_back(strand, tiles); };
    HubRecorder hub("enumeration", true);

    EnumerationState state = enumerate();

    // Zero flags means the enumeration reported neither failure nor an exhausted pool.
    EXPECT_EQ(state.flags, 0u);
    ASSERT_EQ(state.strands.size(), 2u);
    EXPECT_EQ(ids(state.strands[0]), (std::vector<std::uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(ids(state.strands[1]), (std::vector<std::uint16_t>{5, 6}));
    EXPECT_TRUE(adapter->useStrands);
    EXPECT_EQ(state.tileType, findTileDef("MODEL-10").tileType);
    EXPECT_EQ(state.pixelFormat, PixelFormat::Rgb8);
    EXPECT_EQ(strandCalls, (std::vector<std::size_t>{2}));
    // Counts restart on each strand: four tiles on strand 0, then two on strand 1.
    EXPECT_EQ(tileCalls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1},
                                                                             {1, 2}}));

    // Each tile is the wall's tile at that place, at its pool address, with an ARP row.
    std::vector<std::string> expectedRows;
    // k runs across both strands, so pool addresses follow chain order: tile 0.0 gets .2 and tile
    // 1.1, the sixth tile, gets .7, as the last offer checks.
    int k = 0;
    for (int s = 0; s < 2; ++s) {
        for (std::size_t p = 0; p < state.strands[s].size(); ++p, ++k) {
            const auto& simulated = wall->tile(std::to_string(s) + "." + std::to_string(p));
            const auto& tile = state.strands[s][p];
            const std::string address = "10.77.0." + std::to_string(2 + k);
            EXPECT_EQ(tile->ledBoardUid, (BoardUid{simulated.ledUid[0], simulated.ledUid[1], simulated.ledUid[2]}));
            EXPECT_EQ(tile->mac.toString(), simulated.mac);
            // Every tile endpoint uses port 6 at its pool address.
            EXPECT_EQ(tile->endpoint, UdpEndpoint::fromText(address, 6)) << simulated.name;
            EXPECT_EQ(tile->adapter(), adapter);
            // Only the low 12 bits of the simulated firmware value are expected on the tile.
            EXPECT_EQ(tile->firmware, simulated.firmware & 0xFFF);
            EXPECT_EQ(wall->tileState(simulated.name)["ip"].toString().toStdString(), address);
            expectedRows.push_back(address + " " + simulated.mac);
        }
    }
    std::sort(expectedRows.begin(), expectedRows.end());
    // The neighbour table is read from the system after enumeration; each tile must have exactly
    // one row pairing its pool address with its MAC.
    const std::vector<std::string> rows = arpRows(adapter->deviceName);
    for (const std::string& row : expectedRows)
        EXPECT_EQ(countOf(rows, row), 1u) << row;

    // The first strand is let through first, then the second.
    const auto& heads = wall->tile("0.0");
    // The head of strand 0 must have received exactly two MacFiltering packets, one for each
    // strand in turn.
    const auto filters = wall->received(heads.name, "MacFiltering");
    ASSERT_EQ(filters.size(), 2u);
    for (std::size_t pass = 0; pass < 2; ++pass) {
        const auto& p = filters[pass];
        // Each packet is 398 bytes and holds a count of 2 at offset 10, the strand heads' MACs at
        // 14 and 22, and a 16-bit flag after each MAC; the flags swap between the two passes.
        ASSERT_EQ(p.size(), 398u);
        EXPECT_EQ(wire::getU32(p.data(), 10), 2u);
        EXPECT_EQ(MacAddress::fromBytes(p.data() + 14).toString(), wall->tile("0.0").mac);
        EXPECT_EQ(MacAddress::fromBytes(p.data() + 22).toString(), wall->tile("1.0").mac);
        EXPECT_EQ(wire::getU16(p.data(), 20), pass == 0 ? 0 : 1) << pass;
        EXPECT_EQ(wire::getU16(p.data(), 28), pass == 0 ? 1 : 0) << pass;
    }
    // The last SetTileId offer to tile 1.1 carries id 6 at offset 12, its address at 14 and the
    // mask at 18.
    const auto offers = wall->received("1.1", "SetTileId");
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers.back().size(), 22u);
    EXPECT_EQ(wire::getU16(offers.back().data(), 12), 6);
    EXPECT_EQ(wire::getU32(offers.back().data(), 14), host("10.77.0.7"));
    EXPECT_EQ(wire::getU32(offers.back().data(), 18), host("255.255.255.0"));

    const auto lines = hub.logTexts();
    // inOrder allows other log lines in between but requires each strand's id run to come before
    // its end-of-chain line.
    EXPECT_TRUE(inOrder(lines, {name + " strands detected: 2", name + ": Tile Id's set for tiles [ 1 - 4 ] MODEL-10",
                                name + ": End of chain reached:  4 tiles found [MODEL-10]",
                                name + ": Tile Id's set for tiles [ 5 - 6 ] MODEL-10",
                                name + ": End of chain reached:  2 tiles found [MODEL-10]"}));
    // The strand count is logged only once for the whole enumeration.
    EXPECT_EQ(countOf(lines, name + " strands detected: 2"), 1u);
}

// Without DHCP, the last tile keeps the address the wall gave it, and its offers carry zero for
// both address and mask.
TEST_F(EnumerationWall, WithoutAddressesTilesKeepTheirsAndGetNoMask)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    adapter->useDhcp = false;
    EnumerationState state = enumerate();
    EXPECT_EQ(state.flags, 0u);
    ASSERT_EQ(state.strands.size(), 2u);
    const auto& last = wall->tile("1.1");
    EXPECT_EQ(state.strands[1][1]->endpoint, UdpEndpoint::fromText(last.ip, 6));
    const auto offers = wall->received(last.name, "SetTileId");
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(wire::getU32(offers.back().data(), 14), 0u);
    EXPECT_EQ(wire::getU32(offers.back().data(), 18), 0u);
}

// In video-only mode, tile 0.0 receives three Enumeration packets and no AnybodyThere or
// SetTileId, and the run reports failure.
TEST_F(EnumerationWall, VideoOnlySkipsStrandDiscoveryAndFails)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    HubRecorder hub("enumeration", true);
    EnumerationState state = enumerate(true);
    EXPECT_EQ(state.flags, EnumerationState::kFailed);
    EXPECT_EQ(countOf(hub.logTexts(), "No tiles replied to 'is there anybody out there?'..."), 1u);
    EXPECT_EQ(wall->received("0.0", "Enumeration").size(), 3u);
    EXPECT_TRUE(wall->received("0.0", "AnybodyThere").empty());
    EXPECT_TRUE(wall->received("0.0", "SetTileId").empty());
}

TEST_F(EnumerationWall, AnExhaustedPoolStopsWithItsFlagAndNeverLeavesTheSubnet)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    struct Case {
        std::uint16_t minOctet, maxOctet;
        std::vector<std::string> addresses; // of the tiles numbered before the pool ran out
    };
    // With the pool .20 to .20, one tile is numbered before it runs out; with .253 to 300, two
    // are.
    const Case cases[] = {
        {20, 20, {"10.77.0.20"}},
        {253, 300, {"10.77.0.253", "10.77.0.254"}}, // not .255, the broadcast
    };
    // The wall is reset per case so that addresses and offers from the previous case do not count.
    for (const Case& c : cases) {
        wall->reset();
        adapter->minOctet = c.minOctet;
        adapter->maxOctet = c.maxOctet;
        EnumerationState state = enumerate();
        EXPECT_EQ(state.flags, EnumerationState::kAddressPoolExhausted) << c.minOctet;
        // Enumeration stops where the pool ran out, so no second strand is reached.
        ASSERT_EQ(state.strands.size(), 1u);
        ASSERT_EQ(state.strands[0].size(), c.addresses.size());
        for (std::size_t i = 0; i < c.addresses.size(); ++i)
            EXPECT_EQ(state.strands[0][i]->endpoint.addressText(), c.addresses[i]);
        // The last offer carried no address. The simulator logs what it received on its own
        // time, so give it a moment to see that offer.
        const std::string refused = "0." + std::to_string(c.addresses.size());
        auto offers = wall->received(refused, "SetTileId");
        // Polls every 20 ms, up to about two seconds, for an offer whose address field is zero.
        for (int i = 0; i < 100 && (offers.empty() || wire::getU32(offers.back().data(), 14) != 0u); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            offers = wall->received(refused, "SetTileId");
        }
        ASSERT_FALSE(offers.empty());
        EXPECT_EQ(wire::getU32(offers.back().data(), 14), 0u);
    }
}

TEST_F(EnumerationWall, ASilentTileEndsTheEnumerationAfterThreePassesOfThreeAttempts)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    // Tile 0.2 does not answer SetTileId, so id 3 is never confirmed.
    wall->setFault("0.2", QJsonObject{{"silent", true}, {"types", QJsonArray{"SetTileId"}}});
    HubRecorder hub("enumeration", true);
    EnumerationState state = enumerate();
    EXPECT_EQ(state.flags, EnumerationState::kFailed);
    ASSERT_EQ(state.strands.size(), 1u);
    // Only the tiles before the silent one are kept.
    EXPECT_EQ(ids(state.strands[0]), (std::vector<std::uint16_t>{1, 2}));
    const auto lines = hub.logTexts();
    // The error is logged three times with the adapter name and once more without it.
    EXPECT_EQ(countOf(lines, name + ": Error count to high... giving up "), 3u);
    EXPECT_EQ(countOf(lines, "Error count to high... giving up "), 1u);
    EXPECT_EQ(countOf(lines, name + ": Tile Id's set for tiles [ 1 - 2 ] MODEL-10"), 1u);
    EXPECT_TRUE(inOrder(lines, {name + ": Tile Id's set for tiles [ 1 - 2 ] MODEL-10",
                                "Error count to high... giving up "}));
    std::size_t offersOfId3 = 0;
    for (const auto& p : wall->received("0.2", "SetTileId"))
        offersOfId3 += wire::getU16(p.data(), 12) == 3 ? 1 : 0;
    // Id 3 is offered nine times, three passes of three attempts each.
    EXPECT_EQ(offersOfId3, 9u);
}

TEST_F(EnumerationWall, FirmwareTooOldFailsWithoutCreatingTheTile)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    // The short fault set on tile 0.1's SetTileId handling leaves only tile 1 on the strand and
    // makes the run fail.
    wall->setFault("0.1", QJsonObject{{"short", 56}, {"types", QJsonArray{"SetTileId"}}});
    HubRecorder hub("enumeration", true);
    EnumerationState state = enumerate();
    EXPECT_EQ(state.flags, EnumerationState::kFailed);
    ASSERT_EQ(state.strands.size(), 1u);
    EXPECT_EQ(ids(state.strands[0]), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(countOf(hub.logTexts(), "Tile firmware is too old... unsupported..."), 1u);
}

TEST_F(EnumerationWall, AReplyWithoutTheWholeUidIsReadWithZeros)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    // The same fault with 70 on tile 1.1 still completes the run, and the third word of that
    // tile's uid reads as zero.
    wall->setFault("1.1", QJsonObject{{"short", 70}, {"types", QJsonArray{"SetTileId"}}});
    EnumerationState state = enumerate();
    EXPECT_EQ(state.flags, 0u);
    ASSERT_EQ(state.strands.size(), 2u);
    ASSERT_EQ(state.strands[1].size(), 2u);
    const auto& uid = wall->tile("1.1").ledUid;
    EXPECT_EQ(state.strands[1][1]->ledBoardUid, (BoardUid{uid[0], uid[1], 0}));
}

TEST_F(EnumerationWall, ATileOutsideEnumerationModeIsBroughtInButTheFlagStays)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    // Tile 0.2 misses the three opening Enumeration packets and refuses its id with result 2.
    wall->setFault("0.2", QJsonObject{{"skip", 3}, {"types", QJsonArray{"Enumeration"}}});
    HubRecorder hub("enumeration", true);
    EnumerationState state = enumerate();
    // Every tile is numbered in the end, but the failure flag stays set.
    EXPECT_EQ(state.flags, EnumerationState::kFailed);
    ASSERT_EQ(state.strands.size(), 2u);
    EXPECT_EQ(ids(state.strands[0]), (std::vector<std::uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(ids(state.strands[1]), (std::vector<std::uint16_t>{5, 6}));
    const auto lines = hub.logTexts();
    EXPECT_EQ(countOf(lines, name + ": Tile not in Enumeration mode..."), 1u);
    // The run before the refusal is closed there; ids 3 and 4 make a run of their own.
    EXPECT_TRUE(inOrder(lines, {name + ": Tile Id's set for tiles [ 1 - 2 ] MODEL-10",
                                name + ": Tile not in Enumeration mode...",
                                name + ": Tile Id's set for tiles [ 3 - 4 ] MODEL-10"}));
    // Tile 0.0 receives six Enumeration packets: the three opening ones and three resent; the
    // 16-bit field at offset 14 reads 15000 in the first packet and 3000 in the last.
    const auto resent = wall->received("0.0", "Enumeration");
    ASSERT_EQ(resent.size(), 6u);
    EXPECT_EQ(wire::getU16(resent[0].data(), 14), 15000);
    EXPECT_EQ(wire::getU16(resent[5].data(), 14), 3000);
}

TEST_F(EnumerationWall, TileServerBringsStatsRepliesToTheHealthMonitor)
{
    if (!shapeIs(kTwoStrands))
        GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ::setenv(dataRootEnvironmentVariable, root.path().toLocal8Bit().constData(), 1);
    ASSERT_EQ(dataRoot(), root.path().toStdString()) << "the data root was chosen before this test";
    // The statistics log must be enabled for stats replies to be written under the data root.
    TileStatsLog::instance().enabled = true;

    EnumerationState state = enumerate();
    ASSERT_EQ(state.flags, 0u);
    {
        // As the engine does: the adapter takes the tiles over, but for the last one.
        std::unique_lock<std::shared_mutex> guard(adapter->lock);
        for (const auto& strand : state.strands)
            adapter->tiles.insert(adapter->tiles.end(), strand.begin(), strand.end());
        // Tile 1.1 is left off the adapter, so its reply has no tile to match.
        adapter->tiles.pop_back();
    }
    HubRecorder hub("tile server", true);
    AdapterRegistry& registry = adapterRegistry();
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        // The tile server is started under the registry's exclusive lock, which is released before
        // the checks that follow.
        ASSERT_TRUE(registry.startTileServer());
    }
    ASSERT_TRUE(registry.tileServer);
    const std::uint16_t port = registry.tileServer->localPort();
    EXPECT_NE(port, 0);
    // The log must report the bound port exactly once.
    EXPECT_EQ(countOf(hub.logTexts(), "Tile server bound to port " + std::to_string(port)), 1u);

    // The known tile is 0.1 (strand 0, position 1) and the unknown tile is 1.1.
    const auto& known = state.strands[0][1];
    const auto& unknown = state.strands[1][1];
    registry.tileServer->sendRequestStat(*known);
    registry.tileServer->sendRequestStat(*unknown);

    // Both replies reach the statistics log: one under the tile's name, one as not found.
    const std::string knownText = " uid(" + known->ledBoardUid.toString() + ") ";
    const std::string unknownText = unknown->endpoint.addressText() + " : tile not found ";
    bool sawKnown = false, sawUnknown = false;
    // Polls every 50 ms for up to 10 s, reading every regular file under the root, until both
    // texts have been seen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(sawKnown && sawUnknown) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path().toStdString())) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            sawKnown = sawKnown || text.str().find(knownText) != std::string::npos;
            sawUnknown = sawUnknown || text.str().find(unknownText) != std::string::npos;
        }
    }
    EXPECT_TRUE(sawKnown) << knownText;
    EXPECT_TRUE(sawUnknown) << unknownText;
    // The simulated tile 0.1 counted exactly one Request Stat.
    EXPECT_EQ(wall->tileState(wall->tile("0.1").name)["requests"].toObject()["Request Stat"].toInt(), 1);

    // A second reply needs the loop to have re-armed after the first.
    registry.tileServer->sendRequestStat(*known);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (wall->tileState("0.1")["requests"].toObject()["Request Stat"].toInt() < 2 &&
           std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(wall->tileState("0.1")["requests"].toObject()["Request Stat"].toInt(), 2);

    // The server is stopped before it is deleted; afterwards the registry holds no tile server.
    registry.stopTileServer();
    registry.deleteTileServer();
    EXPECT_FALSE(registry.tileServer);
    registry.replaceHealthMonitor(std::make_unique<HealthMonitor>()); // for the tests after this one
    std::unique_lock<std::shared_mutex> guard(adapter->lock);
    // The enumerated tiles are removed from the adapter so that later tests start with none.
    adapter->tiles.clear();
}

// No wall shape is required, so this runs against every wall.
TEST_F(EnumerationWall, FindTilesFlipsHasTilesOnceWithItsSignal)
{
    AdapterRegistry& registry = adapterRegistry();
    AdapterQml qml;
    std::vector<bool> signalled;
    // Records each value the signal carries, so both the number and the direction of changes can
    // be checked.
    QObject::connect(&qml, &AdapterQml::hasTilesChanged, [&](bool value) { signalled.push_back(value); });
    adapter->qml = &qml;
    adapter->hasTiles = false;

    adapter->autoEnumerate = true; // a tile network already: not probed
    registry.findTiles();
    // The adapter was skipped, so hasTiles stays false and no signal fires.
    EXPECT_FALSE(adapter->hasTiles);
    EXPECT_TRUE(signalled.empty());

    adapter->autoEnumerate = false;
    registry.findTiles();
    EXPECT_TRUE(adapter->hasTiles);
    EXPECT_EQ(signalled, std::vector<bool>{true});
    registry.findTiles(); // no change, no signal
    EXPECT_EQ(signalled, std::vector<bool>{true});

    // On the registry's own thread.
    adapter->qml = nullptr;
    // The background run is watched only through hasTiles, polled every 20 ms for up to 5 s.
    adapter->hasTiles = false;
    ASSERT_TRUE(registry.startFindTiles());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!adapter->hasTiles && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(adapter->hasTiles);
}

// Large walls (run against their own walls by tests/CMakeLists.txt).

std::string strandTiles(const std::map<int, int>& shape)
{
    // Joins the tile counts in strand order for the skip message; {0: 4, 1: 2} gives "4, 2".
    std::string text;
    for (const auto& [strand, count] : shape)
        text += (text.empty() ? "" : ", ") + std::to_string(count);
    return text;
}

TEST_F(EnumerationWall, TwoHundredTilesOnEightStrandsAreAllFound)
{
    if (!shapeIs({{0, 25}, {1, 25}, {2, 25}, {3, 25}, {4, 25}, {5, 25}, {6, 25}, {7, 25}}))
        GTEST_SKIP() << "for a wall of 8 strands of 25 tiles, not " << strandTiles(wallShape(*wall));
    HubRecorder hub("enumeration", true);
    // Enumeration time is recorded as a test property and printed so that runs can be compared.
    const auto start = std::chrono::steady_clock::now();
    EnumerationState state = enumerate();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("200 tiles on 8 strands enumerated in %.2f s\n", seconds);

    const auto lines = hub.logTexts();
    EXPECT_EQ(state.flags, 0u) << ::testing::PrintToString(lines);
    ASSERT_EQ(state.strands.size(), 8u);
    // Ids continue across strands: strand 0 holds ids 1 to 25 and strand 7 holds 176 to 200.
    std::uint16_t next = 1;
    for (const auto& strand : state.strands) {
        ASSERT_EQ(strand.size(), 25u);
        for (const auto& tile : strand)
            EXPECT_EQ(tile->id, next++);
    }
    // Runs hold at most 20 tiles: 1-20, 21-25, 26-45, ...
    EXPECT_TRUE(inOrder(lines, {name + " strands detected: 8", name + ": Tile Id's set for tiles [ 1 - 20 ] MODEL-10",
                                name + ": Tile Id's set for tiles [ 21 - 25 ] MODEL-10",
                                name + ": End of chain reached:  25 tiles found [MODEL-10]",
                                name + ": Tile Id's set for tiles [ 176 - 195 ] MODEL-10",
                                name + ": Tile Id's set for tiles [ 196 - 200 ] MODEL-10"}));
}

TEST_F(EnumerationWall, MoreThan48StrandsAreLimitedAndTheRestFails)
{
    const std::map<int, int> shape = wallShape(*wall);
    // Only walls with more than 48 strands are used; the count is the number of distinct strands.
    if (shape.size() <= 48)
        GTEST_SKIP() << "for a wall of more than 48 strands";
    HubRecorder hub("enumeration", true);
    EnumerationState state = enumerate();
    EXPECT_EQ(state.flags, EnumerationState::kFailed);
    // At least 48 strands come back, and each of the first 48 must hold as many tiles as the wall
    // has on that strand.
    ASSERT_GE(state.strands.size(), 48u);
    for (std::size_t s = 0; s < 48; ++s)
        EXPECT_EQ(state.strands[s].size(), static_cast<std::size_t>(shape.at(static_cast<int>(s)))) << s;
    const auto lines = hub.logTexts();
    // The strand count logged is the wall's full count, not the limit.
    EXPECT_EQ(countOf(lines, name + " strands detected: " + std::to_string(shape.size())), 1u);
    // One warning for each strand begun (48) and for each attempt at the 49th (3 x 3).
    EXPECT_EQ(countOf(lines, "Warning: strands limited to 48"), 48u + 9u);
    const auto filters = wall->received("0.0", "MacFiltering");
    ASSERT_FALSE(filters.empty());
    // The last MacFiltering packet to tile 0.0 lists 48 strands, the limit.
    EXPECT_EQ(wire::getU32(filters.back().data(), 10), 48u);
}

} // namespace
