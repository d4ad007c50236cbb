/*
 * Defines the shared throttle step; it starts at 0, so no extra frames are skipped.
 */
#include "engine/network_throttle.h"

namespace tavrel {

std::atomic<std::int32_t> networkThrottleStep{0};

} // namespace tavrel
