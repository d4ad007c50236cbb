#pragma once
// How the controller's health monitor reaches the window, the diagnostics page and proof of
// play. Every hook only queues work for the GUI thread: the monitor's I/O threads never wait on it.

#include "model/process_health_monitor.h"
#include "remote/health_monitor.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class QObject;

namespace tavrel {

class ErrorListModel;
class InterProcess;
class Tile;

// What the hooks ask of the window: tileProof and errorChanges run on the GUI thread while the
// window lives; daemonLink runs on the hook's thread, under the window reference's lock.
struct MonitorWindowCalls {
    std::function<void(std::shared_ptr<Tile> tile, std::string payload)> tileProof;
    std::function<void(int state, int count)> errorChanges;
    std::function<std::shared_ptr<InterProcess>()> daemonLink;
};

// The window as the hooks see it from the I/O threads. `release` (the window's destructor)
// waits for a hook that is using it and keeps later ones away: a QPointer checked on another
// thread races with the destruction.
class MonitorWindowRef {
public:
    MonitorWindowRef(QObject* window, MonitorWindowCalls calls) : window_(window), calls_(std::move(calls)) {}
    template <typename Use>
    void with(Use&& use)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (window_)
            use(window_, calls_);
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        window_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* window_;
    const MonitorWindowCalls calls_;
};

HealthMonitorHooks controllerMonitorHooks(const std::shared_ptr<MonitorWindowRef>& window);

// GUI thread: a new model of the monitor's active errors (the caller owns it), also broadcast as
// the "summary" object's "errors". Takes the monitor's registryMutex.
ErrorListModel* publishErrorModel(HealthMonitor& monitor);

} // namespace tavrel
