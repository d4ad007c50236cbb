#pragma once
// The host's network adapters as the tile network needs them: identity, first IPv4 address,
// mask and gateway, hardware address and link state. Read from rtnetlink in the calling
// thread's network namespace.
//
// Every reader returns std::nullopt when the system could not be asked or answered something
// unusable: callers treat that as "no change" and keep what they knew.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform {

struct NetworkAdapterInfo {
    int index = 0;                  // kernel interface index
    std::string deviceName;         // interface name ("eth0"): the identity adapters are matched by
    std::string description;        // what log lines call the adapter: the interface name
    std::string friendlyName;       // interface alias (ip link set <if> alias ...); may be empty
    std::uint32_t ip = 0;           // first IPv4 address, network byte order; 0 when none
    std::uint32_t mask = 0;         // mask of ip, network byte order
    std::uint32_t gateway = 0;      // default-route gateway through this interface, network byte order
    std::array<std::uint8_t, 8> hardwareAddress{};
    std::uint32_t hardwareAddressLength = 0;
    std::uint32_t mtu = 0;
    bool linkUp = false;            // administratively up and carrier present
    bool dhcpEnabled = false;       // listed in the setting "network/dhcpInterfaces"
    std::optional<std::uint64_t> speedBitsPerSecond; // unknown while the link is down or virtual
    std::optional<bool> fullDuplex;
};

// Every adapter of the namespace except loopbacks, in kernel index order.
std::optional<std::vector<NetworkAdapterInfo>> readNetworkAdapters();

// Link speed from /sys/class/net/<if>/speed (Mb/s there), in bits per second.
std::optional<std::uint64_t> readLinkSpeed(const std::string& deviceName);
// true full, false half, nullopt unknown (/sys/class/net/<if>/duplex).
std::optional<bool> readLinkFullDuplex(const std::string& deviceName);

// Every interface of the namespace (/sys/class/net), loopback included, sorted by name;
// nullopt when the list cannot be read.
std::optional<std::vector<std::string>> readInterfaceNames();
// Bytes the interface has sent since it was created (/sys/class/net/<if>/statistics/tx_bytes).
std::optional<std::uint64_t> readTransmittedBytes(const std::string& deviceName);

// The IPv4 interface parameters the tile network reads (what a Windows interface row gives):
// the kernel index and the ARP base reachable time (readBaseReachableTime, arp_table.h).
struct InterfaceParameters {
    int index = 0;
    std::uint32_t baseReachableTimeMs = 0;
};

std::optional<InterfaceParameters> readInterfaceParameters(const std::string& deviceName);

// Linux has no dependable per-interface record of whether an address came from DHCP, so the
// flag is off unless the interface is listed in the setting "network/dhcpInterfaces" (QSettings
// of the program, a list of interface names), read at every adapter read. setDhcpInterfaces
// replaces that list (an empty one removes the setting); thread-safe.
void setDhcpInterfaces(std::vector<std::string> deviceNames);
bool dhcpEnabledFor(const std::string& deviceName);

} // namespace tavrel::platform
