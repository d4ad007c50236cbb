#pragma once
// While a tile is being rewritten through its loader it does not run its application, so the
// health monitor's periodic checks of the tiles would only report it lost. Every pause that is
// alive holds those checks off; they resume when the last one ends.
//
// A count, not a saved-and-restored flag: pauses taken on different threads (an upgrade worker
// and a uid write on the script thread) may end in any order without resuming the checks early.

namespace tavrel {

class HealthMonitorPause {
public:
    HealthMonitorPause();
    ~HealthMonitorPause();
    HealthMonitorPause(const HealthMonitorPause&) = delete;
    HealthMonitorPause& operator=(const HealthMonitorPause&) = delete;
};

// True while any HealthMonitorPause is alive; the monitor skips its periodic tile checks then.
bool healthMonitorPaused();

} // namespace tavrel
