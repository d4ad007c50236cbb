/*
 * Records the constructing thread as the GUI thread, then drains the GUI task queue on every 50 ms
 * timer tick.
 */
#include "shell/window/gui_task_pump.h"

#include "foundation/gui_task_queue.h"

namespace tavrel {

GuiTaskPump::GuiTaskPump(QObject* parent) : QObject(parent)
{
    recordGuiThread();
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &GuiTaskPump::on_processQueue);
    timer_.start();
}

void GuiTaskPump::on_processQueue()
{
    drainGuiTaskQueue();
}

} // namespace tavrel
