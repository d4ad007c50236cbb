// The adapter table against adapters of our own in the registry: reads and their defaults, the
// tile keys, the settings stack and how quietly a restore happens, and the
// chunks that the adapter properties are logged in.
#include "engine/realtime/events.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "model/gui_update.h"
#include "platform/command_runner.h"
#include "scripting/adapter_module.h"
#include "shell/objects/adapter_qml.h"
#include "tests/support/script_fixture.h"
#include "tests/support/signal_record.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <arpa/inet.h>

using namespace tavrel;

namespace {

// Each test runs against a registry holding only the fixture's adapter, wall, linked both ways to
// its facade qml. SetUp swaps the registry's lists out under its exclusive lock and TearDown puts
// them back, so scripts see adapter 1 as wall and any other index as missing.
class AdapterModule : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        recordGuiThread();
        // Zeroed so each test can tell whether its own calls armed a deferred save; the tests
        // expect either 0 or kDeferredSaveTicks.
        settingsSaveCountdown = 0;
        AdapterRegistry& registry = adapterRegistry();
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        // Kept for TearDown; without them the registry would still hold only wall after the test.
        savedAdapters = registry.adapters;
        savedSets = registry.adapterSets;
        // With wall alone, index 1 is wall and index 2 is out of range, which the reads test uses
        // for its neutral defaults.
        registry.adapters = {wall};
        registry.adapterSets.clear();
        wall->deviceName = "wall0";
        wall->description = "wall0";
        wall->ip = inet_addr("10.77.0.1");
        wall->mask = inet_addr("255.255.255.0");
        // Both directions are set so changes made through the adapter settings reach the facade's
        // signals, which the octet and pop tests record.
        wall->qml = &qml;
        qml.adapter = wall;
    }
    void TearDown() override
    {
        // The adapter is held by a shared pointer while the facade is a member of the fixture, so
        // the adapter's pointer to it is cleared first.
        wall->qml = nullptr;
        {
            AdapterRegistry& registry = adapterRegistry();
            std::unique_lock<std::shared_mutex> guard(registry.lock);
            registry.adapters = savedAdapters;
            registry.adapterSets = savedSets;
        }
        // Reset again and the GUI task queue drained, so nothing armed or queued by this test is
        // left for the next one.
        settingsSaveCountdown = 0;
        drainGuiTaskQueue();
        ScriptFixture::TearDown();
    }


    // Keeps only GuiUpdate events from the hub's records, in posting order; the static_cast relies
    // on the typeId check before it.
    std::vector<std::int32_t> postedCodes() const
    {
        std::vector<std::int32_t> codes;
        for (const auto& r : hub.records())
            if (r.kind == test::HubRecord::Event && r.event && r.event->typeId() == GuiUpdate::TypeId)
                codes.push_back(static_cast<const GuiUpdate&>(*r.event).controlCode);
        return codes;
    }

    std::shared_ptr<Adapter> wall = std::make_shared<Adapter>();
    AdapterQml qml;
    AdapterList savedAdapters;
    std::vector<AdapterList> savedSets;
};

TEST_F(AdapterModule, ReadsAndTheirDefaults)
{
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"adapter.count()", "1"},
        {"tostring(adapter.ip(1))", "10.77.0.1"},
        {"tostring(adapter.ip(2))", "0.0.0.0"},
        {"tostring(adapter.broadcast(1))", "10.77.0.255"},
        {"tostring(adapter.mac(1))", "00:00:00:00:00:00"},
        {"adapter.classB(1)", "false"},
        {"adapter.static(1)", "true"},
        {"adapter.tileCompatible(1)", "true"},
        {"adapter.setStaticIp(1, ip('10.0.0.1'), ip('255.0.0.0'))", "false"},
        {"adapter.friendly(1)", "wall0"},
        {"adapter.guid('wall0')", "wall0"},
        {"adapter.lowestOctet(2)", "0"},
        {"adapter.resetStats(2)", "0"},
        {"#adapter.sections(2)", "0"},
        {"adapter.last(2).result", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;

    // The directed broadcast whatever the proxy; the proxy itself is stored without a save.
    script.runText("adapter.proxy(1, ip('10.77.0.20'))");
    EXPECT_EQ(eval("tostring(adapter.proxy(1))"), "10.77.0.20");
    EXPECT_EQ(eval("tostring(adapter.broadcast(1))"), "10.77.0.255");
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    // No address yet: still ip | ~mask, the mask's host bits.
    wall->ip = 0;
    EXPECT_EQ(eval("tostring(adapter.broadcast(1))"), "0.0.0.255");
}

// No health monitor yet (a startup.lua, an early console line): the tile socket cannot be made,
// and a script asking an adapter's tiles must get the neutral answer, not a Lua error.
TEST_F(AdapterModule, WithoutAHealthMonitorProbesAndResetsLogAndGiveTheirDefaults)
{
    const std::string line = "Cannot reach the adapter's tiles: UDP device: the health monitor is not running";
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"adapter.last(1).result", "0"},
        {"tostring(adapter.findTile(1))", "false"},
        {"adapter.resetStats(1)", "1"},
        {"adapter.resetTiles(1)", "1"},
    };
    for (const Case& c : cases) {
        // Counting before and after each call shows that every call logs the line once, not only
        // the first.
        const std::size_t before = logCount(line, LogLevel::Error);
        EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
        EXPECT_EQ(logCount(line, LogLevel::Error), before + 1) << c.expression;
    }
}

// 64 bits where the link speed was 32: a 10 Gb/s link would read as a wrapped or negative number.
TEST_F(AdapterModule, BandwidthHoldsLinkSpeedsBeyond32Bits)
{
    // 10'000'000'000 exceeds 2^32 = 4'294'967'296; kept in 32 bits it would read 1'410'065'408.
    wall->bandwidth = 10'000'000'000ull;
    EXPECT_EQ(eval("adapter.bandwidth(1)"), "10000000000");
    wall->bandwidth = 0;
}

TEST_F(AdapterModule, TileKeys)
{
    auto tile = tileForUid(BoardUid{1, 2, 3}).first;
    // Set so that the lookup by mac('02:00:00:00:00:09') below finds this tile.
    tile->mac.bytes = {2, 0, 0, 0, 0, 9};
    wall->tiles = {tile};
    EXPECT_EQ(eval("adapter.tileCount(1)"), "1");
    EXPECT_EQ(eval("tostring(adapter.tile(1, 1)) ~= 'No such tile...'"), "true");
    EXPECT_EQ(eval("tostring(adapter.tile(1, mac('02:00:00:00:00:09'))) ~= 'No such tile...'"), "true");
    // Index -1 and a string key find nothing and, as the next check shows, log nothing; index 0
    // and adapter 5 each log once.
    EXPECT_EQ(eval("tostring(adapter.tile(1, -1)) ~= 'No such tile...'"), "false");
    EXPECT_EQ(eval("tostring(adapter.tile(1, 'A1')) ~= 'No such tile...'"), "false");
    EXPECT_EQ(logCount("no such tile", LogLevel::Plain), 0u);
    EXPECT_EQ(eval("tostring(adapter.tile(1, 0)) ~= 'No such tile...'"), "false");
    EXPECT_EQ(logCount("no such tile", LogLevel::Plain), 1u);
    EXPECT_EQ(eval("tostring(adapter.tile(5, 1)) ~= 'No such tile...'"), "false");
    EXPECT_EQ(logCount("no such adapter", LogLevel::Plain), 1u);
    wall->tiles.clear();
}

TEST_F(AdapterModule, OctetsFromLuaSwapPostAndSaveOnce)
{
    test::SignalRecord low(&qml, &AdapterQml::lowestOctetChanged);
    test::SignalRecord high(&qml, &AdapterQml::highestOctetChanged);
    // 300 lies above wall's highest octet of 254, so the bounds swap to 254 and 300; the highest
    // is posted first, each facade signal fires once and a single save is armed.
    script.runText("adapter.lowestOctet(1, 300)");
    EXPECT_EQ(wall->minOctet, 254);
    EXPECT_EQ(wall->maxOctet, 300);
    EXPECT_EQ(postedCodes(), (std::vector<std::int32_t>{GuiCode::HighestOctet, GuiCode::LowestOctet}));
    EXPECT_EQ(low.count(), 1);
    EXPECT_EQ(high.count(), 1);
    EXPECT_EQ(settingsSaveCountdown.load(), kDeferredSaveTicks);
}

TEST_F(AdapterModule, PopRestoresQuietlyAndLeavesTheSaveToTheNextChange)
{
    // An empty stack only tells the pages.
    script.runText("adapter.pop()");
    EXPECT_EQ(postedCodes(), (std::vector<std::int32_t>{GuiCode::AdapterList}));
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    script.runText("adapter.push()");
    // push kept the settings as they were (autoEnumerate off, lowest 10); the fields are now
    // changed directly, past the setters, so no signal or save comes from them.
    wall->autoEnumerate = true;
    wall->minOctet = 50;
    test::SignalRecord enumerate(&qml, &AdapterQml::autoEnumerateChanged);
    test::SignalRecord low(&qml, &AdapterQml::lowestOctetChanged);
    script.runText("adapter.pop()");
    QCoreApplication::processEvents();
    EXPECT_FALSE(wall->autoEnumerate);
    EXPECT_EQ(wall->minOctet, 10);
    // The list's row tells the pages; the facade stays silent and nothing is saved.
    EXPECT_EQ(enumerate.count(), 0);
    EXPECT_EQ(low.count(), 0);
    EXPECT_EQ(settingsSaveCountdown.load(), 0);

    // Discarding restores nothing.
    script.runText("adapter.push() adapter.lowestOctet(1, 60) adapter.discard()");
    // discard drops the pushed settings, so the 60 set after push stays.
    EXPECT_EQ(wall->minOctet, 60);
}

TEST(AdapterProperties, ChunksEndAtLineFeedsOrAfter127Characters)
{
    test::HubRecorder hub("Chunks");
    const std::string longLine(200, 'x');
    // "short\n" ends at its line feed, the 200 x's split into 127 and 73 plus their line feed, and
    // "end", with none, comes last.
    logInChunks("short\n" + longLine + "\nend");
    std::vector<std::string> chunks;
    for (const auto& r : hub.records())
        if (r.kind == test::HubRecord::Log && r.level == LogLevel::Notice)
            chunks.push_back(r.text);
    EXPECT_EQ(chunks, (std::vector<std::string>{"short\n", std::string(127, 'x'), std::string(73, 'x') + "\n", "end"}));
}

TEST(AdapterProperties, AskEthtoolPerAdapterThroughTheRunner)
{
    platform::CommandRunner& runner = platform::CommandRunner::instance();
    // RecordOnly keeps the commands without running them; the device name with a semicolon must
    // come back as a single argument.
    runner.setMode(platform::CommandRunner::Mode::RecordOnly);
    runner.clearRecords();
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "eth; reboot";
    AdapterList saved;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapter};
    }
    logAdapterProperties();
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
    const auto records = runner.records();
    // Run mode is put back before the ASSERT, which would otherwise return early and leave the
    // runner recording for later tests.
    runner.setMode(platform::CommandRunner::Mode::Run);
    // One adapter gives three ethtool calls, with -k, -g and -c in that order.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].equivalent, (std::vector<std::string>{"ethtool", "-k", "eth; reboot"}));
    EXPECT_EQ(records[1].equivalent[1], "-g");
    EXPECT_EQ(records[2].equivalent[1], "-c");
}

} // namespace
