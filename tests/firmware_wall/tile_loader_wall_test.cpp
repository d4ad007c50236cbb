// One tile rewritten through its loaders on the simulated wall: what the tile receives, what its
// memory holds afterwards, and the lines, signals and events each way out leaves.
#include "engine/realtime/events.h"
#include "firmware/bootloader_packets.h"
#include "firmware/calibration_file.h"
#include "firmware/hex_text.h"
#include "firmware/flash_image.h"
#include "firmware/tile_memory_transfer.h"
#include "firmware/tile_upgrade.h"
#include "firmware/upgrade_signals.h"
#include "platform/arp_table.h"
#include "tests/support/firmware_images.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/health_monitor_pause.h"
#include "tiles/tile.h"
#include "tiles/tile_requests.h"
#include "tiles/tile_status.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecord;
using tavrel::test::HubRecorder;
using tavrel::test::IoThreads;
using tavrel::test::TileWall;
using tavrel::test::WallTile;
using tavrel::test::randomBytes;

namespace {

// Base addresses the loaders use in the tests below: the application area, the factory area, and
// the area for calibration data and raw uploads.
constexpr std::uint32_t kApplication = 0x08004000;
constexpr std::uint32_t kFactory = 0x08040000;
constexpr std::uint32_t kCalibration = 0xFF000000;

// Dotted IPv4 text to a host-order address; the port argument is not used.
std::uint32_t hostOrder(const std::string& dotted) { return UdpEndpoint::fromText(dotted, 0).ipv4(); }

void setImage(const std::vector<std::uint8_t>& bytes, std::uint32_t start)
{
    FlashImage& image = flashImage();
    image.bytes = bytes;
    image.size = static_cast<std::uint32_t>(bytes.size());
    image.startAddress = start;
}

// One log line; equality compares the flags too, so a missing or extra LogSnack flag fails a test.
struct Line {
    std::string text;
    LogLevel level;
    int flags;
    friend bool operator==(const Line& a, const Line& b)
    {
        return a.text == b.text && a.level == b.level && a.flags == b.flags;
    }
};

// Lets gtest print a Line in failure messages.
std::ostream& operator<<(std::ostream& out, const Line& line)
{
    return out << '"' << line.text << "\" (level " << static_cast<int>(line.level) << ", flags " << line.flags << ')';
}

// Records the upgrade start and result signals as text. The mutex guards the list because
// signals() reads it from the test thread and may run while a signal is being recorded.
class SignalRecorder : public UpgradeSignalSink {
public:
    void upgradeStartTile(const std::string& tile) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        signals.push_back("start " + tile);
    }
    void upgradeResultTile(const std::string& tile, int result) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        signals.push_back("result " + tile + " " + std::to_string(result));
    }
    std::mutex mutex;
    std::vector<std::string> signals;
};

class LoaderWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The wall has to exist first: the adapter listing, the device's broadcast address and its
        // interface all come from it.
        TAV_REQUIRE_WALL(found);
        wall = std::move(found);
        // The old-MAC fallback finds the adapter of the device's address in the registry.
        test::listedWallAdapter(*wall);
        // The device sends to the wall's broadcast address on the tile port.
        device = std::make_unique<UdpDevice>(io.service, hostOrder(wall->broadcast()), kTilePort, true);
        device->bindToInterface(wall->adapterName());
        // The signal sink and oldMacFallbackSwitch are global, so TearDown clears both and they do
        // not carry over into later tests.
        setUpgradeSignalSink(sink);
    }
    void TearDown() override
    {
        setUpgradeSignalSink(nullptr);
        oldMacFallbackSwitch = false;
    }

    // The controller's record of a wall tile as enumeration leaves it.
    std::shared_ptr<Tile> tile(const std::string& name)
    {
        const WallTile& w = wall->tile(name);
        // Only the id, the address, the low 12 bits of the firmware version and the local UID come
        // from the wall tile.
        auto t = test::freshTile();
        t->id = w.id;
        t->endpoint = UdpEndpoint::fromText(w.ip, kTilePort);
        t->firmware = static_cast<std::uint16_t>(w.firmware & 0xFFF);
        t->localBoardUid = BoardUid{w.localUid[0], w.localUid[1], w.localUid[2]};
        // A fixed factory version of 300 is what the factory cases compare against: 300 + 0x2000
        // counts as up to date, and 301 does not.
        t->status.factory = 300;
        return t;
    }

    // Sends a "flash" command to the wall. With address 0 and length 0, tests use the reply only
    // for its state fields: launches, loader, old_mac and old_mac_requests.
    QJsonObject flashState(const std::string& name, std::uint32_t address, std::uint32_t length)
    {
        return wall->command({{"cmd", "flash"},
                              {"tile", QString::fromStdString(name)},
                              {"address", static_cast<double>(address)},
                              {"length", static_cast<double>(length)}});
    }
    std::vector<std::uint8_t> flash(const std::string& name, std::uint32_t address, std::uint32_t length)
    {
        // The wall returns the flash contents as hex text in the "hex" field.
        const QByteArray bytes = QByteArray::fromHex(flashState(name, address, length)["hex"].toString().toLatin1());
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    std::vector<Line> lines() const
    {
        std::vector<Line> out;
        // Keeps only log records; events and other record kinds are dropped.
        for (const auto& r : recorder.records())
            if (r.kind == HubRecord::Log)
                out.push_back({r.text, r.level, r.flags});
        return out;
    }
    std::vector<std::int32_t> scriptCompleteCodes() const
    {
        std::vector<std::int32_t> codes;
        for (const auto& r : recorder.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == ScriptCompleteEvent::TypeId)
                codes.push_back(static_cast<const ScriptCompleteEvent&>(*r.event).code);
        return codes;
    }
    std::vector<std::string> signals()
    {
        std::lock_guard<std::mutex> guard(sink->mutex);
        return sink->signals;
    }
    // (address, data length) of every WriteDataBlock the tile acted on.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks(const std::string& name)
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& p : wall->received(name, "WriteDataBlock")) {
            EXPECT_EQ(p.size(), 1052u);
            out.emplace_back(wire::getU32(p.data(), 10), wire::getU32(p.data(), 14));
        }
        return out;
    }
    // (start, length, selector) of every request of that layout.
    std::vector<std::array<std::uint32_t, 3>> ranges(const std::string& name, const char* type)
    {
        std::vector<std::array<std::uint32_t, 3>> out;
        for (const auto& p : wall->received(name, type))
            out.push_back({wire::getU32(p.data(), 10), wire::getU32(p.data(), 14), wire::getU32(p.data(), 18)});
        return out;
    }

    std::unique_ptr<TileWall> wall;
    // Members are destroyed in reverse order, so device, declared after io, is destroyed while
    // io.service still exists.
    IoThreads io;
    std::unique_ptr<UdpDevice> device;
    HubRecorder recorder{"loader-wall"};
    std::shared_ptr<SignalRecorder> sink = std::make_shared<SignalRecorder>();
};

using Ranges = std::vector<std::array<std::uint32_t, 3>>;
using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// An image as the build makes it: a binary placed at the application's address by objcopy.
std::vector<std::uint8_t> loadObjcopyImage(std::size_t size, unsigned seed)
{
    QTemporaryDir dir;
    const auto bytes = randomBytes(size, seed);
    // The temporary folder can go once this returns, because the load has already copied the file
    // into the flash image.
    EXPECT_TRUE(loadHexImage(test::objcopyHex(dir.path().toStdString(), bytes)));
    return bytes;
}

} // namespace

TEST_F(LoaderWall, FirmwareUpgradeWritesThreeBlocksChecksOnceAndLaunchesThreeTimes)
{
    const auto image = loadObjcopyImage(2500, 1);
    auto t = tile("0.0");
    t->endpoint.setPort(4000); // the entry aims at the loader's port itself
    // Clears the messages from the hex load, so lines() holds only the upgrade's own messages.
    recorder.clear();

    ASSERT_TRUE(upgradeDeviceFirmware(*device, *t, 1101));

    EXPECT_EQ(ranges("0.0", "EraseFlash"), (Ranges{{kApplication, 2500, 0}}));
    // 2500 bytes split into 1024-byte blocks: 1024 + 1024 + 452.
    EXPECT_EQ(blocks("0.0"), (Blocks{{kApplication, 1024}, {kApplication + 1024, 1024}, {kApplication + 2048, 452}}));
    EXPECT_EQ(ranges("0.0", "GetChecksum"), (Ranges{{kApplication, 2500, 0}}));
    EXPECT_EQ(wall->count("0.0", "LaunchIap"), 3);
    EXPECT_EQ(flash("0.0", kApplication, 2500), image);
    EXPECT_EQ(flashState("0.0", 0, 0)["launches"].toInt(), 1); // the first one left the bootloader
    EXPECT_EQ(t->endpoint.port(), kTilePort);

    EXPECT_EQ(lines(), (std::vector<Line>{{"Upgrading Tile firmware A1", LogLevel::Info, 0},
                                          {"A1: Upgrade completed *Great Success*", LogLevel::Success, LogSnack}}));
    EXPECT_EQ(signals(), (std::vector<std::string>{"start A1", "result A1 0"}));
    EXPECT_TRUE(scriptCompleteCodes().empty());
    EXPECT_FALSE(healthMonitorPaused());
}

TEST_F(LoaderWall, SilentBootloaderFailsAfterFiveAttemptsAndSignalsTheFailureWithNoSuccessAfterIt)
{
    setImage(randomBytes(600, 2), kApplication);
    // The tile ignores EnterBootloader, so no erase or write is ever reached.
    wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
    auto t = tile("0.1");

    EXPECT_FALSE(upgradeDeviceFirmware(*device, *t, 1101));

    EXPECT_EQ(wall->count("0.1", "dropped EnterBootloader"), 5);
    EXPECT_EQ(wall->count("0.1", "EraseFlash"), 0);
    EXPECT_EQ(lines(), (std::vector<Line>{{"Upgrading Tile firmware A2", LogLevel::Info, 0},
                                          {"A2: Failed to enter bootloader...", LogLevel::Error, 0},
                                          {"A2: Upgrade was a *Noble Failure*", LogLevel::Error, LogSnack},
                                          {"A2 FAILED firmware upgrade", LogLevel::Error, 0}}));
    // One result, the real one: no success after the failure.
    EXPECT_EQ(signals(), (std::vector<std::string>{"start A2", "result A2 1"}));
    // A failed upgrade emits one ScriptCompleteEvent with code 0, while the successful upgrade
    // above emits none.
    EXPECT_EQ(scriptCompleteCodes(), (std::vector<std::int32_t>{0}));
    // The health monitor is running again after the upgrade, whether it failed or not.
    EXPECT_FALSE(healthMonitorPaused());
}

TEST_F(LoaderWall, WrongChecksumEveryTimeMakesThreeFullPasses)
{
    const auto image = randomBytes(2500, 3);
    setImage(image, kApplication);
    // The bootloader always reports a wrong full checksum.
    wall->setFault("0.0", QJsonObject{{"bootloader", QJsonObject{{"checksum", true}}}});
    auto t = tile("0.0");

    EXPECT_FALSE(upgradeFirmware(*device, *t));

    EXPECT_EQ(wall->count("0.0", "EraseFlash"), 3);
    // Three passes, each one erase, three blocks of 2500 bytes and one checksum check, which gives
    // 9 writes; LaunchIap is never reached.
    EXPECT_EQ(wall->count("0.0", "WriteDataBlock"), 9);
    EXPECT_EQ(wall->count("0.0", "GetChecksum"), 3);
    EXPECT_EQ(wall->count("0.0", "LaunchIap"), 0);
    // Every pass ends in the check: the expected CRC is the image's, the tile's differs.
    const std::string mismatch = "A1: Crc32 error. Expected: 0x" + hex8(crc32(image.data(), image.size())) + " Received: 0x";
    const auto got = lines();
    // Two warnings per pass, then the final failure line: 3 * 2 + 1 = 7 lines.
    ASSERT_EQ(got.size(), 7u);
    for (int pass = 0; pass < 3; ++pass) {
        // rfind(prefix, 0) == 0 means the text starts with the prefix; the received CRC that
        // follows must differ from the image's own.
        EXPECT_EQ(got[2 * pass].text.rfind(mismatch, 0), 0u) << got[2 * pass];
        EXPECT_NE(got[2 * pass].text, mismatch + hex8(crc32(image.data(), image.size())));
        EXPECT_EQ(got[2 * pass].level, LogLevel::Warning);
        EXPECT_EQ(got[2 * pass + 1],
                  (Line{"A1: Failed full crc32 check... restarting from scratch...", LogLevel::Warning, 0}));
    }
    EXPECT_EQ(got[6], (Line{"A1: Upgrade was a *Noble Failure*", LogLevel::Error, LogSnack}));
}

TEST_F(LoaderWall, BlockWithAWrongCrcIsSentAgain)
{
    const auto image = randomBytes(1500, 4);
    setImage(image, kApplication);
    // The tile reports a wrong CRC for the first block written.
    wall->setFault("0.0", QJsonObject{{"bootloader", QJsonObject{{"write_crc", 1}}}});
    auto t = tile("0.0");

    ASSERT_TRUE(upgradeFirmware(*device, *t));

    // The failed block is sent again at the same address before the upload goes on; 1500 bytes
    // make blocks of 1024 and 476.
    EXPECT_EQ(blocks("0.0"), (Blocks{{kApplication, 1024}, {kApplication, 1024}, {kApplication + 1024, 476}}));
    EXPECT_EQ(flash("0.0", kApplication, 1500), image);
    const auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    const std::string line = "A1: Block [0x08004000] crc32 error. Expected: 0x" + hex8(crc32(image.data(), 1024)) +
                             " Received: 0x";
    EXPECT_EQ(got[0].text.rfind(line, 0), 0u) << got[0];
    EXPECT_EQ(got[0].level, LogLevel::Warning);
    EXPECT_EQ(got[1], (Line{"A1: Upgrade completed *Great Success*", LogLevel::Success, LogSnack}));
}

TEST_F(LoaderWall, OldMacFallbackReachesTheBootloaderThroughTheArpRow)
{
    const auto image = randomBytes(2500, 5);
    setImage(image, kApplication);
    // The check is answered late (within its 1 s wait), so the row is seen while still in use.
    wall->setFault("0.2", QJsonObject{{"bootloader", QJsonObject{{"old_mac", true}}},
                                      {"delay", 0.3},
                                      {"types", QJsonArray{"GetChecksum"}}});
    const std::string oldMac = flashState("0.2", 0, 0)["old_mac"].toString().toStdString();
    ASSERT_EQ(oldMac, "22:66:ee:aa:22:ee"); // local uid byte j XOR byte j + 6
    auto t = tile("0.2");
    // ARP rows hold the address in network byte order, so the host-order address is converted with
    // htonl before comparing.
    const std::uint32_t address = htonl(hostOrder(wall->tile("0.2").ip));

    std::atomic<bool> running{true};
    std::atomic<bool> rowSeen{false};
    // Polls the ARP table every 10 ms until it finds a row that maps the tile's address to the old
    // MAC, or until the upgrade ends. The rows are searched only when readArpTable returns zero.
    std::thread neighbours([&] {
        while (running && !rowSeen) {
            std::vector<platform::ArpRow> rows;
            if (!platform::readArpTable(rows))
                for (const auto& row : rows)
                    if (row.address == address && MacAddress::fromBytes(row.physicalAddress.data()).toString() == oldMac)
                        rowSeen = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The fallback is switched on only for this test; TearDown switches it off again.
    oldMacFallbackSwitch = true;
    const bool ok = upgradeFirmware(*device, *t);
    // Stops the polling thread after the upgrade, whatever the result, and waits for it before the
    // checks below read rowSeen.
    running = false;
    neighbours.join();

    EXPECT_TRUE(ok);
    EXPECT_TRUE(rowSeen) << "no neighbour row " << wall->tile("0.2").ip << " -> " << oldMac;
    EXPECT_EQ(flash("0.2", kApplication, 2500), image);
    const QJsonObject viaOldMac = flashState("0.2", 0, 0)["old_mac_requests"].toObject();
    // The erase and the three block writes all reached the tile through the old MAC.
    EXPECT_EQ(viaOldMac["EraseFlash"].toInt(), 1);
    EXPECT_EQ(viaOldMac["WriteDataBlock"].toInt(), 3);
    EXPECT_GE(viaOldMac["GetChecksum"].toInt(), 1); // a late answer may be asked for again
    const auto got = lines();
    ASSERT_GE(got.size(), 3u);
    // The normal bootloader entry fails first, then the fallback is tried with the old MAC.
    EXPECT_EQ(got[0], (Line{"A3: Failed to enter bootloader...", LogLevel::Error, 0}));
    EXPECT_EQ(got[1], (Line{"A3: attemping old mac address arp write...   " + oldMac, LogLevel::Warning, 0}));
    EXPECT_EQ(got.back(), (Line{"A3: Upgrade completed *Great Success*", LogLevel::Success, LogSnack}));
}

TEST_F(LoaderWall, TilesAlreadyUpToDateAreLeftAlone)
{
    setImage(randomBytes(100, 6), kApplication);
    struct Case {
        const char* what;
        bool factory;
        std::uint32_t version;
        const char* line;
    };
    // Only the low 12 bits count: 1100 + 0x1000 is 1100.
    for (const Case& c : {Case{"same firmware", false, 1100, "A1: Firmware already up to date..."},
                          Case{"older firmware", false, 1000, "A1: Firmware already up to date..."},
                          Case{"higher bits only", false, 1100 + 0x1000, "A1: Firmware already up to date..."},
                          Case{"same factory", true, 300 + 0x2000, "A1: Factory already up to date..."}}) {
        recorder.clear();
        auto t = tile("0.0");
        EXPECT_TRUE(c.factory ? upgradeDeviceFactory(*device, *t, c.version)
                              : upgradeDeviceFirmware(*device, *t, c.version))
            << c.what;
        EXPECT_EQ(lines(), (std::vector<Line>{{c.line, LogLevel::Success, 0}})) << c.what;
    }
    // Tiles that are already up to date get no signals and no loader entry request.
    EXPECT_TRUE(signals().empty());
    EXPECT_EQ(wall->count("0.0", "EnterBootloader"), 0);
    EXPECT_EQ(wall->count("0.0", "EnterFactoryLoader"), 0);
}

TEST_F(LoaderWall, FactoryUpgradeWritesWithoutLaunchingAndVersionZeroAlwaysRuns)
{
    const auto image = randomBytes(1800, 7);
    setImage(image, kFactory);
    auto t = tile("0.1");
    t->status.factory = 4000; // newer than anything: version 0 still upgrades

    ASSERT_TRUE(upgradeDeviceFactory(*device, *t, 0));

    // A factory upgrade enters the loader with EnterFactoryLoader, not EnterBootloader.
    EXPECT_EQ(wall->count("0.1", "EnterFactoryLoader"), 1);
    EXPECT_EQ(ranges("0.1", "EraseFlash"), (Ranges{{kFactory, 1800, 0}}));
    // 1800 bytes make blocks of 1024 and 776.
    EXPECT_EQ(blocks("0.1"), (Blocks{{kFactory, 1024}, {kFactory + 1024, 776}}));
    EXPECT_EQ(wall->count("0.1", "LaunchIap"), 0);
    EXPECT_EQ(flashState("0.1", 0, 0)["loader"].toString(), "factory"); // left where the write ended
    EXPECT_EQ(flash("0.1", kFactory, 1800), image);
    EXPECT_EQ(lines(), (std::vector<Line>{{"Upgrading Tile Factory firmware A2", LogLevel::Info, 0},
                                          {"A2: Upgrade completed *Great Success*", LogLevel::Success, LogSnack}}));
    EXPECT_TRUE(signals().empty());
}

TEST_F(LoaderWall, FactoryLoaderRefusalEndsTheUpgrade)
{
    setImage(randomBytes(500, 8), kFactory);
    // The tile refuses to enter the factory loader, so nothing is erased.
    wall->setFault("0.1", QJsonObject{{"bootloader", QJsonObject{{"factory_refuse", true}}}});
    auto t = tile("0.1");

    EXPECT_FALSE(upgradeDeviceFactory(*device, *t, 301));

    EXPECT_EQ(wall->count("0.1", "EnterFactoryLoader"), 1);
    EXPECT_EQ(wall->count("0.1", "EraseFlash"), 0);
    EXPECT_EQ(lines(), (std::vector<Line>{{"Upgrading Tile Factory firmware A2", LogLevel::Info, 0},
                                          {"A2: cannot enter factory mode... running factory...   ", LogLevel::Error, 0},
                                          {"A2: Upgrade was a *Noble Failure*", LogLevel::Error, LogSnack},
                                          {"A2 FAILED Factory firmware upgrade", LogLevel::Error, 0}}));
    // As with the firmware failure, a ScriptCompleteEvent with code 0 is emitted.
    EXPECT_EQ(scriptCompleteCodes(), (std::vector<std::int32_t>{0}));
}

TEST_F(LoaderWall, CalibrationUpgradeWritesTheTilesBufferAndSelectorOneSkipsTheErase)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("tile.cal4").toStdString();
    {
        std::ofstream file(path);
        // Thirty rows; the loaded image is 1440 bytes, which is 48 bytes per row.
        for (int x = 1; x <= 30; ++x)
            file << x << ",1," << x * 0.125 << ",1,0,0,0,1,0,0,0,0,1,-0.5\n";
    }
    ASSERT_TRUE(loadCalibrationImage(path));
    ASSERT_EQ(flashImage().size, 1440u);
    const auto image = flashImage().bytes;
    auto t = tile("0.0");

    // Selector 1 runs first, then selector 0; the wall is reset between the two, so the counts and
    // flash contents of one pass do not mix with the other.
    for (const std::uint32_t selector : {1u, 0u}) {
        wall->reset();
        recorder.clear();
        ASSERT_TRUE(upgradeCalibration(*device, *t, selector)) << selector;
        // Selector 1 sends no EraseFlash. Selector 0 erases the whole 1440 bytes at the
        // calibration address.
        const Ranges erases = selector == 1 ? Ranges{} : Ranges{{kCalibration, 1440, 0}};
        EXPECT_EQ(ranges("0.0", "EraseFlash"), erases);
        // 1440 bytes make blocks of 1024 and 416, and each block carries the selector.
        EXPECT_EQ(blocks("0.0"), (Blocks{{kCalibration, 1024}, {kCalibration + 1024, 416}}));
        for (const auto& p : wall->received("0.0", "WriteDataBlock"))
            EXPECT_EQ(wire::getU32(p.data(), 1048), selector);
        // The checksum request carries the selector too, as its third field.
        EXPECT_EQ(ranges("0.0", "GetChecksum"), (Ranges{{kCalibration, 1440, selector}}));
        EXPECT_EQ(flash("0.0", kCalibration, 1440), image);
        EXPECT_EQ(lines(), (std::vector<Line>{{"A1: Calibration upgrade completed *Great Success*", LogLevel::Success,
                                               LogSnack}}));
    }
}

TEST_F(LoaderWall, ConfirmWriteStatusEndsTheCalibrationAtOnce)
{
    setImage(randomBytes(3000, 9), kCalibration);
    auto t = tile("0.0");
    for (const auto& [status, line] : {std::pair<int, const char*>{1, "A1: Has insufficient ram to buffer flash..."},
                                       std::pair<int, const char*>{2, "A1: RAM has no buffer of the requested flash address"}}) {
        wall->reset();
        // A WriteDataBlock status of 1 or 2 ends the upgrade after the first block, without a
        // checksum check or a retry.
        wall->setFault("0.0", QJsonObject{{"bootloader", QJsonObject{{"write_status", status}}}});
        recorder.clear();
        EXPECT_FALSE(upgradeCalibration(*device, *t, 0));
        EXPECT_EQ(wall->count("0.0", "EraseFlash"), 1) << status;
        EXPECT_EQ(wall->count("0.0", "WriteDataBlock"), 1) << status;
        EXPECT_EQ(wall->count("0.0", "GetChecksum"), 0) << status;
        // The status message is logged at the Plain level; only the final failure line is an
        // error.
        EXPECT_EQ(lines(), (std::vector<Line>{{line, LogLevel::Plain, 0},
                                              {"A1: Calibration upgrade completed with *Noble Failure*",
                                               LogLevel::Error, LogSnack}}))
            << status;
    }
}

TEST_F(LoaderWall, UploadWritesTheCallersBytesInBlocks)
{
    const auto bytes = randomBytes(2500, 10);
    auto t = tile("0.1");

    // The caller's buffer goes to any address given, and the selector 7 is passed unchanged to
    // both the erase and the checksum.
    ASSERT_TRUE(uploadImage(*device, *t, bytes.data(), kCalibration + 0x100, 2500, 7));

    EXPECT_EQ(ranges("0.1", "EraseFlash"), (Ranges{{kCalibration + 0x100, 2500, 7}}));
    EXPECT_EQ(blocks("0.1"), (Blocks{{kCalibration + 0x100, 1024},
                                     {kCalibration + 0x100 + 1024, 1024},
                                     {kCalibration + 0x100 + 2048, 452}}));
    EXPECT_EQ(ranges("0.1", "GetChecksum"), (Ranges{{kCalibration + 0x100, 2500, 7}}));
    EXPECT_EQ(flash("0.1", kCalibration + 0x100, 2500), bytes);
    // A successful upload logs one Info line and no success line.
    EXPECT_EQ(lines(), (std::vector<Line>{{"A2: upload completed", LogLevel::Info, 0}}));
}

TEST_F(LoaderWall, DownloadTakesShortRepliesAndStopsAtAnUnreadableAddress)
{
    auto t = tile("0.1");
    wall->setFault("0.1", QJsonObject{{"bootloader", QJsonObject{{"read_chunk", 512}}}});
    std::vector<std::uint8_t> got(3000, 0);
    ASSERT_TRUE(downloadImage(*device, *t, got.data(), kApplication + 16, 3000));
    // The buffer is compared with the wall's own record of the tile's flash.
    EXPECT_EQ(got, flash("0.1", kApplication + 16, 3000));
    EXPECT_EQ(wall->count("0.1", "ReadDataBlock"), 6); // twice the three of full replies
    EXPECT_EQ(lines(), (std::vector<Line>{{"A2: download completed", LogLevel::Info, 0}}));

    // With empty replies the download stops after one more ReadDataBlock, which brings the count
    // from 6 to 7, and it does not retry.
    wall->setFault("0.1", QJsonObject{{"bootloader", QJsonObject{{"read_chunk", 0}}}});
    recorder.clear();
    EXPECT_FALSE(downloadImage(*device, *t, got.data(), kApplication, 100));
    EXPECT_EQ(wall->count("0.1", "ReadDataBlock"), 7);
    EXPECT_EQ(lines(), (std::vector<Line>{{"A2: could not read from address...", LogLevel::Plain, 0},
                                          {"A2: download failure", LogLevel::Error, 0}}));
}

TEST_F(LoaderWall, WriteUidShowsInTheStatusAndRefusalsEndIt)
{
    auto t = tile("0.0");
    const BoardUid uid{0xCAFE0001, 0x0BADF00D, 0x12345678};
    ASSERT_TRUE(writeUid(*device, *t, uid, 0x5A5A));
    EXPECT_EQ(lines(), (std::vector<Line>{{"A1: Great Success", LogLevel::Success, 0}}));
    // The key passed to writeUid is carried at offset 10 of the unlock and erase requests, and at
    // offset 22 of the write request.
    for (const char* type : {"uidUnlock", "uidErase"})
        EXPECT_EQ(wire::getU32(wall->received("0.0", type).at(0).data(), 10), 0x5A5Au) << type;
    EXPECT_EQ(wire::getU32(wall->received("0.0", "uidWrite").at(0).data(), 22), 0x5A5Au);
    TileStatus status;
    ASSERT_TRUE(device->requestStatus(*t, status));
    EXPECT_EQ(status.localBoardUid, uid);

    struct Case {
        const char* step;
        int unlocks, erases, writes;
        std::vector<Line> lines;
    };
    // Each case has the tile refuse one step. A refused unlock ends the write at once. A refused
    // erase or write is tried three times, then gives up with a "Failed to respond" line; later
    // steps are never sent.
    const std::vector<Case> cases = {
        {"unlock", 1, 0, 0, {{"A1: Responded to uid unlock with failure...", LogLevel::Error, 0}}},
        {"erase",
         1,
         3,
         0,
         {{"A1: Responded to erase with failure... retrying...", LogLevel::Error, 0},
          {"A1: Responded to erase with failure... retrying...", LogLevel::Error, 0},
          {"A1: Responded to erase with failure... retrying...", LogLevel::Error, 0},
          {"A1: Failed to respond to erase...", LogLevel::Error, 0}}},
        {"write",
         1,
         1,
         3,
         {{"A1: Responded to uid write with failure... retrying...", LogLevel::Error, 0},
          {"A1: Responded to uid write with failure... retrying...", LogLevel::Error, 0},
          {"A1: Responded to uid write with failure... retrying...", LogLevel::Error, 0},
          {"A1: Failed to respond to uid write...", LogLevel::Error, 0}}},
    };
    for (const Case& c : cases) {
        // The wall is reset for each case, so the request counts start from zero.
        wall->reset();
        wall->setFault("0.0", QJsonObject{{"bootloader", QJsonObject{{"uid_refuse", c.step}}}});
        recorder.clear();
        EXPECT_FALSE(writeUid(*device, *t, uid, 1)) << c.step;
        EXPECT_EQ(wall->count("0.0", "uidUnlock"), c.unlocks) << c.step;
        EXPECT_EQ(wall->count("0.0", "uidErase"), c.erases) << c.step;
        EXPECT_EQ(wall->count("0.0", "uidWrite"), c.writes) << c.step;
        EXPECT_EQ(lines(), c.lines) << c.step;
    }
}
