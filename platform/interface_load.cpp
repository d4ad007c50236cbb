/*
 * Measures each interface's send rate by reading its transmitted-byte counter twice, a given span
 * apart. The difference is divided by the monotonic time between the two readings. Only interfaces
 * present in both readings are reported, each with its link speed.
 */
#include "platform/interface_load.h"

#include "platform/monotonic_clock.h"
#include "platform/network_adapters.h"

#include <map>
#include <thread>

namespace tavrel::platform {

namespace {

struct CounterReading {
    std::map<std::string, std::uint64_t> bytes;
    std::int64_t nanoseconds = 0;
};

std::optional<CounterReading> readCounters()
{
    auto names = readInterfaceNames();
    if (!names)
        return std::nullopt;
    CounterReading reading;
    for (const auto& name : *names) {
        if (auto bytes = readTransmittedBytes(name))
            reading.bytes.emplace(name, *bytes);
    }
    // The timestamp is taken after all counters are read, so each reading is dated by its last
    // counter.
    reading.nanoseconds = monotonicNanoseconds();
    return reading;
}

} // namespace

std::string counterInstanceName(std::string description)
{
    // For example, "eth0(1)#2" becomes "eth0[1]_2".
    for (char& c : description) {
        switch (c) {
        case '(': c = '['; break;
        case ')': c = ']'; break;
        case '#':
        case '/':
        case '\\': c = '_'; break;
        default: break;
        }
    }
    return description;
}

std::optional<std::vector<InterfaceLoadSample>> sampleInterfaceLoad(std::chrono::milliseconds span)
{
    auto before = readCounters();
    if (!before)
        return std::nullopt;
    std::this_thread::sleep_for(span);
    auto after = readCounters();
    if (!after)
        return std::nullopt;

    const double seconds = static_cast<double>(after->nanoseconds - before->nanoseconds) / 1e9;
    std::vector<InterfaceLoadSample> samples;
    for (const auto& [name, bytes] : after->bytes) {
        auto earlier = before->bytes.find(name);
        if (earlier == before->bytes.end())
            continue;
        InterfaceLoadSample sample;
        // On Linux an interface's description is its name.
        sample.instanceName = counterInstanceName(name);
        sample.deviceName = name;
        if (bytes >= earlier->second && seconds > 0)
            sample.bytesSentPerSecond = static_cast<std::uint64_t>(static_cast<double>(bytes - earlier->second) / seconds);
        // The link speed is read at the end of the span, so it reflects the interface's state
        // then. An unknown speed gives 0.
        sample.currentBandwidth = readLinkSpeed(name).value_or(0);
        samples.push_back(std::move(sample));
    }
    return samples;
}

} // namespace tavrel::platform
