/*
 * Tests the queue that runs tasks on the recorded GUI thread. A task posted on that thread runs at
 * once; one posted from another thread waits until drainGuiTaskQueue runs it on the draining
 * thread, in posting order. The fixture records the current thread as the GUI thread and empties
 * the queue before each test.
 */
#include "foundation/gui_task_queue.h"
#include "tests/support/hub_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace tavrel;

namespace {

class GuiTaskQueue : public ::testing::Test {
protected:
    // Drains until a pass runs nothing, since a task may queue another.
    void SetUp() override
    {
        recordGuiThread();
        while (drainGuiTaskQueue() > 0) {
        }
    }
};

} // namespace

TEST(GuiTaskQueueBeforeRecording, EveryTaskIsQueuedUntilTheGuiThreadIsRecorded)
{
    // With the threadsafe style the child process runs this test alone, so no earlier test has
    // recorded a GUI thread in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: nothing recorded yet
    EXPECT_EXIT(
        {
            bool ran = false;
            runOnGuiThread([&] { ran = true; });
            const bool queuedFirst = !ran && guiTaskCount() == 1;
            recordGuiThread();
            drainGuiTaskQueue();
            std::exit(queuedFirst && ran ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GuiTaskQueue, RunsInlineOnTheGuiThreadAndQueuesFromOthers)
{
    bool inlineRan = false;
    runOnGuiThread([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);
    EXPECT_EQ(guiTaskCount(), 0u);

    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread([&] {
        runOnGuiThread([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        // From a thread other than the GUI thread, runOnGuiThread only queues the task, so it
        // returns with the task not yet run.
        EXPECT_FALSE(ran.load()) << "must return before the task runs";
    }).join();
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(drainGuiTaskQueue(), 1u);
    EXPECT_TRUE(ran.load());
    // The task ran on the draining thread, not on the thread that posted it.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(GuiTaskQueue, TasksOfOneThreadRunInQueueOrder)
{
    std::vector<int> order;
    std::thread([&] {
        for (int i = 0; i < 200; ++i)
            runOnGuiThread([&order, i] { order.push_back(i); });
    }).join();
    while (drainGuiTaskQueue() > 0) {
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST_F(GuiTaskQueue, ADrainRunsOnlyTheTasksWaitingAtItsStart)
{
    int runs = 0;
    std::function<void()> reposting = [&] {
        ++runs;
        // Each run queues itself again. A drain runs only the three tasks present when it started,
        // so it ends instead of looping.
        queueGuiTask(reposting);
    };
    for (int i = 0; i < 3; ++i)
        queueGuiTask(reposting);
    EXPECT_EQ(drainGuiTaskQueue(), 3u);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(guiTaskCount(), 3u);
    EXPECT_EQ(drainGuiTaskQueue(), 3u);
    EXPECT_EQ(runs, 6);
    // Replaced by a task that queues nothing, so the final drain loop ends.
    reposting = [] {};
    while (drainGuiTaskQueue() > 0) {
    }
}

TEST_F(GuiTaskQueue, AFailingTaskIsLoggedAndTheDrainGoesOn)
{
    test::HubRecorder recorder;
    bool after = false;
    queueGuiTask([] { throw std::runtime_error("boom"); });
    queueGuiTask([&] { after = true; });
    EXPECT_EQ(drainGuiTaskQueue(), 2u);
    EXPECT_TRUE(after);
    const auto lines = recorder.records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_NE(lines[0].text.find("boom"), std::string::npos);
}

// The shut-down drops what other threads queued for a window that is going away.
TEST_F(GuiTaskQueue, DiscardingTakesTheWaitingTasksWithoutRunningThem)
{
    int runs = 0;
    auto counted = std::make_shared<int>(0);
    for (int i = 0; i < 4; ++i)
        queueGuiTask([&runs, counted] { ++runs; });
    EXPECT_EQ(discardGuiTasks(), 4u);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(guiTaskCount(), 0u);
    // Discarding destroys the tasks, which releases the shared_ptr copies they captured.
    EXPECT_EQ(counted.use_count(), 1) << "a discarded task still holds what it captured";
}
