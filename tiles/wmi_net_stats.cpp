/*
 * Copies link speed, duplex and send load from the platform's per-interface readings into the
 * shared Adapter objects, updating only adapters with autoEnumerate set. readAdapterLinks matches
 * interfaces to adapters by deviceName and emits a QML change signal only when a value differs.
 * readNetworkLoad samples for a second, then applyNetworkLoad matches counter instance names to
 * adapters through instanceCache, which lasts until clearCache or destruction.
 */
#include "tiles/wmi_net_stats.h"

#include "platform/network_adapters.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tavrel {

namespace {

// Long enough for the rate to mean something at tile-network send rates.
constexpr std::chrono::milliseconds loadSampleSpan{1000};

} // namespace

WmiNetStats::~WmiNetStats()
{
    // Releases the adapter pointers the cache still holds.
    clearCache();
}

void WmiNetStats::readAdapterLinks(const AdapterList& adapters)
{
    auto interfaces = platform::readInterfaceNames();
    if (!interfaces)
        return;
    for (const auto& name : *interfaces) {
        // Null entries in the list are skipped by the predicate itself.
        auto found = std::find_if(adapters.begin(), adapters.end(),
                                  [&](const std::shared_ptr<Adapter>& a) { return a && a->deviceName == name; });
        if (found == adapters.end() || !(*found)->autoEnumerate)
            continue;
        Adapter& adapter = **found;

        // Kept 64-bit: a 10 Gb/s link does not fit the 32 bits other systems report in.
        const std::uint64_t speed = platform::readLinkSpeed(name).value_or(0);
        // An unknown speed reads as 0, so a link that loses its speed still signals
        // bandwidthChanged.
        if (speed != adapter.bandwidth) {
            adapter.bandwidth = speed;
            adapter.emitQmlSignal("bandwidthChanged");
        }
        // An unknown duplex reads as half duplex.
        const bool duplex = platform::readLinkFullDuplex(name).value_or(false);
        if (duplex != adapter.fullDuplex) {
            adapter.fullDuplex = duplex;
            adapter.emitQmlSignal("fullDuplexChanged");
        }
    }
}

void WmiNetStats::readNetworkLoad(const AdapterRegistry& registry)
{
    auto samples = platform::sampleInterfaceLoad(loadSampleSpan);
    if (!samples)
        return;
    applyNetworkLoad(*samples, registry);
}

void WmiNetStats::applyNetworkLoad(const std::vector<platform::InterfaceLoadSample>& samples,
                                   const AdapterRegistry& registry)
{
    for (const auto& sample : samples) {
        auto adapter = adapterForInstance(sample.instanceName, registry);
        if (!adapter || !adapter->autoEnumerate)
            continue;
        // A link whose speed is unknown has no share to report; dividing by it gives infinity.
        if (sample.currentBandwidth == 0)
            continue;
        // 800 = 8 bits per byte times 100 per cent: 1,250,000 bytes/s on a 100,000,000 b/s link
        // gives 800 / 1e8 × 1.25e6 = 10.
        adapter->networkLoad = 800.0 / static_cast<double>(sample.currentBandwidth)
                               * static_cast<double>(sample.bytesSentPerSecond);
    }
}

std::shared_ptr<Adapter> WmiNetStats::adapterForInstance(const std::string& name, const AdapterRegistry& registry)
{
    // Read without a lock, since the object belongs to one thread.
    auto cached = instanceCache.find(name);
    if (cached != instanceCache.end())
        return cached->second;

    std::shared_ptr<Adapter> match;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        for (const auto& adapter : registry.adapters) {
            // Matched on the counter form of the description, not on deviceName as
            // readAdapterLinks does.
            if (adapter && platform::counterInstanceName(adapter->description) == name) {
                match = adapter;
                break;
            }
        }
    }
    // A miss is cached too, so an adapter added later stays unmatched for this name until
    // clearCache.
    instanceCache.emplace(name, match);
    return match;
}

void WmiNetStats::clearCache()
{
    instanceCache.clear();
}

} // namespace tavrel
