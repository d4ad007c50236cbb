#pragma once
// The IPv4 neighbour (ARP) table through rtnetlink, and an interface's ARP reachable time
// through /proc/sys/net/ipv4/neigh/<if>/base_reachable_time_ms. Everything works in the
// calling thread's network namespace. Changing entries or the reachable time needs
// CAP_NET_ADMIN; reading needs nothing.
//
// Every call reports the system's error; nothing is returned that the kernel did not say.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tavrel::platform {

// Row kinds with the values the tile network stores.
enum class ArpRowType : std::uint32_t {
    Other = 1,   // no state yet
    Invalid = 2, // resolution failed or still going on
    Dynamic = 3, // learnt or set as reachable; ages out
    Static = 4,  // permanent or no-ARP
};

struct ArpRow {
    std::uint32_t interfaceIndex = 0;
    std::uint32_t physicalAddressLength = 0;
    std::array<std::uint8_t, 8> physicalAddress{}; // MAC in the first six bytes
    std::uint32_t address = 0;                     // IPv4, network byte order
    ArpRowType type = ArpRowType::Dynamic;
};

// Every IPv4 neighbour of the namespace, sorted by address (then interface index).
// Error: the netlink failure; `rows` is left empty then.
std::error_code readArpTable(std::vector<ArpRow>& rows);

// Creates or replaces the row for (interfaceIndex, address). Dynamic rows are set as
// reachable, Static rows as permanent. Other and Invalid rows are refused (EINVAL), as are an
// interface index 0 and a physical address length outside 1..8.
std::error_code createArpEntry(const ArpRow& row);

// Deletes the row for (interfaceIndex, address); ENOENT when there is none.
std::error_code deleteArpEntry(const ArpRow& row);

// The interface's base reachable time in milliseconds. EINVAL for a name that fails
// isValidInterfaceName (interface_name.h): it becomes part of a path.
std::error_code readBaseReachableTime(const std::string& interfaceName, std::uint32_t& milliseconds);
std::error_code writeBaseReachableTime(const std::string& interfaceName, std::uint32_t milliseconds);

// The command that sets the same value with sysctl(8), for the command runner:
// {"sysctl", "-w", "net.ipv4.neigh.<if>.base_reachable_time_ms=<ms>"} (a '.' in the interface
// name is written as '/', as sysctl expects). Empty for a name that fails isValidInterfaceName
// or holds '='.
std::vector<std::string> baseReachableTimeCommand(const std::string& interfaceName, std::uint32_t milliseconds);

} // namespace tavrel::platform
