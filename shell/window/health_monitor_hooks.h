#pragma once
// How the controller's health monitor reaches the window, the diagnostics page and proof of
// play. Every hook only queues work for the GUI thread: the monitor's I/O threads never wait on it.

#include "model/process_health_monitor.h"
#include "remote/health_monitor.h"

#include <memory>
#include <mutex>

namespace tavrel {

class ControllerWindow;
class ErrorListModel;

// The window as the hooks see it from the I/O threads. `release` (the window's destructor)
// waits for a hook that is using it and keeps later ones away: a QPointer checked on another
// thread races with the destruction.
class MonitorWindowRef {
public:
    explicit MonitorWindowRef(ControllerWindow* window) : window_(window) {}
    template <typename Use>
    void with(Use&& use)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (window_)
            use(window_);
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        window_ = nullptr;
    }

private:
    std::mutex mutex_;
    ControllerWindow* window_;
};

HealthMonitorHooks controllerMonitorHooks(const std::shared_ptr<MonitorWindowRef>& window);

// GUI thread: a new model of the monitor's active errors (the caller owns it), also broadcast as
// the "summary" object's "errors". Takes the monitor's registryMutex.
ErrorListModel* publishErrorModel(HealthMonitor& monitor);

} // namespace tavrel
