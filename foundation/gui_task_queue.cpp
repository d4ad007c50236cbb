#include "foundation/gui_task_queue.h"

#include "foundation/message_hub.h"

#include <atomic>
#include <concurrentqueue/concurrentqueue.h>
#include <exception>
#include <thread>

namespace tavrel {

namespace {

// One implicit producer per producing thread: FIFO per thread, no order across threads.
moodycamel::ConcurrentQueue<GuiTask>& guiTaskQueue()
{
    static moodycamel::ConcurrentQueue<GuiTask> queue;
    return queue;
}

std::atomic<std::thread::id> guiThreadId{std::thread::id{}};

// Read and written only by the GUI thread.
std::uint64_t reportedHandlerFailures = 0;

void reportHandlerFailures()
{
    const std::uint64_t failures = handlerFailureCount();
    if (failures <= reportedHandlerFailures)
        return;
    const std::uint64_t fresh = failures - reportedHandlerFailures;
    log("Message handlers threw " + std::to_string(fresh) + " exception" + (fresh == 1 ? "" : "s") +
            " since the last report (" + std::to_string(failures) + " in all)",
        LogLevel::Error);
    // A handler that throws on this very line must not make every tick report again.
    reportedHandlerFailures = handlerFailureCount();
}

} // namespace

void recordGuiThread()
{
    guiThreadId.store(std::this_thread::get_id(), std::memory_order_release);
}

bool isGuiThread()
{
    return guiThreadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void runOnGuiThread(GuiTask task)
{
    if (!task)
        return;
    if (isGuiThread())
        task();
    else
        queueGuiTask(std::move(task));
}

bool queueGuiTask(GuiTask task)
{
    if (!task)
        return false;
    try {
        return guiTaskQueue().enqueue(std::move(task));
    } catch (...) {
        // The producer may be a real-time thread: a task that cannot be queued is dropped.
        return false;
    }
}

std::size_t guiTaskCount()
{
    return guiTaskQueue().size_approx();
}

namespace {

// Takes out as many tasks as were waiting at entry, so that tasks queued meanwhile wait for the
// next pass; runs them unless they are being discarded.
std::size_t takeWaitingTasks(bool run)
{
    auto& queue = guiTaskQueue();
    const std::size_t waiting = queue.size_approx();
    std::size_t taken = 0;
    GuiTask task;
    while (taken < waiting && queue.try_dequeue(task)) {
        ++taken;
        if (run) {
            try {
                task();
            } catch (const std::exception& e) {
                log(std::string("GUI task failed: ") + e.what(), LogLevel::Error);
            } catch (...) {
                log("GUI task failed with an unknown exception", LogLevel::Error);
            }
        }
        task = nullptr;
    }
    return taken;
}

} // namespace

std::size_t drainGuiTaskQueue()
{
    const std::size_t ran = takeWaitingTasks(true);
    reportHandlerFailures();
    return ran;
}

std::size_t discardGuiTasks()
{
    return takeWaitingTasks(false);
}

} // namespace tavrel
