#pragma once
// The engine threads' timing figures that are kept under a mutex, for status reports. The engine
// threads write them and readers copy them, both under timingStatsMutex(); all times are in
// seconds. The tick period and the timer interval are atomic averages of their own (frame_timing.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tavrel {

struct EngineTimingStats {
    // Per-adapter figures are kept for this many adapters of the engine's adapter list, by position.
    static constexpr std::size_t adapterSlots = 16;

    std::array<double, adapterSlots> adapterVsync{};    // frame-interval running average
    std::array<double, adapterSlots> adapterTransfer{}; // transfer-time running average
    double jitter = 0;           // inter-adapter jitter average
    std::int32_t vsyncDelays = 0; // first frame starts of a tick more than 2 ms apart
    std::int32_t vsyncDrops = 0;  // ... more than 15 ms apart
    double engineTime = 0; // smoothed frame interval of the engine thread
    double scrapeTime = 0; // smoothed desktop scrape time
    double queueTime = 0;  // smoothed time of the queueing thread's frame
};

EngineTimingStats& engineTimingStats();
// A leaf: held only to read or write the figures.
std::mutex& timingStatsMutex();

} // namespace tavrel
