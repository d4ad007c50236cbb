#pragma once
// The process-wide owner of the PC's network adapters: the list read from the system, sorted
// so that tile networks come first, the watch for changes, the lookups by index, name, address
// and tile, the ARP snapshot, the health monitor and the stack of saved adapter settings.
//
// Lock order: `lock` and `arpLock` are leaves. They are held only to read or change what they
// guard; code that needs the adapters' own locks copies the list under `lock`, releases it and
// then locks each adapter.

#include "tiles/adapter.h"
#include "tiles/board_uid.h"

#include <atomic>
#include <cstdint>
#include <locale>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrel {

class AdapterListModel;
class IoService;
class Tile;
class TileMonitor;
class UdpDevice;

using AdapterList = std::vector<std::shared_ptr<Adapter>>;

// One row of the ARP table as the adapter form lists it.
struct ArpEntry {
    std::uint32_t address = 0; // network byte order
    MacAddress mac;
    bool isDynamic = false;
};

struct AdapterChanges {
    bool changed = false;
    bool autoChanged = false; // a tile-network adapter was among the changed ones
};

struct AdapterRegistry {
    AdapterRegistry();
    ~AdapterRegistry();
    AdapterRegistry(const AdapterRegistry&) = delete;
    AdapterRegistry& operator=(const AdapterRegistry&) = delete;

    // Set while the tile server's receive loop is to run; read on the I/O threads.
    std::atomic<bool> running{false};
    std::vector<std::shared_ptr<const platform::NetworkAdapterInfo>> adapterInfoBuffer;
    mutable std::shared_mutex lock;
    mutable std::shared_mutex arpLock;
    AdapterList adapters;
    // The health monitor (tiles/tile_monitor.h; created by the shell): its I/O service completes
    // the asynchronous work of every device. Set with replaceHealthMonitor.
    std::unique_ptr<TileMonitor> healthMonitor;
    // After the health monitor, so that it goes first: its receive runs on the monitor's service.
    std::unique_ptr<UdpDevice> tileServer;
    std::vector<std::uint8_t> arpTable; // layout: tiles/arp_snapshot.h; guarded by arpLock
    AdapterListModel* adapterModel = nullptr;
    std::vector<AdapterList> adapterSets;

    // The health monitor's I/O service, read under `lock` shared: the caller must not hold `lock`
    // exclusively. Null while there is no monitor. The service stays valid for as long as it is
    // held, also when the monitor is replaced meanwhile (it is stopped then).
    std::shared_ptr<IoService> ioService() const;
    // Installs `monitor` (may be null) under `lock` exclusively and hands back the one it replaces.
    // The caller must not hold `lock`, and lets the old monitor go after this returns: its
    // destructor joins I/O threads that may be waiting for `lock`.
    std::unique_ptr<TileMonitor> replaceHealthMonitor(std::unique_ptr<TileMonitor> monitor);

    // Fills `adapters` from the system when it is empty; caller holds `lock` exclusively.
    // false (and nothing read) when the system's list could not be read.
    bool readAdapters();
    static bool adapterLess(const Adapter& a, const Adapter& b);
    static void sortAdapters(AdapterList::iterator first, AdapterList::iterator last);
    // Sorts and gives each adapter its position as `index`; caller holds `lock` exclusively.
    void sortAdaptersNoLock();

    // Compares the adapters with the system's list of this moment and updates them. Takes
    // `lock` itself (shared to compare, exclusive to apply): the caller must not hold it.
    // A system list that cannot be read is no change.
    AdapterChanges checkAdapterChanges();

    std::shared_ptr<Adapter> adapterAt(unsigned index) const;
    std::shared_ptr<Adapter> adapterInSubnet(std::uint32_t addressNetworkOrder) const;
    std::shared_ptr<Adapter> adapterByName(const std::string& name) const;
    std::shared_ptr<Adapter> adapterByNameNoLock(const std::string& name) const;
    std::shared_ptr<Adapter> adapterBySystemName(const std::string& name) const;
    int indexOfAdapter(const std::string& deviceName) const;
    std::shared_ptr<Adapter> adapterOfAddress(std::uint32_t addressNetworkOrder) const;

    // Tile lookups take `lock` shared only to copy the list. The NoLock forms walk a list the
    // caller copied under `lock`; each adapter's tiles are read under its own lock.
    std::shared_ptr<Tile> tileAt(unsigned index) const;
    static std::shared_ptr<Tile> tileAtNoLock(const AdapterList& list, unsigned index);
    std::shared_ptr<Tile> tileByIp(std::uint32_t addressNetworkOrder) const;
    std::shared_ptr<Tile> tileByName(const std::string& name) const;
    static std::shared_ptr<Tile> tileByNameNoLock(const AdapterList& list, const std::string& name);
    int globalTileIndex(const std::shared_ptr<Tile>& tile) const;
    std::uint32_t tileCount() const;
    static bool equalsIgnoreCase(const std::string& a, const std::string& b, const std::locale& locale);

    // The ARP snapshot and the system entries of the tiles. Each takes `lock` shared only to
    // copy what it needs of the adapter, then `arpLock`; the adapter's own lock is never held
    // together with either.
    //
    // Replaces the snapshot with the system's table, sorted by address (before an enumeration).
    // A table that cannot be read leaves the snapshot empty and returns the error.
    std::error_code refreshArpTable();
    // Gives `mac` the address (host byte order) on the adapter's interface: moves the MAC's row
    // there, deletes its other rows and rows of other MACs holding the address, or creates a
    // dynamic row. Deletions go first, so a foreign row at the address cannot remove the row
    // just written. A blank MAC changes nothing.
    void setArpEntry(const std::shared_ptr<Adapter>& adapter, const MacAddress& mac, std::uint32_t addressHostOrder);
    // Deletes the system rows of the tile's address, and those of its MAC when that is not blank.
    void removeArpEntries(const Tile& tile);
    // Snapshot rows in the adapter's sub-net; empty for an adapter without an address.
    std::vector<ArpEntry> arpEntries(const std::shared_ptr<Adapter>& adapter) const;
    // Tiles of a DHCP adapter whose address the snapshot maps to another MAC.
    std::vector<std::shared_ptr<Tile>> arpConflicts(const std::shared_ptr<Adapter>& adapter) const;

    // The adapter-set stack of the wizards. A wizard pushes once and no two are open at a time:
    // a push onto a full stack is refused with a log line, so repeated pushes cannot grow it.
    static constexpr std::size_t maxAdapterSets = 8;
    void pushAdapters();
    // Copies the top set's settings back onto the live adapters matched by `deviceName`
    // and drops it; returns the live adapters that were restored. Caller holds `lock` exclusively.
    AdapterList restoreLastNoLock();
    // Caller holds `lock` exclusively; nothing happens on an empty stack.
    void dropLast();

    // The tile server: the one long-lived device through which the health monitor talks to the
    // tiles; every datagram it receives goes to HealthMonitor::handleTileReply.
    // Creates, binds (ephemeral port) and starts it once; caller holds `lock` exclusively and the
    // health monitor exists. Always true.
    bool startTileServer();
    // Posts the tile server's next receive into a block of the receive-block pool.
    void receiveNext();
    // Shut-down, in this order: clears `running`, cancels the pause after a receive error and closes
    // the socket; later stops the health monitor's I/O service (which ends every outstanding
    // operation and joins its threads) and deletes the tile server. Each takes `lock` only for
    // what it guards and waits for the I/O threads without it: the caller must not hold `lock`.
    void stopTileServer();
    void deleteTileServer();

    // Asks every adapter that is not a tile network (no auto-enumeration, tile-compatible)
    // whether a tile answers on it and updates its `hasTiles`. Blocks for 0.3 s per adapter.
    void findTiles();
    // Runs findTiles on the registry's probe thread, which is joined before the registry goes.
    // false when a probe is still running (that one covers the request).
    bool startFindTiles();

private:
    AdapterList copyAdapters() const;

    std::mutex probeMutex_; // leaf: guards probeThread_
    std::thread probeThread_;
    std::atomic<bool> probing_{false};
};

AdapterRegistry& adapterRegistry();

// Builds the tile server's pool of receive blocks (once), so that it exists before any thread
// needs it; the program does this before main.
void setUpReceiveBlockPool();

} // namespace tavrel
