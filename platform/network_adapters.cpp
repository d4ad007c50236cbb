#include "platform/network_adapters.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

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

// Closes a file descriptor on every path out of a reader.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads a small pseudo-file (sysfs, procfs) whole; nullopt when it cannot be opened or read.
std::optional<std::string> readSmallFile(const std::string& path)
{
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
        if (text.size() > 4096)
            return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::optional<long long> parseInteger(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::uint32_t maskFromPrefix(unsigned prefix)
{
    if (prefix == 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    return htonl(0xFFFFFFFFu << (32 - prefix));
}

// One attribute walk over the rtattr list that follows a message body.
void forEachAttribute(const void* start, size_t length, const std::function<void(const rtattr*)>& visit)
{
    auto* attr = static_cast<const rtattr*>(start);
    int remaining = static_cast<int>(length);
    for (; RTA_OK(attr, remaining); attr = RTA_NEXT(attr, remaining))
        visit(attr);
}

std::optional<std::uint32_t> attributeU32(const rtattr* attr)
{
    if (RTA_PAYLOAD(attr) < sizeof(std::uint32_t))
        return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, RTA_DATA(attr), sizeof value);
    return value;
}

std::string attributeString(const rtattr* attr)
{
    auto* data = static_cast<const char*>(RTA_DATA(attr));
    size_t length = RTA_PAYLOAD(attr);
    return std::string(data, strnlen(data, length));
}

// Sends one dump request and hands every answer message of the requested type to `visit`.
// false when the socket fails, the kernel reports an error, the answer is truncated or the
// dump was interrupted by a concurrent change (the caller retries that).
enum class DumpResult { Ok, Failed, Interrupted };

DumpResult netlinkDump(std::uint16_t type, const void* body, size_t bodyLength,
                       const std::function<void(const nlmsghdr*)>& visit)
{
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return DumpResult::Failed;

    // A kernel that never answers must not stall the adapter watch forever.
    timeval timeout{2, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return DumpResult::Failed;

    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return DumpResult::Failed;
    socklen_t localLength = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return DumpResult::Failed;

    static std::uint32_t sequenceCounter = 0;
    static std::mutex sequenceMutex;
    std::uint32_t sequence;
    {
        std::lock_guard<std::mutex> guard(sequenceMutex);
        sequence = ++sequenceCounter;
    }

    std::vector<std::uint8_t> request(NLMSG_SPACE(bodyLength), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodyLength));
    header.nlmsg_type = type;
    header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header.nlmsg_seq = sequence;
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(request.data() + NLMSG_HDRLEN, body, bodyLength);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), request.data(), header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(header.nlmsg_len))
        return DumpResult::Failed;

    // 32-bit aligned so that the netlink macros may walk it.
    std::vector<std::uint32_t> buffer(64 * 1024 / sizeof(std::uint32_t));
    const size_t bufferBytes = buffer.size() * sizeof(std::uint32_t);
    bool interrupted = false;
    for (;;) {
        sockaddr_nl from{};
        iovec io{buffer.data(), bufferBytes};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        ssize_t received = ::recvmsg(fd.get(), &message, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return DumpResult::Failed;
        }
        if (received == 0 || (message.msg_flags & MSG_TRUNC))
            return DumpResult::Failed;
        if (from.nl_pid != 0)
            continue; // not from the kernel

        int remaining = static_cast<int>(received);
        for (auto* msg = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(msg, remaining);
             msg = NLMSG_NEXT(msg, remaining)) {
            if (msg->nlmsg_seq != sequence || msg->nlmsg_pid != local.nl_pid)
                continue;
            if (msg->nlmsg_flags & NLM_F_DUMP_INTR)
                interrupted = true;
            if (msg->nlmsg_type == NLMSG_DONE)
                return interrupted ? DumpResult::Interrupted : DumpResult::Ok;
            if (msg->nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error{};
                if (msg->nlmsg_len < NLMSG_LENGTH(sizeof error))
                    return DumpResult::Failed;
                std::memcpy(&error, NLMSG_DATA(msg), sizeof error);
                if (error.error == 0)
                    continue; // an acknowledgement, not a failure
                return DumpResult::Failed;
            }
            if (msg->nlmsg_type == NLMSG_OVERRUN)
                return DumpResult::Failed;
            visit(msg);
        }
        if (remaining != 0)
            return DumpResult::Failed; // a partial message: the answer is not usable
    }
}

// Retries a dump that a concurrent change interrupted; such a dump may have skipped entries.
bool dumpWithRetry(std::uint16_t type, const void* body, size_t bodyLength,
                   const std::function<void()>& reset, const std::function<void(const nlmsghdr*)>& visit)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        reset();
        switch (netlinkDump(type, body, bodyLength, visit)) {
        case DumpResult::Ok:
            return true;
        case DumpResult::Failed:
            return false;
        case DumpResult::Interrupted:
            break;
        }
    }
    return false;
}

struct LinkRecord {
    NetworkAdapterInfo info;
    bool loopback = false;
};

bool readLinks(std::map<int, LinkRecord>& links)
{
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    return dumpWithRetry(
        RTM_GETLINK, &body, sizeof body, [&] { links.clear(); },
        [&](const nlmsghdr* msg) {
            if (msg->nlmsg_type != RTM_NEWLINK || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return;
            ifinfomsg link;
            std::memcpy(&link, NLMSG_DATA(msg), sizeof link);
            LinkRecord record;
            record.info.index = link.ifi_index;
            record.loopback = (link.ifi_flags & IFF_LOOPBACK) != 0 || link.ifi_type == ARPHRD_LOOPBACK;
            record.info.linkUp = (link.ifi_flags & IFF_UP) && (link.ifi_flags & IFF_LOWER_UP);
            const auto* attributes = reinterpret_cast<const std::uint8_t*>(NLMSG_DATA(msg)) + NLMSG_ALIGN(sizeof link);
            forEachAttribute(attributes, msg->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(sizeof link)),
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
    body.ifa_family = AF_INET;
    return dumpWithRetry(
        RTM_GETADDR, &body, sizeof body, [&] { addresses.clear(); },
        [&](const nlmsghdr* msg) {
            if (msg->nlmsg_type != RTM_NEWADDR || msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                return;
            ifaddrmsg address;
            std::memcpy(&address, NLMSG_DATA(msg), sizeof address);
            if (address.ifa_family != AF_INET)
                return;
            std::uint32_t flags = address.ifa_flags;
            std::optional<std::uint32_t> local, peer;
            const auto* attributes =
                reinterpret_cast<const std::uint8_t*>(NLMSG_DATA(msg)) + NLMSG_ALIGN(sizeof address);
            forEachAttribute(attributes, msg->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(sizeof address)),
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
            if (flags & IFA_F_SECONDARY)
                return;
            // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer on point-to-point links.
            std::optional<std::uint32_t> own = local ? local : peer;
            int index = static_cast<int>(address.ifa_index);
            if (!own || addresses.count(index))
                return;
            addresses[index] = AddressRecord{*own, maskFromPrefix(address.ifa_prefixlen)};
        });
}

// Gateway of the default route (main table) through each interface; the lowest metric wins.
bool readGateways(std::map<int, std::uint32_t>& gateways)
{
    std::map<int, std::uint32_t> metrics;
    rtmsg body{};
    body.rtm_family = AF_INET;
    auto consider = [&](int index, std::uint32_t gateway, std::uint32_t metric) {
        if (index <= 0 || gateway == 0)
            return;
        auto known = metrics.find(index);
        if (known != metrics.end() && known->second <= metric)
            return;
        metrics[index] = metric;
        gateways[index] = gateway;
    };
    return dumpWithRetry(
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
            if (route.rtm_family != AF_INET || route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST)
                return;
            std::uint32_t table = route.rtm_table;
            std::optional<std::uint32_t> gateway, outputInterface;
            std::uint32_t metric = 0;
            std::vector<std::pair<int, std::uint32_t>> hops;
            const auto* attributes = reinterpret_cast<const std::uint8_t*>(NLMSG_DATA(msg)) + NLMSG_ALIGN(sizeof route);
            forEachAttribute(
                attributes, msg->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(sizeof route)), [&](const rtattr* attr) {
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
                        while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
                               hop->rtnh_len <= left) {
                            std::optional<std::uint32_t> hopGateway;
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
            if (table != RT_TABLE_MAIN)
                return;
            if (gateway && outputInterface)
                consider(static_cast<int>(*outputInterface), *gateway, metric);
            for (const auto& [index, hopGateway] : hops)
                consider(index, hopGateway, metric);
        });
}

std::mutex dhcpMutex;
std::set<std::string>& dhcpInterfaces()
{
    static std::set<std::string> names;
    return names;
}

} // namespace

bool isValidInterfaceName(const std::string& deviceName)
{
    if (deviceName.empty() || deviceName.size() >= IFNAMSIZ || deviceName == "." || deviceName == "..")
        return false;
    return std::none_of(deviceName.begin(), deviceName.end(), [](char c) {
        return c == '/' || c == ':' || c == '\0' || c == ' ' || c == '\t' || c == '\n';
    });
}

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
    return std::nullopt;
}

std::optional<std::vector<std::string>> readInterfaceNames()
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/sys/class/net"), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (isValidInterfaceName(name))
            names.push_back(std::move(name));
    }
    if (errno != 0)
        return std::nullopt;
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
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

std::optional<InterfaceParameters> readInterfaceParameters(const std::string& deviceName)
{
    if (!isValidInterfaceName(deviceName))
        return std::nullopt;
    unsigned index = ::if_nametoindex(deviceName.c_str());
    if (index == 0 || index > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return std::nullopt;
    auto text = readSmallFile("/proc/sys/net/ipv4/neigh/" + deviceName + "/base_reachable_time_ms");
    if (!text)
        return std::nullopt;
    auto value = parseInteger(*text);
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return InterfaceParameters{static_cast<int>(index), static_cast<std::uint32_t>(*value)};
}

std::optional<std::vector<NetworkAdapterInfo>> readNetworkAdapters()
{
    std::map<int, LinkRecord> links;
    std::map<int, AddressRecord> addresses;
    std::map<int, std::uint32_t> gateways;
    if (!readLinks(links) || !readAddresses(addresses) || !readGateways(gateways))
        return std::nullopt;

    std::vector<NetworkAdapterInfo> adapters;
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
        info.dhcpEnabled = dhcpEnabledFor(info.deviceName);
        info.speedBitsPerSecond = readLinkSpeed(info.deviceName);
        info.fullDuplex = readLinkFullDuplex(info.deviceName);
        adapters.push_back(std::move(info));
    }
    return adapters;
}

void setDhcpInterfaces(std::vector<std::string> deviceNames)
{
    std::lock_guard<std::mutex> guard(dhcpMutex);
    dhcpInterfaces() = std::set<std::string>(deviceNames.begin(), deviceNames.end());
}

bool dhcpEnabledFor(const std::string& deviceName)
{
    std::lock_guard<std::mutex> guard(dhcpMutex);
    return dhcpInterfaces().count(deviceName) != 0;
}

} // namespace tavrel::platform
