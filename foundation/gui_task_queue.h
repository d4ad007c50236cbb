#pragma once
// Work for the GUI thread from any thread. Tasks wait in one process-wide lock-free queue that only
// the GUI thread drains, on its 50 ms tick.

#include <cstddef>
#include <functional>

namespace tavrel {

using GuiTask = std::function<void()>;

// Marks the calling thread as the GUI thread. Until a thread is recorded, every task is queued.
void recordGuiThread();
bool isGuiThread();

// Runs the task at once on the GUI thread; from any other thread queues it and returns at once.
void runOnGuiThread(GuiTask task);

// Always queues, even on the GUI thread: for work that must wait for the next tick (a batch of
// console lines, a task that re-arms itself). Returns false when the queue could not take it.
bool queueGuiTask(GuiTask task);

// Approximate number of waiting tasks.
std::size_t guiTaskCount();

// One tick of the GUI thread: runs at most as many tasks as were waiting at entry, so tasks queued
// meanwhile wait for the next tick. Then reports, once, message-handler failures counted since the
// previous report. Returns the number of tasks run.
std::size_t drainGuiTaskQueue();

// Takes out, without running them, as many tasks as were waiting at entry (the shut-down).
// Returns how many it took.
std::size_t discardGuiTasks();

} // namespace tavrel
