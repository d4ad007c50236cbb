// Access to the simulated tile wall for tests that run under tests/support/wall_netns.py.
//
// Such a test executable runs whole inside the controller namespace: in tests/CMakeLists.txt,
//   tav_wall_test(tiles_wall LIBS tav_tiles WALL walls/small.json)
// builds tests/tiles_wall/*.cpp into test_tiles_wall and runs it under the harness (labels
// wall and tiles_wall). By hand: tests/support/wall_netns.py --wall 2x3 -- build/tests/test_x.
// The adapter interface, the tiles' addresses and the simulator's control socket come from
// the environment the harness sets. A test begins with TAV_REQUIRE_WALL(wall).
#pragma once

#include <QJsonObject>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::test {

// One simulated tile as its wall description gives it.
struct WallTile {
    std::string name; // "strand.position", both from 0, e.g. "0.2"
    int strand = 0;
    int position = 0;
    uint16_t id = 0xFFFF;
    std::string ip;
    std::string mac;     // the MAC the tile reports in its packets
    std::string linkMac; // the MAC of its interface (differs only for a duplicate MAC)
    std::string model;
    std::string serial;
    int width = 0;
    int height = 0;
    uint32_t firmware = 0;
    std::array<uint32_t, 3> localUid{};
    std::array<uint32_t, 3> ledUid{};
};

// What a tile shows: the picture assembled from the Video packets of the frame before its last
// VSync, in one sample layout per format (tilewall/picture.py): formats 0-3 as the packets
// carry them (6, 3, 2, 1 bytes a pixel), the two YUV formats as Y, Cb, Cr bytes per pixel.
struct TilePicture {
    int frames = 0;  // VSyncs that brought a new picture
    int format = -1; // -1: nothing shown yet
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::vector<int> missingRows; // rows no packet of the last frame carried
    int packets = 0;              // Video packets of the last frame
};

class TileWall {
public:
    // The wall this process runs against, or null with the reason when it runs outside the harness.
    static std::unique_ptr<TileWall> fromEnvironment(std::string* reason = nullptr);
    ~TileWall();
    TileWall(const TileWall&) = delete;
    TileWall& operator=(const TileWall&) = delete;

    const std::string& adapterName() const { return adapter_; }
    const std::string& adapterIp() const { return adapterIp_; }
    const std::string& broadcast() const { return broadcast_; }
    int prefix() const { return prefix_; }
    const std::vector<WallTile>& tiles() const { return tiles_; }
    const WallTile& tile(const std::string& name) const; // throws std::out_of_range

    // One control command ({"cmd": ...}); throws std::runtime_error when the wall refuses it.
    QJsonObject command(const QJsonObject& request);
    // Faults: silent, delay, every, skip, short, garbage, result, types, decoy (tilewall/server.py).
    void setFault(const std::string& tile, const QJsonObject& fault);
    void clearFaults();
    void setValues(const std::string& tile, const QJsonObject& values);
    void reset(); // every tile back to its description: ids, addresses, faults, counters
    QJsonObject tileState(const std::string& tile);
    // What the tile's memory holds there (its flash, its calibration buffer).
    std::vector<uint8_t> memory(const std::string& tile, std::uint32_t address, std::size_t length);
    // The last packets of a type (a name such as "VSync") that the tile acted on.
    std::vector<std::vector<uint8_t>> received(const std::string& tile, const std::string& type);
    // Packets of a type (a name such as "Video") the tile acted on since the last reset.
    int count(const std::string& tile, const std::string& type);
    TilePicture picture(const std::string& tile);
    // Frames that changed what at least one tile shows (each frame once, however many tiles it
    // changed), counted by the wall as it shows them, since the last reset. One short request.
    long changedFrames();
    // The whole wall's picture as a PNG, each tile in its grid cell.
    void writePng(const std::string& path);

private:
    TileWall() = default;
    std::string adapter_, adapterIp_, broadcast_;
    int prefix_ = 24;
    std::vector<WallTile> tiles_;
    int control_ = -1;
    std::string pending_;
};

} // namespace tavrel::test

// Skips the current test, printing why, unless it runs against a simulated wall; otherwise
// puts every tile back to its description, so each test starts from the same wall.
#define TAV_REQUIRE_WALL(var)                                                  \
    std::string var##SkipReason;                                               \
    auto var = ::tavrel::test::TileWall::fromEnvironment(&var##SkipReason);    \
    if (!var)                                                                  \
        GTEST_SKIP() << var##SkipReason;                                       \
    var->reset()
