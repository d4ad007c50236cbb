// The console's firmware functions without a wall: the image listings and every refusal that
// happens on the script thread, before any worker starts.
#include "engine/realtime/engine.h"
#include "engine/realtime/events.h"
#include "firmware/upgrade_workers.h"
#include "foundation/technician_mode.h"
#include "scripting/upgrade_functions.h"
#include "tests/support/script_fixture.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;

namespace {

// Each test gets a temporary data root with the iap and factory folders, three images and
// technician mode on; TearDown turns technician mode off and puts the engine state back to Stopped
// before the base teardown.
class UpgradeFunctions : public test::ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        for (const char* folder : {"/iap", "/factory"})
            std::filesystem::create_directories(root.path() + folder);
        // The version is in the file name in hex: 0x0123 is 291 and the factory 0x12 is 18. The
        // 0x0 image is not among the two Info lines the listing test expects.
        std::ofstream(root.path() + "/iap/Tarn64 0x0123 -iap-.hex") << ":00000001FF\n";
        std::ofstream(root.path() + "/iap/Tarn64 0x0 -iap-.hex") << ":00000001FF\n";
        std::ofstream(root.path() + "/factory/Tarn64 0x12.hex") << ":00000001FF\n";
        // Without it the upgrade calls are refused with the elevation message, as the last refusal
        // case shows.
        technicianMode = 1;
    }
    void TearDown() override
    {
        technicianMode = 0;
        engine.state = EngineState::Stopped;
        ScriptFixture::TearDown();
    }

    test::TempDataRoot root;
    Engine engine;
};

TEST_F(UpgradeFunctions, NumberPairText)
{
    // The decimal is right-aligned in eight columns and the hex padded to the given digits but
    // never cut: 0x12345 keeps five digits, and -1 shows as its 32-bit pattern 0xFFFFFFFF.
    EXPECT_EQ(formatDecHex(291, 4), "     291 0x0123");
    EXPECT_EQ(formatDecHex(0x12345, 4), "   74565 0x12345");
    EXPECT_EQ(formatDecHex(-1, 4), "      -1 0xFFFFFFFF");
}

TEST_F(UpgradeFunctions, ListsBothFolders)
{
    // Each Info line is the version in the dec-hex form followed by the path under the data root.
    script.runText("firmware() factory()");
    EXPECT_EQ(logCount("Firmware Images", LogLevel::Heading), 1u);
    EXPECT_EQ(logCount("     291 0x0123    /iap/Tarn64 0x0123 -iap-.hex", LogLevel::Info), 1u);
    EXPECT_EQ(logCount("Factory Images", LogLevel::Heading), 1u);
    EXPECT_EQ(logCount("      18 0x0012    /factory/Tarn64 0x12.hex", LogLevel::Info), 1u);
    std::size_t infoLines = 0;
    for (const auto& r : hub.records())
        infoLines += r.level == LogLevel::Info;
    EXPECT_EQ(infoLines, 2u);
}

TEST_F(UpgradeFunctions, RefusalsOnTheScriptThread)
{
    struct Case {
        const char* call;
        const char* line;
        bool technician;
        EngineState state;
    };
    // Each case must fail on the script thread: 0x124 (292) and factory 7 have no image, a running
    // engine refuses both the one- and two-argument forms, and with technician mode off the call
    // is refused outright.
    const Case cases[] = {
        {"upgrade(0x124)", "Firmware Not Found:      292 0x0124", true, EngineState::Stopped},
        {"upgradeFactory(7, 7)", "Factory Not Found:        7 0x0007", true, EngineState::Stopped},
        {"upgrade(0x123)", "cannot do firmware upgrade with the screen running", true, EngineState::Running},
        {"upgrade('A1', 0x123)", "cannot do firmware upgrade with the screen running", true, EngineState::Running},
        {"upgrade(0x123)", "This command requires elevation", false, EngineState::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Clearing per case keeps one case's lines from satisfying the next.
        hub.clear();
        technicianMode = c.technician ? 1 : 0;
        engine.state = c.state;
        script.runText(std::string("result = tostring(") + c.call + ")");
        EXPECT_EQ(global("result"), "false");
        const auto texts = hub.logTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.line), texts.end()) << ::testing::PrintToString(texts);
        // Nothing was started: the mutex is free.
        std::unique_lock<std::mutex> free(engine.startStopMutex, std::try_to_lock);
        EXPECT_TRUE(free.owns_lock());
    }
}

TEST_F(UpgradeFunctions, DownloadSaysTheSyncWasQueued)
{
    // Without a storage key the queued synchronisation does nothing, but it was queued.
    script.runText("result = downloadFirmware()");
    EXPECT_EQ(global("result"), "true");
    EXPECT_EQ(logCount("Fetching Firmware Images...", LogLevel::Heading), 1u);
}

TEST_F(UpgradeFunctions, AMissingImageIsAFileThatCannotBeOpened)
{
    // The version has no image: the worker is left the folder, which no reader may take for one.
    script.runText("result = upgrade('nothing by that name', 0x999)");
    // Joining the worker puts its log lines and completion event in the hub before they are
    // checked.
    joinUpgradeWorkers();
    EXPECT_EQ(logCount("error opening hex file", LogLevel::Plain), 1u) << ::testing::PrintToString(hub.logTexts());
    EXPECT_EQ(logCount("Hex File Opened...", LogLevel::Plain), 0u);
    bool failed = false;
    // The last ScriptCompleteEvent decides; code -1 marks the failed run.
    for (const auto& r : hub.records())
        if (r.kind == test::HubRecord::Event && r.event->typeId() == ScriptCompleteEvent::TypeId)
            failed = static_cast<const ScriptCompleteEvent&>(*r.event).code == -1;
    EXPECT_TRUE(failed);
}

TEST_F(UpgradeFunctions, ACalibrationRefusedByTheBusyEngineNamesNoTile)
{
    // One adapter with one tile, in place of the registry's list.
    auto adapter = std::make_shared<Adapter>();
    auto tile = test::freshTile();
    tile->id = 1;
    tile->adapterLink = adapter;
    adapter->tiles = {tile};
    // The registry's list is swapped under its exclusive lock and put back afterwards, so other
    // tests see it unchanged.
    AdapterList saved;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        saved = adapterRegistry().adapters;
        adapterRegistry().adapters = {adapter};
    }
    {
        // Holding startStopMutex makes the worker fail to get exclusive access; the join stays
        // inside this scope so the mutex is not released while the worker could still take it.
        std::lock_guard<std::mutex> busy(engine.startStopMutex);
        script.runText("upgradeCalibration(1, 'cal.bin', 0)");
        joinUpgradeWorkers();
    }
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = saved;
    }
    EXPECT_EQ(logCount("Upgrade thread could not get exclusive access... exiting...", LogLevel::Caution), 1u);
    std::vector<std::shared_ptr<const CalibrationCompleteEvent>> events;
    for (const auto& r : hub.records())
        if (r.kind == test::HubRecord::Event && r.event->typeId() == CalibrationCompleteEvent::TypeId)
            events.push_back(std::static_pointer_cast<const CalibrationCompleteEvent>(r.event));
    ASSERT_EQ(events.size(), 1u);
    // The refused calibration posts exactly one completion, with no tile and ok false.
    EXPECT_EQ(events[0]->tile, nullptr);
    EXPECT_FALSE(events[0]->ok);
}

} // namespace
