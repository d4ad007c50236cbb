#pragma once
// The start of every engine thread: its name in the log, for the system and for the fault
// handler, its priority and its processors.

#include "platform/thread_priority.h"

namespace tavrel {

// Logs name + " thread created...", sets the priority and, when the mask is not 0, the
// processors, and installs the fault handler so that a crash names this thread. A time-critical
// thread that may not run in real time says so once per process.
platform::PriorityOutcome nameThread(const char* name, platform::ThreadPriority priority,
                                     unsigned long long affinityMask,
                                     const platform::PriorityCalls& calls = platform::systemPriorityCalls());

// True once the real-time fallback has been logged in this process.
bool priorityFallbackReported();

} // namespace tavrel
