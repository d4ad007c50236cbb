/*
 * Gathers the host's adapters from three rtnetlink dumps, each collected into a map keyed by
 * kernel interface index: links (name, alias, MTU, hardware address, state), the first primary
 * IPv4 address, and the default-route gateway with the lowest metric. readNetworkAdapters merges
 * the three maps, drops loopbacks, and adds the DHCP flag from the program's QSettings list and
 * link speed and duplex from sysfs. The other public readers take an interface name, check it with
 * isValidInterfaceName before it goes into a /sys path, and read one small sysfs file each.
 */
#include "platform/network_adapters.h"

#include "platform/arp_table.h"
#include "platform/interface_name.h"
#include "platform/netlink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <QSettings>
#include <QStringList>

// <net/if.h> before the kernel headers, which then leave out their clashing copies.
#include <net/if.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifndef IFF_LOWER_UP
#define IFF_LOWER_UP 0x10000 // <linux/if.h>, which clashes with <net/if.h>
#endif

namespace tavrel::platform {

namespace {

// Reads a small pseudo-file (sysfs, procfs) whole; nullopt when it cannot be opened or read.
std::optional<std::string> readSmallFile(const std::string& path)
{
    // Closed by FileDescriptor on every return below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::string text;
    char chunk[256];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt; // e.g. EINVAL from "speed" of a link that is down
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
        // The pseudo-files read here are short; more than 4096 bytes is taken as unusable rather
        // than read on.
        if (text.size() > 4096)
            return std::nullopt;
    }
    // Trailing newlines and spaces are dropped so that callers compare and parse the bare value:
    // "1000\n" becomes "1000".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::optional<long long> parseInteger(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // strtoll sets errno only on failure, so it is cleared first; the whole text must be consumed,
    // so "12x" gives nullopt, and an out-of-range value gives ERANGE and nullopt.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::uint32_t maskFromPrefix(unsigned prefix)
{
    // Handled apart because shifting a 32-bit value by 32 is undefined. For prefix 24 the
    // host-order value is 0xFFFFFF00, which htonl turns into network byte order to match the
    // addresses it masks.
    if (prefix == 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return htonl(0xFFFFFFFFu << (32 - prefix));
}

// A link as read, with the loopback test kept beside the info so that readNetworkAdapters can drop
// it without publishing the flag.
struct LinkRecord {
    NetworkAdapterInfo info;
    bool loopback = false;
};

bool readLinks(std::map<int, LinkRecord>& links)
{
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    // The reset lambda empties the map before each attempt, so an interrupted dump leaves no stale
    // entries.
    return !netlinkDump(
        RTM_GETLINK, &body, sizeof body, [&] { links.clear(); },
        [&](const nlmsghdr* msg) {
            if (msg->nlmsg_type != RTM_NEWLINK || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return;
            ifinfomsg link;
            std::memcpy(&link, NLMSG_DATA(msg), sizeof link);
            LinkRecord record;
            record.info.index = link.ifi_index;
            // Either the flag or the device type marks a loopback.
            record.loopback = (link.ifi_flags & IFF_LOOPBACK) != 0 || link.ifi_type == ARPHRD_LOOPBACK;
            // Up only when administratively up and the carrier is present (IFF_LOWER_UP).
            record.info.linkUp = (link.ifi_flags & IFF_UP) && (link.ifi_flags & IFF_LOWER_UP);
            forEachAttribute(msg, sizeof link,
                             [&](const rtattr* attr) {
                                 switch (attr->rta_type) {
                                 case IFLA_IFNAME:
                                     record.info.deviceName = attributeString(attr);
                                     break;
                                 case IFLA_IFALIAS:
                                     record.info.friendlyName = attributeString(attr);
                                     break;
                                 case IFLA_MTU:
                                     if (auto mtu = attributeU32(attr))
                                         record.info.mtu = *mtu;
                                     break;
                                 case IFLA_ADDRESS: {
                                     // An address longer than the 8-byte array keeps its first 8
                                     // bytes with a length of 8; a 6-byte Ethernet address is
                                     // stored whole with length 6.
                                     size_t length = std::min<size_t>(RTA_PAYLOAD(attr),
                                                                      record.info.hardwareAddress.size());
                                     std::memcpy(record.info.hardwareAddress.data(), RTA_DATA(attr), length);
                                     record.info.hardwareAddressLength = static_cast<std::uint32_t>(length);
                                     break;
                                 }
                                 default:
                                     break;
                                 }
                             });
            // Links without a positive index or a name are dropped; a later message for the same
            // index replaces the earlier record.
            if (record.info.index > 0 && !record.info.deviceName.empty())
                links[record.info.index] = std::move(record);
        });
}

struct AddressRecord {
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
};

// The first primary IPv4 address of each interface.
bool readAddresses(std::map<int, AddressRecord>& addresses)
{
    ifaddrmsg body{};
    // The dump asks for IPv4 only; the family is checked again on each message.
    body.ifa_family = AF_INET;
    return !netlinkDump(
        RTM_GETADDR, &body, sizeof body, [&] { addresses.clear(); },
        [&](const nlmsghdr* msg) {
            if (msg->nlmsg_type != RTM_NEWADDR || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                return;
            ifaddrmsg address;
            std::memcpy(&address, NLMSG_DATA(msg), sizeof address);
            if (address.ifa_family != AF_INET)
                return;
            // ifa_flags holds only 8 bits; an IFA_FLAGS attribute, when present, replaces them
            // with the full 32-bit set.
            std::uint32_t flags = address.ifa_flags;
            std::optional<std::uint32_t> local, peer;
            forEachAttribute(msg, sizeof address,
                             [&](const rtattr* attr) {
                                 if (attr->rta_type == IFA_LOCAL)
                                     local = attributeU32(attr);
                                 else if (attr->rta_type == IFA_ADDRESS)
                                     peer = attributeU32(attr);
                                 else if (attr->rta_type == IFA_FLAGS) {
                                     if (auto extended = attributeU32(attr))
                                         flags = *extended;
                                 }
                             });
            // Secondary addresses are never reported, whatever their order in the dump.
            if (flags & IFA_F_SECONDARY)
                return;
            // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer on point-to-point links.
            std::optional<std::uint32_t> own = local ? local : peer;
            int index = static_cast<int>(address.ifa_index);
            // An interface keeps its first primary address in dump order; later ones are ignored.
            // A message with neither IFA_LOCAL nor IFA_ADDRESS is skipped.
            if (!own || addresses.count(index))
                return;
            addresses[index] = AddressRecord{*own, maskFromPrefix(address.ifa_prefixlen)};
        });
}

// Gateway of the default route (main table) through each interface; the lowest metric wins.
bool readGateways(std::map<int, std::uint32_t>& gateways)
{
    // Lowest metric seen so far per index, kept beside gateways and cleared with it before every
    // attempt.
    std::map<int, std::uint32_t> metrics;
    rtmsg body{};
    body.rtm_family = AF_INET;
    auto consider = [&](int index, std::uint32_t gateway, std::uint32_t metric) {
        // Routes without an interface index, or with no gateway (a directly connected default),
        // are ignored.
        if (index <= 0 || gateway == 0)
            return;
        auto known = metrics.find(index);
        // A lower metric replaces the earlier gateway; an equal one keeps the first seen. With
        // metrics 600 then 100 through index 2, the gateway of the metric-100 route wins.
        if (known != metrics.end() && known->second <= metric)
            return;
        metrics[index] = metric;
        gateways[index] = gateway;
    };
    return !netlinkDump(
        RTM_GETROUTE, &body, sizeof body,
        [&] {
            gateways.clear();
            metrics.clear();
        },
        [&](const nlmsghdr* msg) {
            if (msg->nlmsg_type != RTM_NEWROUTE || msg->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                return;
            rtmsg route;
            std::memcpy(&route, NLMSG_DATA(msg), sizeof route);
            // Only IPv4 unicast default routes, those with a zero-length destination, are
            // considered.
            if (route.rtm_family != AF_INET || route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST)
                return;
            // rtm_table holds 8 bits; an RTA_TABLE attribute carries the full table id and
            // overrides it.
            std::uint32_t table = route.rtm_table;
            std::optional<std::uint32_t> gateway, outputInterface;
            std::uint32_t metric = 0;
            std::vector<std::pair<int, std::uint32_t>> hops;
            forEachAttribute(
                msg, sizeof route, [&](const rtattr* attr) {
                    switch (attr->rta_type) {
                    case RTA_TABLE:
                        if (auto t = attributeU32(attr))
                            table = *t;
                        break;
                    case RTA_GATEWAY:
                        gateway = attributeU32(attr);
                        break;
                    case RTA_OIF:
                        outputInterface = attributeU32(attr);
                        break;
                    case RTA_PRIORITY:
                        if (auto m = attributeU32(attr))
                            metric = *m;
                        break;
                    case RTA_MULTIPATH: {
                        auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attr));
                        int left = static_cast<int>(RTA_PAYLOAD(attr));
                        // Each next hop is read only while a whole rtnexthop header fits and its
                        // length is neither below that size nor past the remaining payload, so a
                        // malformed entry ends the walk.
                        while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
                               hop->rtnh_len <= left) {
                            std::optional<std::uint32_t> hopGateway;
                            // A hop's own attributes follow its header; only its gateway is used,
                            // paired with the hop's interface index.
                            forEachAttribute(RTNH_DATA(hop), hop->rtnh_len - RTNH_LENGTH(0), [&](const rtattr* a) {
                                if (a->rta_type == RTA_GATEWAY)
                                    hopGateway = attributeU32(a);
                            });
                            if (hopGateway)
                                hops.emplace_back(hop->rtnh_ifindex, *hopGateway);
                            left -= RTNH_ALIGN(hop->rtnh_len);
                            hop = RTNH_NEXT(hop);
                        }
                        break;
                    }
                    default:
                        break;
                    }
                });
            // The table is checked after the attribute walk because RTA_TABLE may have changed it.
            if (table != RT_TABLE_MAIN)
                return;
            if (gateway && outputInterface)
                consider(static_cast<int>(*outputInterface), *gateway, metric);
            // Every next hop of a multipath route competes with the route's single metric.
            for (const auto& [index, hopGateway] : hops)
                consider(index, hopGateway, metric);
        });
}

constexpr char dhcpInterfacesKey[] = "network/dhcpInterfaces";

// Read fresh on every call, so a change made through setDhcpInterfaces counts at the next read;
// names are trimmed and blank entries dropped.
std::set<std::string> dhcpInterfaces()
{
    std::set<std::string> names;
    for (const QString& name : QSettings().value(dhcpInterfacesKey).toStringList()) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty())
            names.insert(trimmed.toStdString());
    }
    return names;
}

} // namespace

std::optional<std::uint64_t> readLinkSpeed(const std::string& deviceName)
{
    if (!isValidInterfaceName(deviceName))
        return std::nullopt;
    auto text = readSmallFile("/sys/class/net/" + deviceName + "/speed");
    if (!text)
        return std::nullopt;
    auto megabits = parseInteger(*text);
    // Negative values (-1) are how drivers say "unknown".
    if (!megabits || *megabits <= 0)
        return std::nullopt;
    constexpr std::uint64_t perMegabit = 1000000;
    // Guards the multiplication: megabits above max/1000000 would overflow. Otherwise 1000 Mb/s
    // gives 1000000000 bits per second.
    if (static_cast<std::uint64_t>(*megabits) > std::numeric_limits<std::uint64_t>::max() / perMegabit)
        return std::nullopt;
    return static_cast<std::uint64_t>(*megabits) * perMegabit;
}

std::optional<bool> readLinkFullDuplex(const std::string& deviceName)
{
    if (!isValidInterfaceName(deviceName))
        return std::nullopt;
    auto text = readSmallFile("/sys/class/net/" + deviceName + "/duplex");
    if (!text)
        return std::nullopt;
    if (*text == "full")
        return true;
    if (*text == "half")
        return false;
    // Any text other than "full" or "half" counts as unknown.
    return std::nullopt;
}

std::optional<std::vector<std::string>> readInterfaceNames()
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/sys/class/net"), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (isValidInterfaceName(name))
            names.push_back(std::move(name));
    }
    if (errno != 0)
        return std::nullopt;
    // Sorted by name, since the directory gives no defined order.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::uint64_t> readTransmittedBytes(const std::string& deviceName)
{
    if (!isValidInterfaceName(deviceName))
        return std::nullopt;
    auto text = readSmallFile("/sys/class/net/" + deviceName + "/statistics/tx_bytes");
    if (!text)
        return std::nullopt;
    auto value = parseInteger(*text);
    // A negative count is not a usable byte total.
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::optional<InterfaceParameters> readInterfaceParameters(const std::string& deviceName)
{
    if (!isValidInterfaceName(deviceName))
        return std::nullopt;
    unsigned index = ::if_nametoindex(deviceName.c_str());
    // if_nametoindex gives 0 for an unknown name; an index beyond INT_MAX could not fit the int
    // field.
    if (index == 0 || index > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::uint32_t milliseconds = 0;
    // Any non-zero result of readBaseReachableTime is taken as failure.
    if (readBaseReachableTime(deviceName, milliseconds))
        return std::nullopt;
    return InterfaceParameters{static_cast<int>(index), milliseconds};
}

std::optional<std::vector<NetworkAdapterInfo>> readNetworkAdapters()
{
    std::map<int, LinkRecord> links;
    std::map<int, AddressRecord> addresses;
    std::map<int, std::uint32_t> gateways;
    // All three dumps must succeed; no list is built from a partial read.
    if (!readLinks(links) || !readAddresses(addresses) || !readGateways(gateways))
        return std::nullopt;

    const std::set<std::string> dhcp = dhcpInterfaces();
    std::vector<NetworkAdapterInfo> adapters;
    // The map is ordered by index, so adapters come out in kernel index order; each link record is
    // moved from and not used again.
    for (auto& [index, link] : links) {
        if (link.loopback)
            continue;
        NetworkAdapterInfo info = std::move(link.info);
        info.description = info.deviceName;
        if (auto address = addresses.find(index); address != addresses.end()) {
            info.ip = address->second.ip;
            info.mask = address->second.mask;
        }
        if (auto gateway = gateways.find(index); gateway != gateways.end())
            info.gateway = gateway->second;
        info.dhcpEnabled = dhcp.count(info.deviceName) != 0;
        // Speed and duplex are read from sysfs per adapter and stay nullopt where the files cannot
        // be read.
        info.speedBitsPerSecond = readLinkSpeed(info.deviceName);
        info.fullDuplex = readLinkFullDuplex(info.deviceName);
        adapters.push_back(std::move(info));
    }
    return adapters;
}

void setDhcpInterfaces(std::vector<std::string> deviceNames)
{
    QSettings settings;
    // An empty list removes the key, so later reads find no DHCP interfaces rather than an empty
    // stored list.
    if (deviceNames.empty()) {
        settings.remove(dhcpInterfacesKey);
        return;
    }
    QStringList names;
    for (const std::string& name : deviceNames)
        names.append(QString::fromStdString(name));
    settings.setValue(dhcpInterfacesKey, names);
}

bool dhcpEnabledFor(const std::string& deviceName)
{
    // Rereads the setting on every call rather than caching it.
    return dhcpInterfaces().count(deviceName) != 0;
}

} // namespace tavrel::platform
