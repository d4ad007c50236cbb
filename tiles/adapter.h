#pragma once
// One network adapter of the PC as the controller sees it: its system identity and IPv4
// configuration, the settings that make it a tile network, the tiles its last enumeration found
// and the sections it feeds. Always held by std::shared_ptr.

#include "platform/network_adapters.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

class QObject;

namespace tavrel {

class AdapterQml;
class ScreenSection;
class Tile;

// The adapter's object on the adapters page, which the shell makes and assigns. Used as an
// AdapterQml pointer; its QObject is taken where the shell assigns it, so the tiles can emit the
// object's signals by name without knowing its class.
class AdapterPageObject {
public:
    AdapterPageObject() = default;
    AdapterPageObject(std::nullptr_t) {}
    template <class Qml, class = std::enable_if_t<std::is_convertible_v<Qml*, AdapterQml*>>>
    AdapterPageObject(Qml* qml) : qml_(qml), object_(qml)
    {
    }

    operator AdapterQml*() const { return qml_; }
    AdapterQml* operator->() const { return qml_; }
    AdapterQml& operator*() const { return *qml_; }
    QObject* object() const { return object_; }

private:
    AdapterQml* qml_ = nullptr;
    QObject* object_ = nullptr;
};

class Adapter : public std::enable_shared_from_this<Adapter> {
public:
    Adapter() = default;
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // The engine's sections this adapter feeds, held here as handles only: what they mean for the
    // adapter is worked out by the engine (engine/wall/adapter_sections.h).
    std::vector<std::shared_ptr<ScreenSection>> sections;
    std::vector<std::shared_ptr<Tile>> tiles; // strand after strand, each in chain order
    std::vector<std::shared_ptr<Tile>> extraTiles;
    std::vector<std::shared_ptr<Tile>> strands; // first tile of each strand
    // The system's record of the adapter; null for snapshots and adapters read from settings.
    std::shared_ptr<const platform::NetworkAdapterInfo> adapterInfo;
    bool autoEnumerate = false;
    platform::InterfaceParameters interfaceRow;
    // Written by the tile probe and the network statistics while the GUI and the health monitor read.
    std::atomic<bool> hasTiles{false};
    bool sendVsync = true;
    bool singleScreen = false;
    bool present = false;
    bool mapsMatchTiles = false;
    std::uint32_t enumerationFaults = 0;
    std::atomic<double> networkLoad{0};
    std::atomic<bool> fullDuplex{true};
    std::atomic<std::uint64_t> bandwidth{0}; // bits per second; 64-bit: a 10 Gb/s link does not fit 32 bits
    std::int32_t index = 0;
    // IPv4 addresses in network byte order.
    std::uint32_t proxy = 0;
    std::uint32_t ip = 0;
    std::uint32_t gateway = 0;
    std::uint32_t mask = 0;
    bool useDhcp = true;
    std::atomic<bool> useStrands{false}; // written by the enumeration
    std::uint16_t minOctet = 10;
    std::uint16_t maxOctet = 254;
    std::uint16_t maxFirmware = 0;
    std::uint16_t minFirmware = 0;
    std::string description;
    std::string deviceName;
    std::string friendlyName;
    std::int32_t missing = 1; // 0 ignore, 1 remap, 2 error
    std::atomic<double> lastFrameTime{0.0}; // written by its transfer thread, read by others
    std::uint32_t framesSent = 0;
    std::int32_t currentFlowAmount = 0;
    std::uint16_t notifyFrame = 0;
    double notifyInterval = 60.0;
    double lastNotifyTime = 0;
    std::array<std::int64_t, 4> pacingMaxima{};
    std::int32_t flowControl = 0; // 0 off, 1 fixed, 2 automatic
    std::int32_t flowAmount = 0;
    std::int32_t autoFlowAmount = 0;
    AdapterPageObject qml;
    // Guards sections, tiles, extraTiles and interfaceRow for readers that do not hold the
    // registry's lock exclusively.
    mutable std::shared_mutex lock;

    // Copies the tile-network settings (not addresses, names, tiles or figures).
    void copySettings(const Adapter& from);
    std::set<std::uint16_t> ledFirmwareVersions() const;
    std::set<std::uint16_t> firmwareVersions() const;
    std::string bandwidthText() const;
    // No system record, or the system says the address is not from DHCP.
    bool isStatic() const;
    bool tileCompatible() const;

    // Sets the interface's ARP base reachable time to 600000 ms. When the system refuses, the
    // elevated netsh call is handed to the command runner (which runs sysctl where permitted)
    // and the result is true; false when the direct write worked. `interfaceRow` follows what
    // the system holds afterwards. Takes `lock` only briefly: never call it holding `lock`.
    bool extendArpReachable();
    // Logs blank and duplicate MACs and board uids among `tiles` (level Error); true when there
    // was nothing to report. Takes no lock: the enumeration keeps `tiles` stable meanwhile.
    bool checkCollisions() const;

    // Emits the signal of that name on `qml` (on the calling thread), when it is set.
    void emitQmlSignal(const char* signal) const;
    void emitQmlSignal(const char* signal, bool value) const;
    void emitQmlSignal(const char* signal, int value) const;
    void emitQmlSignal(const char* signal, const std::string& text) const; // a QString argument
};

// "0.0.0.0" for 0, else the dotted text of an address in network byte order.
std::string ipv4ToString(std::uint32_t addressNetworkOrder);

} // namespace tavrel
