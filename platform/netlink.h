#pragma once
// Netlink plumbing shared by the platform readers (adapters, neighbours, socket owners): one
// request, its answer, and the rtnetlink attribute walk. Internal to platform/; everything works
// in the calling thread's network namespace.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace tavrel::platform {

// Closes a file descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::error_code systemError(int value);
// errno as an error code; EIO when errno says nothing.
std::error_code lastError();

// One rtnetlink request built in place: header, fixed body, then attributes.
class NetlinkRequest {
public:
    NetlinkRequest(std::uint16_t type, std::uint16_t flags, const void* body, std::size_t bodyLength);

    void addAttribute(std::uint16_t type, const void* data, std::size_t length);
    void setSequence(std::uint32_t sequence);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t length() const;

private:
    std::vector<std::uint8_t> bytes_;
};

using NetlinkVisitor = std::function<void(const nlmsghdr*)>;

// Sends one request and reads the answer: every data message goes to `visit`; the exchange
// ends at NLMSG_DONE or at the kernel's acknowledgement, whose error it returns. A dump that a
// concurrent change interrupted returns EAGAIN; a kernel that does not answer within 2 s,
// ETIMEDOUT; a truncated or malformed answer, EIO. `protocol` names the netlink family
// (NETLINK_SOCK_DIAG for socket diagnostics).
std::error_code netlinkExchange(NetlinkRequest& request, const NetlinkVisitor& visit, int protocol = NETLINK_ROUTE);

// A dump of `type` with a fixed body; retried when a concurrent change interrupted it (such a
// dump may have skipped entries), never after a time-out. `reset` runs before every attempt.
std::error_code netlinkDump(std::uint16_t type, const void* body, std::size_t bodyLength,
                            const std::function<void()>& reset, const NetlinkVisitor& visit);

// The attributes that follow a message's fixed body of `bodyLength` bytes.
void forEachAttribute(const nlmsghdr* message, std::size_t bodyLength, const std::function<void(const rtattr*)>& visit);
// The attributes of a nested block (length in bytes).
void forEachAttribute(const void* start, std::size_t length, const std::function<void(const rtattr*)>& visit);

std::optional<std::uint32_t> attributeU32(const rtattr* attr);
std::string attributeString(const rtattr* attr);

} // namespace tavrel::platform
