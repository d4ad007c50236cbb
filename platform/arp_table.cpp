/*
 * Reads and changes the kernel's IPv4 neighbour table over rtnetlink, and reads or writes an
 * interface's base reachable time through its /proc/sys file. rowFromMessage turns each dumped
 * RTM_NEWNEIGH message into an ArpRow, and neighbourRequest builds the shared request head that
 * create and delete fill out. Each call returns an error code and leaves its out-parameter
 * untouched or empty on failure. The reachable-time functions and the sysctl command builder all
 * check the interface name first, because the name becomes part of a path or a sysctl key.
 */
#include "platform/arp_table.h"

#include "platform/interface_name.h"
#include "platform/netlink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

// The tests run in order, so one state can match only the first group whose bits it holds. A state
// with both NUD_PERMANENT and NUD_REACHABLE set is Static, and a state with none of the listed
// bits, such as NUD_NONE, is Other.
ArpRowType rowTypeFromState(std::uint16_t state)
{
    if (state & (NUD_PERMANENT | NUD_NOARP))
        return ArpRowType::Static;
    if (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE))
        return ArpRowType::Dynamic;
    if (state & (NUD_INCOMPLETE | NUD_FAILED))
        return ArpRowType::Invalid;
    return ArpRowType::Other;
}

// Skips anything that is not an IPv4 RTM_NEWNEIGH message long enough to hold an ndmsg. The header
// is copied out with memcpy, so the buffer needs no alignment.
std::optional<ArpRow> rowFromMessage(const nlmsghdr* header)
{
    if (header->nlmsg_type != RTM_NEWNEIGH || header->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return std::nullopt;
    ndmsg body;
    std::memcpy(&body, NLMSG_DATA(header), sizeof body);
    if (body.ndm_family != AF_INET)
        return std::nullopt;
    ArpRow row;
    row.interfaceIndex = static_cast<std::uint32_t>(body.ndm_ifindex);
    row.type = rowTypeFromState(body.ndm_state);
    bool haveAddress = false;
    forEachAttribute(header, sizeof(ndmsg), [&](const rtattr* attr) {
        std::size_t length = RTA_PAYLOAD(attr);
        // Only a 4-byte destination is taken as the key. A link-layer address longer than the
        // 8-byte array is ignored, so physicalAddressLength stays 0, as it does for an entry with
        // no NDA_LLADDR.
        if (attr->rta_type == NDA_DST && length == 4) {
            std::memcpy(&row.address, RTA_DATA(attr), 4);
            haveAddress = true;
        } else if (attr->rta_type == NDA_LLADDR && length <= row.physicalAddress.size()) {
            std::memcpy(row.physicalAddress.data(), RTA_DATA(attr), length);
            row.physicalAddressLength = static_cast<std::uint32_t>(length);
        }
    });
    // A row without a destination could not be matched for a later create or delete, so it is
    // dropped.
    if (!haveAddress)
        return std::nullopt;
    return row;
}

// The kernel finds an entry by family, interface index and NDA_DST. Callers add NDA_LLADDR only
// when creating.
NetlinkRequest neighbourRequest(std::uint16_t type, std::uint16_t flags, const ArpRow& row, std::uint16_t state)
{
    ndmsg body{};
    body.ndm_family = AF_INET;
    body.ndm_ifindex = static_cast<int>(row.interfaceIndex);
    body.ndm_state = state;
    NetlinkRequest request(type, flags, &body, sizeof body);
    request.addAttribute(NDA_DST, &row.address, sizeof row.address);
    return request;
}

std::string reachableTimePath(const std::string& interfaceName)
{
    return "/proc/sys/net/ipv4/neigh/" + interfaceName + "/base_reachable_time_ms";
}

} // namespace

std::error_code readArpTable(std::vector<ArpRow>& rows)
{
    ndmsg body{};
    body.ndm_family = AF_INET;
    // The clearing callback given to netlinkDump empties rows. On an error the rows are emptied
    // once more, so a caller never sees a partial table.
    std::error_code error = netlinkDump(
        RTM_GETNEIGH, &body, sizeof body, [&rows] { rows.clear(); },
        [&rows](const nlmsghdr* header) {
            if (auto row = rowFromMessage(header))
                rows.push_back(*row);
        });
    if (error) {
        rows.clear();
        return error;
    }
    std::sort(rows.begin(), rows.end(), [](const ArpRow& a, const ArpRow& b) {
        std::uint32_t hostA = ntohl(a.address), hostB = ntohl(b.address);
        return hostA != hostB ? hostA < hostB : a.interfaceIndex < b.interfaceIndex;
    });
    return {};
}

std::error_code createArpEntry(const ArpRow& row)
{
    if (row.interfaceIndex == 0 || row.physicalAddressLength == 0
        || row.physicalAddressLength > row.physicalAddress.size())
        return systemError(EINVAL);
    std::uint16_t state;
    if (row.type == ArpRowType::Dynamic)
        state = NUD_REACHABLE;
    else if (row.type == ArpRowType::Static)
        state = NUD_PERMANENT;
    else
        return systemError(EINVAL);
    // NLM_F_CREATE with NLM_F_REPLACE creates the entry or overwrites one with the same key.
    // NLM_F_ACK makes the kernel report success or its errno to netlinkExchange.
    NetlinkRequest request = neighbourRequest(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, row, state);
    request.addAttribute(NDA_LLADDR, row.physicalAddress.data(), row.physicalAddressLength);
    return netlinkExchange(request, {});
}

std::error_code deleteArpEntry(const ArpRow& row)
{
    if (row.interfaceIndex == 0)
        return systemError(EINVAL);
    NetlinkRequest request = neighbourRequest(RTM_DELNEIGH, NLM_F_ACK, row, 0);
    return netlinkExchange(request, {});
}

std::error_code readBaseReachableTime(const std::string& interfaceName, std::uint32_t& milliseconds)
{
    if (!isValidInterfaceName(interfaceName))
        return systemError(EINVAL);
    FileDescriptor fd(::open(reachableTimePath(interfaceName).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return lastError();
    char text[32];
    ssize_t n;
    do {
        // One byte is kept free for the terminator written below, and the read is retried after
        // EINTR.
        n = ::read(fd.get(), text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastError();
    text[n] = '\0';
    char* end = nullptr;
    // errno is reset so that an out-of-range ERANGE from strtoull can be told apart. "30000\n"
    // gives 30000, while "30x" or an empty file gives EIO.
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || (*end != '\n' && *end != '\0') || value > 0xFFFFFFFFull)
        return systemError(EIO);
    milliseconds = static_cast<std::uint32_t>(value);
    return {};
}

std::error_code writeBaseReachableTime(const std::string& interfaceName, std::uint32_t milliseconds)
{
    if (!isValidInterfaceName(interfaceName))
        return systemError(EINVAL);
    FileDescriptor fd(::open(reachableTimePath(interfaceName).c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return lastError();
    const std::string text = std::to_string(milliseconds) + "\n";
    ssize_t n;
    do {
        // The whole value goes in one write. A short write is reported as EIO rather than retried.
        n = ::write(fd.get(), text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastError();
    if (static_cast<size_t>(n) != text.size())
        return systemError(EIO);
    return {};
}

std::vector<std::string> baseReachableTimeCommand(const std::string& interfaceName, std::uint32_t milliseconds)
{
    // sysctl splits its argument at the first '='.
    if (!isValidInterfaceName(interfaceName) || interfaceName.find('=') != std::string::npos)
        return {};
    std::string key = interfaceName;
    // For example, "eth0.100" with 30000 gives
    // "net.ipv4.neigh.eth0/100.base_reachable_time_ms=30000".
    std::replace(key.begin(), key.end(), '.', '/');
    return {"sysctl", "-w", "net.ipv4.neigh." + key + ".base_reachable_time_ms=" + std::to_string(milliseconds)};
}

} // namespace tavrel::platform
