/*
 * Returns nanoseconds of CLOCK_MONOTONIC, which setting the wall clock does not move, for
 * measuring intervals.
 */
#include "platform/monotonic_clock.h"

#include <ctime>

namespace tavrel::platform {

std::int64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace tavrel::platform
