/*
 * Checks that a live GuiTaskPump runs tasks queued from other threads on the GUI thread inside a
 * Qt event loop, and that one drain does not also run the tasks queued during it, so a task that
 * keeps re-queuing itself cannot hold the loop. Each test empties the queue first so that tasks
 * left by earlier tests are not counted.
 */
#include "foundation/gui_task_queue.h"
#include "shell/window/gui_task_pump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace tavrel;

namespace {
void drainAll()
{
    // drainGuiTaskQueue returns how many tasks it ran, so repeating until it returns 0 also clears
    // tasks queued by the tasks it ran.
    while (drainGuiTaskQueue() > 0) {
    }
}
} // namespace

TEST(GuiTaskPump, RunsTasksFromOtherThreadsOnTheGuiThread)
{
    drainAll();
    GuiTaskPump pump;
    std::thread::id ranOn;
    QEventLoop loop;
    // The thread is joined before the loop starts, so the task is already queued and can only run
    // once the pump gets a turn in loop.exec().
    std::thread([&] {
        runOnGuiThread([&] {
            ranOn = std::this_thread::get_id();
            loop.quit();
        });
    }).join();
    // Without this the test would hang if the pump never ran the task, instead of failing the
    // thread check.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    bool inlineRan = false;
    runOnGuiThread([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan) << "the pump recorded this as the GUI thread";
}

TEST(GuiTaskPump, ATaskThatPostsAnotherDoesNotStarveTheLoop)
{
    drainAll();
    GuiTaskPump pump;
    constexpr int giveUp = 100000;
    int runs = 0;
    // Each run counts itself and queues this same function again, until giveUp runs.
    std::function<void()> reposting = [&] {
        if (++runs < giveUp)
            queueGuiTask(reposting);
    };
    queueGuiTask(reposting);

    QEventLoop loop;
    bool quitByTimer = false;
    QTimer::singleShot(300, &loop, [&] {
        quitByTimer = true;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    loop.exec();
    const qint64 elapsedMs = clock.elapsed();

    EXPECT_TRUE(quitByTimer);
    EXPECT_LT(runs, giveUp) << "the drain kept running the tasks queued during it";
    EXPECT_GE(runs, 1);
    // One run per 50 ms tick (timers may fire a little early).
    EXPECT_LE(runs, elapsedMs / 40 + 2);
    // Swapped for a no-op so that queued copies stop re-queuing and drainAll can end before runs
    // and reposting go out of scope.
    reposting = [] {};
    drainAll();
}
