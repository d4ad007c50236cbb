#pragma once
// The system's processor load between two samples, from the kernel's times in /proc/stat.

#include <cstdint>
#include <string>

namespace tavrel::platform {

class CpuLoad {
public:
    // `statPath`: the file to read; tests point it at their own.
    explicit CpuLoad(std::string statPath = "/proc/stat");

    // The share of the time since the previous sample that was not idle, 0 to 1; the first
    // sample covers the time since boot. -1 (and the previous times kept) when the times cannot
    // be read. No time passed counts as fully loaded.
    double sample();

private:
    std::string path_;
    std::uint64_t previousTotal_ = 0;
    std::uint64_t previousIdle_ = 0;
};

// The process's processor-load counter: opened with a first sample at the first call (the start-up
// state does it before main), then sampled by any thread, one sample at a time.
double sampleProcessorLoad();
void openProcessorLoadCounter();

} // namespace tavrel::platform
