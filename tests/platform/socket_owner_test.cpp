// The owner of a connection's other end, looked up through the kernel's socket diagnostics with
// real sockets on loopback: IPv4, IPv6 and a dual-stack listener that sees IPv4 as mapped
// addresses; clients of this process and of another user.
#include "platform/netlink.h"
#include "platform/socket_owner.h"
#include "tests/support/foreign_client.h"
#include "tests/support/net_namespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace tavrel {
namespace {

struct Loopback {
    const char* name;
    const char* listenAddress; // where the listener is bound
    const char* clientAddress; // what the client connects to
};

const Loopback kLoopbacks[] = {
    {"IPv4", "127.0.0.1", "127.0.0.1"},
    {"IPv6", "::1", "::1"},
    {"IPv4 on a dual-stack listener", "::ffff:127.0.0.1", "127.0.0.1"},
};

using Fd = platform::FileDescriptor;

// Fills `storage` from a textual address and port; the size, 0 when it does not parse.
socklen_t socketAddress(const char* text, std::uint16_t port, sockaddr_storage& storage)
{
    storage = {};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    if (::inet_pton(AF_INET, text, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// A listener on a free port of the address; -1 (and errno) when the address cannot be bound.
int listenOn(const char* address, std::uint16_t& port)
{
    sockaddr_storage storage;
    socklen_t length = socketAddress(address, 0, storage);
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int off = 0;
    if (storage.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    port = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return fd;
}

int connectTo(const char* address, std::uint16_t port)
{
    sockaddr_storage storage;
    const socklen_t length = socketAddress(address, port, storage);
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The next connection, or -1 when none comes within a minute.
int acceptOne(int listener)
{
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::uint32_t ownerOrMarker(int fd, std::error_code& error)
{
    std::uint32_t uid = 0xFFFFFFF0u;
    error = platform::tcpPeerOwner(fd, uid);
    return uid;
}

TEST(SocketOwner, NamesTheUserOfEachClient)
{
    for (const Loopback& loopback : kLoopbacks) {
        SCOPED_TRACE(loopback.name);
        std::uint16_t port = 0;
        const Fd listener(listenOn(loopback.listenAddress, port));
        if (listener.get() < 0 && std::string(loopback.name) != "IPv4") {
            std::cout << loopback.name << " skipped: " << std::strerror(errno) << std::endl;
            continue;
        }
        ASSERT_GE(listener.get(), 0) << std::strerror(errno);

        // A client of this process; both ends name this process's user.
        {
            const Fd client(connectTo(loopback.clientAddress, port));
            ASSERT_GE(client.get(), 0) << std::strerror(errno);
            const Fd served(acceptOne(listener.get()));
            ASSERT_GE(served.get(), 0);
            std::error_code error;
            EXPECT_EQ(ownerOrMarker(served.get(), error), ::geteuid());
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(ownerOrMarker(client.get(), error), ::geteuid());
            EXPECT_FALSE(error) << error.message();
            // A client that has closed its side is still its user's until the connection ends.
            ::shutdown(client.get(), SHUT_WR);
            EXPECT_EQ(ownerOrMarker(served.get(), error), ::geteuid());
            EXPECT_FALSE(error) << error.message();
        }
        // A client that closed its socket before the server looked: the kernel keeps the
        // closing connection as an orphan that it reports as user 0, whoever made it.
        {
            int client = connectTo(loopback.clientAddress, port);
            ASSERT_GE(client, 0) << std::strerror(errno);
            const Fd served(acceptOne(listener.get()));
            ASSERT_GE(served.get(), 0);
            ::close(client);
            std::error_code error;
            const std::uint32_t owner = ownerOrMarker(served.get(), error);
            EXPECT_EQ(error, std::error_code(ENOENT, std::system_category()))
                << error.message() << ": an orphan was taken for user " << owner;
            EXPECT_EQ(owner, 0xFFFFFFF0u);
        }

        if (!test::runningAsRoot()) {
            std::cout << "another user's client skipped: changing user needs root" << std::endl;
            continue;
        }
        test::ForeignClient foreign(loopback.clientAddress, port);
        {
            const Fd served(acceptOne(listener.get()));
            ASSERT_GE(served.get(), 0);
            std::error_code error;
            EXPECT_EQ(ownerOrMarker(served.get(), error), test::kForeignUid);
            EXPECT_FALSE(error) << error.message();
        }
        const test::ForeignReply reply = foreign.finish();
        EXPECT_TRUE(reply.closedByServer) << reply.error;
    }
}

TEST(SocketOwner, SocketsWithoutAPeerOwner)
{
    // Not connected.
    const Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::error_code error;
    const std::uint32_t untouched = ownerOrMarker(unconnected.get(), error);
    EXPECT_EQ(error, std::error_code(ENOTCONN, std::system_category())) << error.message();
    EXPECT_EQ(untouched, 0xFFFFFFF0u);

    // Not TCP.
    const Fd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage to;
    const socklen_t length = socketAddress("127.0.0.1", 9, to);
    ASSERT_EQ(::connect(datagram.get(), reinterpret_cast<sockaddr*>(&to), length), 0);
    ownerOrMarker(datagram.get(), error);
    EXPECT_EQ(error, std::error_code(EPROTONOSUPPORT, std::system_category())) << error.message();

    // Not a socket.
    const Fd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ownerOrMarker(file.get(), error);
    EXPECT_EQ(error, std::error_code(ENOTSOCK, std::system_category())) << error.message();
}

} // namespace
} // namespace tavrel
