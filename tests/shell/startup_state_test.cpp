#include "engine/capture_frame_queue.h"
#include "foundation/path_variables.h"
#include "foundation/settings_model.h"
#include "proof/hash_records.h"
#include "scripting/script_queue.h"
#include "shell/startup_state.h"

#include <gtest/gtest.h>

#include <QFile>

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
    EXPECT_TRUE(QFile::exists(":/qml/main.qml")) << "the QML pages are registered";
    EXPECT_TRUE(QFile::exists(":/qml/minimal.qml"));

    // Set-up again changes nothing.
    setUpStartupState();
    EXPECT_EQ(&captureFrameQueue(), &queue);
    EXPECT_EQ(captureFramePool().freeCount(), 84u);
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
