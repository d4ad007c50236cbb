// The tile requests against the simulated wall: what the tiles answer, refuse or leave
// unanswered, and the log lines each case leaves.
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/tile_wall.h"
#include "tiles/tile.h"
#include "tiles/tile_requests.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::IoThreads;
using tavrel::test::TileWall;
using tavrel::test::WallTile;
using Clock = std::chrono::steady_clock;

namespace {

// Turns dotted text into the 32-bit address the endpoint type holds, in the form the status
// replies' ip field is compared against; the port given here plays no part.
std::uint32_t hostOrder(const std::string& dotted)
{
    return UdpEndpoint::fromText(dotted, 0).ipv4();
}

// The endpoint a wall tile is addressed at: its address on kTilePort.
UdpEndpoint tileEndpoint(const std::string& dotted)
{
    return UdpEndpoint::fromText(dotted, kTilePort);
}

// Builds a BoardUid from the wall's three-word description, so wall data can be compared with the
// uids a status reply fills in.
BoardUid uidOf(const std::array<std::uint32_t, 3>& words) { return BoardUid{words[0], words[1], words[2]}; }

// A device as an adapter has it: aimed at the directed broadcast, leaving by the adapter.
struct WallDevice {
    // The device sends to the wall's directed broadcast on kTilePort, and binding it to the wall's
    // adapter makes its packets leave by that adapter rather than by whatever route the machine
    // would choose.
    explicit WallDevice(TileWall& wall) : device(io.service, hostOrder(wall.broadcast()), kTilePort, true)
    {
        device.bindToInterface(wall.adapterName());
    }
    // Declared before device on purpose: members are built in declaration order, so io.service
    // exists when device is constructed with it.
    IoThreads io;
    UdpDevice device;
};

// The controller's record of a wall tile, known by id and address but not yet by its local uid.
std::shared_ptr<Tile> controllerTile(const WallTile& wallTile)
{
    // Only id and endpoint are set; localBoardUid keeps whatever freshTile gives it, which the
    // refused-status test expects to still be zero afterwards.
    auto tile = test::freshTile();
    tile->id = wallTile.id;
    tile->endpoint = tileEndpoint(wallTile.ip);
    return tile;
}

// A log record cut down to text and level, so that a whole log can be compared with EXPECT_EQ in
// one expectation.
struct Line {
    std::string text;
    LogLevel level;
    friend bool operator==(const Line& a, const Line& b) { return a.text == b.text && a.level == b.level; }
};

// Lets gtest print a mismatching Line as quoted text and numeric level instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Line& line)
{
    return out << '"' << line.text << "\" (level " << static_cast<int>(line.level) << ')';
}

// Keeps only Log records, in recording order, and drops any whose text starts with "Hmmm" (rfind
// at position 0 is a prefix test).
std::vector<Line> logLines(const HubRecorder& recorder)
{
    std::vector<Line> lines;
    for (const auto& r : recorder.records())
        if (r.kind == test::HubRecord::Log && r.text.rfind("Hmmm", 0) != 0)
            lines.push_back({r.text, r.level});
    return lines;
}

// For example, repeated(line, 3) gives three copies, matching the three retry lines a refused
// request leaves.
std::vector<Line> repeated(const Line& line, int times) { return std::vector<Line>(std::size_t(times), line); }

// Takes a by value so it can append b to its own copy and return it.
std::vector<Line> concat(std::vector<Line> a, const std::vector<Line>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(TileRequestsOnWall, RequestStatusFillsTheStatusAndAMissingLocalUid)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    const WallTile& target = wall->tile("0.2");
    auto tile = controllerTile(target);
    HubRecorder recorder("status-wall", true);

    TileStatus status;
    // One exchange with the tile at its own address fills every field checked below from the
    // wall's description of that tile.
    ASSERT_TRUE(d.device.requestStatus(*tile, status));
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.serialText(), target.serial);
    EXPECT_EQ(status.nameText(), target.model);
    EXPECT_EQ(status.width, target.width);
    EXPECT_EQ(status.ip, hostOrder(target.ip));
    EXPECT_EQ(status.firmware, target.firmware);
    EXPECT_EQ(status.ledBoardUid, uidOf(target.ledUid));
    EXPECT_EQ(status.localBoardUid, uidOf(target.localUid));
    // The controller's record had no local uid, so the one from the reply is copied into it.
    EXPECT_EQ(tile->localBoardUid, uidOf(target.localUid));

    // A uid the controller already holds stays.
    const BoardUid known{1, 2, 3};
    tile->localBoardUid = known;
    ASSERT_TRUE(d.device.requestStatus(*tile, status));
    EXPECT_EQ(tile->localBoardUid, known);
    // Neither successful exchange leaves a log line.
    EXPECT_TRUE(logLines(recorder).empty());
}

TEST(TileRequestsOnWall, StatusRefusedThreeTimesLogsThreeRetriesAndOneFailure)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.0"));
    // The wall answers this tile's AnybodyThere requests with result 2, which the device treats as
    // a refusal.
    wall->setFault("0.0", QJsonObject{{"result", 2}, {"types", QJsonArray{"AnybodyThere"}}});
    HubRecorder recorder("status-refused", true);

    TileStatus status;
    status.width = 77; // must not be touched
    EXPECT_FALSE(d.device.requestStatus(*tile, status));
    // After the failed tries the result reads 0xFFFF, while width keeps its 77: a failed request
    // touches only the result.
    EXPECT_EQ(status.result, 0xFFFF);
    EXPECT_EQ(status.width, 77);
    EXPECT_TRUE(tile->localBoardUid.isZero());
    const std::string name = tile->name();
    // Each refused answer logs one retry line and the last attempt adds the failure line, all at
    // Plain level, each prefixed with the tile's name.
    EXPECT_EQ(logLines(recorder),
              concat(repeated({name + ": Responded to status with failure... retrying...", LogLevel::Plain}, 3),
                     {{name + ": Failed to respond to status...", LogLevel::Plain}}));
    // The wall counted exactly three AnybodyThere requests, so a status request goes out as that
    // type and is tried three times in all.
    EXPECT_EQ(wall->tileState("0.0")["requests"].toObject()["AnybodyThere"].toInt(), 3);
}

TEST(TileRequestsOnWall, StatusRetriesSilentlyUntilTheTileAnswers)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.1"));
    HubRecorder recorder("status-retry", true);

    // The tile ignores its first two requests and answers the third; unanswered attempts are
    // retried without any log line.
    wall->setFault("0.1", QJsonObject{{"skip", 2}});
    TileStatus status;
    EXPECT_TRUE(d.device.requestStatus(*tile, status));
    EXPECT_TRUE(logLines(recorder).empty());

    wall->setFault("0.1", QJsonObject{{"silent", true}});
    const auto start = Clock::now();
    EXPECT_FALSE(d.device.requestStatus(*tile, status));
    // With three attempts waiting a second each, the call cannot fail sooner; 2.9 leaves slack for
    // clock granularity.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 2.9); // 3 x 1.0 s
    // Missing answers leave no retry lines, only the single failure line, unlike refused answers.
    EXPECT_EQ(logLines(recorder), (std::vector<Line>{{tile->name() + ": Failed to respond to status...", LogLevel::Plain}}));
}

TEST(TileRequestsOnWall, StatusAtAnAddressAndInASubnet)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    const WallTile& target = wall->tile("0.1");
    HubRecorder recorder("status-at", true);

    TileStatus status;
    ASSERT_TRUE(d.device.requestStatusAt(tileEndpoint(target.ip), status));
    EXPECT_EQ(status.ledBoardUid, uidOf(target.ledUid));

    // Every tile answers the broadcast from its own address: the subnet accepts the first.
    const std::uint32_t mask = 0xFFFFFFFFu << (32 - wall->prefix());
    status = TileStatus{};
    // Sent to the broadcast, the request is answered by several tiles; a reply is accepted when
    // its address falls inside the masked subnet.
    ASSERT_TRUE(d.device.requestStatusInSubnet(tileEndpoint(wall->broadcast()), mask, status));
    EXPECT_EQ(status.ip & mask, hostOrder(wall->adapterIp()) & mask);
    EXPECT_NE(status.ip, hostOrder(wall->broadcast()));
    // Which tile answered first is not fixed, so the test only requires that the LED uid belongs
    // to some tile on the wall.
    EXPECT_TRUE(std::any_of(wall->tiles().begin(), wall->tiles().end(),
                            [&](const WallTile& t) { return uidOf(t.ledUid) == status.ledBoardUid; }));
    const auto subnetRequests = wall->received("0.0", "AnybodyThere");
    ASSERT_FALSE(subnetRequests.empty());
    // The test pins the 16-bit word at byte offset 10 of the subnet request to 8.
    EXPECT_EQ(wire::getU16(subnetRequests.back().data(), 10), 8);
    EXPECT_TRUE(logLines(recorder).empty());

    // No tile answers from the broadcast address itself.
    EXPECT_FALSE(d.device.requestStatusAt(tileEndpoint(wall->broadcast()), status));
    // Here the failure leaves result at 0, not at the 0xFFFF of the per-tile request.
    EXPECT_EQ(status.result, 0);
    // Without a tile record the failure line has no tile name and reads "Tile: failed ...".
    EXPECT_EQ(logLines(recorder), (std::vector<Line>{{"Tile: failed to respond to status...", LogLevel::Plain}}));

    // Clearing first means the next expectation sees only the lines of the next call.
    recorder.clear();
    wall->setFault("0.1", QJsonObject{{"result", 2}});
    EXPECT_FALSE(d.device.requestStatusAt(tileEndpoint(target.ip), status));
    // Refusals at a bare address log the same pattern as per-tile ones: three retry lines, then
    // the failure line.
    EXPECT_EQ(logLines(recorder),
              concat(repeated({"Tile responded to status with failure... retrying...", LogLevel::Plain}, 3),
                     {{"Tile: failed to respond to status...", LogLevel::Plain}}));
}

TEST(TileRequestsOnWall, AnybodyThereIsTrueOnlyWhileATileAnswers)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    // True as soon as any tile answers within the wait.
    EXPECT_TRUE(d.device.anybodyThere());
    const auto sent = wall->received("1.1", "AnybodyThere");
    ASSERT_EQ(sent.size(), 1u);
    // The test pins the 16-bit words at byte offsets 6, 8 and 10 of the AnybodyThere packet to 0,
    // 0xFFFF and 0x00FF.
    EXPECT_EQ(wire::getU16(sent[0].data(), 6), 0);
    EXPECT_EQ(wire::getU16(sent[0].data(), 8), 0xFFFF);
    EXPECT_EQ(wire::getU16(sent[0].data(), 10), 0x00FF);

    // Late answers (after 0.3 s) count as none, and there is only one attempt. A fresh device
    // each time: the replies the first call did not read are still waiting in its socket.
    wall->setFault("*", QJsonObject{{"delay", 0.6}});
    EXPECT_FALSE(WallDevice(*wall).device.anybodyThere());
    // Two requests in all, one per call: the delayed call sent only one, so anybodyThere makes a
    // single attempt.
    EXPECT_EQ(wall->received("1.1", "AnybodyThere").size(), 2u);
    wall->setFault("*", QJsonObject{{"silent", true}});
    EXPECT_FALSE(WallDevice(*wall).device.anybodyThere());
}

TEST(TileRequestsOnWall, SerialAndInventoryWrites)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.2"));
    HubRecorder recorder("write-text", true);

    // 33 characters is one more than the 32-byte field holds; both writes are refused before
    // anything is sent.
    const std::string tooLong(33, 'S');
    d.device.writeSerial(*tile, tooLong);
    d.device.writeInventory(*tile, tooLong);
    EXPECT_EQ(logLines(recorder), (std::vector<Line>{{"Serial must be less than 32 characters...", LogLevel::Plain},
                                                     {"Inventory must be less than 32 characters...", LogLevel::Plain}}));
    // Refused writes never reach the wall.
    EXPECT_TRUE(wall->received("0.2", "WriteSerial").empty());
    EXPECT_TRUE(wall->received("0.2", "WriteInventory").empty());

    recorder.clear();
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // 32 bytes, no room for a terminator
    d.device.writeSerial(*tile, full);
    d.device.writeInventory(*tile, "rack 4");
    EXPECT_TRUE(logLines(recorder).empty());
    const QJsonObject state = wall->tileState("0.2");
    // The wall's state shows both texts exactly as written.
    EXPECT_EQ(state["serial"].toString().toStdString(), full);
    EXPECT_EQ(state["inventory"].toString().toStdString(), "rack 4");
    const auto packets = wall->received("0.2", "WriteSerial");
    ASSERT_EQ(packets.size(), 1u);
    // 42 bytes: a 10-byte header followed by the 32 bytes of text, with no terminator appended.
    ASSERT_EQ(packets[0].size(), 42u);
    EXPECT_EQ(std::string(packets[0].begin() + 10, packets[0].end()), full);

    const std::string name = tile->name();
    wall->setFault("0.2", QJsonObject{{"result", 2}});
    d.device.writeSerial(*tile, "X");
    // The retry lines of a refused write use the same wording as a status retry; only the final
    // line names the write serial request.
    EXPECT_EQ(logLines(recorder),
              concat(repeated({name + ": Responded to status with failure... retrying...", LogLevel::Plain}, 3),
                     {{name + ": Failed to respond to write serial...", LogLevel::Plain}}));

    recorder.clear();
    wall->setFault("0.2", QJsonObject{{"silent", true}});
    d.device.writeInventory(*tile, "Y");
    EXPECT_EQ(logLines(recorder),
              (std::vector<Line>{{name + ": Failed to respond to write inventory...", LogLevel::Plain}}));
    // Three dropped WriteInventory requests: a write is tried three times, and silent attempts
    // leave no retry lines.
    EXPECT_EQ(wall->tileState("0.2")["requests"].toObject()["dropped WriteInventory"].toInt(), 3);
}

TEST(TileRequestsOnWall, RegisterReadsRetryAndTimeOut)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.0"));
    HubRecorder recorder("register", true);

    RegisterValue value{};
    ASSERT_TRUE(d.device.readRegister(*tile, 0x40, value));
    // The register's address, then the low 32 bits of its value.
    EXPECT_EQ(value, (RegisterValue{0x40, 0, 0, 0, 0x88, 0x77, 0x66, 0x55}));
    const auto sent = wall->received("0.0", "readRegister");
    ASSERT_EQ(sent.size(), 1u);
    // The register address travels as a 32-bit value at byte offset 10 of the request.
    EXPECT_EQ(wire::getU32(sent[0].data(), 10), 0x40u);

    // Only the third request is answered: two silent retries.
    wall->setFault("0.0", QJsonObject{{"every", 3}});
    value = {};
    ASSERT_TRUE(d.device.readRegister(*tile, 0x40, value));
    // The third request's answer fills the same layout as the first, ending in 0x55.
    EXPECT_EQ(value[7], 0x55);
    EXPECT_TRUE(logLines(recorder).empty());

    // Replies later than 0.1 s are too late for every attempt.
    wall->setFault("0.0", QJsonObject{{"delay", 0.5}});
    EXPECT_FALSE(d.device.readRegister(*tile, 0x40, value));
    EXPECT_EQ(logLines(recorder),
              (std::vector<Line>{{tile->name() + ": Failed to respond to register read...", LogLevel::Plain}}));
    // 1 + 3 + 3: one request from the first read, three from the read that needed two silent
    // retries, and three from the read whose every answer came too late.
    EXPECT_EQ(wall->received("0.0", "readRegister").size(), 1u + 3u + 3u);
}

TEST(TileRequestsOnWall, EnterBootloaderErasesAndResets)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.1"));
    HubRecorder recorder("bootloader", true);

    // Arguments are the start address, the length and a third value that is sent as is; success
    // means the tile entered the bootloader, erased and was reset.
    ASSERT_TRUE(d.device.enterBootloader(*tile, 0x08004000u, 0x1C000u, 2));
    EXPECT_TRUE(logLines(recorder).empty());
    const auto erase = wall->received("0.1", "EraseFlash");
    ASSERT_EQ(erase.size(), 1u);
    // 22 bytes: the 10-byte header followed by three 32-bit values at offsets 10, 14 and 18, in
    // argument order.
    ASSERT_EQ(erase[0].size(), 22u);
    EXPECT_EQ(wire::getU32(erase[0].data(), 10), 0x08004000u);
    EXPECT_EQ(wire::getU32(erase[0].data(), 14), 0x1C000u);
    EXPECT_EQ(wire::getU32(erase[0].data(), 18), 2u);
    // Exactly one Reset follows a successful erase.
    EXPECT_EQ(wall->received("0.1", "Reset").size(), 1u);
}

TEST(TileRequestsOnWall, EraseRefusedThreeTimesFailsWithoutReset)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.1"));
    // With erase_ok false, the wall answers every EraseFlash with a failure.
    wall->setValues("0.1", QJsonObject{{"erase_ok", false}});
    HubRecorder recorder("erase-refused", true);

    EXPECT_FALSE(d.device.enterBootloader(*tile, 0, 0x1000, 0));
    const std::string name = tile->name();
    // Erase failures log at Warning for each retry and Error for the final line, unlike the Plain
    // lines of status and writes.
    EXPECT_EQ(logLines(recorder),
              concat(repeated({name + ": Responded to erase with failure... retrying...", LogLevel::Warning}, 3),
                     {{name + ": Failed to respond to erase...", LogLevel::Error}}));
    EXPECT_EQ(wall->received("0.1", "EnterBootloader").size(), 1u); // not entered again
    // The erase is tried three times, and a failed erase sends no Reset.
    EXPECT_EQ(wall->received("0.1", "EraseFlash").size(), 3u);
    EXPECT_TRUE(wall->received("0.1", "Reset").empty());
}

TEST(TileRequestsOnWall, BootloaderNeverConfirmed)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    auto tile = controllerTile(wall->tile("0.1"));
    // Only EnterBootloader requests go unanswered, so the test shows where the sequence stops.
    wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
    HubRecorder recorder("bootloader-silent", true);

    EXPECT_FALSE(d.device.enterBootloader(*tile, 0, 0x1000, 0));
    // One Error line that states the attempt count, and no retry lines for the silent attempts.
    EXPECT_EQ(logLines(recorder), (std::vector<Line>{{tile->name() + ": Failed to enter bootloader after 3 attempts...",
                                                      LogLevel::Error}}));
    EXPECT_EQ(wall->tileState("0.1")["requests"].toObject()["dropped EnterBootloader"].toInt(), 3);
    // No erase is sent until the tile has confirmed entering the bootloader.
    EXPECT_TRUE(wall->received("0.1", "EraseFlash").empty());
}
