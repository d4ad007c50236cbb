/*
 * Builds rtnetlink requests in a byte vector, sends each over a fresh netlink socket and walks the
 * kernel's answer, handing every data message to a visitor. NetlinkRequest keeps the header's
 * nlmsg_len current as attributes are appended, and netlinkExchange stamps a sequence number from
 * a process-wide counter just before sending. netlinkDump wraps the exchange so that an
 * interrupted dump is rerun with a fresh request, calling reset first each time. The
 * forEachAttribute overloads and the attribute readers decode what the visitor receives, copying
 * payloads through memcpy rather than casting their pointers.
 */
#include "platform/netlink.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tavrel::platform {

FileDescriptor::~FileDescriptor()
{
    // A negative value means nothing was opened, so there is nothing to close.
    if (fd_ >= 0)
        ::close(fd_);
}

std::error_code systemError(int value)
{
    return std::error_code(value, std::system_category());
}

std::error_code lastError()
{
    // Falls back to EIO so that a failing call that left errno at 0 still yields a non-zero error
    // code.
    return systemError(errno != 0 ? errno : EIO);
}

NetlinkRequest::NetlinkRequest(std::uint16_t type, std::uint16_t flags, const void* body, std::size_t bodyLength)
    : bytes_(NLMSG_SPACE(bodyLength), 0)
{
    // The buffer is NLMSG_SPACE long, header plus body rounded up to 4 bytes, while nlmsg_len
    // holds the unpadded NLMSG_LENGTH; for a 16-byte body both are 32. NLM_F_REQUEST is always
    // added to the caller's flags, and the body is copied right after the aligned header.
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(bodyLength));
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
    std::memcpy(bytes_.data(), &header, sizeof header);
    std::memcpy(bytes_.data() + NLMSG_HDRLEN, body, bodyLength);
}

void NetlinkRequest::addAttribute(std::uint16_t type, const void* data, std::size_t length)
{
    // Appends at the padded end, then rewrites nlmsg_len to end at the attribute's unpadded
    // length: after a 16-byte body (32 bytes), a 5-byte attribute grows the buffer to 44 bytes and
    // sets nlmsg_len to 41. The next call starts again from the padded size.
    std::size_t at = NLMSG_ALIGN(bytes_.size());
    bytes_.resize(at + RTA_SPACE(length), 0);
    rtattr attr{};
    attr.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(length));
    attr.rta_type = type;
    std::memcpy(bytes_.data() + at, &attr, sizeof attr);
    std::memcpy(bytes_.data() + at + RTA_LENGTH(0), data, length);
    const auto total = static_cast<std::uint32_t>(at + RTA_LENGTH(length));
    std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_len), &total, sizeof total);
}

void NetlinkRequest::setSequence(std::uint32_t sequence)
{
    std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_seq), &sequence, sizeof sequence);
}

// Read back from the header, so it follows every addAttribute; this, not bytes().size(), is how
// many bytes are sent.
std::size_t NetlinkRequest::length() const
{
    std::uint32_t length;
    std::memcpy(&length, bytes_.data() + offsetof(nlmsghdr, nlmsg_len), sizeof length);
    return length;
}

std::error_code netlinkExchange(NetlinkRequest& request, const NetlinkVisitor& visit, int protocol)
{
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
    if (fd.get() < 0)
        return lastError();
    // A kernel that never answers must not hang the caller.
    timeval timeout{2, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return lastError();
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Binding with nl_pid 0 lets the kernel choose the port id; getsockname reads it back so that
    // answers can be matched on nlmsg_pid below.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return lastError();
    socklen_t localLength = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
        return lastError();

    // Shared by every thread; the atomic increment gives each exchange its own sequence number,
    // which the kernel's answers echo.
    static std::atomic<std::uint32_t> nextSequence{1};
    const std::uint32_t sequence = nextSequence++;
    request.setSequence(sequence);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), request.bytes().data(), request.length(), 0, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return lastError();
    // A short send of the datagram means the kernel did not take the whole request.
    if (static_cast<std::size_t>(sent) != request.length())
        return systemError(EIO);

    // 32-bit aligned so that the netlink macros may walk it.
    std::vector<std::uint32_t> buffer(64 * 1024 / sizeof(std::uint32_t));
    const std::size_t bufferBytes = buffer.size() * sizeof(std::uint32_t);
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
            // The time-out above; EAGAIN is kept for a dump that a change interrupted.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return systemError(ETIMEDOUT);
            return lastError();
        }
        // MSG_TRUNC means a datagram did not fit the 64 KiB buffer, so part of the answer is lost
        // and the exchange fails rather than return an incomplete result.
        if (received == 0 || (message.msg_flags & MSG_TRUNC))
            return systemError(EIO);
        if (from.nl_pid != 0)
            continue; // not from the kernel
        int remaining = static_cast<int>(received);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            // Messages that belong to another request or port are skipped, not treated as errors.
            if (header->nlmsg_seq != sequence || header->nlmsg_pid != local.nl_pid)
                continue;
            if (header->nlmsg_flags & NLM_F_DUMP_INTR)
                return systemError(EAGAIN);
            if (header->nlmsg_type == NLMSG_DONE)
                return {};
            if (header->nlmsg_type == NLMSG_OVERRUN)
                return systemError(EIO);
            // An error message whose error is 0 is the kernel's acknowledgement; any other value
            // is a negated errno, so -error.error is the code returned.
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
        if (remaining != 0)
            return systemError(EIO); // a partial message: the answer is not usable
    }
}

std::error_code netlinkDump(std::uint16_t type, const void* body, std::size_t bodyLength,
                            const std::function<void()>& reset, const NetlinkVisitor& visit)
{
    std::error_code error;
    // Up to three attempts. Reset clears whatever the visitor gathered from an interrupted
    // attempt, and each attempt builds a new request so that netlinkExchange stamps a fresh
    // sequence. Any result other than EAGAIN, success included, ends the loop; after three
    // interrupted dumps that EAGAIN is returned.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (reset)
            reset();
        NetlinkRequest request(type, NLM_F_DUMP, body, bodyLength);
        error = netlinkExchange(request, visit);
        if (error != std::errc::resource_unavailable_try_again)
            break;
    }
    return error;
}

void forEachAttribute(const nlmsghdr* message, std::size_t bodyLength, const std::function<void(const rtattr*)>& visit)
{
    // Attributes start after the header and the body padded to 4 bytes: for an 8-byte ifaddrmsg,
    // 16 + 8 = 24. A message shorter than that has no attributes and the visitor is never called.
    const std::size_t start = NLMSG_LENGTH(NLMSG_ALIGN(bodyLength));
    if (message->nlmsg_len < start)
        return;
    forEachAttribute(reinterpret_cast<const std::uint8_t*>(message) + start, message->nlmsg_len - start, visit);
}

void forEachAttribute(const void* start, std::size_t length, const std::function<void(const rtattr*)>& visit)
{
    auto* attr = static_cast<const rtattr*>(start);
    int remaining = static_cast<int>(length);
    // RTA_OK stops the walk at the first attribute that is shorter than its own header or runs
    // past `length`; the attributes before it are still visited.
    for (; RTA_OK(attr, remaining); attr = RTA_NEXT(attr, remaining))
        visit(attr);
}

std::optional<std::uint32_t> attributeU32(const rtattr* attr)
{
    // A payload shorter than four bytes gives nullopt; memcpy reads the value whatever the
    // payload's alignment.
    if (RTA_PAYLOAD(attr) < sizeof(std::uint32_t))
        return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, RTA_DATA(attr), sizeof value);
    return value;
}

std::string attributeString(const rtattr* attr)
{
    auto* data = static_cast<const char*>(RTA_DATA(attr));
    std::size_t length = RTA_PAYLOAD(attr);
    // Ends at the first NUL inside the payload, or takes the whole payload when it holds none.
    return std::string(data, strnlen(data, length));
}

} // namespace tavrel::platform
