/*
 * Keeps the process-wide list of network adapters, fills it from the system once and keeps it in
 * step with later reads, and answers lookups of adapters and tiles over it. checkAdapterChanges
 * reads a second, temporary registry from the system and gathers the differences under the shared
 * lock. It applies them under the exclusive lock, then refreshes interface rows, emits facade
 * signals and logs with no registry lock held. Tile lookups copy the list under `lock` and then
 * lock each adapter on its own, so the two kinds of lock are never held together. The wizards'
 * saved settings form a bounded stack of deep copies matched back by device name.
 */
#include "tiles/adapter_registry.h"

#include "foundation/message_hub.h"
#include "tiles/tile.h"
#include "tiles/tile_monitor.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace tavrel {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_mutex>;

bool inSubnet(const Adapter& adapter, std::uint32_t address)
{
    return (adapter.mask & address) == (adapter.mask & adapter.ip);
}

// What one check found for one adapter; applied under the exclusive lock.
struct AdapterUpdate {
    std::shared_ptr<Adapter> adapter;
    // These start as the adapter's own values, so applying an update writes unchanged fields back
    // as they were.
    bool present = false;
    std::uint32_t ip = 0;
    std::uint32_t gateway = 0;
    std::uint32_t mask = 0;
    // Set only when a returning tile-network adapter has another friendly name; left empty, the
    // name is not touched.
    std::optional<std::string> friendlyName;
    std::shared_ptr<const platform::NetworkAdapterInfo> adapterInfo; // set when it returned
    // What the adapter's facade showed before, so that only real changes are signalled.
    std::uint32_t oldIp = 0;
    std::uint32_t oldGateway = 0;
    bool wasStatic = false;
    bool wasCompatible = false;
};

bool isClassB(std::uint32_t addressNetworkOrder)
{
    return (ntohl(addressNetworkOrder) & 0xC0000000u) == 0x80000000u;
}

// On the facade (the caller's thread), after the registry's lock is released: its slots name the
// adapter by its place in the registry.
void announceAddressChanges(const AdapterUpdate& update)
{
    const Adapter& adapter = *update.adapter;
    // The adapter already holds the applied values and the update the earlier ones; class B is
    // compared only when the address changed, and an address of 0 is sent as an empty string.
    if (adapter.ip != update.oldIp) {
        adapter.emitQmlSignal("ipChanged", adapter.ip == 0 ? std::string() : ipv4ToString(adapter.ip));
        if (isClassB(adapter.ip) != isClassB(update.oldIp))
            adapter.emitQmlSignal("classBChanged", isClassB(adapter.ip));
    }
    if (adapter.gateway != update.oldGateway)
        adapter.emitQmlSignal("gatewayChanged",
                              adapter.gateway == 0 ? std::string() : ipv4ToString(adapter.gateway));
    if (adapter.isStatic() != update.wasStatic)
        adapter.emitQmlSignal("isStaticChanged", adapter.isStatic());
    if (adapter.tileCompatible() != update.wasCompatible)
        adapter.emitQmlSignal("tileCompatibleChanged", adapter.tileCompatible());
}

} // namespace

AdapterRegistry::AdapterRegistry() = default;
AdapterRegistry::~AdapterRegistry()
{
    // Waits for a running probe so findTiles never outlives the registry; probeMutex_ keeps the
    // thread object from being replaced while it is joined.
    std::lock_guard<std::mutex> guard(probeMutex_);
    if (probeThread_.joinable())
        probeThread_.join();
}

AdapterRegistry& adapterRegistry()
{
    // Function-local statics are initialized once even with concurrent first calls, so the hooks
    // are installed exactly once, before the first caller gets the registry.
    static AdapterRegistry registry;
    static const bool hooked = [] {
        AdapterHooks hooks;
        hooks.ioService = [] { return registry.ioService(); };
        // adapterInSubnet takes no lock itself, so the hook holds `lock` shared around it.
        hooks.inAdapterSubnet = [](std::uint32_t addressNetworkOrder) {
            std::shared_lock<std::shared_mutex> guard(registry.lock);
            return registry.adapterInSubnet(addressNetworkOrder) != nullptr;
        };
        setAdapterHooks(hooks);
        return true;
    }();
    (void)hooked;
    return registry;
}

std::shared_ptr<IoService> AdapterRegistry::ioService() const
{
    std::shared_lock<std::shared_mutex> guard(lock);
    return healthMonitor ? healthMonitor->ioService() : nullptr;
}

bool AdapterRegistry::readAdapters()
{
    // A filled list is kept and counts as success, so a second call neither rereads nor duplicates
    // adapters.
    if (!adapters.empty())
        return true;
    auto system = platform::readNetworkAdapters();
    if (!system)
        return false;
    // The read-only system records are shared: the buffer holds them and each adapter points at
    // its own entry.
    adapterInfoBuffer.clear();
    for (auto& entry : *system)
        adapterInfoBuffer.push_back(std::make_shared<const platform::NetworkAdapterInfo>(std::move(entry)));

    for (const auto& info : adapterInfoBuffer) {
        auto adapter = std::make_shared<Adapter>();
        adapter->adapterInfo = info;
        // Defaults for a freshly read adapter: no proxy, not a tile network, vsync sent, present.
        adapter->proxy = 0;
        adapter->ip = info->ip;
        adapter->gateway = info->gateway;
        adapter->mask = info->mask;
        adapter->description = info->description;
        adapter->deviceName = info->deviceName;
        adapter->friendlyName = info->friendlyName;
        adapter->autoEnumerate = false;
        adapter->sendVsync = true;
        adapter->present = true;
        // The kernel index is set first so it survives when the parameters cannot be read; a
        // readable row replaces the whole interfaceRow, index included.
        adapter->interfaceRow.index = info->index;
        // An unreadable reachable time leaves it 0: the adapter page then offers to fix it.
        if (auto parameters = platform::readInterfaceParameters(info->deviceName))
            adapter->interfaceRow = *parameters;
        adapters.push_back(std::move(adapter));
    }
    sortAdaptersNoLock();
    return true;
}

bool AdapterRegistry::adapterLess(const Adapter& a, const Adapter& b)
{
    // Order: tile networks first, then tile-compatible adapters, then friendly name, then device
    // name; a compatible non-auto adapter sorts after every auto one and before an incompatible
    // one.
    if (a.autoEnumerate != b.autoEnumerate)
        return a.autoEnumerate;
    const bool aCompatible = a.tileCompatible();
    const bool bCompatible = b.tileCompatible();
    if (aCompatible != bCompatible)
        return aCompatible;
    if (a.friendlyName != b.friendlyName)
        return a.friendlyName < b.friendlyName; // byte-wise; an empty name first
    return a.deviceName < b.deviceName;
}

void AdapterRegistry::sortAdapters(AdapterList::iterator first, AdapterList::iterator last)
{
    std::sort(first, last, [](const auto& a, const auto& b) { return adapterLess(*a, *b); });
}

void AdapterRegistry::sortAdaptersNoLock()
{
    sortAdapters(adapters.begin(), adapters.end());
    for (std::size_t i = 0; i < adapters.size(); ++i)
        adapters[i]->index = static_cast<std::int32_t>(i);
}

AdapterChanges AdapterRegistry::checkAdapterChanges()
{
    AdapterChanges result;
    // The system's adapters of this moment, read without holding any lock.
    AdapterRegistry now;
    if (!now.readAdapters())
        return result;

    std::vector<AdapterUpdate> updates;
    std::vector<std::string> messages;
    {
        SharedLock guard(lock);
        for (const auto& adapter : adapters) {
            const std::string prefix = "Adapter: " + adapter->description;
            const std::shared_ptr<Adapter> found = now.adapterBySystemName(adapter->deviceName);
            // friendlyName and adapterInfo start empty, meaning no change, and only the fields
            // found different below are replaced.
            AdapterUpdate update{adapter, adapter->present, adapter->ip, adapter->gateway, adapter->mask, {}, {}};
            update.oldIp = adapter->ip;
            update.oldGateway = adapter->gateway;
            update.wasStatic = adapter->isStatic();
            update.wasCompatible = adapter->tileCompatible();
            bool changed = false;
            if (!found) {
                // Only the step from present to absent counts: a saved tile network that stays
                // absent must not report a change (and stop the engine) at every check.
                if (adapter->present) {
                    if (adapter->autoEnumerate)
                        messages.push_back(prefix + " has disappeared...");
                    update.present = false;
                    changed = true;
                }
            } else {
                // A returning adapter always takes the new system record; only a tile-network one
                // logs, picks up a new friendly name and counts as changed for the return alone.
                if (!adapter->present) {
                    if (adapter->autoEnumerate) {
                        messages.push_back(prefix + " has ressurrected...");
                        if (found->friendlyName != adapter->friendlyName)
                            update.friendlyName = found->friendlyName;
                        changed = true;
                    }
                    // A re-created interface comes back with a new kernel index.
                    update.adapterInfo = found->adapterInfo;
                }
                update.present = true;
                if (found->ip != adapter->ip) {
                    if (found->ip == 0)
                        messages.push_back(prefix + " has lost its ip address!");
                    else if (adapter->ip == 0)
                        messages.push_back(prefix + " has just got an ip address!");
                    update.ip = found->ip;
                    changed = true;
                }
                if (found->gateway != adapter->gateway) {
                    messages.push_back(prefix + " gateway has changed!");
                    update.gateway = found->gateway;
                    changed = true;
                }
                if (found->mask != adapter->mask) {
                    messages.push_back(prefix + " sub-net mask changed!");
                    update.mask = found->mask;
                    changed = true;
                }
            }
            if (changed) {
                result.changed = true;
                result.autoChanged |= adapter->autoEnumerate;
            }
            // A returning non-tile adapter is still stored (presence and system record) though it
            // is not reported as changed.
            if (changed || update.present != adapter->present || update.adapterInfo)
                updates.push_back(std::move(update));
        }
    }

    if (!updates.empty()) {
        // Only plain field stores happen under the exclusive lock.
        ExclusiveLock guard(lock);
        for (auto& update : updates) {
            Adapter& adapter = *update.adapter;
            adapter.present = update.present;
            adapter.ip = update.ip;
            adapter.gateway = update.gateway;
            adapter.mask = update.mask;
            if (update.friendlyName)
                adapter.friendlyName = *update.friendlyName;
            if (update.adapterInfo)
                adapter.adapterInfo = update.adapterInfo;
        }
    }
    // The registry's lock is a leaf: the interface rows are read and stored after it is released.
    for (auto& update : updates) {
        if (!update.adapterInfo)
            continue;
        // Read with no lock held; under the adapter's own lock the new kernel index is stored
        // first, then a readable row replaces it whole.
        auto parameters = platform::readInterfaceParameters(update.adapter->deviceName);
        ExclusiveLock adapterGuard(update.adapter->lock);
        update.adapter->interfaceRow.index = update.adapterInfo->index;
        if (parameters)
            update.adapter->interfaceRow = *parameters;
    }
    // Runs after every lock is released; each signal compares the applied values with those noted
    // before.
    for (const auto& update : updates)
        announceAddressChanges(update);
    for (auto& message : messages)
        log(std::move(message), LogLevel::Plain, 0);
    return result;
}

std::shared_ptr<Adapter> AdapterRegistry::adapterAt(unsigned index) const
{
    SharedLock guard(lock);
    // An index past the end gives null.
    return index < adapters.size() ? adapters[index] : nullptr;
}

std::shared_ptr<Adapter> AdapterRegistry::adapterInSubnet(std::uint32_t addressNetworkOrder) const
{
    // Takes no lock: callers hold `lock` at least shared. Unlike adapterOfAddress, it does not
    // skip adapters whose ip is 0; the first match in sorted order wins.
    for (const auto& adapter : adapters) {
        if (inSubnet(*adapter, addressNetworkOrder))
            return adapter;
    }
    return nullptr;
}

std::shared_ptr<Adapter> AdapterRegistry::adapterByName(const std::string& name) const
{
    SharedLock guard(lock);
    return adapterByNameNoLock(name);
}

std::shared_ptr<Adapter> AdapterRegistry::adapterByNameNoLock(const std::string& name) const
{
    // A device-name match wins over a shown name, which is the friendly name, or the description
    // when that is empty.
    if (auto bySystemName = adapterBySystemName(name))
        return bySystemName;
    for (const auto& adapter : adapters) {
        const std::string& shown = adapter->friendlyName.empty() ? adapter->description : adapter->friendlyName;
        if (shown == name)
            return adapter;
    }
    return nullptr;
}

std::shared_ptr<Adapter> AdapterRegistry::adapterBySystemName(const std::string& name) const
{
    for (const auto& adapter : adapters) {
        if (adapter->deviceName == name)
            return adapter;
    }
    return nullptr;
}

// Takes no lock; -1 when no adapter has the device name.
int AdapterRegistry::indexOfAdapter(const std::string& deviceName) const
{
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i]->deviceName == deviceName)
            return static_cast<int>(i);
    }
    return -1;
}

std::shared_ptr<Adapter> AdapterRegistry::adapterOfAddress(std::uint32_t addressNetworkOrder) const
{
    SharedLock guard(lock);
    for (const auto& adapter : adapters) {
        // Skips adapters without an address, so one cannot claim the address through its mask
        // alone.
        if (adapter->ip != 0 && inSubnet(*adapter, addressNetworkOrder))
            return adapter;
    }
    return nullptr;
}

AdapterList AdapterRegistry::copyAdapters() const
{
    SharedLock guard(lock);
    return adapters;
}

std::shared_ptr<Tile> AdapterRegistry::tileAt(unsigned index) const
{
    // The list is copied under `lock` so that the walk can take each adapter's lock without
    // holding the registry's.
    return tileAtNoLock(copyAdapters(), index);
}

std::shared_ptr<Tile> AdapterRegistry::tileAtNoLock(const AdapterList& list, unsigned index)
{
    // The index counts across adapters in list order: with 3 tiles on the first and 2 on the
    // second, index 4 leaves remaining 1 and returns the second adapter's tiles[1]; past the total
    // it gives null.
    std::size_t remaining = index;
    for (const auto& adapter : list) {
        SharedLock guard(adapter->lock);
        if (remaining < adapter->tiles.size())
            return adapter->tiles[remaining];
        remaining -= adapter->tiles.size();
    }
    return nullptr;
}

std::shared_ptr<Tile> AdapterRegistry::tileByIp(std::uint32_t addressNetworkOrder) const
{
    std::shared_ptr<Adapter> adapter;
    {
        SharedLock guard(lock);
        // `lock` is released before the adapter's own lock is taken.
        adapter = adapterInSubnet(addressNetworkOrder);
    }
    if (!adapter)
        return nullptr;
    SharedLock guard(adapter->lock);
    return findTileByIp(adapter->tiles, addressNetworkOrder);
}

std::shared_ptr<Tile> AdapterRegistry::tileByName(const std::string& name) const
{
    return tileByNameNoLock(copyAdapters(), name);
}

std::shared_ptr<Tile> AdapterRegistry::tileByNameNoLock(const AdapterList& list, const std::string& name)
{
    // One copy of the global locale serves every comparison; null tile slots are skipped and the
    // first match in list order wins.
    const std::locale locale;
    for (const auto& adapter : list) {
        SharedLock guard(adapter->lock);
        for (const auto& tile : adapter->tiles) {
            if (tile && equalsIgnoreCase(tile->name(), name, locale))
                return tile;
        }
    }
    return nullptr;
}

int AdapterRegistry::globalTileIndex(const std::shared_ptr<Tile>& tile) const
{
    if (!tile)
        return -1;
    const std::shared_ptr<Adapter> own = tile->adapter();
    std::int64_t before = 0;
    // Counts the tiles of every adapter sorted before the tile's own, then takes the tile's id as
    // 1-based within its adapter: 5 tiles before and id 2 give 6. If the own adapter is not in the
    // list, all tiles are counted.
    for (const auto& adapter : copyAdapters()) {
        if (adapter == own)
            break;
        SharedLock guard(adapter->lock);
        before += static_cast<std::int64_t>(adapter->tiles.size());
    }
    return static_cast<int>(static_cast<std::int64_t>(tile->id) + before - 1);
}

std::uint32_t AdapterRegistry::tileCount() const
{
    std::uint32_t count = 0;
    // Adapters are locked one at a time, so the sum is no single snapshot while tiles change.
    for (const auto& adapter : copyAdapters()) {
        SharedLock guard(adapter->lock);
        count += static_cast<std::uint32_t>(adapter->tiles.size());
    }
    return count;
}

bool AdapterRegistry::equalsIgnoreCase(const std::string& a, const std::string& b, const std::locale& locale)
{
    // Strings of different byte lengths never match; otherwise each byte is upper-cased with the
    // given locale and compared.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(a[i], locale) != std::toupper(b[i], locale))
            return false;
    }
    return true;
}

void AdapterRegistry::pushAdapters()
{
    {
        ExclusiveLock guard(lock);
        // A set holds new adapters with the settings and deviceName copied, so later changes to
        // the live adapters do not reach it.
        if (adapterSets.size() < maxAdapterSets) {
            AdapterList saved;
            saved.reserve(adapters.size());
            for (const auto& live : adapters) {
                auto copy = std::make_shared<Adapter>();
                copy->copySettings(*live);
                copy->deviceName = live->deviceName;
                saved.push_back(std::move(copy));
            }
            adapterSets.push_back(std::move(saved));
            return;
        }
    }
    // Outside the lock: the log's handlers may look at the adapters.
    log("Adapter settings not saved: " + std::to_string(maxAdapterSets) + " sets are saved already",
        LogLevel::Caution);
}

AdapterList AdapterRegistry::restoreLastNoLock()
{
    AdapterList restored;
    if (adapterSets.empty())
        return restored;
    for (const auto& saved : adapterSets.back()) {
        // Matched through adapterByNameNoLock, so a device name is tried first; saved adapters
        // without a live match are skipped, yet the whole set is dropped.
        if (auto live = adapterByNameNoLock(saved->deviceName)) {
            live->copySettings(*saved);
            restored.push_back(std::move(live));
        }
    }
    dropLast();
    return restored;
}

void AdapterRegistry::dropLast()
{
    if (!adapterSets.empty())
        adapterSets.pop_back();
}

} // namespace tavrel
