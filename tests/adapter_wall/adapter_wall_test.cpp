// The adapter table from Lua against the simulated wall and a second adapter without tiles (a
// veth pair in the test's own namespace): the probes, the resets as the tiles receive
// them, the proxy, a status request nobody answers, and an octet change that reaches the file.
#include "engine/wall/settings_file.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/settings_model.h"
#include "model/gui_update.h"
#include "remote/health_monitor.h"
#include "scripting/lua_binding.h"
#include "scripting/script.h"
#include "shell/objects/adapter_qml.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace tavrel;

namespace {

constexpr const char* emptyInterface = "tavempty0";

class AdapterWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        wall = test::TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        wall->reset();
        recordGuiThread();
        // Inside the test's own namespace: the adapter without tiles exists before the list is read.
        const std::string name = emptyInterface;
        const std::string setUp = "ip link show " + name + " >/dev/null 2>&1 || { ip link add " + name +
                                  " type veth peer name " + name + "p && ip addr add 10.78.0.1/24 dev " + name +
                                  " && ip link set " + name + "p up && ip link set " + name + " up; }";
        ASSERT_EQ(std::system(setUp.c_str()), 0) << setUp;
        adapter = test::enumeratingWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
        empty = adapterRegistry().adapterBySystemName(emptyInterface);
        ASSERT_TRUE(empty) << "no adapter " << emptyInterface;
        script.open();
    }

    void TearDown() override
    {
        if (adapter)
            adapter->proxy = 0;
        drainGuiTaskQueue();
    }

    // The adapter's place for Lua, from 1.
    std::string at(const std::shared_ptr<Adapter>& a) const
    {
        std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
        const auto& list = adapterRegistry().adapters;
        return std::to_string(std::find(list.begin(), list.end(), a) - list.begin() + 1);
    }

    std::string eval(const std::string& expression)
    {
        script.runText("result = tostring(" + expression + ")");
        std::lock_guard<std::mutex> guard(scriptLock);
        lua_State* L = script.state();
        lua_getglobal(L, "result");
        std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return text;
    }

    // The packets of that type the tile has acted on, once there are `count` (the simulator reads
    // its sockets on its own time), or what it has after a generous wait.
    std::vector<std::vector<std::uint8_t>> receivedSoon(const std::string& tile, const std::string& type,
                                                        std::size_t count = 1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto packets = wall->received(tile, type);
        while (packets.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            packets = wall->received(tile, type);
        }
        return packets;
    }

    std::string tileIp(const std::string& tile)
    {
        return wall->tileState(tile).value("ip").toString().toStdString();
    }

    std::unique_ptr<test::TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<Adapter> empty;
    test::TempDataRoot root;
    test::HubRecorder hub{"AdapterWall"};
    Script script;
};

TEST_F(AdapterWall, ProbesAndResetsReachTheTilesOfOneAdapterOnly)
{
    EXPECT_EQ(eval("adapter.count()"), std::to_string(adapterRegistry().adapters.size()));
    EXPECT_EQ(eval("adapter.findTile(" + at(adapter) + ")"), "true");
    EXPECT_EQ(eval("adapter.findTile(" + at(empty) + ")"), "false");

    // The engine never ran: the frame counter 0 travels as 10.
    EXPECT_EQ(eval("adapter.resetStats(" + at(adapter) + ")"), "1");
    const auto resets = receivedSoon("0.0", "21");
    ASSERT_EQ(resets.size(), 1u);
    ASSERT_EQ(resets[0].size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(resets[0].begin() + 10, resets[0].begin() + 14),
              (std::vector<std::uint8_t>{10, 0, 0, 0}));
    EXPECT_EQ(receivedSoon("0.2", "21").size(), 1u);

    // With a proxy the resets go there; the broadcast read stays the directed one.
    script.runText("adapter.proxy(" + at(adapter) + ", ip('" + tileIp("0.1") + "'))");
    EXPECT_EQ(eval("adapter.broadcast(" + at(adapter) + ")"), "10.77.0.255");
    EXPECT_EQ(eval("adapter.resetTiles(" + at(adapter) + ")"), "1");
    EXPECT_EQ(receivedSoon("0.1", "Reset").size(), 1u);
    EXPECT_TRUE(wall->received("0.0", "Reset").empty());
}

// protocol.findTiles is the adapters' own probe: bound to each adapter's interface, heard by the
// adapter page with the answer.
TEST_F(AdapterWall, ProtocolFindTilesTellsTheAdapterPageWhatItFound)
{
    std::unique_ptr<TileMonitor> previous = adapterRegistry().replaceHealthMonitor(std::make_unique<HealthMonitor>());
    AdapterQml qml;
    std::mutex heardMutex;
    std::vector<bool> heard;
    QObject::connect(&qml, &AdapterQml::hasTilesChanged, [&](bool value) {
        std::lock_guard<std::mutex> guard(heardMutex);
        heard.push_back(value);
    });
    const auto heardNow = [&] {
        std::lock_guard<std::mutex> guard(heardMutex);
        return heard;
    };
    AdapterQml* const previousQml = adapter->qml;
    adapter->qml = &qml;
    adapter->hasTiles = false;
    adapter->autoEnumerate = false; // probed only as a network that is no tile network yet
    const bool emptyEnumerates = empty->autoEnumerate;
    empty->autoEnumerate = true; // the wall's adapter alone: its signal is the probe's last act

    script.runText("protocol.findTiles()");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heardNow().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(heardNow(), std::vector<bool>{true});
    EXPECT_TRUE(adapter->hasTiles);

    // The page was heard from within the probe's last act: it may go now.
    adapter->qml = previousQml;
    adapter->autoEnumerate = true;
    empty->autoEnumerate = emptyEnumerates;
    adapterRegistry().replaceHealthMonitor(std::move(previous));
}

TEST_F(AdapterWall, StatusOfTheAdapterWithoutTilesIsAnError)
{
    EXPECT_EQ(eval("adapter.last(" + at(adapter) + ").result"), "1");
    EXPECT_EQ(eval("adapter.last(" + at(empty) + ").result"), "0");
    const auto texts = hub.logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Tile returned a status error: 0"), 1)
        << ::testing::PrintToString(texts);
}

TEST_F(AdapterWall, CrossedOctetsAreSavedSwapped)
{
    AdapterQml qml;
    qml.adapter = adapter;
    adapter->qml = &qml;
    settingsSaveCountdown = 0;
    script.runText("adapter.highestOctet(" + at(adapter) + ", 254) adapter.lowestOctet(" + at(adapter) + ", 300)");
    adapter->qml = nullptr;
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
    ASSERT_TRUE(saveSettingsFile(controllerSettings(), root.file("settings_v5.json")));

    QFile file(QString::fromStdString(root.file("settings_v5.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray adapters = QJsonDocument::fromJson(file.readAll()).object().value("adapters").toArray();
    const QString name = QString::fromStdString(wall->adapterName());
    const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const QJsonValue& v) {
        return v.toObject().value("deviceName").toString() == name || v.toObject().value("uid").toString() == name;
    });
    ASSERT_NE(it, adapters.end());
    EXPECT_EQ(it->toObject().value("minOctet").toInt(), 254);
    EXPECT_EQ(it->toObject().value("maxOctet").toInt(), 300);
}

} // namespace
