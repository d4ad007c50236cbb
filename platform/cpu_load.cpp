/*
 * Turns the kernel's cumulative processor times into a load figure: readTimes parses the aggregate
 * first line of a stat file, and CpuLoad::sample compares it with the totals kept from its
 * previous call. One process-wide CpuLoad, primed with a first sample when created, is shared by
 * every thread behind a mutex.
 */
#include "platform/cpu_load.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace tavrel::platform {

namespace {

// The aggregate "cpu" line: user nice system idle iowait irq softirq steal (guest time is
// already inside user and nice). Idle time counts idle and iowait.
bool readTimes(const std::string& path, std::uint64_t& total, std::uint64_t& idle)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return false;
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    if (label != "cpu")
        return false;
    std::uint64_t value[8] = {};
    int count = 0;
    // At most eight fields are read; fewer than four (no idle column) makes the line unusable.
    while (count < 8 && fields >> value[count])
        ++count;
    if (count < 4)
        return false;
    total = 0;
    for (int i = 0; i < count; ++i)
        total += value[i];
    idle = value[3] + (count > 4 ? value[4] : 0);
    return true;
}

} // namespace

CpuLoad::CpuLoad(std::string statPath) : path_(std::move(statPath)) {}

double CpuLoad::sample()
{
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
    if (!readTimes(path_, total, idle))
        return -1.0;
    float idleShare = 0.0f;
    if (total != previousTotal_)
        idleShare = static_cast<float>(idle - previousIdle_) / static_cast<float>(total - previousTotal_);
    previousTotal_ = total;
    previousIdle_ = idle;
    return 1.0 - idleShare;
}

namespace {

struct ProcessorLoadCounter {
    // The priming sample makes the first caller's sample cover the time since start-up, not since
    // boot.
    ProcessorLoadCounter() { load.sample(); }
    std::mutex mutex;
    CpuLoad load;
};

ProcessorLoadCounter& processorLoadCounter()
{
    static ProcessorLoadCounter counter;
    return counter;
}

} // namespace

void openProcessorLoadCounter()
{
    processorLoadCounter();
}

double sampleProcessorLoad()
{
    ProcessorLoadCounter& counter = processorLoadCounter();
    std::lock_guard<std::mutex> guard(counter.mutex);
    return counter.load.sample();
}

} // namespace tavrel::platform
