#pragma once
// Frames the engine skips on top of its frame divider while a tile adapter is overloaded: the
// health checks set it to 1 and back to 0; the engine's threads read it when they pace frames.

#include <atomic>
#include <cstdint>

namespace tavrel {

extern std::atomic<std::int32_t> networkThrottleStep;

} // namespace tavrel
