#include "engine/sources/capture_frame_queue.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/transfer_stats.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "platform/cpu_load.h"
#include "proof/hash_records.h"
#include "remote/cloud_json_pool.h"
#include "remote/hub_json.h"
#include "foundation/script_queue.h"
#include "scripting/global_controls.h"
#include "scripting/settings_editor.h"
#include "shell/objects/global_shunt.h"
#include "shell/objects/settings_shunt.h"
#include "shell/window/startup_state.h"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>
#include <string>

using namespace tavrel;

TEST(StartupState, IsBuiltBeforeMainInItsStartingState)
{
    EXPECT_TRUE(startupStateBuiltBeforeMain());

    // The frame queue was built after the pool and holds the first node of its first block.
    CaptureFrameQueue& queue = captureFrameQueue();
    ASSERT_NE(queue.head(), nullptr);
    EXPECT_EQ(queue.head(), queue.tail());
    EXPECT_EQ(queue.head()->next.load(), nullptr);
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_EQ(captureFramePool().blockCount(), 1u);
    EXPECT_EQ(captureFramePool().freeCount(), 84u);

    {
        std::lock_guard<std::mutex> guard(hashRecords().mutex);
        EXPECT_TRUE(hashRecords().records.empty());
    }
    EXPECT_EQ(scriptQueue().size_approx(), 0u);
    // The console input has no completion and stands at the start of its history.
    EXPECT_TRUE(consoleInputState().completion.isEmpty());
    EXPECT_EQ(consoleInputState().position, 0);
    // The 16 adapters' running averages start at 0.
    {
        std::lock_guard<std::mutex> guard(timingStatsMutex());
        for (std::size_t i = 0; i < EngineTimingStats::adapterSlots; ++i) {
            EXPECT_EQ(engineTimingStats().adapterVsync[i], 0.0);
            EXPECT_EQ(engineTimingStats().adapterTransfer[i], 0.0);
        }
    }
    // The adapters' timing filters have no samples and the factor 0.1.
    for (const AdapterTiming& timing : adapterTimingTable()) {
        EXPECT_EQ(timing.transferTime.count(), 0u);
        EXPECT_EQ(timing.transferTime.average(), 0.0);
        EXPECT_EQ(timing.transferTime.weight(), 0.1);
    }
    EXPECT_EQ(adapterTiming(15), &adapterTimingTable()[15]);
    EXPECT_EQ(adapterTiming(16), nullptr);
    // The cloud link's JSON pool is empty and unlocked.
    {
        std::unique_lock<std::mutex> guard(cloudJsonPool().mutex, std::try_to_lock);
        EXPECT_TRUE(guard.owns_lock());
        EXPECT_EQ(cloudJsonPool().allocator.Capacity(), 0u);
    }
    // The load counter took its first sample at the set-up: this one covers only the time since.
    const double load = platform::sampleProcessorLoad();
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 1.0);
    EXPECT_TRUE(QFile::exists(":/qml/main.qml")) << "the QML pages are registered";
    EXPECT_TRUE(QFile::exists(":/qml/minimal.qml"));

    // Set-up again changes nothing.
    setUpStartupState();
    EXPECT_EQ(&captureFrameQueue(), &queue);
    EXPECT_EQ(captureFramePool().freeCount(), 84u);
}

TEST(StartupState, CloudMessagesAreBuiltInThePoolOf64KiBChunksAndLeaveItEmpty)
{
    const std::string text = buildCloudJson([](JsonAllocator& a) {
        rapidjson::Value v(rapidjson::kObjectType);
        v.AddMember("log", rapidjson::Value("line", a), a);
        EXPECT_EQ(&a, &cloudJsonPool().allocator);
        EXPECT_EQ(a.Capacity(), CloudJsonPool::kChunkBytes);
        EXPECT_EQ(CloudJsonPool::kChunkBytes, 65536u);
        return jsonToString(v);
    });
    EXPECT_EQ(text, R"({"log":"line"})");
    std::lock_guard<std::mutex> guard(cloudJsonPool().mutex);
    EXPECT_EQ(cloudJsonPool().allocator.Capacity(), 0u);
}

TEST(StartupState, MediaVariableFollowsTheProofFolder)
{
    auto& g = controllerSettings().global;
    const GlobalSettings saved = g;
    g.mediaFolder = "/srv/media";
    g.proofFolder.clear();
    EXPECT_EQ(expandPathVariables("%media%/a.mp4", false), "/srv/media/a.mp4");
    g.proofFolder = "/srv/proof";
    EXPECT_EQ(expandPathVariables("%media%/a.mp4", false), "/srv/proof/a.mp4");
    g = saved;
}

// Scripts reach the global object and the settings page's object through what the set-up installed.
TEST(StartupState, InstallsTheWindowObjectsForScripts)
{
    EXPECT_EQ(&globalControls(), static_cast<GlobalControls*>(&GlobalShunt::instance()));
    EXPECT_EQ(&settingsEditor(), static_cast<SettingsEditor*>(&SettingsShunt::instance()));
}
