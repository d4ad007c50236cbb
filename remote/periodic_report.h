#pragma once
// When the health monitor last sent its periodic report to the cloud, in 100 ns ticks since 1970.
// The monitor reports again once more than 3540 s have passed; others may move it back to hurry
// the next report.

#include <atomic>
#include <cstdint>

namespace tavrel {

extern std::atomic<std::int64_t> lastPeriodicReportTicks;

} // namespace tavrel
