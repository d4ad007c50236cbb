// The health monitor's tick against the simulated wall: it polls each tile in turn, keeps what
// the tiles answer, and hands proof entries and debug texts on.

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "remote/health_monitor.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

using namespace tavrel;

namespace {

// Requests of a type that reached the tile, answered or not.
int requests(test::TileWall& wall, const std::string& tile, const QString& type)
{
    // The tile's state counts requests per type under "requests", and counts unanswered ones under
    // the same type prefixed with "dropped ". Adding the two counts every request that arrived,
    // whatever fault the tile was given.
    const QJsonObject counts = wall.tileState(tile)["requests"].toObject();
    return counts[type].toInt() + counts[QStringLiteral("dropped ") + type].toInt();
}

} // namespace

TEST(HealthWall, PollsEveryTileInTurnAndKeepsItsReplies)
{
    TAV_REQUIRE_WALL(wall);
    ASSERT_EQ(wall->tiles().size(), 3u);
    // Tile 0.2 is made silent. Further down it must show request times but no reply times and no
    // history.
    wall->setFault("0.2", QJsonObject{{"silent", true}});
    // Tile 0.1 answers with a 2000-character debug text. Only a line carrying its first 1023
    // characters is looked for in the hub's log further down.
    wall->setValues("0.1", QJsonObject{{"debug_text", QString(2000, QLatin1Char('d'))}});
    const QJsonObject used{{"start", QJsonArray{1, 2, 3, 0}}, {"end", QJsonArray{1, 2, 4, 0}}, {"hash", 77}};
    const QJsonObject unused{{"start", QJsonArray{1, 2, 3, 0}}, {"state", 2}};
    // Tile 0.0 lists `unused` before `used`. Only `used` has an end and a hash, and the first
    // proof handed on must carry hash 77, so `unused` must not be passed on ahead of it.
    wall->setValues("0.0", QJsonObject{{"proof_entries", QJsonArray{unused, used}}});

    AdapterRegistry& registry = adapterRegistry();
    const auto adapter = test::listedWallAdapter(*wall);
    ASSERT_TRUE(adapter);
    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    // The first two show a section that makes proofs.
    const std::vector<std::shared_ptr<Tile>> tiles =
        test::adoptWallTiles(adapter, *wall, [&](const test::WallTile& w, Tile& tile) {
            // Tile 0.2 gets no section link, and later it must have received no requestProof at
            // all.
            if (w.name != "0.2")
                tile.sectionLink = section;
        });

    std::mutex m;
    std::vector<ProofReplyEntry> proofs;
    // The engine "runs" once the tile server is up, so that no poll goes nowhere.
    std::atomic<bool> serverUp{false};
    HealthMonitorHooks h;
    h.engineState = [&] { return serverUp ? EngineState::Running : EngineState::Stopped; };
    h.flushOutgoing = [] { return 0; };
    h.publishOut = [](std::string) { return 0; };
    h.proofEnabled = [] { return true; };
    // Only proofs for tiles[0] are kept. The list is guarded by `m` because the test reads it
    // under the same mutex while the monitor runs.
    h.proofEntry = [&](const std::shared_ptr<Tile>& tile, const ProofReplyEntry& entry) {
        std::lock_guard<std::mutex> guard(m);
        if (tile == tiles[0])
            proofs.push_back(entry);
    };
    // Records what reaches the hub, so the debug text's log line can be searched for later.
    test::HubRecorder hub("health wall", true);
    auto owned = std::make_unique<HealthMonitor>();
    HealthMonitor& monitor = *owned;
    monitor.setHooks(h);
    // The registry now owns the monitor. `monitor` is only a reference and dangles once
    // replaceHealthMonitor(nullptr) runs at the end.
    registry.replaceHealthMonitor(std::move(owned));
    {
        // The tile server is started with the registry's lock held exclusively.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_TRUE(registry.startTileServer());
    }
    // Set only after the server is up, so no poll starts while the engine still reads as stopped.
    serverUp = true;
    // The elapsed time since here bounds how many requests each tile may have had.
    const auto started = std::chrono::steady_clock::now();

    // 3 tiles in 5 s: each is asked once per 5 s, statistics and status by turns.
    EXPECT_TRUE(test::waitFor(
        [&] {
            // The wait ends once every tile has been asked for statistics at least twice and for
            // status at least once.
            for (const char* name : {"0.0", "0.1", "0.2"})
                if (requests(*wall, name, "Request Stat") < 2 || requests(*wall, name, "AnybodyThere") < 1)
                    return false;
            return true;
        },
        60, 100));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const char* name : {"0.0", "0.1", "0.2"}) {
        const int stats = requests(*wall, name, "Request Stat");
        const int status = requests(*wall, name, "AnybodyThere");
        // Statistics and status take turns starting with statistics, so stats equals status or
        // exceeds it by one.
        EXPECT_GE(stats, status) << name << ": statistics first";
        EXPECT_LE(stats - status, 1) << name;
        // Each tile is asked about once per 5 s. For example, after 12 s stats plus status may be
        // at most 12/5 + 2 = 4.4, so 4 requests.
        EXPECT_LE(stats + status, seconds / 5.0 + 2) << name << " after " << seconds << " s";
    }
    EXPECT_GE(requests(*wall, "0.0", "requestProof"), 1);
    EXPECT_EQ(requests(*wall, "0.2", "requestProof"), 0) << "its section makes no proofs";

    // lockedFindTileRecord is looked up afresh on each poll until tile 0.0's record counts a
    // status reply.
    ASSERT_TRUE(test::waitFor([&] { return monitor.lockedFindTileRecord(tiles[0]->ledBoardUid)->statusReplies > 0; }, 30));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto record = monitor.lockedFindTileRecord(tiles[i]->ledBoardUid);
        ASSERT_TRUE(record);
        // The record's fields are read only under its own lock, since the monitor keeps writing
        // them.
        std::lock_guard<std::mutex> guard(record->lock);
        // The wait above saw at least 2 statistics and 1 status request on each tile, hence at
        // least 3 request times.
        EXPECT_GE(record->requestTimes.size(), 3u);
        if (i == 2) {
            // The silent tile shows only that it was asked.
            EXPECT_TRUE(record->replyTimes.empty());
            EXPECT_TRUE(record->statsHistory.empty());
            EXPECT_TRUE(record->statusHistory.empty());
        } else {
            EXPECT_GE(record->statsReplies, 1u);
            EXPECT_FALSE(record->replyTimes.empty());
        }
    }
    // Replies reach the Tile object itself, not only the monitor's record.
    EXPECT_EQ(tiles[0]->status.firmware, 300);

    ASSERT_TRUE(test::waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(m);
            return !proofs.empty();
        },
        30));
    {
        std::lock_guard<std::mutex> guard(m);
        EXPECT_EQ(proofs[0].hash, 77u);
        EXPECT_DOUBLE_EQ(proofs[0].start, 3723.0);
    }
    // Expected line: the tile's name, ": ", then 1023 of the 2000 'd' characters set on 0.1.
    const std::string debugLine = tiles[1]->name() + ": " + std::string(1023, 'd');
    EXPECT_TRUE(test::waitFor(
        [&] {
            const auto texts = hub.logTexts();
            return std::find(texts.begin(), texts.end(), debugLine) != texts.end();
        },
        30));

    // The server is stopped before it is deleted, and the monitor is dropped after both. The
    // adapter's tiles are then cleared under the adapter's lock.
    registry.stopTileServer();
    registry.deleteTileServer();
    registry.replaceHealthMonitor(nullptr);
    std::unique_lock<std::shared_mutex> guard(adapter->lock);
    adapter->tiles.clear();
}
