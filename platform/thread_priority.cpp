/*
 * Sets the calling thread's scheduling priority, processor affinity and name through pthreads and
 * setpriority. setCurrentThreadPriority makes its system calls through a PriorityCalls pair, so
 * the real ones from systemPriorityCalls can be swapped out. Time-critical tries SCHED_FIFO first
 * and falls back to a nice value.
 */
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrel::platform {

namespace {

int systemSetFifo(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

int systemSetNice(pid_t tid, int nice)
{
    // On Linux a nice value belongs to the thread (its tid), not to the whole process.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : errno;
}

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

} // namespace

PriorityCalls systemPriorityCalls()
{
    return {&systemSetFifo, &systemSetNice};
}

PriorityOutcome setCurrentThreadPriority(ThreadPriority priority, const PriorityCalls& calls)
{
    PriorityOutcome outcome;
    int nice = 0;
    switch (priority) {
    case ThreadPriority::Normal:
        return outcome;
    case ThreadPriority::BelowNormal:
        nice = kBelowNormalNice;
        break;
    case ThreadPriority::AboveNormal:
        nice = kAboveNormalNice;
        break;
    case ThreadPriority::TimeCritical:
        // A refused SCHED_FIFO request keeps its errno in fifoError and falls through to the
        // time-critical nice value, so the outcome can carry both errors.
        outcome.fifoError = calls.setFifo(kTimeCriticalFifoPriority);
        if (outcome.fifoError == 0) {
            outcome.kind = PriorityOutcome::Kind::RealTime;
            outcome.fifoPriority = kTimeCriticalFifoPriority;
            return outcome;
        }
        nice = kTimeCriticalNice;
        break;
    }
    // Reached by every priority except Normal and a granted FIFO request; when this is refused,
    // kind stays Unchanged.
    outcome.niceError = calls.setNice(currentTid(), nice);
    if (outcome.niceError == 0) {
        outcome.kind = PriorityOutcome::Kind::Nice;
        outcome.niceValue = nice;
    }
    return outcome;
}

bool setCurrentThreadAffinity(unsigned long long mask)
{
    if (mask == 0)
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Only 64 bits fit in the mask; for example, 0x5 pins the thread to processors 0 and 2.
    for (int cpu = 0; cpu < 64 && cpu < CPU_SETSIZE; ++cpu)
        if (mask & (1ULL << cpu))
            CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

void setCurrentThreadName(const char* name)
{
    char shortName[16];
    // Keeps at most 15 characters and terminates the copy, because Linux refuses longer thread
    // names.
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

} // namespace tavrel::platform
