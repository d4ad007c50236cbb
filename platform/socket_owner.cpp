#include "platform/socket_owner.h"

#include "platform/netlink.h"

#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tavrel::platform {

namespace {

// One end of a connection as inet_diag names it: ports and addresses in network byte order, an
// IPv4 address in the first word.
struct End {
    std::uint8_t family = 0;
    std::uint16_t port = 0;
    std::uint32_t address[4] = {};

    bool operator==(const End& other) const
    {
        const std::size_t words = family == AF_INET ? 1 : 4;
        return family == other.family && port == other.port &&
               std::memcmp(address, other.address, words * sizeof address[0]) == 0;
    }
};

bool v4Mapped(const std::uint32_t address[4])
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, prefix, sizeof prefix) == 0;
}

// A dual-stack socket talking IPv4 is found, and reported, under its IPv4-mapped addresses.
End makeEnd(std::uint8_t family, std::uint16_t port, const std::uint32_t address[4])
{
    End end;
    end.port = port;
    if (family == AF_INET6 && v4Mapped(address)) {
        end.family = AF_INET;
        end.address[0] = address[3];
    } else {
        end.family = family;
        std::memcpy(end.address, address, (family == AF_INET ? 1 : 4) * sizeof address[0]);
    }
    return end;
}

bool readEnd(const sockaddr_storage& storage, End& end)
{
    std::uint32_t address[4] = {};
    if (storage.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &storage, sizeof in);
        address[0] = in.sin_addr.s_addr;
        end = makeEnd(AF_INET, in.sin_port, address);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &storage, sizeof in6);
        std::memcpy(address, &in6.sin6_addr, sizeof address);
        end = makeEnd(AF_INET6, in6.sin6_port, address);
        return true;
    }
    return false;
}

// States of a connected socket. A socket in TIME_WAIT or a pending request is reported as user 0,
// and a lookup that misses the connection falls back to a listener.
bool connectedState(std::uint8_t state)
{
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
        return true;
    default:
        return false;
    }
}

} // namespace

std::error_code tcpPeerOwner(int fd, std::uint32_t& uid)
{
    int protocol = 0;
    socklen_t length = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0)
        return lastError();
    if (protocol != IPPROTO_TCP)
        return systemError(EPROTONOSUPPORT);
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    length = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0)
        return lastError();
    length = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
        return lastError();
    End local;
    End peer;
    if (!readEnd(ours, local) || !readEnd(theirs, peer))
        return systemError(EPROTONOSUPPORT);
    if (local.family != peer.family)
        return systemError(ENOENT);

    // The peer's socket: its own end is our peer, its far end is us.
    inet_diag_req_v2 body{};
    body.sdiag_family = peer.family;
    body.sdiag_protocol = IPPROTO_TCP;
    body.idiag_states = ~0u;
    body.id.idiag_sport = peer.port;
    body.id.idiag_dport = local.port;
    std::memcpy(body.id.idiag_src, peer.address, sizeof peer.address);
    std::memcpy(body.id.idiag_dst, local.address, sizeof local.address);
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The acknowledgement ends the exchange after the one answer.
    NetlinkRequest request(SOCK_DIAG_BY_FAMILY, NLM_F_ACK, &body, sizeof body);

    bool found = false;
    std::uint32_t owner = 0;
    const std::error_code error = netlinkExchange(
        request,
        [&](const nlmsghdr* header) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return;
            inet_diag_msg message;
            std::memcpy(&message, NLMSG_DATA(header), sizeof message);
            // Only the very socket asked for: never a listener or a closed connection's remains.
            // A socket its process has closed lives on as an orphan without an inode, which the
            // kernel reports as user 0 whoever made it: only a socket with an inode has an owner.
            if (!connectedState(message.idiag_state) || message.idiag_inode == 0 ||
                !(makeEnd(message.idiag_family, message.id.idiag_sport, message.id.idiag_src) == peer) ||
                !(makeEnd(message.idiag_family, message.id.idiag_dport, message.id.idiag_dst) == local))
                return;
            found = true;
            owner = message.idiag_uid;
        },
        NETLINK_SOCK_DIAG);
    if (error)
        return error;
    if (!found)
        return systemError(ENOENT);
    uid = owner;
    return {};
}

} // namespace tavrel::platform
