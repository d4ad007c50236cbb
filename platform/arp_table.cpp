#include "platform/arp_table.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tavrel::platform {

namespace {

std::error_code systemError(int value)
{
    return std::error_code(value, std::system_category());
}

std::error_code lastError()
{
    return systemError(errno != 0 ? errno : EIO);
}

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

// One rtnetlink request built in place: header, fixed body, then attributes.
class NetlinkRequest {
public:
    NetlinkRequest(std::uint16_t type, std::uint16_t flags, const void* body, size_t bodyLength)
        : bytes_(NLMSG_SPACE(bodyLength), 0)
    {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodyLength));
        header.nlmsg_type = type;
        header.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
        std::memcpy(bytes_.data(), &header, sizeof header);
        std::memcpy(bytes_.data() + NLMSG_HDRLEN, body, bodyLength);
    }

    void addAttribute(std::uint16_t type, const void* data, size_t length)
    {
        size_t at = NLMSG_ALIGN(bytes_.size());
        bytes_.resize(at + RTA_SPACE(length), 0);
        rtattr attr{};
        attr.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(length));
        attr.rta_type = type;
        std::memcpy(bytes_.data() + at, &attr, sizeof attr);
        std::memcpy(bytes_.data() + at + RTA_LENGTH(0), data, length);
        setLength(static_cast<std::uint32_t>(at + RTA_LENGTH(length)));
    }

    void setSequence(std::uint32_t sequence) { std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_seq), &sequence, 4); }
    const std::vector<char>& bytes() const { return bytes_; }
    size_t length() const
    {
        std::uint32_t length;
        std::memcpy(&length, bytes_.data(), 4);
        return length;
    }

private:
    void setLength(std::uint32_t length) { std::memcpy(bytes_.data(), &length, 4); }
    std::vector<char> bytes_;
};

// Sends one request and reads the answer: every data message goes to `visit` (dumps), the
// exchange ends at NLMSG_DONE or at the kernel's acknowledgement, whose error it returns.
std::error_code netlinkExchange(NetlinkRequest& request, const std::function<void(const nlmsghdr*)>& visit)
{
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return lastError();
    // A kernel that never answers must not hang the caller.
    timeval timeout{2, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return lastError();
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return lastError();
    socklen_t localLength = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return lastError();

    static std::atomic<std::uint32_t> nextSequence{1};
    const std::uint32_t sequence = nextSequence++;
    request.setSequence(sequence);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), request.bytes().data(), request.length(), 0,
                        reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return lastError();
    if (static_cast<size_t>(sent) != request.length())
        return systemError(EIO);

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        sockaddr_nl from{};
        iovec io{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        ssize_t received = ::recvmsg(fd.get(), &message, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return lastError(); // EAGAIN: the time-out above
        }
        if (received == 0 || (message.msg_flags & MSG_TRUNC))
            return systemError(EIO);
        if (from.nl_pid != 0)
            continue; // not from the kernel
        int remaining = static_cast<int>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_seq != sequence || header->nlmsg_pid != local.nl_pid)
                continue;
            if (header->nlmsg_flags & NLM_F_DUMP_INTR)
                return systemError(EAGAIN); // the table changed under the dump; the caller may retry
            if (header->nlmsg_type == NLMSG_DONE)
                return {};
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return systemError(EIO);
                nlmsgerr error;
                std::memcpy(&error, NLMSG_DATA(header), sizeof error);
                return error.error == 0 ? std::error_code{} : systemError(-error.error);
            }
            if (visit)
                visit(header);
        }
    }
}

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
    int remaining = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    auto* attr = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(ndmsg)));
    for (; RTA_OK(attr, remaining); attr = RTA_NEXT(attr, remaining)) {
        size_t length = RTA_PAYLOAD(attr);
        if (attr->rta_type == NDA_DST && length == 4) {
            std::memcpy(&row.address, RTA_DATA(attr), 4);
            haveAddress = true;
        } else if (attr->rta_type == NDA_LLADDR && length <= row.physicalAddress.size()) {
            std::memcpy(row.physicalAddress.data(), RTA_DATA(attr), length);
            row.physicalAddressLength = static_cast<std::uint32_t>(length);
        }
    }
    if (!haveAddress)
        return std::nullopt;
    return row;
}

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
    rows.clear();
    ndmsg body{};
    body.ndm_family = AF_INET;
    std::error_code error;
    // A dump interrupted by a concurrent change is worthless; a few tries get a clean one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        rows.clear();
        NetlinkRequest request(RTM_GETNEIGH, NLM_F_DUMP, &body, sizeof body);
        error = netlinkExchange(request, [&rows](const nlmsghdr* header) {
            if (auto row = rowFromMessage(header))
                rows.push_back(*row);
        });
        if (error != std::errc::resource_unavailable_try_again)
            break;
    }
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

bool isPossibleInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '/' || c == ':' || u <= ' ' || u == 0x7F;
    });
}

std::error_code readBaseReachableTime(const std::string& interfaceName, std::uint32_t& milliseconds)
{
    if (!isPossibleInterfaceName(interfaceName))
        return systemError(EINVAL);
    FileDescriptor fd(::open(reachableTimePath(interfaceName).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return lastError();
    char text[32];
    ssize_t n;
    do {
        n = ::read(fd.get(), text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastError();
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || (*end != '\n' && *end != '\0') || value > 0xFFFFFFFFull)
        return systemError(EIO);
    milliseconds = static_cast<std::uint32_t>(value);
    return {};
}

std::error_code writeBaseReachableTime(const std::string& interfaceName, std::uint32_t milliseconds)
{
    if (!isPossibleInterfaceName(interfaceName))
        return systemError(EINVAL);
    FileDescriptor fd(::open(reachableTimePath(interfaceName).c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return lastError();
    const std::string text = std::to_string(milliseconds) + "\n";
    ssize_t n;
    do {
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
    if (!isPossibleInterfaceName(interfaceName) || interfaceName.find('=') != std::string::npos)
        return {};
    std::string key = interfaceName;
    std::replace(key.begin(), key.end(), '.', '/');
    return {"sysctl", "-w", "net.ipv4.neigh." + key + ".base_reachable_time_ms=" + std::to_string(milliseconds)};
}

} // namespace tavrel::platform
