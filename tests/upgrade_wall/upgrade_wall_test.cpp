// Upgrades of many tiles started from Lua against the simulated wall: the script thread resolves,
// a worker walks the tiles through their bootloaders, and the engine is left as it was found.
#include "engine/engine.h"
#include "engine/events.h"
#include "firmware/upgrade_workers.h"
#include "foundation/gui_task_queue.h"
#include "scripting/script.h"
#include "scripting/script_queue.h"
#include "scripting/technician_mode.h"
#include "shell/screen_qml.h"
#include "tests/support/firmware_images.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecord;

namespace {

constexpr std::uint32_t kApplication = 0x08004000;
constexpr std::size_t kImageSize = 1500;
const char* const success = ": Upgrade completed *Great Success*";

class UpgradeWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        wall = test::TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        wall->reset();
        recordGuiThread();
        adapter = test::enumeratingWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
        engine.transferIo = io.service;
        engine.engineThreadBody = [this](std::int32_t i) { engine.engineThreadMain(i); };
        technicianMode = 1;
        // The tiles report 1100: this version is newer, so every tile is written.
        image = test::randomBytes(kImageSize, 52);
        const std::string made = test::objcopyHex(root.path(), image);
        std::filesystem::create_directories(root.path() + "/iap");
        std::filesystem::rename(made, root.path() + "/iap/Tarn64 0x044D test.hex");
        script.open();
        script.start();
        runScript("enumerate()");
        ASSERT_TRUE(pass([&] { return logged("Enumeration on all adapters complete..."); }));
        ASSERT_TRUE(pass([&] { return networkFree() && engine.state.load() == EngineState::Stopped; }));
        std::shared_lock<std::shared_mutex> guard(adapter->lock);
        ASSERT_EQ(adapter->tiles.size(), 3u);
        for (const auto& tile : adapter->tiles)
            names.push_back(tile->name());
    }

    void TearDown() override
    {
        technicianMode = 0;
        joinUpgradeWorkers();
        if (script.isRunning())
            script.stop();
        drainGuiTaskQueue();
        ScreenListModel::instance().clearRows();
    }

    bool networkFree()
    {
        std::unique_lock<std::mutex> free(engine.startStopMutex, std::try_to_lock);
        return free.owns_lock() && engine.state.load() == EngineState::Stopped;
    }

    bool pass(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            drainGuiTaskQueue();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool logged(const std::string& text) const
    {
        const auto texts = hub.logTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // The tiles' names in the order their lines ending with `suffix` were logged.
    std::vector<std::string> namesEnding(const std::string& suffix) const
    {
        std::vector<std::string> found;
        for (const auto& text : hub.logTexts())
            if (text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(text.substr(0, text.size() - suffix.size()));
        return found;
    }
    int scriptCompletes(std::int32_t code) const
    {
        int n = 0;
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == ScriptCompleteEvent::TypeId &&
                static_cast<const ScriptCompleteEvent&>(*r.event).code == code)
                ++n;
        return n;
    }

    void lua(const std::string& text)
    {
        const std::string marker = "lua done " + std::to_string(++runs_);
        runScript(text + "\nprint('" + marker + "')");
        ASSERT_TRUE(pass([&] { return logged(marker); })) << text << "\n" << ::testing::PrintToString(hub.logTexts());
    }

    std::vector<std::uint8_t> flash(const std::string& tile)
    {
        const QJsonObject state = wall->command({{"cmd", "flash"},
                                                 {"tile", QString::fromStdString(tile)},
                                                 {"address", static_cast<double>(kApplication)},
                                                 {"length", static_cast<double>(kImageSize)}});
        const QByteArray bytes = QByteArray::fromHex(state["hex"].toString().toLatin1());
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }

    std::unique_ptr<test::TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    std::vector<std::string> names; // by id
    std::vector<std::uint8_t> image;
    test::IoThreads io;
    test::ScreenListGuard screens;
    test::TempDataRoot root;
    test::HubRecorder hub{"UpgradeWall"};
    Engine engine;
    Script script;

private:
    int runs_ = 0;
};

TEST_F(UpgradeWall, VersionUpgradesEveryTileLastFirstAndGivesTheEngineBack)
{
    std::atomic<bool> watching{true};
    std::atomic<bool> sawBusy{false};
    std::thread watcher([&] {
        while (watching)
            if (engine.state.load() == EngineState::Busy)
                sawBusy = true;
    });
    lua("started = upgrade(0x44D) print('started ' .. tostring(started))");
    EXPECT_TRUE(logged("started true"));
    const bool done = pass([&] { return namesEnding(success).size() == 3 && networkFree(); });
    watching = false;
    watcher.join();
    ASSERT_TRUE(done) << ::testing::PrintToString(hub.logTexts());
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(namesEnding(success), (std::vector<std::string>{names[2], names[1], names[0]}));
    for (const char* tile : {"0.0", "0.1", "0.2"})
        EXPECT_EQ(flash(tile), image) << tile;
}

TEST_F(UpgradeWall, MissingVersionStartsNothing)
{
    lua("r = upgrade(0x123) print('result ' .. tostring(r))");
    EXPECT_TRUE(logged("result false"));
    EXPECT_TRUE(logged("Firmware Not Found:      291 0x0123"));
    EXPECT_TRUE(networkFree());
    EXPECT_EQ(wall->count("0.0", "EnterBootloader") + wall->count("0.2", "EnterBootloader"), 0);
}

TEST_F(UpgradeWall, WorkerFindsTheNetworkBusy)
{
    // Another operation holds the stopped engine, as a second upgrade's worker would find it.
    std::unique_lock<std::mutex> held(engine.startStopMutex);
    lua("r = upgrade(0x44D) print('result ' .. tostring(r))");
    EXPECT_TRUE(logged("result true"));
    EXPECT_TRUE(pass([&] { return scriptCompletes(-1) == 1; }));
    held.unlock();
    joinUpgradeWorkers();
    EXPECT_TRUE(logged("Upgrade thread could not get exclusive access... exiting..."));
    EXPECT_TRUE(namesEnding(success).empty());
    EXPECT_TRUE(networkFree());
}

TEST_F(UpgradeWall, CancelStopsBeforeTheNextTile)
{
    // The first tile walked never answers, so the cancel lands while it is tried.
    wall->setFault("0.2", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
    lua("upgradeStopOnError(false) upgrade(0x44D)");
    ASSERT_TRUE(pass([&] { return logged("Upgrading Tile firmware " + names[2]); }));
    lua("cancel()");
    ASSERT_TRUE(pass([&] { return networkFree(); }));
    EXPECT_TRUE(logged("Upgrade canceled by user..."));
    EXPECT_FALSE(logged("Upgrading Tile firmware " + names[1]));
    lua("upgradeStopOnError(true)");
}

TEST_F(UpgradeWall, StopOnErrorDecidesWhetherTheWalkGoesOn)
{
    struct Case {
        bool stop;
        std::vector<std::string> succeeded;
    };
    for (const Case& c : {Case{false, {names[2], names[0]}}, Case{true, {names[2]}}}) {
        SCOPED_TRACE(c.stop);
        hub.clear();
        wall->setFault("0.1", QJsonObject{{"silent", true}, {"types", QJsonArray{"EnterBootloader"}}});
        lua(std::string("upgradeStopOnError(") + (c.stop ? "true" : "false") + ") upgrade(0x44D)");
        ASSERT_TRUE(pass([&] { return logged(names[1] + ": Upgrade was a *Noble Failure*") && networkFree(); }));
        EXPECT_EQ(namesEnding(success), c.succeeded);
        EXPECT_EQ(scriptCompletes(0), 1);
        wall->clearFaults();
    }
}

TEST_F(UpgradeWall, CalibrationOfAnUnknownTileStillAnswersTheScript)
{
    lua("upgradeCalibration('no-such-tile', 'missing.cal3', 0)");
    ASSERT_TRUE(pass([&] {
        for (const auto& r : hub.records())
            if (r.kind == HubRecord::Event && r.event && r.event->typeId() == CalibrationCompleteEvent::TypeId)
                return !static_cast<const CalibrationCompleteEvent&>(*r.event).ok;
        return false;
    }));
    EXPECT_TRUE(logged("Tile not found..."));
    EXPECT_TRUE(pass([&] { return networkFree(); }));
}

} // namespace

namespace {

TEST_F(UpgradeWall, RangeWalksFromTheHigherIdDownWhicheverComesFirst)
{
    for (const char* call : {"upgrade(3, 2, 0x44D)", "upgrade(2, 3, 0x44D)"}) {
        SCOPED_TRACE(call);
        hub.clear();
        lua(std::string("r = ") + call + " print('result ' .. tostring(r))");
        EXPECT_TRUE(logged("result true"));
        ASSERT_TRUE(pass([&] { return namesEnding(success).size() == 2 && networkFree(); }))
            << ::testing::PrintToString(hub.logTexts());
        EXPECT_EQ(namesEnding(success), (std::vector<std::string>{names[2], names[1]}));
    }
    EXPECT_EQ(wall->count("0.0", "EnterBootloader"), 0);
}

TEST_F(UpgradeWall, AdapterTargetIsNotTakenForAPath)
{
    lua("r = upgrade('" + wall->adapterName() + "', 0x44D) print('result ' .. tostring(r))");
    EXPECT_TRUE(logged("result true"));
    ASSERT_TRUE(pass([&] { return namesEnding(success).size() == 3 && networkFree(); }))
        << ::testing::PrintToString(hub.logTexts());
    EXPECT_EQ(namesEnding(success), (std::vector<std::string>{names[2], names[1], names[0]}));
    const auto texts = hub.logTexts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("Upgrading adapter: ", 0) == 0; }));
}

} // namespace
