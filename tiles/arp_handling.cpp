// The controller's side of the system ARP table (the registry's snapshot and the entries it
// writes for tiles), the adapter's reachable time, and the check of the tiles' identities.

#include "foundation/message_hub.h"
#include "platform/arp_table.h"
#include "platform/command_runner.h"
#include "tiles/adapter_registry.h"
#include "tiles/arp_snapshot.h"
#include "tiles/tile.h"

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <utility>

namespace tavrel {

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_mutex>;

// 600000 ms, that is 600 s: the base reachable time extendArpReachable writes for the adapter.
constexpr std::uint32_t kLongReachableTimeMs = 600000;

// What the ARP operations need of an adapter, copied under the registry's lock.
struct AdapterAddressing {
    // False when the adapter pointer was null; every other field then stays zero or null.
    bool exists = false;
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    std::shared_ptr<const platform::NetworkAdapterInfo> info;

    // A zero mask contains every address, so callers test ip first where that matters.
    bool contains(std::uint32_t address) const { return (address & mask) == (ip & mask); }
};

AdapterAddressing addressingOf(const AdapterRegistry& registry, const std::shared_ptr<Adapter>& adapter)
{
    AdapterAddressing result;
    if (!adapter)
        return result;
    // Only the registry lock is taken, and only for the copy; the ARP functions take arpLock after
    // it is released.
    SharedLock guard(registry.lock);
    result.exists = true;
    result.ip = adapter->ip;
    result.mask = adapter->mask;
    result.info = adapter->adapterInfo;
    return result;
}

std::uint32_t tileAddress(const Tile& tile)
{
    // Converts the endpoint's address to network byte order, the order the snapshot rows hold.
    return htonl(tile.endpoint.ipv4());
}

} // namespace

std::error_code AdapterRegistry::refreshArpTable()
{
    std::vector<platform::ArpRow> rows;
    // The system table is read before arpLock is taken, so readers wait only for the swap; a
    // failed read clears the snapshot rather than keeping the old one.
    std::error_code error = platform::readArpTable(rows);
    ExclusiveLock guard(arpLock);
    if (error)
        arpTable.clear();
    else
        arpTable = arp::encodeTable(rows);
    return error;
}

void AdapterRegistry::setArpEntry(const std::shared_ptr<Adapter>& adapter, const MacAddress& mac,
                                  std::uint32_t addressHostOrder)
{
    // A row for the blank MAC would send the tile's traffic nowhere.
    if (mac.isZero())
        return;
    const std::uint32_t address = htonl(addressHostOrder);
    const AdapterAddressing addressing = addressingOf(*this, adapter);

    ExclusiveLock guard(arpLock);
    std::vector<platform::ArpRow> deletions;
    std::vector<platform::ArpRow> creations;
    bool moved = false;
    // The first row of the MAC at another address is moved: the old row is deleted, the snapshot
    // row rewritten, and a new row queued that keeps its interface and type. Later rows of the MAC
    // are deleted, as are rows of other MACs at the address.
    const std::size_t count = arp::rowCount(arpTable);
    for (std::size_t i = 0; i < count; ++i) {
        platform::ArpRow row = arp::rowAt(arpTable, i);
        if (arp::rowMac(row) == mac) {
            if (moved) {
                deletions.push_back(row); // a second row of the same MAC
            } else if (row.address != address) {
                deletions.push_back(row);
                row.address = address;
                arp::setRowAddress(arpTable, i, address);
                creations.push_back(row);
                moved = true;
            }
        } else if (row.address == address) {
            deletions.push_back(row); // another MAC held the address
        }
    }
    // A new dynamic row on the adapter's interface is queued only when no row was moved and the
    // adapter has a system record, so a null adapter creates nothing.
    if (addressing.info && !moved) {
        platform::ArpRow row;
        row.interfaceIndex = static_cast<std::uint32_t>(addressing.info->index);
        row.physicalAddressLength = MacAddress::kWireSize;
        mac.toBytes(row.physicalAddress.data());
        row.address = address;
        row.type = platform::ArpRowType::Dynamic;
        creations.push_back(row);
    }
    // What the system answers changes nothing here: a row that cannot be written is learnt
    // again by ARP.
    for (const auto& row : deletions)
        platform::deleteArpEntry(row);
    for (const auto& row : creations)
        platform::createArpEntry(row);
}

void AdapterRegistry::removeArpEntries(const Tile& tile)
{
    // Tiles without an IPv4 endpoint are logged and left alone.
    if (!tile.endpoint.isV4()) {
        log("Tile " + tile.name() + " has no IPv4 address: its ARP entries are left as they are", LogLevel::Error);
        return;
    }
    const std::uint32_t address = tileAddress(tile);
    // Only system rows are deleted; the snapshot keeps them until the next refreshArpTable.
    ExclusiveLock guard(arpLock);
    const std::size_t count = arp::rowCount(arpTable);
    for (std::size_t i = 0; i < count; ++i) {
        const platform::ArpRow row = arp::rowAt(arpTable, i);
        // Rows still being resolved have a blank MAC: only a real one identifies the tile.
        if (row.address == address || (!tile.mac.isZero() && arp::rowMac(row) == tile.mac))
            platform::deleteArpEntry(row);
    }
}

std::vector<ArpEntry> AdapterRegistry::arpEntries(const std::shared_ptr<Adapter>& adapter) const
{
    std::vector<ArpEntry> entries;
    const AdapterAddressing addressing = addressingOf(*this, adapter);
    // A null adapter or one without an address gives no rows, since the mask test alone would
    // match too much.
    if (!addressing.exists || addressing.ip == 0)
        return entries;
    SharedLock guard(arpLock);
    const std::size_t count = arp::rowCount(arpTable);
    for (std::size_t i = 0; i < count; ++i) {
        const platform::ArpRow row = arp::rowAt(arpTable, i);
        if (addressing.contains(row.address))
            entries.push_back({row.address, arp::rowMac(row), row.type == platform::ArpRowType::Dynamic});
    }
    return entries;
}

std::vector<std::shared_ptr<Tile>> AdapterRegistry::arpConflicts(const std::shared_ptr<Adapter>& adapter) const
{
    std::vector<std::shared_ptr<Tile>> conflicts;
    const AdapterAddressing addressing = addressingOf(*this, adapter);
    // Only DHCP adapters with an address are checked; this also makes adapter non-null for the
    // lock below.
    if (!addressing.info || !addressing.info->dhcpEnabled || addressing.ip == 0)
        return conflicts;

    std::map<std::uint32_t, std::shared_ptr<Tile>> tilesByAddress;
    {
        // Tiles are mapped by network-order address under the adapter's lock, which is released
        // before arpLock is taken.
        SharedLock guard(adapter->lock);
        for (const auto& tile : adapter->tiles) {
            if (tile && tile->endpoint.isV4())
                tilesByAddress[tileAddress(*tile)] = tile; // a later tile replaces an earlier one
        }
    }

    SharedLock guard(arpLock);
    const std::size_t count = arp::rowCount(arpTable);
    for (std::size_t i = 0; i < count; ++i) {
        const platform::ArpRow row = arp::rowAt(arpTable, i);
        if (!addressing.contains(row.address))
            continue;
        auto found = tilesByAddress.find(row.address);
        // A sub-net row whose address belongs to a tile but whose MAC differs from the tile's is a
        // conflict; a tile is listed once per such row.
        if (found != tilesByAddress.end() && arp::rowMac(row) != found->second->mac)
            conflicts.push_back(found->second);
    }
    return conflicts;
}

bool Adapter::extendArpReachable()
{
    // The row is only read under the shared lock; the new value is stored under the exclusive
    // one afterwards, and no lock is held while the system (or a command) does the work.
    int interfaceIndex = 0;
    {
        std::shared_lock<std::shared_mutex> guard(lock);
        // Only the interface index is needed, for the command below.
        interfaceIndex = interfaceRow.index;
    }
    if (!platform::writeBaseReachableTime(deviceName, kLongReachableTimeMs)) {
        std::unique_lock<std::shared_mutex> guard(lock);
        interfaceRow.baseReachableTimeMs = kLongReachableTimeMs;
        return false;
    }
    platform::CommandRunner::instance().run("netsh interface ipv4 set interface " + std::to_string(interfaceIndex)
                                                + " basereachable=" + std::to_string(kLongReachableTimeMs),
                                            platform::baseReachableTimeCommand(deviceName, kLongReachableTimeMs));
    std::uint32_t now = 0;
    if (!platform::readBaseReachableTime(deviceName, now)) {
        std::unique_lock<std::shared_mutex> guard(lock);
        interfaceRow.baseReachableTimeMs = now;
    }
    return true;
}

bool Adapter::checkCollisions() const
{
    // Groups the tiles by MAC, local board UID and LED board UID. A blank MAC or LED UID is logged
    // and fails the check without being grouped, while a blank local UID is skipped silently.
    bool result = true;
    std::map<MacAddress, std::vector<const Tile*>> byMac;
    std::map<BoardUid, std::vector<const Tile*>> byLocalUid;
    std::map<BoardUid, std::vector<const Tile*>> byLedUid;
    for (const auto& tile : tiles) {
        if (!tile)
            continue;
        if (tile->mac.isZero()) {
            log("Tile " + tile->name() + " has invalid mac...", LogLevel::Error);
            result = false;
        } else {
            byMac[tile->mac].push_back(tile.get());
        }
        if (!tile->localBoardUid.isZero())
            byLocalUid[tile->localBoardUid].push_back(tile.get());
        if (tile->ledBoardUid.isZero()) {
            log("Tile " + tile->name() + " has invalid uid...", LogLevel::Error);
            result = false;
        } else {
            byLedUid[tile->ledBoardUid].push_back(tile.get());
        }
    }

    // Each key shared by two or more tiles logs one message listing them, in key order since the
    // maps are ordered, and fails the check; two tiles with one MAC give one message with two Tile
    // lines.
    auto report = [&result](const auto& filed, const std::string& heading, auto describe) {
        for (const auto& [key, sharing] : filed) {
            if (sharing.size() < 2)
                continue;
            std::string text = heading;
            for (const Tile* tile : sharing)
                text += "\n    Tile: " + std::to_string(tile->id) + ", " + describe(*tile);
            log(std::move(text), LogLevel::Error);
            result = false;
        }
    };
    report(byMac, "Mac Address Collision >>> ", [](const Tile& tile) { return tile.endpoint.addressText(); });
    report(byLocalUid, "Local Address Collision >>> ",
           [](const Tile& tile) { return tile.localBoardUid.toString(); });
    report(byLedUid, "Led Board Address Collision >>> ",
           [](const Tile& tile) { return tile.ledBoardUid.toString(); });
    return result;
}

} // namespace tavrel
