// Upgrades of many tiles started from Lua against the simulated wall: the script thread resolves,
// a worker walks the tiles through their bootloaders, and the engine is left as it was found.
#include "engine/realtime/events.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "firmware/flash_image.h"
#include "firmware/tile_upgrade.h"
#include "firmware/upgrade_workers.h"
#include "tests/support/firmware_images.h"
#include "tests/support/script_wall.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

// Flash addresses the tests read back. kApplication is where the version image is compared,
// kFactory is where objcopyHex places the factory image and where it is read back, and
// kCalibration is where the calibration bytes are checked.
constexpr std::uint32_t kApplication = 0x08004000;
constexpr std::uint32_t kFactory = 0x08040000;
constexpr std::uint32_t kCalibration = 0xFF000000;
constexpr std::size_t kImageSize = 1500;
// Log suffix of a finished tile upgrade; the tests compare what endingWith collects for it with
// tile names in walk order.
const char* const success = ": Upgrade completed *Great Success*";

class UpgradeWall : public test::ScriptWall {
protected:
    UpgradeWall() : ScriptWall("UpgradeWall") {}

    void SetUp() override
    {
        ScriptWall::SetUp();
        // A skipped or failed base setup leaves nothing to prepare, so the image and names are not
        // made.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tiles report 1100: this version is newer, so every tile is written.
        image = test::randomBytes(kImageSize, 52);
        // objcopyHex turns the random bytes into a hex file, which is moved into iap under a name
        // carrying 0x044D, the version the tests pass to upgrade(0x44D);
        // MissingVersionStartsNothing asks for one that has no file.
        const std::string made = test::objcopyHex(root.path(), image);
        std::filesystem::create_directories(root.path() + "/iap");
        std::filesystem::rename(made, root.path() + "/iap/Tarn64 0x044D test.hex");
        // The adapter's shared lock guards tiles while their names are copied; names[i] is the
        // i-th tile of the adapter's list, which the walk-order checks index.
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        ASSERT_EQ(adapter->tiles.size(), 3u);
        for (const auto& tile : adapter->tiles)
            names.push_back(tile->name());
    }

    void TearDown() override
    {
        // Workers are joined before the base teardown, so no upgrade thread is still walking the
        // wall when it goes away.
        joinUpgradeWorkers();
        // Cases turn stop-on-error off from Lua, so it is set back before the next test.
        stopOnErrorSwitch = true;
        ScriptWall::TearDown();
    }

    // Counts the ScriptCompleteEvents carrying code among the hub's records. The cases look for -1
    // when the worker cannot start or throws, and for 0 when a walk has run to its end.
    int scriptCompletes(std::int32_t code) const
    {
        int n = 0;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == ScriptCompleteEvent::TypeId &&
                static_cast<const ScriptCompleteEvent&>(*r.event).code == code)
                ++n;
        return n;
    }

    // The simulated wall's memory of a tile; by default the application area, one image long.
    std::vector<std::uint8_t> flash(const std::string& tile, std::uint32_t address = kApplication,
                                    std::size_t length = kImageSize)
    {
        return wall->memory(tile, address, length);
    }

    std::vector<std::string> names; // by id
    std::vector<std::uint8_t> image;
};

TEST_F(UpgradeWall, VersionUpgradesEveryTileLastFirstAndGivesTheEngineBack)
{
    // Busy lasts only while the worker holds the engine, so a thread polls the state throughout
    // instead of checking it once at the end.
    std::atomic<bool> watching{true};
    std::atomic<bool> sawBusy{false};
    std::thread watcher([&] {
        while (watching)
            if (engine.state.load() == EngineState::Busy)
                sawBusy = true;
    });
    lua("started = upgrade(0x44D) print('started ' .. tostring(started))");
    EXPECT_TRUE(logged("started true"));
    // Waits for three success lines and a free network; the watcher is stopped and joined before
    // the assertion, so it is joined even when the wait fails.
    const bool done = pass([&] { return endingWith(success).size() == 3 && networkFree(); });
    watching = false;
    watcher.join();
    ASSERT_TRUE(done) << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(sawBusy);
    // The walk goes from the last tile to the first: names[2], names[1], names[0].
    EXPECT_EQ(endingWith(success), (std::vector<std::string>{names[2], names[1], names[0]}));
    // Every tile's application flash must hold exactly the image bytes.
    for (const char* tile : {"0.0", "0.1", "0.2"})
        EXPECT_EQ(flash(tile), image) << tile;
}

TEST_F(UpgradeWall, MissingVersionStartsNothing)
{
    // No hex file carries 0x123 (logged as 291), so upgrade answers false at once.
    lua("r = upgrade(0x123) print('result ' .. tostring(r))");
    EXPECT_TRUE(logged("result false"));
    EXPECT_TRUE(logged("Firmware Not Found:      291 0x0123"));
    EXPECT_TRUE(networkFree());
    // Neither end tile saw an EnterBootloader, so no walk began.
    EXPECT_EQ(wall->count("0.0", "EnterBootloader") + wall->count("0.2", "EnterBootloader"), 0);
}

TEST_F(UpgradeWall, WorkerFindsTheNetworkBusy)
{
    // Another operation holds the stopped engine, as a second upgrade's worker would find it.
    std::unique_lock<std::mutex> held(engine.startStopMutex);
    // upgrade still answers true: the failure shows only later, when the worker finds
    // startStopMutex held and completes the script with -1.
    lua("r = upgrade(0x44D) print('result ' .. tostring(r))");
    EXPECT_TRUE(logged("result true"));
    EXPECT_TRUE(pass([&] { return scriptCompletes(-1) == 1; }));
    // The mutex is let go before joining; the log then shows that the worker gave up rather than
    // waited.
    held.unlock();
    joinUpgradeWorkers();
    EXPECT_TRUE(logged("Upgrade thread could not get exclusive access... exiting..."));
    EXPECT_TRUE(endingWith(success).empty());
    EXPECT_TRUE(networkFree());
}

TEST_F(UpgradeWall, CancelStopsBeforeTheNextTile)
{
    // The first tile walked never answers, so the cancel lands while it is tried.
    wall->setFault("0.2", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
    // Stop-on-error is off, so the silent tile's failure alone would not end the walk; only the
    // cancel can keep names[1] from being tried.
    lua("upgradeStopOnError(false) upgrade(0x44D)");
    // The cancel is sent only once the first tile, names[2], is being tried.
    ASSERT_TRUE(pass([&] { return logged("Upgrading Tile firmware " + names[2]); }));
    lua("cancel()");
    ASSERT_TRUE(pass([&] { return networkFree(); }));
    EXPECT_TRUE(logged("Upgrade canceled by user..."));
    EXPECT_FALSE(logged("Upgrading Tile firmware " + names[1]));
    // Puts stop-on-error back on for the rest of the fixture.
    lua("upgradeStopOnError(true)");
}

TEST_F(UpgradeWall, StopOnErrorDecidesWhetherTheWalkGoesOn)
{
    struct Case {
        bool stop;
        std::vector<std::string> succeeded;
    };
    // With stop off, the silent 0.1 fails and the walk goes on to names[0]; with stop on, the walk
    // ends at that failure, leaving names[2] as the only success.
    for (const Case& c : {Case{false, {names[2], names[0]}}, Case{true, {names[2]}}}) {
        SCOPED_TRACE(c.stop);
        // Clearing the hub makes each case read only its own log lines and events.
        hub.clear();
        wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
        lua(std::string("upgradeStopOnError(") + (c.stop ? "true" : "false") + ") upgrade(0x44D)");
        ASSERT_TRUE(pass([&] { return logged(names[1] + ": Upgrade was a *Noble Failure*") && networkFree(); }));
        EXPECT_EQ(endingWith(success), c.succeeded);
        // Either way the script gets exactly one completion with code 0.
        EXPECT_EQ(scriptCompletes(0), 1);
        // The fault is cleared so the next case starts from a wall that answers.
        wall->clearFaults();
    }
}

TEST_F(UpgradeWall, CalibrationOfAnUnknownTileStillAnswersTheScript)
{
    lua("upgradeCalibration('no-such-tile', 'missing.cal3', 0)");
    // The first CalibrationCompleteEvent decides: the predicate is true only when that event
    // reports ok false.
    ASSERT_TRUE(pass([&] {
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == CalibrationCompleteEvent::TypeId)
                return !static_cast<const CalibrationCompleteEvent&>(*r.event).ok;
        return false;
    }));
    EXPECT_TRUE(logged("Tile not found..."));
    EXPECT_TRUE(pass([&] { return networkFree(); }));
}

TEST_F(UpgradeWall, RangeWalksFromTheHigherIdDownWhicheverComesFirst)
{
    // The two ids come in either order, and both calls must walk 3 then 2, from the higher id
    // down.
    for (const char* call : {"upgrade(3, 2, 0x44D)", "upgrade(2, 3, 0x44D)"}) {
        SCOPED_TRACE(call);
        hub.clear();
        lua(std::string("r = ") + call + " print('result ' .. tostring(r))");
        // The target and range forms answer false; the walk shows what happened.
        EXPECT_TRUE(logged("result false"));
        ASSERT_TRUE(pass([&] { return endingWith(success).size() == 2 && networkFree(); }))
            << ::testing::PrintToString(hub.logTexts());
        EXPECT_EQ(endingWith(success), (std::vector<std::string>{names[2], names[1]}));
    }
    // Tile 0.0 lies outside the range in both calls, so it was never put into its bootloader.
    EXPECT_EQ(wall->count("0.0", "EnterBootloader"), 0);
}

TEST_F(UpgradeWall, TargetTextNamesAnAdapterOrATileNeverAPath)
{
    struct Case {
        std::string target;
        std::vector<std::string> walked;
        std::string first; // the line that comes before the first tile's
    };
    // An adapter name walks all three tiles and is announced by an adapter line; a tile target
    // walks only names[1], after the section look-up has logged its miss.
    for (const Case& c : {Case{"'" + wall->adapterName() + "'", {names[2], names[1], names[0]}, "Upgrading adapter: "},
                          // The section look-up comes first and says so.
                          Case{at("0.1"), {names[1]}, "no such section"}}) {
        SCOPED_TRACE(c.target);
        hub.clear();
        lua("r = upgrade(" + c.target + ", 0x44D) print('result ' .. tostring(r))");
        // The target and range forms answer false; the walk shows what happened.
        EXPECT_TRUE(logged("result false"));
        ASSERT_TRUE(pass([&] { return endingWith(success).size() == c.walked.size() && networkFree(); }))
            << ::testing::PrintToString(hub.logTexts());
        EXPECT_EQ(endingWith(success), c.walked);
        const auto texts = hub.logTexts();
        // first is the earliest line starting with the expected prefix and tile the earliest tile
        // line; when the prefix line is missing, first is end and the comparison fails.
        const auto first = std::find_if(texts.begin(), texts.end(),
                                        [&](const std::string& t) { return t.rfind(c.first, 0) == 0; });
        const auto tile = std::find_if(texts.begin(), texts.end(),
                                       [](const std::string& t) { return t.rfind("Upgrading Tile firmware ", 0) == 0; });
        EXPECT_TRUE(first < tile) << ::testing::PrintToString(texts);
    }
}

TEST_F(UpgradeWall, SectionTargetWalksTheSectionsTilesLastFirst)
{
    // Sections exist only after the screen is built and an enumeration has filled them with tiles.
    buildScreen();
    hub.clear();
    runScript("enumerate()");
    ASSERT_TRUE(pass([&] { return logged("Enumeration on all adapters complete...") && networkFree(); }));
    std::vector<std::string> walked;
    {
        // The screen list lock is taken before the section's own lock while its tiles are read.
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        ASSERT_EQ(SectionList.size(), 1u);
        std::shared_lock<std::shared_mutex> section(SectionList[0]->lock);
        ASSERT_EQ(SectionList[0]->tiles.size(), 3u);
        // Inserting each name at the front reverses the section's order into the expected
        // last-first walk.
        for (const auto& tile : SectionList[0]->tiles)
            walked.insert(walked.begin(), tile->name());
    }
    hub.clear();
    lua("r = upgrade(screen.sections('Tech')[1], 0x44D) print('result ' .. tostring(r))");
    // The target and range forms answer false; the walk shows what happened.
    EXPECT_TRUE(logged("result false"));
    ASSERT_TRUE(pass([&] { return endingWith(success).size() == 3 && networkFree(); }))
        << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(logged("Upgrading section: Section 1"));
    EXPECT_EQ(endingWith(success), walked);
}

TEST_F(UpgradeWall, WriteUidChangesTheUidTheTileReports)
{
    lua("u = uid(0x11223344, 0x55667788, 0x0BADCAFE)\n"
        "print('wrote ' .. tostring(protocol.writeUid(" + at("0.1") + ", u, 7)))\n"
        "print('reports ' .. tostring(tostring(status(" + at("0.1") + ").local_board_uid) == tostring(u)))\n"
        "print('missing ' .. tostring(protocol.writeUid('no-such-tile', u, 7)))");
    EXPECT_TRUE(logged("wrote true")) << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(logged("reports true"));
    // Only the first writeUid reached the tile; the call for the missing tile wrote nothing.
    EXPECT_EQ(wall->count("0.1", "uidWrite"), 1);
    // A missing tile is only a false result, and the tile network is free afterwards.
    EXPECT_TRUE(logged("missing false"));
    EXPECT_FALSE(logged("no such tile"));
    EXPECT_TRUE(networkFree());
}

TEST_F(UpgradeWall, WorkerThatThrowsIsReportedAndGivesTheEngineBack)
{
    // Without the health monitor no device opens: the walk's first one throws.
    auto monitor = adapterRegistry().replaceHealthMonitor(nullptr);
    lua("r = upgrade(0x44D) print('result ' .. tostring(r))");
    // The worker throws when it opens its first device, and the script still gets one completion
    // with -1.
    const bool ended = pass([&] { return scriptCompletes(-1) == 1 && networkFree(); });
    // The monitor goes back before any assertion can return, so the later steps of this test have
    // it again.
    adapterRegistry().replaceHealthMonitor(std::move(monitor));
    ASSERT_TRUE(ended) << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(logged("result true"));
    EXPECT_EQ(count("Exception thrown in upgrade thread: UDP device: the health monitor is not running"), 1)
        << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(endingWith(success).empty());

    // Building the screen and starting the engine shows that the failed worker left the engine
    // usable.
    buildScreen();
    engine.start(-2);
    EXPECT_TRUE(pass([&] { return engine.state.load() == EngineState::Running; }))
        << ::testing::PrintToString(hub.logTexts());
}

TEST_F(UpgradeWall, FactoryImageGoesOnEveryTileOfTheWalk)
{
    // The tiles report factory 300: this version is newer.
    const auto factoryImage = test::randomBytes(kImageSize, 53);
    std::filesystem::create_directories(root.path() + "/factory");
    // The factory image is placed at kFactory, so it can be read back from there on each tile.
    std::filesystem::rename(test::objcopyHex(root.path(), factoryImage, kFactory),
                            root.path() + "/factory/Tarn64 0x012D test.hex");
    struct Case {
        const char* call;
        int technician; // the two-tile form needs none
        std::vector<std::string> walked;
    };
    for (const Case& c : {Case{"upgradeFactory(2, 3, 0x12D)", 0, {names[2], names[1]}},
                          Case{"upgradeFactory(0x12D)", 1, {names[2], names[1], names[0]}}}) {
        SCOPED_TRACE(c.call);
        hub.clear();
        // The two-tile form runs with technician mode 0; the all-tiles form runs with it set to 1.
        technicianMode = c.technician;
        lua(std::string("r = ") + c.call + " print('result ' .. tostring(r))");
        EXPECT_TRUE(logged("result true"));
        ASSERT_TRUE(pass([&] { return endingWith(success).size() == c.walked.size() && networkFree(); }))
            << ::testing::PrintToString(hub.logTexts());
        EXPECT_EQ(endingWith(success), c.walked);
        // 0.0 enters its factory loader only in the all-tiles case, and never its application
        // bootloader.
        EXPECT_EQ(wall->count("0.0", "EnterFactoryLoader"), c.walked.size() == 3 ? 1 : 0);
        EXPECT_EQ(wall->count("0.0", "EnterBootloader"), 0);
    }
    // After both cases every tile, 0.0 included, holds the factory image at kFactory.
    for (const char* tile : {"0.0", "0.1", "0.2"})
        EXPECT_EQ(flash(tile, kFactory), factoryImage) << tile;
}

TEST_F(UpgradeWall, CalibrationGoesIntoTheTileAndAnswersTheScript)
{
    const std::string path = root.file("tile.cal4");
    {
        std::ofstream file(path);
        // Thirty rows whose third field, x*0.125, runs from 0.125 to 3.75; the other fields are
        // the same in every row.
        for (int x = 1; x <= 30; ++x)
            file << x << ",1," << x * 0.125 << ",1,0,0,0,1,0,0,0,0,1,-0.5\n";
    }
    lua("upgradeCalibration(" + at("0.1") + ", '" + path + "', 0)");
    // The last CalibrationCompleteEvent among the records is kept on each poll.
    std::shared_ptr<const CalibrationCompleteEvent> done;
    ASSERT_TRUE(pass([&] {
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == CalibrationCompleteEvent::TypeId)
                done = std::static_pointer_cast<const CalibrationCompleteEvent>(r.event);
        return done && networkFree();
    })) << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(done->ok);
    ASSERT_TRUE(done->tile);
    EXPECT_EQ(done->tile->name(), names[1]);
    EXPECT_TRUE(logged("Upgrading Calibration on Tile " + names[1]));
    // The worker has ended: the image it wrote is still the process's.
    const auto written = flashImage().bytes;
    ASSERT_EQ(written.size(), 1440u);
    // The tile's calibration area must match the process's flash image byte for byte.
    EXPECT_EQ(flash("0.1", kCalibration, written.size()), written);
    // Tiles 0.0 and 0.2 received no data blocks: only the named tile was written.
    EXPECT_EQ(wall->count("0.0", "WriteDataBlock") + wall->count("0.2", "WriteDataBlock"), 0);
}

} // namespace
