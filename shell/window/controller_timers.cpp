// The main window's two GUI timers: the 50 ms queue tick (deferred saves, the GUI task queue,
// the diagnostics figures) and the 2 s status tick (the adapter watch, the automatic start's
// enumeration requests).

#include "shell/window/controller_window.h"

#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/frame_timing.h"
#include "engine/sources/input.h"
#include "engine/sources/input_list.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/settings_file.h"
#include "engine/sources/window_capture.h"
#include "foundation/deferred_saves.h"
#include "foundation/gui_task_queue.h"
#include "foundation/message_hub.h"
#include "foundation/settings_storage.h"
#include "model/gui_update.h"
#include "scripting/engine_control.h"
#include "foundation/script_queue.h"
#include "shell/objects/global_shunt.h"
#include "shell/window/health_monitor_hooks.h"
#include "shell/window/inter_process.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <QDateTime>

#include <atomic>
#include <exception>
#include <shared_mutex>

namespace tavrel {

namespace {

std::atomic<std::uint32_t> queueTickCounter{0};
std::atomic<std::uint32_t> statusTickCounter{0};

constexpr int kDiagnosticsPage = 13;

double rate(double period)
{
    return period > 0 ? 1.0 / period : 0.0;
}

} // namespace

std::uint32_t queueTickCount()
{
    return queueTickCounter.load();
}

std::uint32_t statusTickCount()
{
    return statusTickCounter.load();
}

void ControllerWindow::on_processQueue()
{
    const std::uint32_t tick = queueTickCounter.fetch_add(1) + 1;
    // 2. The heartbeat the daemon watches; the debug lock holds it.
    if (link)
        link->beat(debugLockFlag.load());
    // 3. Every 32nd tick (1.6 s) the screens' brightness targets follow the sun and the sensor.
    if ((tick & 31u) == 31u) {
        std::shared_lock<std::shared_mutex> guard(screenListLock);
        for (const auto& screen : ScreenList)
            screen->updateCurrentTarget(settings->global.latitude, settings->global.longitude);
    }
    // 4-5. Deferred saves.
    if (tickDeferredSave(settingsSaveCountdown))
        saveSettingsFile(*settings, settingsFilePath());
    if (tickDeferredSave(runtimeSaveCountdown))
        saveGuiState(*settings, runtimeFilePath());
    // 6.
    tickActiveSchedule(schedule, QDateTime::currentDateTime());
    // 7. At most one text of the "Script" queue per tick.
    if (std::string text; link && link->receive(text))
        runScript(std::move(text));
    // 8. A window input waiting for its window looks for it again.
    if (const auto input =
            std::dynamic_pointer_cast<WindowInput>(InputList::firstOfKind(settings->inputs, InputKind::Window));
        input && input->useWindowCapture && !windowCapture().capturing())
        windowCapture().selectWindow(input->title, input->windowClass, input->exe, input->match);
    // 9. The diagnostics page's error text, once the monitor has reported errors, and figures.
    if (settings->gui.currentPage == kDiagnosticsPage && errorsReported && (tick & 7u) == 7u) {
        if (HealthMonitor* monitor = processHealthMonitor())
            GlobalShunt::instance().setErrorText(QString::fromStdString(monitor->errorText()));
    }
    if (settings->gui.currentPage == kDiagnosticsPage && (tick & 5u) == 5u) {
        GlobalShunt& global = GlobalShunt::instance();
        double transfer = 0;
        {
            std::lock_guard<std::mutex> guard(timingStatsMutex());
            transfer = engineTimingStats().adapterVsync[0];
        }
        global.setVsyncTime(rate(tickPeriod.average()));
        global.setFrameTime(rate(transfer));
        global.setEngineTime(rate(engine.engineFrameTime.average()));
    }
    // 10. The tasks other threads queued before this tick.
    drainGuiTaskQueue();
}

void ControllerWindow::on_processStatus()
{
    try {
        const std::uint32_t m = (statusTickCounter.fetch_add(1) + 1) % 8;
        if (m == 1) {
            AdapterRegistry& registry = adapterRegistry();
            const AdapterChanges changes = registry.checkAdapterChanges();
            if (changes.changed) {
                {
                    std::unique_lock<std::shared_mutex> guard(registry.lock);
                    // An empty list has no name to keep.
                    if (!registry.adapters.empty()) {
                        const std::size_t at = currentAdapterIndex >= 0 &&
                                                       currentAdapterIndex < static_cast<std::int32_t>(registry.adapters.size())
                                                   ? static_cast<std::size_t>(currentAdapterIndex)
                                                   : 0;
                        const std::string name = registry.adapters[at]->deviceName;
                        registry.sortAdaptersNoLock();
                        currentAdapterIndex = registry.indexOfAdapter(name);
                    } else {
                        currentAdapterIndex = -1;
                    }
                }
                // The adapter models follow the GuiUpdate below (resortAdapters).
                if (engine.state.load() == EngineState::Running && changes.autoChanged) {
                    engine.forceStop();
                    if (settings->global.autoStart)
                        autoStartEngine();
                }
                postGuiUpdateInt(GuiCode::AdapterList, 0, currentAdapterIndex);
            }
        } else if (m == 2 || m == 3) {
            if (autoStartingFlag.load() && engine.state.load() == EngineState::Stopped)
                runConsoleLine("enumerate()");
        }
    } catch (const std::exception& e) {
        log(std::string("Exception thrown in process timer thread: ") + e.what(), LogLevel::Error, 0);
    }
}

} // namespace tavrel
