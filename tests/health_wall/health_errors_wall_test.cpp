// A tile of the simulated wall that stops answering raises "Tile Cannot Communicate", which the
// cloud link carries through a real broker as "newErrors", and resolves once it answers again.
// The monitor's clock runs 30 times faster than real time, so minutes pass in seconds.

#include "foundation/settings_model.h"
#include "remote/cloud_commands.h"
#include "remote/cloud_link.h"
#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "tests/support/cloud_work_folder.h"
#include "tests/support/tile_wall.h"
#include "tests/support/tls_broker.h"
#include "tests/support/wait_for.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <shared_mutex>

using namespace tavrel;

namespace {

// Both clocks advance 30 times the real steady time since construction, and wall time is derived
// from the steady clock, so changes to the system clock do not disturb it. Example: 2 s real is 60
// s on the monitor.
class FastClock : public MonitorClock {
public:
    static constexpr std::int64_t kFactor = 30;
    MonitorTime steady() const override { return steady0_ + (MonitorClock::steady() - steady0_) * kFactor; }
    MonitorTime wall() const override { return wall0_ + (MonitorClock::steady() - steady0_) * kFactor; }

private:
    MonitorTime steady0_ = MonitorClock::steady();
    MonitorTime wall0_ = MonitorClock::wall();
};

// The tile entries of a cloud error message line ("topic payload") for one error key.
const rapidjson::Value* errorList(rapidjson::Document& doc, const std::string& line, const char* command,
                                  const char* key)
{
    // Skips the topic before the first space; with no space, find returns npos and npos + 1 wraps
    // to 0, so the whole line is parsed.
    doc.Parse(line.c_str() + line.find(' ') + 1);
    if (!doc.IsObject() || !doc.HasMember("command") || std::string(doc["command"].GetString()) != command)
        return nullptr;
    // The returned pointer points into doc, so the caller must keep the document alive while using
    // it.
    for (const auto& error : doc["payload"]["errors"].GetArray())
        if (std::string(error["error"].GetString()) == key)
            return &error["errorList"];
    return nullptr;
}

} // namespace

TEST(HealthErrorsWall, SilentTileRaisesAndResolvesTileCannotCommunicate)
{
    TAV_REQUIRE_WALL(wall);
    test::TlsBroker broker("device");
    ASSERT_TRUE(broker.ready()) << broker.error();
    ASSERT_TRUE(broker.start()) << broker.error();
    test::CloudWorkFolder folder(broker);
    ASSERT_TRUE(folder.ready());
    // Turns cloud reporting on for the "healthwall" device; the last line of the test turns it off
    // again.
    test::setCloudSettings("healthwall", 1, true);

    AdapterRegistry& registry = adapterRegistry();
    const auto adapter = test::listedWallAdapter(*wall);
    ASSERT_TRUE(adapter);
    std::shared_ptr<Tile> silent;
    for (const auto& tile : test::adoptWallTiles(adapter, *wall))
        if (tile->id == wall->tile("0.1").id)
            silent = tile;
    ASSERT_TRUE(silent);
    errorRegistry().reset();
    // From here the tile "0.1" stops answering requests.
    wall->setFault("0.1", QJsonObject{{"silent", true}});

    {
        CloudLink link;
        useCloudCommands(link);
        ASSERT_EQ(link.connect(), 0);
        auto watcher = broker.watch("staging/controller/healthwall/out");
        ASSERT_TRUE(watcher);

        std::atomic<bool> serverUp{false};
        HealthMonitorHooks h;
        // The engine reads as stopped until the tile server has started, so the monitor does not
        // judge tiles before polling can begin.
        h.engineState = [&] { return serverUp ? EngineState::Running : EngineState::Stopped; };
        h.flushOutgoing = [&] { return link.flushOutgoing(); };
        h.publishOut = [&](std::string text) { return link.publishOut(std::move(text)); };
        h.cpuSample = [] { return 0.0; }; // a busy test machine is not what this test is about
        h.networkLoad = [] {};
        // The monitor gets the fast clock; the registry takes ownership of it.
        auto owned = std::make_unique<HealthMonitor>(std::make_shared<FastClock>());
        owned->setHooks(h);
        registry.replaceHealthMonitor(std::move(owned));
        {
            std::unique_lock<std::shared_mutex> guard(registry.lock);
            // Starting the tile server needs the registry's exclusive lock.
            ASSERT_TRUE(registry.startTileServer());
        }
        serverUp = true;

        // 60 s of silence and 4 polls: about 3 s here.
        ASSERT_TRUE(watcher->waitForLine("tileCannotCommunicate", 60));
        bool found = false;
        for (const std::string& line : watcher->lines()) {
            rapidjson::Document doc;
            const rapidjson::Value* list = errorList(doc, line, "newErrors", "tileCannotCommunicate");
            if (!list)
                continue;
            found = true;
            // Each tileId is the three words of the LED board UID, compared as 32-bit signed
            // values as the JSON holds them.
            ASSERT_EQ(list->Size(), 1u) << "only the silent tile";
            const auto& id = (*list)[0]["tileId"];
            ASSERT_TRUE(id.IsArray());
            ASSERT_EQ(id.Size(), 3u);
            const BoardUid& uid = silent->ledBoardUid;
            EXPECT_EQ(id[0].GetInt(), static_cast<std::int32_t>(uid.w0));
            EXPECT_EQ(id[1].GetInt(), static_cast<std::int32_t>(uid.w1));
            EXPECT_EQ(id[2].GetInt(), static_cast<std::int32_t>(uid.w2));
            EXPECT_TRUE((*list)[0]["time"].IsString());
        }
        EXPECT_TRUE(found);

        // Answering again: resolved once the unanswered requests left the 300 s window.
        wall->clearFaults();
        EXPECT_TRUE(test::waitFor(
            [&] {
                for (const std::string& line : watcher->lines()) {
                    rapidjson::Document doc;
                    if (errorList(doc, line, "resolvedErrors", "tileCannotCommunicate"))
                        return true;
                }
                return false;
            },
            90, 200));

        // Shut down in this order: server, then monitor, then link, so no hook calls into a link
        // that has already stopped.
        registry.stopTileServer();
        registry.deleteTileServer();
        registry.replaceHealthMonitor(nullptr);
        link.stop();
    }
    {
        // Clearing the adopted tiles and the registry leaves nothing behind for the next test
        // using the shared adapter.
        std::unique_lock<std::shared_mutex> guard(adapter->lock);
        adapter->tiles.clear();
    }
    errorRegistry().reset();
    test::setCloudSettings("healthwall", 1, false);
}
