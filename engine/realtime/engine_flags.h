#pragma once
// Flags shared by all engine threads. Any thread may set them; the worker loops poll them.

#include <atomic>
#include <cstdint>

namespace tavrel {

extern std::atomic<bool> engineStop;
extern std::atomic<bool> queueStop;
extern std::atomic<bool> transferStop;
extern std::atomic<bool> timerStop;
// Black section renders still to show before the engine stops.
extern std::atomic<std::int32_t> stopCountdown;
// Blanking requested by the user interface: the section page (pattern 20), black (8) and the
// tile identification page (28). While any is set the engine thread draws every section.
extern std::atomic<bool> tempSections;
extern std::atomic<bool> blanked;
extern std::atomic<bool> tempScreenSetup;
// 0 or 1: one more frame skipped while the network is throttled.
extern std::atomic<std::int32_t> extraFrameSkip;
// An automatic start is pending: set by the main window, cleared by it when the start is cancelled
// and by the engine thread once the start-up enumeration found nothing bad.
extern std::atomic<bool> autoStartingFlag;
// Set by a script to hold the heartbeat the daemon watches, so that it takes the controller for hung.
extern std::atomic<bool> debugLockFlag;
// An update has been handed to the daemon: the controller closes for good, not to be restarted.
extern std::atomic<bool> updatePendingFlag;

} // namespace tavrel
