#pragma once
// Figures every benchmark prints: processor time of a thread and the machine's load.

#include <pthread.h>
#include <time.h>

#include <cstdio>

namespace tavrel::bench {

inline double cpuSeconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Processor seconds of a running thread; 0 when it cannot be read.
inline double threadCpu(pthread_t thread)
{
    clockid_t id;
    return pthread_getcpuclockid(thread, &id) == 0 ? cpuSeconds(id) : 0.0;
}

// The one-minute load average.
inline double loadAverage()
{
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0;
        std::fclose(f);
    }
    return one;
}

} // namespace tavrel::bench
