/*
 * Counts the live pauses in one process-wide atomic, so healthMonitorPaused is true while any
 * pause exists.
 */
#include "tiles/health_monitor_pause.h"

#include <atomic>

namespace tavrel {

namespace {
std::atomic<unsigned> pauses{0};
} // namespace

HealthMonitorPause::HealthMonitorPause() { pauses.fetch_add(1); }

HealthMonitorPause::~HealthMonitorPause() { pauses.fetch_sub(1); }

bool healthMonitorPaused() { return pauses.load() != 0; }

} // namespace tavrel
