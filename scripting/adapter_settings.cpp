/*
 * Implements the adapter setters shared by the adapter pages and scripts, and the Reset and
 * ResetStats packets sent to adapters. Each setter runs the same steps in order: it compares,
 * stores, posts a GuiUpdate keyed by adapterPosition, emits on the adapter's facade and arms the
 * deferred save. The two octet setters share setOctet, which keeps minOctet no greater than
 * maxOctet. Packets go through sendToAdapter, which opens a UdpDevice per call, builds the packet
 * in a send-ring slot and sends it once. The bulk operations copy the registry's adapter list
 * under its shared lock and then work on the copy without holding the lock.
 */
#include "scripting/adapter_settings.h"

#include "foundation/deferred_saves.h"
#include "foundation/message_hub.h"
#include "model/gui_update.h"
#include "model/process_health_monitor.h"
#include "scripting/engine_control.h"
#include "scripting/global_controls.h"
#include "remote/health_monitor.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/send_ring.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavrel {

namespace {

constexpr std::uint32_t kOrange = 0xffa500;
constexpr std::uint32_t kWhite = 0xffffff;

// Warns only when the adapter's info is known and reports DHCP on. The check runs on the calling
// thread, and only the snack itself is queued to the application object.
void warnOfDhcp(const Adapter& adapter)
{
    if (!adapter.adapterInfo || !adapter.adapterInfo->dhcpEnabled)
        return;
    // The snack reaches QML on the GUI thread whichever thread asked.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        globalControls().snack("Careful! This adapter uses DHCP, conflicts may result...", kOrange, kWhite);
    });
}

// One of the two octet setters; `own` is the bound written, `other` the opposite one.
void setOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value, bool lowest)
{
    if (!adapter)
        return;
    // `own` refers into the adapter, so storing through it changes minOctet or maxOctet directly.
    std::uint16_t& own = lowest ? adapter->minOctet : adapter->maxOctet;
    // The comparison is made against the stored bound, so an unchanged value returns here without
    // posting, emitting or saving.
    if (value == static_cast<std::int32_t>(own))
        return;
    own = static_cast<std::uint16_t>(value);
    // Example: with min 10 and max 20, setting the lowest to 30 gives min 30 above max 20. The
    // swap then makes min 20 and max 30, so both bounds have changed.
    const bool swapped = adapter->maxOctet < adapter->minOctet;
    if (swapped) {
        std::swap(adapter->minOctet, adapter->maxOctet);
        // After a swap, the opposite bound is posted first with its new value. In the example,
        // HighestOctet posts 30 and then LowestOctet posts 20.
        postGuiUpdateInt(lowest ? GuiCode::HighestOctet : GuiCode::LowestOctet, adapterPosition(adapter),
                         lowest ? adapter->maxOctet : adapter->minOctet);
    }
    postGuiUpdateInt(lowest ? GuiCode::LowestOctet : GuiCode::HighestOctet, adapterPosition(adapter),
                     lowest ? adapter->minOctet : adapter->maxOctet);
    const int low = adapter->minOctet;
    const int high = adapter->maxOctet;
    // Signals follow the same order as the posts: first the bound that was set, then the one the
    // swap moved.
    if (lowest) {
        adapter->emitQmlSignal("lowestOctetChanged", low);
        if (swapped)
            adapter->emitQmlSignal("highestOctetChanged", high);
    } else {
        adapter->emitQmlSignal("highestOctetChanged", high);
        if (swapped)
            adapter->emitQmlSignal("lowestOctetChanged", low);
    }
    armSettingsSave();
}

// Packet sizes in bytes. ResetStats holds a 32-bit counter at offset 10 and then two more bytes,
// and Reset ends two bytes after kBody. The static_asserts tie these offsets to the sizes.
constexpr std::size_t kResetStatsSize = 16;
constexpr std::size_t kResetStatsCounter = 10;
constexpr std::size_t kResetSize = 12;
static_assert(kResetStatsCounter + 4 + 2 == kResetStatsSize);
static_assert(kBody + 2 == kResetSize);

// Builds the packet in a send-ring slot (the send may complete later) and sends it once.
template <class Fill>
bool sendToAdapter(const Adapter& adapter, PacketType type, std::size_t size, Fill&& fill)
{
    // Any exception from opening the device or sending is logged at Error level and reported as
    // false.
    try {
        UdpDevice device(adapter);
        if (!device.isOpen())
            return false;
        // The packet is built in a slot of the shared send ring rather than on the stack, because
        // the send may complete after this function has returned.
        std::uint8_t* slot = sendRing().take();
        // The header is addressed to kAllTileIds. If startPacket refuses, nothing is sent.
        if (!startPacket(slot, SendRing::kSlotSize, size, type, 0, kAllTileIds))
            return false;
        // fill writes the packet type's own fields after the header; for Reset it writes nothing.
        fill(slot);
        return device.send(slot, size);
    } catch (const std::exception& e) {
        log(std::string("Cannot reach the adapter's tiles: ") + e.what(), LogLevel::Error);
        return false;
    }
}

// Returns a snapshot of the registry's adapters that are non-null and have autoEnumerate set. The
// filtering is done on the copy after the shared lock is released.
AdapterList adaptersThatEnumerate()
{
    AdapterRegistry& registry = adapterRegistry();
    AdapterList list;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        list = registry.adapters;
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& a) { return !a || !a->autoEnumerate; }),
               list.end());
    return list;
}

} // namespace

bool sendAdapterResetStats(const Adapter& adapter)
{
    // The counter is framesSent plus 10. With 500 frames sent, the packet carries 510 at offset
    // kResetStatsCounter.
    const std::uint32_t counter = adapter.framesSent + 10;
    return sendToAdapter(adapter, PacketType::ResetStats, kResetStatsSize,
                         [counter](std::uint8_t* packet) { wire::putU32(packet, kResetStatsCounter, counter); });
}

bool sendAdapterReset(const Adapter& adapter)
{
    return sendToAdapter(adapter, PacketType::Reset, kResetSize, [](std::uint8_t*) {});
}

void resetStatsOfAdapters()
{
    HealthMonitor* monitor = nullptr;
    {
        AdapterRegistry& registry = adapterRegistry();
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        // Only the pointer is read under the registry's shared lock. The monitor is reset after
        // that lock is released.
        monitor = registryHealthMonitor();
    }
    // The monitor lives from the main window's set-up to the shut-down, and the registry's lock
    // is a leaf: it is not held while the monitor's own mutex is taken.
    if (monitor) {
        std::lock_guard<std::mutex> guard(monitor->tileRecordMutex);
        monitor->resetStats(true);
    }
    // One ResetStats goes to each enumerating adapter after the monitor reset. The result of each
    // send is not checked.
    for (const auto& adapter : adaptersThatEnumerate())
        sendAdapterResetStats(*adapter);
}

void resetTilesOfAdapters()
{
    for (const auto& adapter : adaptersThatEnumerate())
        sendAdapterReset(*adapter);
}

void discardSavedAdapters()
{
    AdapterRegistry& registry = adapterRegistry();
    {
        // Dropping the last saved set needs the registry's exclusive lock. The adapter list is
        // told afterwards, with position 0 and value 0, outside the lock.
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.dropLast();
    }
    postGuiUpdateInt(GuiCode::AdapterList, 0, 0);
}

void setAdapterAutoEnumerate(const std::shared_ptr<Adapter>& adapter, bool on)
{
    // A null adapter or an unchanged flag returns here with no post, signal or save.
    if (!adapter || adapter->autoEnumerate == on)
        return;
    // Turning enumeration on warns only when useDhcp is set as well and the adapter's info reports
    // DHCP. The warning is issued before the flag is stored.
    if (on && adapter->useDhcp)
        warnOfDhcp(*adapter);
    adapter->autoEnumerate = on;
    postGuiUpdateBool(GuiCode::AutoEnumerate, adapterPosition(adapter), on);
    adapter->emitQmlSignal("autoEnumerateChanged", on);
    armSettingsSave();
}

void setAdapterAssignAddresses(const std::shared_ptr<Adapter>& adapter, bool on)
{
    if (!adapter || adapter->useDhcp == on)
        return;
    // Turning address assignment on warns whenever the adapter's info reports DHCP. Turning it off
    // never warns.
    if (on)
        warnOfDhcp(*adapter);
    adapter->useDhcp = on;
    postGuiUpdateBool(GuiCode::AssignAddresses, adapterPosition(adapter), on);
    adapter->emitQmlSignal("assignAddressesChanged", on);
    armSettingsSave();
}

void setAdapterLowestOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value)
{
    setOctet(adapter, value, true);
}

void setAdapterHighestOctet(const std::shared_ptr<Adapter>& adapter, std::int32_t value)
{
    setOctet(adapter, value, false);
}

} // namespace tavrel
