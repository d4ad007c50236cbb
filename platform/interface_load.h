#pragma once
// Send rates of the namespace's interfaces, as a per-interface performance counter reports
// them: each interface under its counter instance name, the bytes it sent per second over a
// sampled span and its link speed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform {

struct InterfaceLoadSample {
    std::string instanceName;            // counterInstanceName of the interface's description
    std::string deviceName;
    std::uint64_t bytesSentPerSecond = 0;
    std::uint64_t currentBandwidth = 0;  // link speed in bits per second; 0 when unknown
};

// The counter instance name of an adapter described as `description`: counters cannot carry
// "(", ")", "#", "/" or "\" in instance names, so they become "[", "]" and "_".
std::string counterInstanceName(std::string description);

// Reads every interface's tx_bytes, waits `span`, reads them again and divides by the time
// that really passed (monotonic clock). An interface present in only one reading is left out;
// one whose counter went backwards (re-created) reports 0. nullopt when the interface list
// cannot be read. Blocks the calling thread for `span`.
std::optional<std::vector<InterfaceLoadSample>> sampleInterfaceLoad(std::chrono::milliseconds span);

} // namespace tavrel::platform
