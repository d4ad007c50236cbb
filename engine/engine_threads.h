#pragma once
// The start of every engine thread: its name in the log and for the system, its priority and
// its processors.

#include "platform/thread_priority.h"

namespace tavrel {

// Logs name + " thread created...", sets the priority and, when the mask is not 0, the
// processors. A time-critical thread that may not run in real time says so once per process.
platform::PriorityOutcome nameThread(const char* name, platform::ThreadPriority priority,
                                     unsigned long long affinityMask,
                                     const platform::PriorityCalls& calls = platform::systemPriorityCalls());

// True once the real-time fallback has been logged in this process.
bool priorityFallbackReported();

} // namespace tavrel
