#pragma once
// Scheduling priority of the calling thread. Time-critical asks for SCHED_FIFO; a process that
// may not use real-time scheduling (no CAP_SYS_NICE, no RLIMIT_RTPRIO, a container) gets a raised
// nice value instead, and a process that may not raise its nice value either stays as it is.

#include <sys/types.h>

namespace tavrel::platform {

enum class ThreadPriority {
    BelowNormal,
    Normal,
    AboveNormal,
    TimeCritical,
};

struct PriorityOutcome {
    enum class Kind {
        RealTime,   // SCHED_FIFO at fifoPriority
        Nice,       // SCHED_OTHER at niceValue
        Unchanged,  // neither was permitted (or nothing was asked)
    };
    Kind kind = Kind::Unchanged;
    int fifoPriority = 0;
    int niceValue = 0;
    int fifoError = 0; // errno of the refused SCHED_FIFO request, 0 when none was made or it worked
    int niceError = 0; // errno of the refused nice request
};

// The system calls, replaceable so that a refusal can be shown without changing the process.
struct PriorityCalls {
    int (*setFifo)(int priority);       // 0 or an errno
    int (*setNice)(pid_t tid, int nice); // 0 or an errno
};
PriorityCalls systemPriorityCalls();

// FIFO priority of time-critical threads: above every normal thread, below the kernel's
// interrupt threads (50).
constexpr int kTimeCriticalFifoPriority = 40;
// Nice values used without real-time scheduling.
constexpr int kTimeCriticalNice = -15;
constexpr int kAboveNormalNice = -5;
constexpr int kBelowNormalNice = 5;

// Applies the priority to the calling thread. Only TimeCritical asks for real-time scheduling.
PriorityOutcome setCurrentThreadPriority(ThreadPriority priority, const PriorityCalls& calls = systemPriorityCalls());

// Pins the calling thread to the processors of the mask (bit n: processor n); 0 leaves it alone.
// False when the system refused (for example, no processor of the mask is online).
bool setCurrentThreadAffinity(unsigned long long mask);

// Linux thread name (at most 15 characters are kept); for ps and debuggers only.
void setCurrentThreadName(const char* name);

} // namespace tavrel::platform
