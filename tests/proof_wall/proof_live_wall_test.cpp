// Proof of play from end to end on the simulated wall (walls/transfer.json, tiles 0.0-0.3 a 2 x 2
// section of 40 x 40 tiles): the engine streams a still desktop region of a private Xvfb, a
// record is made for each still picture, the health monitor hands the tiles' own reports to the
// proof manager, and each retired record is a database row (read with sqlite3), a proof log line
// and a "newRecord" message on a mosquitto broker on loopback.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/sources/input.h"
#include "engine/wall/screen_list.h"
#include "foundation/settings_model.h"
#include "proof/proof_manager.h"
#include "remote/cloud_commands.h"
#include "remote/cloud_link.h"
#include "remote/health_monitor.h"
#include "shell/window/proof_outlets.h"
#include "tiles/tile_stats_log.h"
#include "tests/support/command_output.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/section_rig.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/tls_broker.h"
#include "tests/support/wait_for.h"
#include "tests/support/wall_section.h"
#include "tests/support/xvfb_server.h"

#include <QImage>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const char* const kTiles[] = {"0.0", "0.1", "0.2", "0.3"};
const std::string kOutTopic = "production/controller/proofwall/out";

// The live settings' global block and inputs, given back afterwards.
struct SettingsGuard {
    ControllerSettings& live = controllerSettings();
    GlobalSettings global;
    std::vector<std::shared_ptr<Input>> inputs;
    SettingsGuard()
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        global = live.global;
        inputs = live.inputs;
        auto display = std::make_shared<ScreenInput>();
        display->scrapeMode = 0;
        live.inputs = {display};
        live.global.clientId = "proofwall";
        live.global.organization = "org";
        live.global.mqServer = 0;
        live.global.runCloudClient = true;
        live.global.proofThreshold = 1000;
    }
    template <typename Change>
    void change(Change&& c)
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        c(live.global);
    }
    ~SettingsGuard()
    {
        std::lock_guard<std::mutex> guard(live.fileMutex);
        live.global = global;
        live.inputs = inputs;
    }
};

// The proof manager as the engine's feed without owning it.
std::shared_ptr<ProofFeed> feedOf(ProofManager& manager)
{
    return std::shared_ptr<ProofFeed>(std::shared_ptr<ProofFeed>(), &manager);
}

// The proofs rows of the database file, "missing|errors|hamming" each, in insertion order.
std::vector<std::string> proofRows(const std::string& file)
{
    const std::string out =
        commandOutput("sqlite3 '" + file + "' 'SELECT missing, errors, hamming FROM proofs ORDER BY rowid' 2>&1");
    std::vector<std::string> rows;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty())
            rows.push_back(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return rows;
}

TEST(ProofLiveOnWall, RecordsOfStillPicturesAreRetiredByTheTilesReports)
{
    TAV_REQUIRE_WALL(wall);
    // The tile statistics log is made in the process's own data root, not in this test's
    // temporary one: logs of other tests must not find a removed folder among theirs.
    TileStatsLog::instance();
    XvfbServer server(160, 120);
    if (!server.running())
        GTEST_SKIP() << "no X server for the test: " << server.failure();
    TlsBroker broker{"device"};
    ASSERT_TRUE(broker.ready()) << broker.error();
    ASSERT_TRUE(broker.start()) << broker.error();
    wall->reset();

    TempDataRoot root;
    ScreenListGuard lists;
    SettingsGuard settings;
    IoThreads io;
    SectionRig rig{10, 2, 2, PixelFormat::Rgb8, 0};
    WallSection onWall{*wall, rig.section, {std::begin(kTiles), std::end(kTiles)}};
    for (const auto& tile : rig.section->tiles)
        tile->sectionLink = rig.section;
    {
        std::unique_lock<std::shared_mutex> guard(onWall.adapter->lock);
        onWall.adapter->tiles = rig.section->tiles;
    }
    extraFrameSkip = 0;
    rig.screen->input = InputKind::Display;
    rig.screen->uid = "wall-screen";
    ScreenList = {rig.screen};
    SectionList = {rig.section};

    // The cloud link on the broker, with its certificates in its own working folder.
    QTemporaryDir linkFolder;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(linkFolder.path().toLocal8Bit().constData()), 0);
    QSettings().setValue("cloud/endpoint", QString::fromStdString(broker.endpoint()));
    broker.installDeviceFiles(linkFolder.path().toStdString());
    CloudLink link;
    useCloudCommands(link);
    CloudLink::Host host;
    host.sendDaemon = [](const std::string&) {};
    host.cloudConnect = [](bool) {};
    link.setHost(host);
    const int connected = link.connect();
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_EQ(connected, 0);
    auto watcher = broker.watch(kOutTopic);
    ASSERT_TRUE(watcher);

    ProofManager manager(root.path() + "/proof", 41);
    installProofOutlets(manager, nullptr);
    ProofOutlets outlets = *manager.outlets();
    outlets.publish = [&link](std::string payload) {
        const int r = link.publishOut(std::move(payload));
        link.flushOutgoing();
        return r;
    };
    manager.setOutlets(outlets);
    manager.openDatabase(true);
    manager.logProof = true;
    manager.uploadProof = true;
    // Frames no media picture explains are saved as bitmaps named by their hash.
    const std::string unknown = root.path() + "/unknown";
    std::filesystem::create_directories(unknown);
    settings.change([&](GlobalSettings& g) { g.unknownFolder = unknown; });
    manager.saveProof = true;
    installProofFeed(feedOf(manager));

    // The health monitor asks the tiles for their reports and hands them to the manager.
    AdapterRegistry& registry = adapterRegistry();
    std::atomic<bool> serverUp{false};
    HealthMonitorHooks h;
    h.engineState = [&] { return serverUp ? EngineState::Running : EngineState::Stopped; };
    h.flushOutgoing = [] { return 0; };
    h.publishOut = [](std::string) { return 0; };
    h.proofEnabled = [] { return true; };
    h.proofEntry = [&manager](const std::shared_ptr<Tile>& tile, const ProofReplyEntry& entry) {
        manager.findRecordInWindow(tile, entry.start, entry.end, entry.hash);
    };
    auto monitor = std::make_unique<HealthMonitor>();
    monitor->setHooks(h);
    registry.replaceHealthMonitor(std::move(monitor));
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_TRUE(registry.startTileServer());
    }
    serverUp = true;

    Engine engine;
    engine.transferIo = io.service;
    engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
    engine.desktopDisplayName = server.display();
    manager.engine = &engine;

    // Five still pictures, each with a white block in every tile at a place of its own, so every
    // tile's hash changes with the picture. Tile 0.1 reports the second wrongly; tile 0.2 keeps no record of the
    // third. Each record ends when the next one is made; a record whose tiles all reported (or
    // a later one that did) is retired.
    const auto show = [&](int k) {
        EXPECT_TRUE(server.fill(0, 0, 160, 120, 0x000000));
        for (int tile = 0; tile < 4; ++tile)
            EXPECT_TRUE(server.fill((tile % 2) * 40 + k * 5, (tile / 2) * 40 + k * 4, 12, 20, 0xFFFFFF));
    };
    // Each record publishes its live hash.
    const auto liveHashes = [&] { return watcher->countContaining("liveHash"); };
    const auto newRecords = [&] { return watcher->countContaining("newRecord"); };
    show(0);
    engine.start(-2);
    for (int k = 1; k <= 4; ++k) {
        // A record of the picture shown, then a few seconds more of it for the tiles' runs.
        ASSERT_TRUE(waitFor([&] { return liveHashes() >= k; }, 30, 100)) << "picture " << k - 1;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (k == 1)
            wall->setValues("0.1", QJsonObject{{"proof_fault", "wrong_hash"}});
        if (k == 2) {
            wall->setValues("0.1", QJsonObject{{"proof_fault", QJsonValue()}});
            wall->setValues("0.2", QJsonObject{{"proof_fault", "none"}});
        }
        if (k == 3)
            wall->setValues("0.2", QJsonObject{{"proof_fault", QJsonValue()}});
        show(k);
    }
    ASSERT_TRUE(waitFor([&] { return liveHashes() >= 5; }, 30, 100)) << "picture 4";
    // Records 0 to 3 have ended; the tiles' reports retire them.
    EXPECT_TRUE(waitFor([&] { return newRecords() >= 4; }, 60, 200)) << newRecords();
    engine.stop();
    if (engine.engineThread.joinable())
        engine.engineThread.join();

    const std::string db = root.path() + "/proof_database.db3";
    std::vector<std::string> rows;
    EXPECT_TRUE(waitFor(
        [&] {
            rows = proofRows(db);
            return rows.size() >= 4;
        },
        20));
    ASSERT_GE(rows.size(), 4u) << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "0|0|0");
    EXPECT_EQ(rows[1], "0|1|1");
    EXPECT_EQ(rows[2], "1|0|0");
    EXPECT_EQ(rows[3], "0|0|0");
    std::ifstream log(root.path() + "/proof/proof_00000.proof");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::size_t lines = 0;
    for (std::size_t at = text.find("\"newRecord\""); at != std::string::npos; at = text.find("\"newRecord\"", at + 1))
        ++lines;
    EXPECT_GE(lines, 4u);
    // One bitmap of the screen for each retired picture.
    const std::string hashes =
        commandOutput("sqlite3 '" + db + "' 'SELECT hash_id FROM proofs ORDER BY rowid LIMIT 4' 2>&1");
    ASSERT_GE(hashes.size(), 4u * 65 - 1) << hashes;
    for (std::size_t at = 0; at + 64 <= hashes.size(); at += 65) {
        const QImage saved(QString::fromStdString(unknown + "/[" + hashes.substr(at, 64) + "].bmp"));
        EXPECT_EQ(saved.size(), QSize(80, 80)) << hashes.substr(at, 64);
    }

    registry.stopTileServer();
    registry.deleteTileServer();
    registry.replaceHealthMonitor(nullptr);
    installProofFeed(nullptr);
    link.stop();
    QSettings().remove("cloud/endpoint");
    std::unique_lock<std::shared_mutex> guard(onWall.adapter->lock);
    onWall.adapter->tiles.clear();
}

} // namespace
