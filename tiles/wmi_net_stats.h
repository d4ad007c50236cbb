#pragma once
// Link speed, duplex and send load of the tile adapters, read from the system's per-interface
// figures (/sys/class/net on Linux). The enumeration reads the links after each pass; the
// health monitor makes a fresh object on a thread of its own for each load reading. Only
// adapters with `autoEnumerate` set are updated.
//
// Belongs to one thread at a time. The readers write `bandwidth`, `fullDuplex` and
// `networkLoad` without the adapters' locks: they are those fields' only writers.

#include "platform/interface_load.h"
#include "tiles/adapter_registry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

class WmiNetStats {
public:
    WmiNetStats() = default;
    ~WmiNetStats();
    WmiNetStats(const WmiNetStats&) = delete;
    WmiNetStats& operator=(const WmiNetStats&) = delete;

    // Counter instance name -> its adapter; an empty pointer remembers that none matched, so
    // the adapters are walked once per name for the life of the object.
    std::map<std::string, std::shared_ptr<Adapter>> instanceCache;

    // Speed (bits per second, 0 when the system does not know it) and duplex of every listed
    // adapter the system has an interface for. Nothing changes when the interfaces cannot be listed.
    void readAdapterLinks(const AdapterList& adapters);
    // Samples the send rates over about a second (blocks that long) and applies them.
    void readNetworkLoad(const AdapterRegistry& registry);
    // networkLoad = per cent of the link the adapter sends; an interface whose link speed is
    // unknown (0) leaves its adapter's figure as it was.
    void applyNetworkLoad(const std::vector<platform::InterfaceLoadSample>& samples,
                          const AdapterRegistry& registry);
    // Takes the registry's `lock` shared when the name is not cached yet: the caller must not hold it.
    std::shared_ptr<Adapter> adapterForInstance(const std::string& name, const AdapterRegistry& registry);
    void clearCache();
};

} // namespace tavrel
