#pragma once
#include <cstdint>

namespace tavrel::platform {

// Nanoseconds on CLOCK_MONOTONIC: never jumps with the wall clock.
std::int64_t monotonicNanoseconds();

} // namespace tavrel::platform
