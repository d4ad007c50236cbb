/*
 * Defines the process-wide atomics the header declares: every flag starts false and both counters
 * start at zero until some thread sets them.
 */
#include "engine/realtime/engine_flags.h"

namespace tavrel {

std::atomic<bool> engineStop{false};
std::atomic<bool> queueStop{false};
std::atomic<bool> transferStop{false};
std::atomic<bool> timerStop{false};
std::atomic<std::int32_t> stopCountdown{0};
std::atomic<bool> tempSections{false};
std::atomic<bool> blanked{false};
std::atomic<bool> tempScreenSetup{false};
std::atomic<std::int32_t> extraFrameSkip{0};
std::atomic<bool> autoStartingFlag{false};
std::atomic<bool> debugLockFlag{false};
std::atomic<bool> updatePendingFlag{false};

} // namespace tavrel
