#pragma once
// How the controller's health monitor reaches the window, the diagnostics page and proof of
// play. Every hook only queues work for the GUI thread: the monitor's I/O threads never wait on it.

#include "remote/health_monitor.h"

namespace tavrel {

class ControllerWindow;

HealthMonitorHooks controllerMonitorHooks(ControllerWindow* window);

// The monitor of the process's adapter registry, or null; the caller holds the registry's lock.
HealthMonitor* registryHealthMonitor();
// The same, taking the registry's lock for the look-up (the monitor lives as long as the program).
HealthMonitor* processHealthMonitor();

} // namespace tavrel
